// Asking the interrupt watch by work done. For loops whose steps differ widely
// in cost (a hypervolume contribution, a scan over a growing set of points), a
// fixed count of steps between asks is either too often or far too rare: the
// caller counts the elementary operations it has done instead, and the watch
// is asked once per about 2^16 of them, only its flag read in between.
#pragma once

#include <cstdint>

#include "interrupt.hpp"

namespace varnexis::interrupt {

// One meter per thread and loop.
class WorkMeter {
public:
    // `work` operations done since the last call; true once the call is to stop.
    bool stop_requested(std::uint64_t work) {
        Watch* w = current();
        if (w == nullptr) return false;
        done_ += work;
        if (done_ < kAskEvery) return w->stopped();
        done_ = 0;
        return w->stop_requested();
    }

private:
    static constexpr std::uint64_t kAskEvery = std::uint64_t{1} << 16;
    std::uint64_t done_ = 0;
};

}  // namespace varnexis::interrupt
