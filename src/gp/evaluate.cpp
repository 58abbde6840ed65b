/*
 * Keeps one column pool per thread and refuses a second borrow before the first is released.
 */
#include "gp/evaluate.hpp"

namespace varnexis::gp::evaluate {
namespace {

thread_local Columns COLUMNS;
thread_local bool borrowed = false;

}  // namespace

void Columns::prepare(std::size_t n) {
    if (points == n) return;
    // Old columns have the wrong length for n, and evaluate_columns never resizes them.
    columns = {};
    free = {};
    stack = {};
    points = n;
}

namespace detail {

Columns& take_thread_columns() {
    if (borrowed) internal_error("the thread's column pool is already in use");
    borrowed = true;
    return COLUMNS;
}

void release_thread_columns() noexcept { borrowed = false; }

}  // namespace detail
}  // namespace varnexis::gp::evaluate
