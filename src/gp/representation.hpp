// The tree representation: typed trees over one primitive set, bounded in
// depth and size, with the way initial trees are grown. Generation is
// iterative and never backtracks: the set's smallest-size table guarantees
// that every choice made can still be completed within the limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "compact.hpp"
#include "error.hpp"
#include "gp/primitives.hpp"
#include "gp/tree.hpp"
#include "rng.hpp"

namespace varnexis::gp::representation {

using primitives::PrimitiveSet;
using primitives::SetCore;
using primitives::Type;
using tree::Node;
using tree::Tree;

inline constexpr std::uint64_t kMaxLimit = std::uint64_t{1} << 24;

// How initial trees are grown, over an inclusive range of depths.
struct Init {
    enum class Kind : std::uint8_t { Full = 0, Grow = 1, RampedHalfAndHalf = 2 };
    Kind kind = Kind::RampedHalfAndHalf;
    std::uint64_t start = 2;
    std::uint64_t end = 6;

    static Init full(std::uint64_t start, std::uint64_t end) { return {Kind::Full, start, end}; }
    static Init grow(std::uint64_t start, std::uint64_t end) { return {Kind::Grow, start, end}; }
    static Init ramped(std::uint64_t start, std::uint64_t end) { return {Kind::RampedHalfAndHalf, start, end}; }
    friend bool operator==(const Init&, const Init&) = default;
};

// The three settings besides the set; every Gp's limits passed `GpBuilder::build`.
struct Limits {
    Init init;
    std::uint64_t max_depth = 17;
    std::uint64_t max_size = 512;
    friend bool operator==(const Limits&, const Limits&) = default;
};

// Appends to `out`, in prefix order, one random subtree of type `ty` with
// depth at most `depth` and at most `size_limit` nodes. grow = false is the
// full method; `function_root` makes the subtree's own root a function
// whenever one fits.
void generate(const SetCore& set, Type ty, std::uint64_t depth, std::uint64_t size_limit, bool grow, bool function_root,
              rng::StreamRng& rng, std::vector<Node>& out);

namespace detail {
Result<void> check_limits(const SetCore& set, const Limits& limits);
Result<void> check_depth(const SetCore& set, const Limits& limits, std::uint64_t depth);
std::pair<std::uint64_t, bool> draw(const Limits& limits, rng::StreamRng& rng);
Tree make(const SetCore& set, const Limits& limits, std::uint64_t depth, bool grow, rng::StreamRng& rng);
Result<std::vector<Tree>> ramped_half_and_half(const SetCore& set, const Limits& limits, std::uint64_t count,
                                               rng::StreamRng& rng);
Result<void> validate(const SetCore& set, const Limits& limits, const Tree& tree);
}  // namespace detail

template <class O>
class Gp;

template <class O>
struct GpBuilder {
    PrimitiveSet<O> primitives;
    Init init = Init::ramped(2, 6);
    std::uint64_t max_depth = 17;
    std::uint64_t max_size = 512;

    Result<Gp<O>> build() && {
        Limits limits{init, max_depth, max_size};
        VX_TRY_VOID(detail::check_limits(primitives, limits));
        return Gp<O>(std::move(primitives), limits);
    }
};

template <class O>
class Gp {
public:
    using Genome = Tree;
    using Op = O;

    const PrimitiveSet<O>& primitives() const noexcept { return set_; }
    const Init& init() const noexcept { return limits_.init; }
    std::uint64_t max_depth() const noexcept { return limits_.max_depth; }
    std::uint64_t max_size() const noexcept { return limits_.max_size; }
    const Limits& limits() const noexcept { return limits_; }

    // The depth and the method (true: grow) of one initial tree.
    std::pair<std::uint64_t, bool> draw(rng::StreamRng& rng) const { return detail::draw(limits_, rng); }
    Tree make(std::uint64_t depth, bool grow, rng::StreamRng& rng) const {
        return detail::make(set_, limits_, depth, grow, rng);
    }
    Result<std::vector<Tree>> ramped_half_and_half(std::uint64_t count, rng::StreamRng& rng) const {
        return detail::ramped_half_and_half(set_, limits_, count, rng);
    }
    Result<void> validate(const Tree& tree) const { return detail::validate(set_, limits_, tree); }
    Result<void> check_depth(std::uint64_t depth) const { return detail::check_depth(set_, limits_, depth); }

    // The representation contract.
    Tree random_genome(rng::StreamRng& rng) const {
        auto [depth, grow] = draw(rng);
        return make(depth, grow, rng);
    }
    // The largest genome; trees vary in length, so stored populations are
    // checked tree by tree with `validate` instead.
    std::size_t size() const noexcept { return static_cast<std::size_t>(limits_.max_size); }
    bool fits_stored(const Tree& tree) const { return validate(tree).has_value(); }

    void write(compact::Writer& w) const {
        set_.write(w);
        w.variant(static_cast<std::uint32_t>(limits_.init.kind));
        w.u64(limits_.init.start);
        w.u64(limits_.init.end);
        w.u64(limits_.max_depth);
        w.u64(limits_.max_size);
    }
    static compact::Decoded<Gp> read(compact::Reader& r) {
        VX_TRY(PrimitiveSet<O> set, PrimitiveSet<O>::read(r));
        VX_TRY(std::uint32_t kind, r.variant(3));
        VX_TRY(std::uint64_t start, r.u64());
        VX_TRY(std::uint64_t end, r.u64());
        VX_TRY(std::uint64_t max_depth, r.u64());
        VX_TRY(std::uint64_t max_size, r.u64());
        auto gp = GpBuilder<O>{std::move(set), Init{static_cast<Init::Kind>(kind), start, end}, max_depth, max_size}
                      .build();
        if (!gp) return compact::reject();
        return std::move(*gp);
    }

    friend bool operator==(const Gp& a, const Gp& b) { return a.limits_ == b.limits_ && a.set_ == b.set_; }

private:
    friend struct GpBuilder<O>;
    Gp(PrimitiveSet<O> set, Limits limits) : set_(std::move(set)), limits_(limits) {}

    PrimitiveSet<O> set_;
    Limits limits_;
};

}  // namespace varnexis::gp::representation
