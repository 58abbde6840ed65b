// Small helpers shared by the genome tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "compact.hpp"
#include "error.hpp"

namespace genome_testing {

// The display text of a failed result ("" when it succeeded, so a mismatch shows).
template <class T>
std::string failure(const varnexis::Result<T>& r) {
    return r ? std::string() : r.error().message();
}

inline std::vector<std::uint8_t> bytes(std::initializer_list<int> b) {
    std::vector<std::uint8_t> out;
    for (int x : b) out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

// Reads a record that must take up exactly the given bytes.
template <class T>
varnexis::compact::Decoded<T> read_all(const std::vector<std::uint8_t>& in) {
    varnexis::compact::Reader r(in);
    auto v = T::read(r);
    if (v) {
        EXPECT_EQ(r.remaining(), 0u) << "record did not use all its bytes";
    }
    return v;
}

template <class T>
T round_trip(const T& value) {
    auto back = read_all<T>(varnexis::compact::encode(value));
    EXPECT_TRUE(back.has_value());
    return back ? std::move(*back) : T(value);
}

}  // namespace genome_testing
