// Stored forms of the fixed-size arrays of multi-objective state (objective
// values, senses, reference points, weights, N x N matrices) for N = 2..6.
// A fixed array is its elements alone: the reader knows N from its type.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "compact.hpp"
#include "fitness.hpp"

namespace varnexis::array_forms {

template <std::size_t N>
concept ObjectiveCount = N >= 2 && N <= 6;

template <class T, std::size_t N>
using ArrayOwned = std::array<T, N>;
// Writing borrows; a reference to the owned array is all the view needs.
template <class T, std::size_t N>
using ArrayRef = const std::array<T, N>&;

template <std::size_t N>
using Matrix = std::array<std::array<double, N>, N>;

// How one element is written and read: a float as its 8 bytes, a sense as its
// variant index, a row as a fixed array of its own.
template <class T>
struct Element;

template <>
struct Element<double> {
    static void write(compact::Writer& w, double v) { w.f64(v); }
    static compact::Decoded<double> read(compact::Reader& r) { return r.f64(); }
};

template <>
struct Element<fitness::Objective> {
    static void write(compact::Writer& w, fitness::Objective o) { fitness::write_objective(w, o); }
    static compact::Decoded<fitness::Objective> read(compact::Reader& r) { return fitness::read_objective(r); }
};

template <class T, std::size_t N>
struct Element<std::array<T, N>>;

template <class T, std::size_t N>
    requires ObjectiveCount<N>
void write(compact::Writer& w, ArrayRef<T, N> a) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (Element<T>::write(w, a[I]), ...);
    }(std::make_index_sequence<N>{});
}

// Reads exactly N elements; nothing past the N-th is touched. (Input that
// ends early fails with input ended before any length question arises.)
template <class T, std::size_t N>
    requires ObjectiveCount<N>
struct ArrayVisitor {
    static compact::Decoded<ArrayOwned<T, N>> read(compact::Reader& r) {
        ArrayOwned<T, N> out{};
        for (std::size_t i = 0; i < N; ++i) {
            VX_TRY(out[i], Element<T>::read(r));
        }
        return out;
    }
};

template <class T, std::size_t N>
struct Element<std::array<T, N>> {
    static void write(compact::Writer& w, const std::array<T, N>& a) { array_forms::write<T, N>(w, a); }
    static compact::Decoded<std::array<T, N>> read(compact::Reader& r) { return ArrayVisitor<T, N>::read(r); }
};

template <class T, std::size_t N>
    requires ObjectiveCount<N>
compact::Decoded<ArrayOwned<T, N>> read(compact::Reader& r) {
    return ArrayVisitor<T, N>::read(r);
}

// N rows of N floats, row 0 first.
template <std::size_t N>
    requires ObjectiveCount<N>
void write_matrix(compact::Writer& w, const Matrix<N>& m) {
    write<std::array<double, N>, N>(w, m);
}
template <std::size_t N>
    requires ObjectiveCount<N>
compact::Decoded<Matrix<N>> read_matrix(compact::Reader& r) {
    return ArrayVisitor<std::array<double, N>, N>::read(r);
}

namespace option_matrix {

template <std::size_t N>
    requires ObjectiveCount<N>
void write(compact::Writer& w, const std::optional<Matrix<N>>& m) {
    w.option_tag(m.has_value());
    if (m) write_matrix<N>(w, *m);
}

template <std::size_t N>
    requires ObjectiveCount<N>
compact::Decoded<std::optional<Matrix<N>>> read(compact::Reader& r) {
    VX_TRY(bool present, r.option_tag());
    if (!present) return std::optional<Matrix<N>>{};
    VX_TRY(Matrix<N> m, read_matrix<N>(r));
    return std::optional<Matrix<N>>{m};
}

}  // namespace option_matrix

// A list of fixed arrays of N floats: the count, then each array.
template <std::size_t N>
    requires ObjectiveCount<N>
void write_list(compact::Writer& w, const std::vector<std::array<double, N>>& list) {
    w.usize(list.size());
    for (const auto& a : list) write<double, N>(w, a);
}

template <std::size_t N>
    requires ObjectiveCount<N>
compact::Decoded<std::vector<std::array<double, N>>> read_list(compact::Reader& r) {
    return r.sequence<std::array<double, N>>([](compact::Reader& rr) { return read<double, N>(rr); });
}

}  // namespace varnexis::array_forms
