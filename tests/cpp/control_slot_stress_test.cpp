// The control slot under several threads: handle calls race against the
// engine's fill and take-back, and against each other. Meant to run clean
// under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "control/slot.hpp"
#include "error.hpp"

namespace {

namespace control = varnexis_py::control;

// An algorithm whose every change is visible: `set` adds to a counter, and a
// half-applied change would show as `pending` differing from `applied`.
struct Counter {
    std::uint64_t applied = 0;
    std::uint64_t pending = 0;
    std::vector<std::uint64_t> history;  // grows on every set, so a race corrupts memory

    varnexis::Result<void> reevaluate() { return {}; }
};

struct CounterSettings {
    control::Answer<control::Value> get(const Counter& c, std::string_view name) const {
        if (name != "applied") return control::no_setting(name);
        if (c.applied != c.pending || c.history.size() != c.applied) return std::unexpected(std::string("torn"));
        return control::count(c.applied);
    }
    control::Answer<void> set(Counter& c, std::string_view name, std::string_view text) const {
        if (name != "add") return control::no_setting(name);
        auto n = control::parse<std::uint64_t>(name, text);
        if (!n) return std::unexpected(std::move(n.error()));
        c.pending += *n;
        c.history.push_back(c.pending);
        c.applied += *n;
        return {};
    }
};

TEST(ControlSlot, ConcurrentCallsAreSerialisedAndNeverSeeAnEmptiedAlgorithm) {
    using CounterSlot = control::Slot<Counter, CounterSettings>;
    auto slot = std::make_shared<CounterSlot>(CounterSettings{});
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> outside{0};
    std::atomic<int> failures{0};

    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            // Each thread holds its own share, as Python threads holding the handle do.
            std::shared_ptr<control::AnySlot> handle = slot;
            while (!done.load(std::memory_order_acquire)) {
                auto added = handle->set("add", "1");
                if (added) {
                    accepted.fetch_add(1, std::memory_order_relaxed);
                } else if (added.error().kind == control::Refusal::Kind::Outside) {
                    outside.fetch_add(1, std::memory_order_relaxed);
                } else {
                    failures.fetch_add(1);
                }
                auto read = handle->get(t % 2 == 0 ? "applied" : "nothing");
                if (!read && read.error().kind == control::Refusal::Kind::Message && t % 2 == 0) failures.fetch_add(1);
                (void)handle->reevaluate();
                (void)handle->acquisition(control::Points{});
            }
        });
    }

    // The engine's side: lend, wait a little, take back, as in each control call.
    Counter algorithm;
    for (int round = 0; round < kRounds; ++round) {
        slot->fill(std::move(algorithm));
        std::this_thread::yield();
        auto back = slot->take();
        ASSERT_TRUE(back.has_value());
        algorithm = std::move(*back);
        EXPECT_EQ(algorithm.applied, algorithm.pending);
    }
    done.store(true, std::memory_order_release);
    for (auto& t : callers) t.join();

    EXPECT_EQ(failures.load(), 0);
    // Every accepted change is in the algorithm; nothing was applied to the
    // empty slot, and none was lost between fills.
    EXPECT_EQ(algorithm.applied, accepted.load());
    EXPECT_EQ(algorithm.history.size(), accepted.load());
    EXPECT_FALSE(slot->take().has_value());
}

// fill drops whatever the slot still held; the handle keeps the slot alive
// after the engine's share is gone.
TEST(ControlSlot, FillReplacesAndTheLastShareFreesTheSlot) {
    using CounterSlot = control::Slot<Counter, CounterSettings>;
    auto engine_share = std::make_shared<CounterSlot>(CounterSettings{});
    std::shared_ptr<control::AnySlot> handle = engine_share;
    Counter first;
    first.applied = first.pending = 7;
    first.history.assign(7, 0);
    engine_share->fill(std::move(first));
    engine_share->fill(Counter{});
    EXPECT_EQ(*handle->get("applied"), "0");
    (void)engine_share->take();
    engine_share.reset();
    std::thread later([h = std::move(handle)] {
        EXPECT_EQ(h->get("applied").error().kind, control::Refusal::Kind::Outside);
    });
    later.join();
}

}  // namespace
