#include "interrupt.hpp"

namespace varnexis::interrupt {
namespace {

thread_local Watch* tl_current = nullptr;

// The embedding is asked at most once per interval: a few tens of
// milliseconds of work between checks. A clock read costs far less than the
// pieces of work between two calls.
constexpr auto kInterval = std::chrono::milliseconds(20);

}  // namespace

Watch::Watch(std::atomic<bool>& flag) noexcept
    : flag_(&flag), parent_(tl_current), owner_(std::this_thread::get_id()), last_(std::chrono::steady_clock::now()) {}

bool Watch::stop_requested() {
    if (stopped()) return true;
    if (std::this_thread::get_id() != owner_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kInterval) return false;
    last_ = now;
    if (poll()) stop();
    return stopped();
}

Watch* current() noexcept { return tl_current; }

Scope::Scope(Watch* watch) noexcept : previous_(tl_current) { tl_current = watch; }
Scope::~Scope() { tl_current = previous_; }

}  // namespace varnexis::interrupt
