/*
 * Recombines trees and regrows parts of them, working on flat lists in which a node is followed
 * directly by its subtrees. The crossovers summarise each node once with shapes(), use the
 * summaries to choose a pair of subtrees that fits the limits, and swap them through exchange().
 * Subtree mutation measures the room left at one position and grows a replacement to fit it. The
 * edits all end in splice(), after which summaries and positions taken earlier no longer describe
 * the tree.
 */
#include "gp/operators.hpp"

#include <algorithm>

namespace varnexis::gp::operators {

std::vector<Shape> shapes(const SetCore& set, std::span<const Node> nodes) {
    std::vector<Shape> out(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        out[i].ty = nodes[i].result_type(set);
        out[i].function = nodes[i].arity(set) > 0;
    }
    std::size_t i = 0;
    // Relies on one call per node, in list order, to match depths to entries.
    tree::for_each_depth(set, nodes, [&](std::uint64_t d) { out[i++].depth = static_cast<std::uint32_t>(d); });
    struct HS {
        std::uint32_t height, size;
    };
    std::vector<HS> stack;
    // Going backwards, the arguments of a node are finished before the node itself and lie on top
    // of the stack, first argument uppermost. For add(x, neg(y)), y gives height 0 and size 1, neg
    // gives 1 and 2, x gives 0 and 1, and add pops two entries to get height 2 and size 4.
    for (std::size_t k = nodes.size(); k-- > 0;) {
        std::size_t arity = nodes[k].arity(set);
        if (arity > stack.size()) internal_error("a tree of this primitive set");
        HS me{0, 1};
        for (std::size_t c = 0; c < arity; ++c) {
            HS child = stack.back();
            stack.pop_back();
            me.height = std::max(me.height, child.height + 1);
            me.size += child.size;
        }
        out[k].height = me.height;
        out[k].size = me.size;
        stack.push_back(me);
    }
    return out;
}

namespace detail {

// Resizes the gap by the difference only, then overwrites it. Putting one node in place of [2, 5)
// erases [3, 5) and writes at 2. The span must not view this tree's own nodes, since insert and
// erase move them.
void splice(Tree& tree, std::size_t start, std::size_t end, std::span<const Node> with) {
    auto& v = tree.nodes;
    const std::size_t old_len = end - start;
    if (with.size() > old_len) {
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(end), with.size() - old_len, Node{});
    } else if (with.size() < old_len) {
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(start + with.size()), v.begin() + static_cast<std::ptrdiff_t>(end));
    }
    std::copy(with.begin(), with.end(), v.begin() + static_cast<std::ptrdiff_t>(start));
}

namespace {

// Both subtrees are copied out first, because the first splice overwrites the nodes that the
// second one needs.
void exchange(Tree& a, std::size_t i, std::size_t sa, Tree& b, std::size_t j, std::size_t sb) {
    std::vector<Node> from_a(a.nodes.begin() + static_cast<std::ptrdiff_t>(i),
                             a.nodes.begin() + static_cast<std::ptrdiff_t>(i + sa));
    std::vector<Node> from_b(b.nodes.begin() + static_cast<std::ptrdiff_t>(j),
                             b.nodes.begin() + static_cast<std::ptrdiff_t>(j + sb));
    splice(a, i, i + sa, from_b);
    splice(b, j, j + sb, from_a);
}

// The k-th index of `shape` whose `function` flag equals `function`, counting only where `ok(index)`.
template <class Ok>
std::size_t kth(const std::vector<Shape>& s, bool function, std::uint64_t k, Ok&& ok) {
    // The order of the tests matters: k is decremented only for an index that passes the first
    // two, so k = 0 is the first match. k must be below the number of matches.
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i].function == function && ok(i) && k-- == 0) return i;
    internal_error("a crossover point");
}

}  // namespace

// Picks a point in a, then one among the points of b that fit it, trying up to 10 points in a. If
// none has a partner, both trees stay as they were.
void subtree_crossover(const SetCore& set, const Limits& limits, double internal_rate, Tree& a, Tree& b,
                       rng::StreamRng& rng) {
    if (a.empty() || b.empty()) return;
    const auto sha = shapes(set, a.nodes);
    const auto shb = shapes(set, b.nodes);
    const rng::Chance chance = rng::Chance::make(internal_rate);
    std::size_t fa = 0;
    for (const Shape& s : sha) fa += s.function;
    const std::size_t ta = sha.size() - fa;
    const std::uint64_t la = a.size(), lb = b.size();
    for (int attempt = 0; attempt < 10; ++attempt) {
        bool internal = chance.draw(rng);
        // Falls back to the other kind when the drawn one is absent, so the index draw below has a
        // nonempty range. A tree of one leaf has fa = 0 and offers that leaf.
        bool pick_function = ta == 0 || (internal && fa != 0);
        std::uint64_t k = rng.index(pick_function ? fa : ta);
        std::size_t i = kth(sha, pick_function, k, [](std::size_t) { return true; });
        const Shape& pa = sha[i];
        // Both children must stay within both limits after the swap. Depth at the point plus
        // height of the incoming subtree is the deepest level it reaches. Sizes subtract before
        // they add, so the unsigned values cannot wrap: 10 nodes giving 4 and receiving 9 make 15,
        // refused under a limit of 12.
        auto compatible = [&](std::size_t j) {
            const Shape& pb = shb[j];
            return pb.ty == pa.ty && pa.depth + std::uint64_t{pb.height} <= limits.max_depth &&
                   pb.depth + std::uint64_t{pa.height} <= limits.max_depth &&
                   la - pa.size + pb.size <= limits.max_size && lb - pb.size + pa.size <= limits.max_size;
        };
        // Counts with the same predicate that kth() gets below; if they differed, kb could run
        // past the matches.
        std::size_t fb = 0, tb = 0;
        for (std::size_t j = 0; j < shb.size(); ++j)
            if (compatible(j)) (shb[j].function ? fb : tb)++;
        if (fb + tb == 0) continue;
        bool internal_b = chance.draw(rng);
        bool function_b = tb == 0 || (internal_b && fb != 0);
        std::uint64_t kb = rng.index(function_b ? fb : tb);
        std::size_t j = kth(shb, function_b, kb, compatible);
        exchange(a, i, pa.size, b, j, shb[j].size);
        return;
    }
}

// Walks both trees in step and collects pairs at matching positions. Paired nodes lie at equal
// depth, so a swap cannot make either child deeper than the deeper parent, and only sizes are
// checked.
void one_point_crossover(const SetCore& set, const Limits& limits, Tree& a, Tree& b, rng::StreamRng& rng) {
    if (a.empty() || b.empty()) return;
    const auto sha = shapes(set, a.nodes);
    const auto shb = shapes(set, b.nodes);
    const std::uint64_t la = a.size(), lb = b.size();
    auto args_of = [&](const Node& n) {
        return n.is_constant() ? std::span<const Type>() : set.args(n.index());
    };
    std::vector<std::pair<std::size_t, std::size_t>> candidates;
    std::size_t i = 0, j = 0;
    while (i < la && j < lb) {
        if (la - sha[i].size + shb[j].size <= limits.max_size && lb - shb[j].size + sha[i].size <= limits.max_size)
            candidates.emplace_back(i, j);
        auto x = args_of(a.nodes[i]), y = args_of(b.nodes[j]);
        // Equal argument types let the walk step into both nodes, so the next pairs fill argument
        // slots of equal type. Otherwise both subtrees are skipped whole, each by its own size, to
        // reach the next shared position.
        if (std::equal(x.begin(), x.end(), y.begin(), y.end())) {
            ++i;
            ++j;
        } else {
            i += sha[i].size;
            j += shb[j].size;
        }
    }
    if (candidates.empty()) return;
    auto [pi, pj] = candidates[rng.index(candidates.size())];
    exchange(a, pi, sha[pi].size, b, pj, shb[pj].size);
}

// Picks one position uniformly and gives up if no tree of its type fits there, even if another
// position would have room.
bool subtree_mutation(const SetCore& set, const Limits& limits, std::uint64_t max_depth, Tree& tree,
                      rng::StreamRng& rng) {
    if (tree.empty()) return false;
    const std::size_t n = tree.size();
    const std::size_t i = static_cast<std::size_t>(rng.index(n));
    std::uint64_t d = 0;
    std::size_t k = 0;
    tree::for_each_depth(set, tree.nodes, [&](std::uint64_t depth) {
        if (k++ == i) d = depth;
    });
    const std::size_t end = tree.subtree_end(set, i);
    const std::size_t s = end - i;
    const Type t = tree.nodes[i].result_type(set);
    const std::uint64_t depth_room = limits.max_depth > d ? limits.max_depth - d : 0;
    const std::uint64_t rest = n - s;
    const std::uint64_t size_room = limits.max_size > rest ? limits.max_size - rest : 0;
    auto fits = [&](std::uint64_t depth) {
        std::uint32_t m = set.min_size(t, depth);
        return m != primitives::kNoTree && m <= size_room;
    };
    if (!fits(depth_room)) return false;
    // Starts from the requested depth, cut to the room left, and deepens until a tree of this type
    // can exist. The loop stops at depth_room at the latest, because fits(depth_room) has just
    // held. With a depth limit of 17 and d = 15, a max_depth of 4 is cut to 2.
    std::uint64_t j = std::min(depth_room, max_depth);
    while (!fits(j)) ++j;
    std::vector<Node> grown;
    std::span<const Node> old(tree.nodes.data() + i, s);
    // Regrows while the result equals the old subtree. After 100 equal results the last one is
    // used anyway and the call still returns true. The old span views the tree's own nodes, so the
    // splice has to wait until the loop is done.
    for (int growth = 0; growth < 100; ++growth) {
        grown.clear();
        representation::generate(set, t, j, size_room, true, false, rng, grown);
        if (!std::equal(grown.begin(), grown.end(), old.begin(), old.end())) break;
    }
    splice(tree, i, end, grown);
    return true;
}

}  // namespace detail
}  // namespace varnexis::gp::operators
