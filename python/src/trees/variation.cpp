/*
 * Turns configuration records into the crossover and mutation that tree runs apply, and writes and
 * reads these in compact form. Both `make` functions pick the operator from the record's kind,
 * fill in defaults, check ranges and return either the operator or a refusal worded for the user.
 * A lone mutation and the members of a mix all go through `tree_mutation`, so the same limits hold
 * for both. `write` puts the variant index before the operator's own fields, and `read` must take
 * them in that order.
 */
#include "trees/variation.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "errors.hpp"
#include "float_text.hpp"

namespace varnexis_py::trees {

namespace compact = varnexis::compact;
namespace gpm = varnexis::gp::mutations;
using varnexis::Error;

namespace {

// How messages name the configuration's kinds, by kind index.
constexpr std::array<std::string_view, 12> kCrossoverNames{
    "UniformCrossover", "PointCrossover", "NoCrossover", "SimulatedBinaryCrossover",
    "BlendCrossover", "ArithmeticCrossover", "OrderCrossover", "PartiallyMappedCrossover",
    "CycleCrossover", "EdgeRecombinationCrossover", "SubtreeCrossover", "OnePointCrossover",
};
// Must keep the order of the alternatives in `config::Mutate`'s `kind`: the array is indexed with
// `kind.index()` unchecked, so a misplaced entry would name the wrong mutation.
constexpr std::array<std::string_view, 15> kMutationNames{
    "BitFlip",           "UniformMutation",   "GaussianMutation", "PolynomialMutation",   "SwapMutation",
    "InversionMutation", "InsertionMutation", "ScrambleMutation", "SelfAdaptiveMutation", "SubtreeMutation",
    "PointMutation",     "HoistMutation",     "ShrinkMutation",   "ConstantMutation",     "Mutations",
};
constexpr std::string_view kCrossoverAccepted = "vx.gp.SubtreeCrossover, vx.gp.OnePointCrossover or NoCrossover";
constexpr std::string_view kMutationAccepted =
    "vx.gp.SubtreeMutation, vx.gp.PointMutation, vx.gp.HoistMutation, vx.gp.ShrinkMutation, "
    "vx.gp.ConstantMutation or vx.gp.Mutations";
// 16777216, itself still accepted as a depth.
constexpr std::uint64_t kMaxDepth = std::uint64_t{1} << 24;

std::unexpected<std::string> invalid(std::string_view setting, std::string reason) {
    return operators::refuse(fmt::format("invalid setting `{}`: {}", setting, reason));
}

}  // namespace

operators::Built<TreeCrossover> TreeCrossover::make(config::Crossover crossover) {
    using C = config::Crossover;
    if (const auto* s = std::get_if<C::Subtree>(&crossover.kind)) {
        const double rate = s->internal_rate.value_or(0.9);
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too. Both 0 and 1 pass.
        if (!(rate >= 0.0 && rate <= 1.0))
            return invalid("SubtreeCrossover.internal_rate",
                           "must be between 0 and 1, got " + varnexis::text::plain(rate));
        return TreeCrossover(Subtree{rate});
    }
    if (std::holds_alternative<C::OnePoint>(crossover.kind)) return TreeCrossover(OnePoint{});
    if (std::holds_alternative<C::None>(crossover.kind)) return TreeCrossover(None{});
    // Reached by the kinds not handled above, so a newly supported crossover needs a branch here
    // and a place in `kCrossoverAccepted`.
    return operators::doesnt_work(kCrossoverNames[crossover.kind.index()], "tree", kCrossoverAccepted);
}

void TreeCrossover::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(v_.index()));
    // The other two alternatives have no fields, so their index is all that is stored.
    if (const auto* s = std::get_if<Subtree>(&v_)) s->write(w);
}

compact::Decoded<TreeCrossover> TreeCrossover::read(compact::Reader& r) {
    VX_TRY(std::uint32_t kind, r.variant(3));
    if (kind == 0) {
        VX_TRY(Subtree s, Subtree::read(r));
        return TreeCrossover(s);
    }
    if (kind == 1) return TreeCrossover(OnePoint{});
    // Index 2. A further alternative would need a larger count in `variant(3)` and its own branch
    // before this line.
    return TreeCrossover(None{});
}

operators::Built<gpm::TreeMutation> tree_mutation(const config::Mutate& mutate) {
    using M = config::Mutate;
    if (const auto* s = std::get_if<M::Subtree>(&mutate.kind)) {
        const std::uint64_t depth = s->max_depth.value_or(4);
        if (depth > kMaxDepth)
            return invalid("SubtreeMutation.max_depth",
                           fmt::format("must be at most {} (2^24), got {}", kMaxDepth, depth));
        return gpm::TreeMutation(varnexis::gp::operators::SubtreeMutation{depth});
    }
    if (const auto* p = std::get_if<M::Point>(&mutate.kind)) {
        // Equal flags mean both or neither are set. Past this check exactly one is present, which
        // lets the code below read `count` without testing it.
        if (p->rate.has_value() == p->count.has_value())
            return operators::refuse("a mutation needs either `rate` (per gene) or `count` (genes)");
        if (p->rate) {
            const double rate = *p->rate;
            // Unlike the crossover's rate, 0 is refused here: a rate of 0.0 fails, 1.0 passes, and
            // NaN fails.
            if (!(rate > 0.0 && rate <= 1.0))
                return invalid("PointMutation.rate",
                               "must be greater than 0 and at most 1, got " + varnexis::text::plain(rate));
            return gpm::TreeMutation(
                gpm::PointMutation{varnexis::operators::mutate::Mode::rate(varnexis::rng::Chance::make(rate))});
        }
        if (*p->count < 1) return invalid("PointMutation.count", "must be at least 1");
        return gpm::TreeMutation(gpm::PointMutation{varnexis::operators::mutate::Mode::count(*p->count)});
    }
    if (std::holds_alternative<M::Hoist>(mutate.kind)) return gpm::TreeMutation(gpm::Hoist{});
    if (std::holds_alternative<M::Shrink>(mutate.kind)) return gpm::TreeMutation(gpm::Shrink{});
    if (const auto* c = std::get_if<M::Constant>(&mutate.kind)) {
        // Infinity passes the first test and is stopped by `isfinite`; NaN already fails the
        // first.
        if (!(c->sigma > 0.0 && std::isfinite(c->sigma)))
            return invalid("ConstantMutation.sigma", "must be positive and finite, got " + varnexis::text::plain(c->sigma));
        return gpm::TreeMutation(gpm::ConstantMutation{c->sigma});
    }
    return operators::doesnt_work(kMutationNames[mutate.kind.index()], "tree", kMutationAccepted);
}

operators::Built<TreeMutate> TreeMutate::make(config::Mutate mutate) {
    const auto* mix = std::get_if<config::Mutate::Mutations>(&mutate.kind);
    if (mix == nullptr) {
        auto single = tree_mutation(mutate);
        if (!single) return std::unexpected(std::move(single.error()));
        return TreeMutate(std::move(*single));
    }
    gpm::MutationsBuilder builder;
    for (const auto& [weight, member] : mix->mutations) {
        // Tested before `tree_mutation`, whose general refusal would list `vx.gp.Mutations` among
        // the accepted kinds.
        if (std::holds_alternative<config::Mutate::Mutations>(member.kind))
            return operators::refuse(
                "invalid setting `Mutations.mutations`: a mix of single mutations, not of other mixes");
        auto single = tree_mutation(member);
        // The first member refused ends the whole build, so no partial mix is returned.
        if (!single) return std::unexpected(std::move(single.error()));
        builder.add(std::move(*single), weight);
    }
    // Weights are not checked in the loop; an error from the builder surfaces here.
    auto built = builder.build();
    if (!built) {
        const auto* s = built.error().get_if<varnexis::error::InvalidSetting>();
        // Renames the builder's setting to the path the user knows, keeping its reason.
        if (s != nullptr && s->setting == "mutations") return invalid("Mutations.mutations", s->reason);
        return operators::worded(built.error());
    }
    return TreeMutate(std::move(*built));
}

void TreeMutate::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(v_.index()));
    // Index 0 is followed by a single mutation, index 1 by a mix, matching the branches in `read`.
    std::visit([&](const auto& m) { m.write(w); }, v_);
}

compact::Decoded<TreeMutate> TreeMutate::read(compact::Reader& r) {
    VX_TRY(std::uint32_t kind, r.variant(2));
    if (kind == 0) {
        VX_TRY(Single s, Single::read(r));
        return TreeMutate(std::move(s));
    }
    VX_TRY(Mix m, Mix::read(r));
    return TreeMutate(std::move(m));
}

}  // namespace varnexis_py::trees
