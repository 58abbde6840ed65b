// The one bridge from a run-time objective count to the code compiled for a
// fixed count N = 2..6: an implementer offers `with<N>()` (consuming itself)
// with the same output type for every N, and the dispatch calls exactly one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>

namespace varnexis_py::run {

// A count that has no compiled variant; each caller words it itself.
struct UnsupportedCount {
    std::uint64_t count;
};

template <class V>
using WithOutput = decltype(std::declval<V>().template with<2>());

template <class V>
std::variant<WithOutput<V>, UnsupportedCount> with_objectives(std::uint64_t n, V&& value) {
    switch (n) {
        case 2: return std::forward<V>(value).template with<2>();
        case 3: return std::forward<V>(value).template with<3>();
        case 4: return std::forward<V>(value).template with<4>();
        case 5: return std::forward<V>(value).template with<5>();
        case 6: return std::forward<V>(value).template with<6>();
        default: return UnsupportedCount{n};
    }
}

}  // namespace varnexis_py::run
