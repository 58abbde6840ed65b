/*
 * Applies random changes to trees held as flat node lists, and encodes and decodes the settings
 * that choose those changes. Control runs from the weighted mix, which picks one mutation, through
 * a dispatch on its variant index to a function that edits the tree. Each such function returns
 * false before it touches the tree when it finds no place to act, and the mix relies on this to
 * try another on the same tree. Random numbers come from the one generator passed down, so adding
 * or reordering a draw shifts the results that follow.
 */
#include "gp/mutations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "float_text.hpp"
#include "genome/integer.hpp"

namespace varnexis::gp::mutations {
namespace {

using primitives::Constants;
using primitives::Type;

// Constants are ruled out first, so index() is asked only of a primitive. A primitive with arity 0
// is a terminal here, not a function.
bool is_function(const SetCore& set, const Node& n) { return !n.is_constant() && set.arity(n.index()) > 0; }

// The position of p inside its signature group.
std::size_t own_position(std::span<const std::uint32_t> group, std::uint32_t p) {
    auto it = std::find(group.begin(), group.end(), p);
    if (it == group.end()) internal_error("its own signature");
    return static_cast<std::size_t>(it - group.begin());
}

// Rounds to the nearest whole number, halves away from zero.
double round_half_away(double x) { return std::round(x); }

// Converts without undefined behaviour for out-of-range input. The upper literal rounds to 2^63 as
// a double, one more than the largest int64, so the test must be >= and not >. NaN becomes 0.
std::int64_t saturating_i64(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

// Takes a Gaussian step from v, folds it back into the range, rounds it and accepts it only if it
// differs from v. Needs low < high, which constant() checks, since width is a divisor. With sigma
// 0 and a whole v in range, all 64 attempts land on v again and the fallback after the loop
// decides.
double integer_step(const Constants::Integers& k, double sigma, double v, rng::StreamRng& rng) {
    const double lo = static_cast<double>(k.low), hi = static_cast<double>(k.high);
    const double width = hi - lo;
    const double step = sigma * static_cast<double>(k.high - k.low);
    for (int attempt = 0; attempt < 64; ++attempt) {
        double x = v + step * rng.normal();
        // Written as a negation so that NaN enters this branch too. Values outside are reflected
        // at the bounds rather than clamped, which would pile them up on lo and hi. With the range
        // 0 to 10, x = 13 gives m = 1.3, then o = 0.7 and x = 7; x = -3 gives m = -0.3, then 1.7,
        // then 0.3 and x = 3.
        if (!(lo <= x && x <= hi)) {
            double m = (x - lo) / width;
            if (!std::isfinite(m)) m = x / width - lo / width;
            // An infinite or NaN draw has no position to reflect, so it uses up one attempt.
            if (!std::isfinite(m)) continue;
            double o = std::fmod(m, 2.0);
            if (o < 0) o += 2.0;
            if (o > 1) o = 2.0 - o;
            x = std::clamp(lo + width * o, lo, hi);
        }
        double w = round_half_away(x);
        if (w != v && lo <= w && w <= hi) return w;
    }
    return static_cast<double>(genome::integer::random_other_in(genome::integer::Range{k.low, k.high},
                                                                saturating_i64(v), rng));
}

}  // namespace

// Counts the choices that replace() numbers from 0, so the two must change together. A primitive
// counts the others of its signature, plus one slot for a constant if it is a terminal whose type
// has constants: a group of 3 such terminals gives 2 + 1 = 3. A constant counts the terminals of
// its type, plus one slot if another value can be drawn.
std::uint64_t replacements(const SetCore& set, const Node& node) {
    if (!node.is_constant()) {
        std::uint32_t p = node.index();
        std::uint64_t n = set.same_signature(p).size() - 1;
        if (set.arity(p) == 0 && set.constants_of(set.returns(p))) ++n;
        return n;
    }
    std::uint64_t n = set.terminals(node.ty()).size();
    if (const Constants* c = set.constants_of(node.ty()); c && c->can_differ(node.value())) ++n;
    return n;
}

// Needs replacements() > 0, which point() ensures by filtering. The whole constant distribution
// takes one slot, as likely as any single primitive.
Node replace(const SetCore& set, const Node& node, rng::StreamRng& rng) {
    std::uint64_t h = rng.index(replacements(set, node));
    if (!node.is_constant()) {
        std::uint32_t p = node.index();
        auto group = set.same_signature(p);
        if (h < group.size() - 1) {
            std::size_t own = own_position(group, p);
            // Skips the node's own place in the group. For group {4, 7, 9} and p = 7, own is 1, so
            // h = 0 gives 4 and h = 1 gives 9.
            return Node::primitive(group[h < own ? h : h + 1]);
        }
        // An h this high exists only if replacements() added the constant slot, so constants_of(t)
        // is not null here.
        Type t = set.returns(p);
        return Node::constant(t, set.constants_of(t)->sample(rng));
    }
    auto terminals = set.terminals(node.ty());
    if (h < terminals.size()) return Node::primitive(terminals[h]);
    return Node::constant(node.ty(), set.constants_of(node.ty())->other(rng, node.value()));
}

namespace detail {

// Collects candidates once, before any change. The positions stay correct because a replacement
// has the same number of arguments as the old node, so the list neither grows nor shifts. Returns
// true once a candidate exists, whatever the mode then picks.
bool point(const SetCore& set, const PointMutation& m, Tree& tree, rng::StreamRng& rng) {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < tree.size(); ++i)
        if (replacements(set, tree.nodes[i]) > 0) candidates.push_back(i);
    if (candidates.empty()) return false;
    m.mode.apply(candidates.size(), rng, [&](std::size_t k) {
        Node& n = tree.nodes[candidates[k]];
        n = replace(set, n, rng);
    });
    return true;
}

// Replaces the tree by one of its own subtrees, rooted at a function of the root's type so that
// the result type stays the same. The search starts at 1 because choosing the root would change
// nothing. No limits are needed, as the result is smaller than the input.
bool hoist(const SetCore& set, Tree& tree, rng::StreamRng& rng) {
    if (tree.size() < 2) return false;
    const Type root = tree.nodes[0].result_type(set);
    std::vector<std::size_t> candidates;
    for (std::size_t i = 1; i < tree.size(); ++i)
        if (is_function(set, tree.nodes[i]) && tree.nodes[i].result_type(set) == root) candidates.push_back(i);
    if (candidates.empty()) return false;
    std::size_t i = candidates[rng.index(candidates.size())];
    std::size_t end = tree.subtree_end(set, i);
    if (end <= i) internal_error("a subtree");
    // The tail goes first so that index i is still right for the second erase. With 7 nodes, i = 2
    // and end = 5, nodes 5 and 6 go, then 0 and 1, leaving three.
    tree.nodes.erase(tree.nodes.begin() + static_cast<std::ptrdiff_t>(end), tree.nodes.end());
    tree.nodes.erase(tree.nodes.begin(), tree.nodes.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

// Collapses one function and its arguments into a leaf of the same type. Functions whose type has
// neither a terminal nor constants are passed over, so the leaf draw below has at least one
// choice.
bool shrink(const SetCore& set, Tree& tree, rng::StreamRng& rng) {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const Node& n = tree.nodes[i];
        if (!is_function(set, n)) continue;
        Type t = set.returns(n.index());
        if (!set.terminals(t).empty() || set.constants_of(t)) candidates.push_back(i);
    }
    if (candidates.empty()) return false;
    std::size_t i = candidates[rng.index(candidates.size())];
    Type t = set.returns(tree.nodes[i].index());
    auto terminals = set.terminals(t);
    const Constants* dist = set.constants_of(t);
    // The constants, if present, take one extra slot after the terminals. With 3 terminals and a
    // distribution, k runs from 0 to 3 and k = 3 samples a constant; without one, k never gets
    // that far, so dist is not null when used.
    std::uint64_t k = rng.index(terminals.size() + (dist ? 1 : 0));
    Node leaf = k < terminals.size() ? Node::primitive(terminals[k]) : Node::constant(t, dist->sample(rng));
    operators::detail::splice(tree, i, tree.subtree_end(set, i), std::span<const Node>(&leaf, 1));
    return true;
}

// Moves one constant, picked uniformly among those whose distribution allows a different value. A
// uniform or integer range with equal bounds holds a single value, so its nodes are not eligible.
bool constant(const SetCore& set, const ConstantMutation& m, Tree& tree, rng::StreamRng& rng) {
    auto eligible = [&](const Node& n) {
        if (!n.is_constant()) return false;
        const Constants* c = set.constants_of(n.ty());
        if (!c) return false;
        switch (c->index()) {
            case 0: {
                auto& u = std::get<Constants::Uniform>(c->variant());
                return u.high > u.low;
            }
            case 1: {
                auto& k = std::get<Constants::Integers>(c->variant());
                return k.low < k.high;
            }
            case 3: return true;
            default: return false;
        }
    };
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < tree.size(); ++i)
        if (eligible(tree.nodes[i])) candidates.push_back(i);
    if (candidates.empty()) return false;
    Node& node = tree.nodes[candidates[rng.index(candidates.size())]];
    const Constants* c = node.is_constant() ? set.constants_of(node.ty()) : nullptr;
    if (!c) internal_error("constants");
    const double v = node.value();
    double w;
    switch (c->index()) {
        case 0: {
            auto& u = std::get<Constants::Uniform>(c->variant());
            // The step scales with the width of the range: sigma 0.1 on the range -5 to 5 gives a
            // step of 1.
            double step = m.sigma * (u.high - u.low);
            w = varnexis::operators::mutate::changed_gene(
                u.low, u.high, rng,
                [&](rng::StreamRng& r) { return varnexis::operators::mutate::gaussian_draw(v, step, u.low, u.high, r); }, v);
            break;
        }
        case 1: w = integer_step(std::get<Constants::Integers>(c->variant()), m.sigma, v, rng); break;
        // Only alternatives 0, 1 and 3 pass the eligibility test, so this is alternative 3. It has
        // no bounds to reflect at, and a draw need only be finite and different from v. A step too
        // small to alter v fails all 64 attempts and leaves the choice to other().
        default: {
            auto& nd = std::get<Constants::Normal>(c->variant());
            const double step = m.sigma * nd.deviation;
            bool found = false;
            w = v;
            for (int attempt = 0; attempt < 64 && !found; ++attempt) {
                double x = v + step * rng.normal();
                if (std::isfinite(x) && x != v) {
                    w = x;
                    found = true;
                }
            }
            if (!found) w = c->other(rng, v);
            break;
        }
    }
    node = Node::constant(node.ty(), w);
    return true;
}

}  // namespace detail

// The case numbers are positions in Variant, so reordering its alternatives means changing this
// switch, write() and read() together.
bool TreeMutation::apply_core(const SetCore& set, const Limits& limits, Tree& tree, rng::StreamRng& rng) const {
    switch (v_.index()) {
        case 0: return operators::detail::subtree_mutation(set, limits, std::get<0>(v_).max_depth, tree, rng);
        case 1: return detail::point(set, std::get<1>(v_), tree, rng);
        case 2: return detail::hoist(set, tree, rng);
        case 3: return detail::shrink(set, tree, rng);
        default: return detail::constant(set, std::get<4>(v_), tree, rng);
    }
}

// Writes the variant index, then the fields. Hoist and Shrink have none, so the index alone stands
// for them.
void TreeMutation::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(v_.index()));
    switch (v_.index()) {
        case 0: std::get<0>(v_).write(w); break;
        case 1: std::get<1>(v_).mode.write(w); break;
        case 4: w.f64(std::get<4>(v_).sigma); break;
        default: break;
    }
}

// Must read the fields in the order write() puts them. The 5 is the number of alternatives, and
// the default case is index 4.
compact::Decoded<TreeMutation> TreeMutation::read(compact::Reader& r) {
    VX_TRY(std::uint32_t kind, r.variant(5));
    switch (kind) {
        case 0: {
            VX_TRY(SubtreeMutation s, SubtreeMutation::read(r));
            return TreeMutation(s);
        }
        case 1: {
            VX_TRY(auto mode, varnexis::operators::mutate::Mode::read(r));
            return TreeMutation(PointMutation{mode});
        }
        case 2: return TreeMutation(Hoist{});
        case 3: return TreeMutation(Shrink{});
        default: {
            VX_TRY(double sigma, r.f64());
            return TreeMutation(ConstantMutation{sigma});
        }
    }
}

Result<Mutations> MutationsBuilder::build() {
    auto bad = [](std::string reason) { return std::unexpected(Error::invalid_setting("mutations", std::move(reason))); };
    if (weights.size() > kMaxMutations)
        return bad(fmt::format("must be at most {} (2^24), got {}", kMaxMutations, weights.size()));
    for (double w : weights)
        if (!std::isfinite(w) || !(w >= 0))
            return bad(fmt::format("weights must be finite and at least 0, got {}", text::plain(w)));
    // Negative zero is the neutral start of a floating-point sum. An empty list keeps it and fails
    // the test below, so a built mix has at least one positive weight.
    double total = -0.0;
    for (double w : weights) total += w;
    // Finite weights can still overflow when added: two of 1e308 give infinity, which would spoil
    // the draw in apply_core.
    if (!(total > 0) || !std::isfinite(total))
        return bad(fmt::format("the weights must add up to a positive, finite total, got {}", text::plain(total)));
    return Mutations(std::move(mutations), std::move(weights));
}

// Each failed mutation is marked as tried and its weight leaves the total, so the loop ends after
// at most one try per mutation. With weights 1 and 3, a uniform draw of 0.5 gives target 2; the
// running sum goes 1, then 4, and the second is chosen. If that fails, the total becomes 1 and the
// first is next.
bool Mutations::apply_core(const SetCore& set, const Limits& limits, Tree& tree, rng::StreamRng& rng) const {
    std::vector<bool> tried(mutations_.size(), false);
    double total = 0;
    for (double w : weights_) total += w;
    for (;;) {
        const double target = total * rng.uniform();
        double running = 0;
        std::optional<std::size_t> chosen, last;
        for (std::size_t i = 0; i < mutations_.size(); ++i) {
            if (weights_[i] == 0 || tried[i]) continue;
            last = i;
            running += weights_[i];
            if (running > target) {
                chosen = i;
                break;
            }
        }
        // Rounding can leave the running sum no higher than target, so the last usable mutation
        // takes that case.
        if (!chosen) chosen = last;
        if (!chosen) return false;
        if (mutations_[*chosen].apply_core(set, limits, tree, rng)) return true;
        tried[*chosen] = true;
        total = 0;
        for (std::size_t i = 0; i < mutations_.size(); ++i)
            if (!tried[i]) total += weights_[i];
        if (!(total > 0)) return false;
    }
}

void Mutations::write(compact::Writer& w) const {
    w.usize(mutations_.size());
    for (const auto& m : mutations_) m.write(w);
    w.f64s(weights_);
}

compact::Decoded<Mutations> Mutations::read(compact::Reader& r) {
    VX_TRY(auto ms, r.sequence<TreeMutation>([](compact::Reader& rr) { return TreeMutation::read(rr); }));
    VX_TRY(auto ws, r.f64s());
    // apply_core pairs the lists by index, so unequal lengths are refused here; build() then puts
    // decoded weights through the same checks as configured ones.
    if (ms.size() != ws.size()) return compact::reject();
    auto built = MutationsBuilder{std::move(ms), std::move(ws)}.build();
    if (!built) return compact::reject();
    return std::move(*built);
}

}  // namespace varnexis::gp::mutations
