// First-order descent. For now this holds the optimiser memory that momentum
// and Adam steps keep between steps, shared with the natural evolution
// strategy.
#pragma once

#include <cstddef>
#include <vector>

#include "compact.hpp"

namespace varnexis::algorithm::first_order {

// The first moment (the velocity of a momentum step) and the second moment per
// gene, with the running powers beta1^t and beta2^t of an Adam step after t
// steps. A rule that needs no second moment keeps that sequence empty.
struct Moments {
    std::vector<double> first;
    std::vector<double> second;
    double beta1_power = 1.0;
    double beta2_power = 1.0;

    static Moments with(std::size_t first_len, std::size_t second_len) {
        Moments m;
        m.first.assign(first_len, 0.0);
        m.second.assign(second_len, 0.0);
        return m;
    }

    // Forgets everything learnt but keeps the lengths (and the storage).
    void reset() noexcept;

    // One more Adam step: the powers become beta1^(t+1) and beta2^(t+1).
    void advance_powers(double beta1, double beta2) noexcept {
        beta1_power = beta1_power * beta1;
        beta2_power = beta2_power * beta2;
    }

    void write(compact::Writer& w) const;
    static compact::Decoded<Moments> read(compact::Reader& r);

    friend bool operator==(const Moments&, const Moments&) = default;
};

}  // namespace varnexis::algorithm::first_order
