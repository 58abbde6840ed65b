// Counts heap allocations made by the calling thread, for tests that check a
// hot path allocates nothing once warmed up. The whole test binary's global
// operator new goes through the counter (alloc_counter.cpp).
#pragma once

#include <cstddef>

namespace varnexis::test_support {

// Allocations made by this thread since it started.
std::size_t allocations_on_this_thread() noexcept;

}  // namespace varnexis::test_support
