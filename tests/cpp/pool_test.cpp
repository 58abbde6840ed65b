#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "interrupt.hpp"
#include "pool.hpp"

using namespace varnexis;

TEST(Pool, RequestedThreads) {
    EXPECT_EQ(pool::requested_threads(nullptr), 0u);
    EXPECT_EQ(pool::requested_threads(""), 0u);
    EXPECT_EQ(pool::requested_threads("0"), 0u);
    EXPECT_EQ(pool::requested_threads("-2"), 0u);
    EXPECT_EQ(pool::requested_threads("3x"), 0u);
    EXPECT_EQ(pool::requested_threads("8"), 8u);
}

TEST(Pool, ResultsByIndexFromSeveralCallersAndNested) {
    auto work = [] {
        std::vector<std::size_t> out(1000, 0);
        pool::for_each_index(out.size(), [&](std::size_t i) {
            std::vector<std::size_t> inner(10, 0);
            pool::for_each_index(inner.size(), [&](std::size_t j) { inner[j] = j; });
            out[i] = i * 2 + inner[9];
        });
        for (std::size_t i = 0; i < out.size(); ++i)
            if (out[i] != i * 2 + 9) return false;
        return true;
    };
    std::atomic<int> ok{0};
    std::thread a([&] { ok += work(); }), b([&] { ok += work(); });
    a.join();
    b.join();
    EXPECT_EQ(ok.load(), 2);
    EXPECT_GE(pool::threads(), 1u);
}

TEST(Pool, AFailedAllocationInATaskIsThrownOnTheCallerAfterTheJoin) {
    std::atomic<int> running{0};
    auto body = [&](std::size_t i) {
        ++running;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        --running;
        if (i == 7) throw std::bad_alloc();
        if (i == 9) throw std::length_error("vector::reserve");
    };
    EXPECT_THROW(pool::for_each_index(256, body), std::exception);
    // Thrown only once every task has ended.
    EXPECT_EQ(running.load(), 0);
    // The pool goes on working.
    std::vector<int> out(256, 0);
    pool::for_each_index(out.size(), [&](std::size_t i) { out[i] = 1; });
    EXPECT_EQ(std::count(out.begin(), out.end(), 1), 256);
}

TEST(Pool, TasksAnswerForTheCallersInterruptWatch) {
    struct Stopped final : interrupt::Watch {
        using Watch::Watch;
        bool poll() override { return false; }
    };
    std::atomic<bool> flag{false};
    Stopped watch(flag);
    interrupt::Scope scope(&watch);
    std::vector<int> seen(512, -1);
    pool::for_each_index(seen.size(), [&](std::size_t i) { seen[i] = interrupt::stop_requested(); });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 512);
    watch.stop();
    pool::for_each_index(seen.size(), [&](std::size_t i) {
        std::vector<int> inner(4, 0);
        pool::for_each_index(inner.size(), [&](std::size_t j) { inner[j] = interrupt::stop_requested(); });
        seen[i] = std::count(inner.begin(), inner.end(), 1) == 4 && interrupt::stop_requested();
    });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 512);
    // Threads outside the call see no watch.
    bool outside = true;
    std::thread([&] { outside = interrupt::stop_requested(); }).join();
    EXPECT_FALSE(outside);
}
