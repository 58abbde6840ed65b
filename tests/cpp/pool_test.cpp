#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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
