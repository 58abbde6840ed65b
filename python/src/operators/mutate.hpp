// The mutation operators of a run, built from the configuration's mutation
// record for the run's genome kind. Bit strings, integers and self-adaptive
// reals get a core operator directly; real genomes and permutations get an
// object that holds one of the kinds they take. All are immutable once built,
// so breeding threads share them.
#pragma once

#include <cstdint>
#include <variant>

#include "compact.hpp"
#include "config/operators.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "operator/mutate.hpp"
#include "operator/operator.hpp"
#include "operators/built.hpp"
#include "rng.hpp"

namespace varnexis_py::operators {

namespace core_mutate = varnexis::operators::mutate;

// Binary genomes: "bit_flip" only.
Built<core_mutate::BitFlip> bit_flip(config::Mutate mutate);
// Integer genomes: "uniform" only.
Built<core_mutate::UniformMutation> integer_mutation(config::Mutate mutate);
// Self-adaptive real genomes: "self_adaptive" only. An absent min_step is
// 1e-12; one above the step ceiling counts as the ceiling.
Built<core_mutate::SelfAdaptiveMutation> self_adaptive(config::Mutate mutate);

class RealMutation {
public:
    using Uniform = core_mutate::UniformMutation;
    using Gaussian = core_mutate::GaussianMutation;
    using Polynomial = core_mutate::PolynomialMutation;
    // The order is the stored variant index.
    using Variant = std::variant<Uniform, Gaussian, Polynomial>;

    static Built<RealMutation> make(config::Mutate mutate);
    explicit RealMutation(Variant v) : v_(v) {}

    const Variant& variant() const noexcept { return v_; }

    void mutate(const varnexis::genome::real::Real& rep, varnexis::genome::real::Reals& genome,
                varnexis::rng::StreamRng& rng) const {
        std::visit([&](const auto& m) { m.mutate(rep, genome, rng); }, v_);
    }

    void write(varnexis::compact::Writer& w) const;
    static varnexis::compact::Decoded<RealMutation> read(varnexis::compact::Reader& r);
    friend bool operator==(const RealMutation&, const RealMutation&) = default;

private:
    Variant v_;
};

class OrderMutation {
public:
    using Swap = core_mutate::SwapMutation;
    // Reverses a segment of at least two elements (possibly the whole genome).
    struct Inversion {
        friend bool operator==(const Inversion&, const Inversion&) = default;
    };
    struct Insertion {
        friend bool operator==(const Insertion&, const Insertion&) = default;
    };
    struct Scramble {
        friend bool operator==(const Scramble&, const Scramble&) = default;
    };
    // The order is the stored variant index.
    using Variant = std::variant<Swap, Inversion, Insertion, Scramble>;

    static Built<OrderMutation> make(config::Mutate mutate);
    explicit OrderMutation(Variant v) : v_(v) {}

    const Variant& variant() const noexcept { return v_; }

    void mutate(const varnexis::genome::permutation::Permutation& rep, varnexis::genome::permutation::Order& genome,
                varnexis::rng::StreamRng& rng) const;

    void write(varnexis::compact::Writer& w) const;
    static varnexis::compact::Decoded<OrderMutation> read(varnexis::compact::Reader& r);
    friend bool operator==(const OrderMutation&, const OrderMutation&) = default;

private:
    Variant v_;
};

namespace detail {
using varnexis::operators::Mutate;
static_assert(Mutate<RealMutation, varnexis::genome::real::Real, varnexis::genome::real::Reals>);
static_assert(
    Mutate<OrderMutation, varnexis::genome::permutation::Permutation, varnexis::genome::permutation::Order>);
}  // namespace detail

}  // namespace varnexis_py::operators
