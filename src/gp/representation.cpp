/*
 * Grows random typed trees within limits on depth and size, and checks settings and finished trees
 * against those limits. A tree is a flat list of nodes in prefix order; generate() fills it from
 * an explicit stack of open positions, and make() does so for the root type. check_limits() has to
 * pass before draw(), make() or ramped_half_and_half(), which rely on a non-empty range of depths
 * and on a tree that fits. validate() walks the same prefix order with a stack of the types still
 * expected.
 */
#include "gp/representation.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "float_text.hpp"
#include "interrupt.hpp"

namespace varnexis::gp::representation {
namespace {

using primitives::kNoTree;

Error bad(std::string_view setting, std::string reason) { return Error::invalid_setting(setting, std::move(reason)); }

// Lifts a depth to the least at which the root type has a tree: if that is 3, a request for 2
// becomes 3. After check_limits() has found a tree within max_depth, the lifted depth stays within
// it too.
std::uint64_t raise(const SetCore& set, std::uint64_t depth) {
    auto least = set.min_depth(set.root());
    if (!least) internal_error("a tree of the root type");
    return std::max(depth, *least);
}

// 1 + the smallest sizes of f's arguments at depth d; kNoTree when unbounded.
std::uint64_t need(const SetCore& set, std::uint32_t f, std::uint64_t d) {
    // Starts at 1 for f's own node, so arguments with smallest sizes 1 and 3 give 5. The sum is 64
    // bits wide and a total that reaches kNoTree counts as unbounded, so it can't be taken for a
    // real size.
    std::uint64_t s = 1;
    for (Type a : set.args(f)) {
        std::uint32_t m = set.min_size(a, d);
        if (m == kNoTree) return kNoTree;
        s += m;
        if (s >= kNoTree) return kNoTree;
    }
    return s;
}

}  // namespace

void generate(const SetCore& set, Type ty, std::uint64_t depth, std::uint64_t size_limit, bool grow, bool function_root,
              rng::StreamRng& rng, std::vector<Node>& out) {
    struct Pending {
        Type ty;
        std::uint64_t depth;
    };
    // An absolute end, because `out` may already hold nodes: with 10 in it and a limit of 5, the
    // subtree must end by 15.
    const std::uint64_t end = out.size() + size_limit;
    std::vector<Pending> stack{{ty, depth}};
    // Invariant: reserve is the sum of the smallest sizes of the positions on the stack. It holds
    // back the room they need, so a choice made now can't leave a later one impossible.
    std::uint64_t reserve = set.min_size(ty, depth);
    bool first = true;
    // Fitting functions of the current position; reused between positions.
    std::vector<std::uint32_t> fitting;
    while (!stack.empty()) {
        Pending at = stack.back();
        stack.pop_back();
        // The position's own minimum comes off before the budget is worked out, or it would count
        // against itself. With end 10, 3 nodes written and 2 reserved for others, this subtree may
        // take 5.
        reserve -= set.min_size(at.ty, at.depth);
        const std::uint64_t used = out.size() + reserve;
        const std::uint64_t budget = end > used ? end - used : 0;

        fitting.clear();
        // At depth 0 only leaves are possible, and the test also keeps the unsigned depth - 1 from
        // wrapping.
        if (at.depth > 0)
            for (std::uint32_t f : set.functions(at.ty))
                if (need(set, f, at.depth - 1) <= budget) fitting.push_back(f);
        auto terminals = set.terminals(at.ty);
        const primitives::Constants* dist = set.constants_of(at.ty);
        // A type's constants count together as one choice, placed after its terminals. With 3
        // terminals and no function in play, each terminal and the constants have 1 chance in 4.
        const std::size_t leaves = terminals.size() + (dist ? 1 : 0);
        const bool function_only = !grow || (first && function_root);
        first = false;

        // Choices: the leaves first, then the fitting functions.
        std::size_t leaf_count = leaves, function_count = fitting.size();
        // Leaves are dropped only when some function fits. The full method therefore still ends in
        // a leaf where depth or budget has run out.
        if (function_count == 0)
            ;
        else if (function_only || leaves == 0)
            leaf_count = 0;
        const std::size_t choices = leaf_count + function_count;
        if (choices == 0) internal_error("a fitting function");
        std::size_t k = static_cast<std::size_t>(rng.index(choices));

        if (k < leaf_count) {
            if (k < terminals.size()) {
                out.push_back(Node::primitive(terminals[k]));
            } else {
                if (!dist) internal_error("constants");
                out.push_back(Node::constant(at.ty, dist->sample(rng)));
            }
            continue;
        }
        std::uint32_t f = fitting[k - leaf_count];
        out.push_back(Node::primitive(f));
        auto args = set.args(f);
        // Pushed last to first, so the first argument is popped next and the nodes come out in
        // prefix order. Each push adds the minimum that its pop will take off.
        for (std::size_t i = args.size(); i-- > 0;) {
            stack.push_back({args[i], at.depth - 1});
            reserve += set.min_size(args[i], at.depth - 1);
        }
    }
}

namespace detail {

// Raises the depth just as make() does, so the size is checked at the depth that will really be
// used.
Result<void> check_depth(const SetCore& set, const Limits& limits, std::uint64_t depth) {
    std::uint64_t d = raise(set, depth);
    std::uint32_t m = set.min_size(set.root(), d);
    if (m == kNoTree || m > limits.max_size)
        return std::unexpected(
            bad("init", fmt::format("no tree of depth at most {} fits in max_size, {}", d, limits.max_size)));
    return {};
}

Result<void> check_limits(const SetCore& set, const Limits& limits) {
    if (limits.max_depth > kMaxLimit)
        return std::unexpected(bad("max_depth", fmt::format("must be at most {} (2^24), got {}", kMaxLimit, limits.max_depth)));
    if (limits.max_size > kMaxLimit)
        return std::unexpected(bad("max_size", fmt::format("must be at most {} (2^24), got {}", kMaxLimit, limits.max_size)));
    if (limits.max_size == 0) return std::unexpected(bad("max_size", "a tree has at least 1 node"));
    // Must come before check_depth(), where raise() ends in an internal error if the root type has
    // no tree; here that case becomes an ordinary error result.
    std::uint32_t m = set.min_size(set.root(), limits.max_depth);
    if (m == kNoTree || m > limits.max_size)
        return std::unexpected(bad("max_size", fmt::format("no tree of the root type `{}` has depth at most {} and at most {} nodes",
                                                           set.type_name(set.root()), limits.max_depth, limits.max_size)));
    if (limits.init.start > limits.init.end || limits.init.end > limits.max_depth)
        return std::unexpected(bad("init", fmt::format("the depths must be a non-empty range up to max_depth, {}, got {}..={}",
                                                       limits.max_depth, limits.init.start, limits.init.end)));
    // Checking the shallowest depth is enough: a tree that fits there is also within any greater
    // depth.
    return check_depth(set, limits, limits.init.start);
}

std::pair<std::uint64_t, bool> draw(const Limits& limits, rng::StreamRng& rng) {
    std::uint64_t span = limits.init.end - limits.init.start;
    // Both ends are included: for 2 to 6 the span is 4 and index(5) adds 0 to 4. At the largest
    // span, span + 1 would wrap to 0, so a raw draw covers the whole range instead.
    std::uint64_t depth = span == UINT64_MAX ? rng.next_u64() : limits.init.start + rng.index(span + 1);
    switch (limits.init.kind) {
        case Init::Kind::Full: return {depth, false};
        case Init::Kind::Grow: return {depth, true};
        // The top bit of a further draw picks grow or full with even odds. The other two kinds
        // skip this draw, so the kind affects how far rng advances.
        default: return {depth, (rng.next_u64() >> 63) != 0};
    }
}

Tree make(const SetCore& set, const Limits& limits, std::uint64_t depth, bool grow, rng::StreamRng& rng) {
    std::vector<Node> nodes;
    generate(set, set.root(), raise(set, depth), limits.max_size, grow, true, rng, nodes);
    return Tree(std::move(nodes));
}

Result<std::vector<Tree>> ramped_half_and_half(const SetCore& set, const Limits& limits, std::uint64_t count,
                                               rng::StreamRng& rng) {
    if (count > kMaxLimit)
        return std::unexpected(bad("count", fmt::format("must be at most {} (2^24), got {}", kMaxLimit, count)));
    const std::uint64_t k = limits.init.end - limits.init.start + 1;
    std::vector<Tree> out;
    out.reserve(static_cast<std::size_t>(count));
    // The set is only asked whether it contains a tree and is never iterated, so its internal
    // order can't affect the result.
    std::unordered_set<Tree, tree::TreeHash> seen(static_cast<std::size_t>(count), tree::TreeHash{0x5eed});
    for (std::uint64_t i = 0; i < count; ++i) {
        // A stopped call discards the trees made so far.
        if (interrupt::stop_requested()) break;
        // Depths cycle fastest and the method changes after each full cycle. For 2 to 6, k is 5:
        // trees 0 to 4 are full at depths 2 to 6, trees 5 to 9 use grow, and tree 10 is full
        // again.
        const std::uint64_t depth = limits.init.start + i % k;
        const bool grow = (i / k) % 2 == 1;
        Tree t = make(set, limits, depth, grow, rng);
        // After 100 redraws a duplicate is kept, so a set with few distinct trees still yields the
        // full count instead of looping forever.
        for (int again = 0; again < 100 && seen.contains(t); ++again) t = make(set, limits, depth, grow, rng);
        seen.insert(t);
        out.push_back(std::move(t));
    }
    return out;
}

Result<void> validate(const SetCore& set, const Limits& limits, const Tree& tree) {
    auto fault = [](std::string reason) { return std::unexpected(Error::invalid_genome(std::move(reason))); };
    if (tree.empty()) return fault("a tree has at least 1 node");
    if (tree.size() > limits.max_size)
        return fault(fmt::format("{} nodes, above max_size, {}", tree.size(), limits.max_size));
    // A tree under test may carry type ids that this set doesn't have, so type_name is asked only
    // about ids in range.
    auto name_of = [&](Type t) {
        return t < set.type_count() ? set.type_name(t) : primitives::type_debug(t);
    };
    // Types still owed, the next one on top. Running empty while nodes remain means surplus nodes;
    // entries left at the end are missing arguments.
    std::vector<Type> expected{set.root()};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const Node& n = tree.nodes[i];
        if (expected.empty()) return fault(fmt::format("nodes after the end of the tree, from {}", i));
        Type want = expected.back();
        expected.pop_back();
        Type got;
        if (n.is_constant()) {
            const primitives::Constants* dist = n.ty() < set.type_count() ? set.constants_of(n.ty()) : nullptr;
            if (!dist || !dist->contains(n.value()))
                return fault(fmt::format("node {} is the constant {}, which isn't a constant of its type", i,
                                         text::debug(n.value())));
            got = n.ty();
        } else {
            if (n.index() >= set.primitive_count())
                return fault(fmt::format("node {} is primitive {}, which isn't in the set", i, n.index()));
            auto args = set.args(n.index());
            for (std::size_t a = args.size(); a-- > 0;) expected.push_back(args[a]);
            got = set.returns(n.index());
        }
        if (got != want)
            return fault(fmt::format("node {} returns `{}` where `{}` is expected", i, name_of(got), name_of(want)));
    }
    if (!expected.empty()) return fault(fmt::format("{} arguments are missing", expected.size()));
    // Measured last, since depth looks up arities in the set: by now the indices are known to be
    // in it and the tree to be complete.
    std::uint64_t depth = tree.depth(set);
    if (depth > limits.max_depth) return fault(fmt::format("depth {}, above max_depth, {}", depth, limits.max_depth));
    return {};
}

}  // namespace detail
}  // namespace varnexis::gp::representation
