/*
 * Stores a restart policy as its variant index, followed by the count only when there is one, and
 * refuses a zero count on behalf of builders.
 */
#include "algorithm/local.hpp"

namespace varnexis::algorithm::local {

void Restarts::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(v_.index()));
    if (const Times* t = std::get_if<Times>(&v_)) w.u64(t->times);
}

compact::Decoded<Restarts> Restarts::read(compact::Reader& r) {
    VX_TRY(std::uint32_t index, r.variant(2));
    // Never has index 0 and no payload, so nothing more may be read here.
    if (index == 0) return Restarts(Never{});
    VX_TRY(std::uint64_t times, r.u64());
    return Restarts(Times{times});
}

Result<void> check_restarts(const Restarts& restarts) {
    if (const auto* t = std::get_if<Restarts::Times>(&restarts.variant()); t && t->times == 0)
        return std::unexpected(
            Error::invalid_setting("restarts", "times must be at least 1 (`Restarts::Never` for none)"));
    return {};
}

}  // namespace varnexis::algorithm::local
