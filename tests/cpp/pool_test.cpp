#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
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

TEST(Pool, EveryIndexIsVisitedOnceWhateverTheCount) {
    for (std::size_t n : {2u, 3u, 7u, 64u, 1000u, 4097u, 100'003u}) {
        std::vector<std::atomic<int>> seen(n);
        pool::for_each_index(n, [&](std::size_t i) { seen[i].fetch_add(1, std::memory_order_relaxed); });
        std::size_t once = 0;
        for (auto& s : seen) once += s.load() == 1;
        EXPECT_EQ(once, n) << n;
    }
}

TEST(Pool, AFailureOfAnyKindInATaskReachesTheCaller) {
    EXPECT_THROW(pool::for_each_index(300,
                                      [](std::size_t i) {
                                          if (i == 250) throw std::runtime_error("late");
                                      }),
                 std::runtime_error);
}

namespace {

// A watch whose embedding never asks to stop: only `stop()` stops it.
struct Quiet final : interrupt::Watch {
    using Watch::Watch;
    bool poll() override { return false; }
};

}  // namespace

TEST(Pool, TasksAnswerForTheCallersInterruptWatch) {
    std::atomic<bool> flag{false};
    Quiet watch(flag);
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

namespace {

template <class F>
void each(void* context, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i != end; ++i) (*static_cast<F*>(context))(i);
}

// Runs a joint map of `n` calls of `body` on the calling thread and as many
// pool threads as come free.
template <class F>
void joint_map(std::size_t n, F& body) {
    pool::JointMap map(n, pool::threads() - 1, &body, &each<F>);
    while (map.work_one()) {
    }
    while (!map.wait_for(std::chrono::milliseconds(50))) {
    }
}

}  // namespace

TEST(Pool, PoolThreadsJoinAJointMapThatItsCallerWorksOn) {
    if (pool::threads() < 2) GTEST_SKIP() << "a pool of one thread";
    // The caller takes index 0 and holds it until another thread has taken
    // index 1: only a pool thread can.
    std::atomic<bool> second{false};
    std::vector<int> out(64, 0);
    auto body = [&](std::size_t i) {
        if (i == 0) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!second.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        }
        if (i == 1) second = true;
        out[i] = static_cast<int>(i) + 1;
    };
    joint_map(out.size(), body);
    EXPECT_TRUE(second.load());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<int>(i) + 1);
}

TEST(Pool, JointMapsEndWhileEveryPoolThreadWaitsInsideOne) {
    // Every pool thread sits in a call that waits for a map of its own, run
    // on the same thread or on a thread the call joins, two levels deep.
    for (bool joined : {false, true}) {
        std::vector<std::size_t> out(4 * pool::threads(), 0);
        auto outer = [&](std::size_t i) {
            std::vector<std::size_t> inner(6, 0);
            auto middle = [&](std::size_t j) {
                std::vector<std::size_t> innermost(3, 0);
                auto leaf = [&](std::size_t k) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    innermost[k] = k + 1;
                };
                joint_map(innermost.size(), leaf);
                inner[j] = innermost[0] + innermost[1] + innermost[2];
            };
            if (joined)
                std::thread([&] { joint_map(inner.size(), middle); }).join();
            else
                joint_map(inner.size(), middle);
            std::size_t sum = 0;
            for (std::size_t v : inner) sum += v;
            out[i] = i + sum;
        };
        joint_map(out.size(), outer);
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i + 36) << "joined " << joined;
    }
}

TEST(Pool, AJointMapLeftEarlyCallsNothingMoreAndItsLateHelpersDoNothing) {
    // Many short maps that their callers mostly finish alone: the calls
    // posted for them start after the map is gone and find nothing to do.
    std::atomic<std::size_t> calls{0};
    for (int round = 0; round < 2000; ++round) {
        auto body = [&](std::size_t) { calls.fetch_add(1); };
        joint_map(3, body);
    }
    EXPECT_EQ(calls.load(), 6000u);
    // A map abandoned after one call waits for the calls under way and
    // starts no other.
    std::atomic<std::size_t> started{0};
    auto slow = [&](std::size_t) {
        started.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    {
        pool::JointMap map(1000, pool::threads() - 1, &slow, &each<decltype(slow)>);
        EXPECT_TRUE(map.work_one());
    }
    const std::size_t after = started.load();
    EXPECT_LT(after, 1000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(started.load(), after);
}

TEST(Pool, AWatchMadeInsideACallOfAJointMapStopsWithTheCallersWatch) {
    std::atomic<bool> outer_flag{false};
    Quiet outer(outer_flag);
    interrupt::Scope scope(&outer);
    // Each call makes a watch of its own, as a run started by a fitness call
    // does, and waits until that watch reports the outer stop.
    std::vector<int> after(16, -1);
    auto body = [&](std::size_t i) {
        std::atomic<bool> flag{false};
        Quiet inner(flag);
        interrupt::Scope here(&inner);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!interrupt::stop_requested() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        after[i] = inner.stopped() && !inner.stopped_here();
    };
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        outer.stop();
    });
    joint_map(after.size(), body);
    stopper.join();
    EXPECT_EQ(std::count(after.begin(), after.end(), 1), 16);
}

namespace {

// Fails the test program, rather than hanging it, when `work` does not end
// within a minute.
template <class F>
void ends_within_a_minute(F work, const char* what) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
            std::fprintf(stderr, "%s did not end\n", what);
            std::abort();
        }
    });
    work();
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
}

}  // namespace

TEST(Pool, MapsEnteredFromThreadsThatPoolCallsJoinEnd) {
    // Two outer maps at once keep every pool thread in calls that join a
    // thread of their own; each joined thread runs a plain map, as a nested
    // run's native step does, while calls of the outer maps are still queued.
    ends_within_a_minute(
        [] {
            auto outer_map = [](std::size_t calls) {
                std::vector<std::size_t> out(calls, 0);
                auto outer = [&](std::size_t i) {
                    std::vector<std::size_t> inner(64, 0);
                    std::thread([&] {
                        pool::for_each_index(inner.size(), [&](std::size_t j) {
                            std::this_thread::sleep_for(std::chrono::microseconds(20));
                            inner[j] = j;
                        });
                    }).join();
                    out[i] = i + inner[63];
                };
                joint_map(out.size(), outer);
                for (std::size_t i = 0; i < out.size(); ++i)
                    if (out[i] != i + 63) return false;
                return true;
            };
            for (int round = 0; round < 5; ++round) {
                bool a_ok = false, b_ok = false;
                std::thread a([&] { a_ok = outer_map(8 * pool::threads()); });
                std::thread b([&] { b_ok = outer_map(8 * pool::threads()); });
                a.join();
                b.join();
                EXPECT_TRUE(a_ok && b_ok);
            }
        },
        "plain maps inside joined threads");
}

TEST(Pool, AJointMapCountsThePostedCallsThatHaveStarted) {
    if (pool::threads() < 2) GTEST_SKIP() << "a pool of one thread";
    // The caller takes nothing: only posted calls work on the map.
    std::atomic<std::size_t> calls{0};
    auto body = [&](std::size_t) { calls.fetch_add(1); };
    pool::JointMap map(64, 1, &body, &each<decltype(body)>);
    ASSERT_EQ(map.posted(), 1u);
    while (!map.wait_for(std::chrono::milliseconds(50))) {
    }
    EXPECT_EQ(map.started(), 1u);
    EXPECT_EQ(calls.load(), 64u);
}

TEST(Pool, MapsOfAChildForkedAfterThePoolRanEndOnTheirCallers) {
    if (pool::threads() < 2) GTEST_SKIP() << "a pool of one thread";
    std::vector<std::size_t> warm(256, 0);
    pool::for_each_index(warm.size(), [&](std::size_t i) { warm[i] = i; });
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(60);  // a hang ends the child instead of the test
        // What went wrong goes to stderr, which the test's output shows.
        bool ok = true;
        auto expect = [&ok](bool holds, const char* what) {
            if (!holds) {
                std::fprintf(stderr, "forked child: %s\n", what);
                ok = false;
            }
        };
        expect(!pool::available(), "the child has its parent's pool");
        std::vector<std::size_t> out(10'000, 0);
        pool::for_each_index(out.size(), [&](std::size_t i) { out[i] = i * i; });
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < out.size(); ++i) wrong += out[i] != i * i;
        expect(wrong == 0, "for_each_index left entries unset or wrong");
        std::size_t calls = 0;
        auto body = [&](std::size_t) { ++calls; };
        {
            pool::JointMap map(100, pool::threads(), &body, &each<decltype(body)>);
            expect(map.posted() == 0, "a map posted work to threads the child does not have");
            while (map.work_one()) {
            }
            expect(map.wait_for(std::chrono::milliseconds(50)), "a map worked through on its caller did not end");
        }
        expect(calls == 100, "a map worked through on its caller did not make each of its 100 calls once");
        std::fflush(stderr);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "child killed by signal " + std::to_string(WTERMSIG(status)) +
                                      (WTERMSIG(status) == SIGALRM ? " (hung for 60 s)" : "")
                                : "child exit status " + std::to_string(WEXITSTATUS(status)) +
                                      " (its reasons above)");
    // The parent keeps its pool.
    EXPECT_TRUE(pool::available());
    std::vector<std::size_t> after(256, 0);
    pool::for_each_index(after.size(), [&](std::size_t i) { after[i] = i; });
    EXPECT_EQ(after, warm);
}
