/*
 * Recombines and mutates permutations in place, on spans of genes. A kernel first returns early on
 * genomes too short to change, then draws its segment or positions, and moves genes so that each
 * value stays present exactly once. Many steps use a gene's value as an index into a work list, so
 * genes must be distinct values of 0..n-1. Work lists come from a thread-local scratch held
 * through a lease, and hold leftovers until a kernel fills the part it needs.
 */
#include "operator/permutation.hpp"

#include <algorithm>

#include "error.hpp"

namespace varnexis::operators::permutation {

namespace {

thread_local Scratch t_scratch;
thread_local rng::SmallIndices t_positions;

void check_lengths(std::span<const Index> a, std::span<const Index> b) {
    if (a.size() != b.size()) internal_error("genomes of different lengths");
}

// Grows a list to n entries; the capacity is kept between calls.
template <class T>
void fit(std::vector<T>& v, std::size_t n) {
    // Never shrinks, so a list may be longer than n; callers bound their work by n and not by
    // size().
    if (v.size() < n) v.resize(n);
}

// One Fisher-Yates pass from the back.
void shuffle(std::span<Index> v, rng::StreamRng& rng) {
    for (std::size_t c = v.size(); c >= 2; --c) std::swap(v[c - 1], v[rng.index(c)]);
}

// Gives child `a` the values `incoming` at positions i.., by swaps that keep it
// a permutation; pos[v] tracks where value v sits in `a`.
void take_segment(std::span<Index> a, std::span<const Index> incoming, std::size_t i, std::vector<Index>& pos) {
    for (std::size_t p = 0; p < a.size(); ++p) pos[a[p]] = p;
    // The incoming values are distinct, so a later swap never disturbs a position already filled.
    // With a = 0 1 2 3, incoming = 3 0 and i = 1, the first swap gives 0 3 2 1 and the second 2 3
    // 0 1.
    for (std::size_t k = 0; k < incoming.size(); ++k) {
        Index v = incoming[k];
        Index p = pos[v];
        Index w = a[i + k];
        std::swap(a[i + k], a[p]);
        pos[v] = i + k;
        pos[w] = p;
    }
}

// Refills `child` outside i..j-1 with the donor's genes that the kept segment
// lacks, in the donor's order starting after the segment.
void fill_from_donor(std::span<Index> child, std::span<const Index> donor, std::size_t i, std::size_t j,
                     std::vector<std::uint8_t>& flags) {
    std::size_t n = child.size();
    std::fill_n(flags.begin(), n, std::uint8_t{0});
    for (std::size_t p = i; p < j; ++p) flags[child[p]] = 1;
    // Reading and writing both start after the segment and wrap. Exactly n - (j - i) donor genes
    // are unflagged, so writing stops before it reaches i. Child 0 1 2 3 4 with i = 1, j = 3 and
    // donor 4 3 2 1 0 keeps 1 2 and becomes 3 1 2 0 4.
    std::size_t write = j == n ? 0 : j;
    for (std::size_t step = 0; step < n; ++step) {
        std::size_t p = j + step < n ? j + step : j + step - n;
        Index v = donor[p];
        if (flags[v]) continue;
        child[write] = v;
        write = write + 1 == n ? 0 : write + 1;
    }
}

void add_edge(Edges& e, Index self, Index v) {
    if (v == self) return;
    for (std::uint8_t k = 0; k < e.len; ++k)
        if (e.values[k] == v) return;
    if (e.len == 4) internal_error("an edge-table entry with more than four neighbours");
    e.values[e.len++] = v;
}

void remove_edge(Edges& e, Index v) {
    for (std::uint8_t k = 0; k < e.len; ++k) {
        if (e.values[k] != v) continue;
        // Shifts instead of swapping in the last entry, since the order of neighbours decides
        // which one a tie draw picks.
        for (std::uint8_t m = k; m + 1 < e.len; ++m) e.values[m] = e.values[m + 1];
        --e.len;
        return;
    }
}

// Writes a child by the edge-recombination walk over `table`, from `start`.
void edge_walk(std::vector<Edges>& table, Index start, std::span<Index> out, std::vector<Index>& remaining,
               std::vector<Index>& where, rng::StreamRng& rng) {
    std::size_t n = out.size();
    for (std::size_t v = 0; v < n; ++v) {
        remaining[v] = v;
        where[v] = v;
    }
    // The first `left` entries of `remaining` are the unplaced genes, and where[v] is the slot of
    // v among them. A placed gene's slot is taken over by the last entry, so removal needs no
    // search.
    std::size_t left = n;
    Index current = start;
    for (std::size_t pos = 0;; ++pos) {
        out[pos] = current;
        Index gap = where[current];
        Index last = remaining[left - 1];
        remaining[gap] = last;
        where[last] = gap;
        if (--left == 0) return;

        // Copied because the entry is emptied next while its neighbours are still needed. Edges
        // are symmetric, so removing `current` from each neighbour's entry clears every mention of
        // it, and later entries list unplaced genes only.
        Edges taken = table[current];
        table[current].len = 0;
        for (std::uint8_t k = 0; k < taken.len; ++k) remove_edge(table[taken.values[k]], current);

        // Dead end: all neighbours are already placed, so the walk jumps to a random unplaced
        // gene.
        if (taken.len == 0) {
            current = remaining[rng.index(left)];
            continue;
        }
        // The next gene is the neighbour with the fewest neighbours left. A lone candidate costs
        // no draw, so the random stream advances here only on ties.
        std::uint8_t fewest = 4;
        for (std::uint8_t k = 0; k < taken.len; ++k) fewest = std::min(fewest, table[taken.values[k]].len);
        std::array<Index, 4> candidates{};
        std::uint8_t count = 0;
        for (std::uint8_t k = 0; k < taken.len; ++k)
            if (table[taken.values[k]].len == fewest) candidates[count++] = taken.values[k];
        current = count == 1 ? candidates[0] : candidates[rng.index(count)];
    }
}

}  // namespace

// With nested leases the outer destructor runs last, and its lists replace those the inner one put
// back.
ScratchLease::ScratchLease() : s_(std::exchange(t_scratch, Scratch{})) {}
ScratchLease::~ScratchLease() { t_scratch = std::move(s_); }

std::pair<std::size_t, std::size_t> crossover_segment(std::size_t n, rng::StreamRng& rng) {
    for (;;) {
        // Cut points come from 0..n, so a segment can include the last gene; only the pair (0, n)
        // is drawn again. For n = 1 that is the sole pair and the loop would not end, hence the
        // callers' early return.
        auto [i, j] = rng.sample_pair(n + 1);
        if (j - i < n) return {i, j};
    }
}

std::pair<std::size_t, std::size_t> mutation_segment(std::size_t n, rng::StreamRng& rng) {
    for (;;) {
        auto [i, j] = rng.sample_pair(n + 1);
        // Adjacent cut points enclose one gene, which no reordering changes, so they are drawn
        // again.
        if (j - i >= 2) return {i, j};
    }
}

void partially_mapped(std::span<Index> a, std::span<Index> b, rng::StreamRng& rng) {
    check_lengths(a, b);
    std::size_t n = a.size();
    if (n <= 1) return;
    auto [i, j] = crossover_segment(n, rng);
    ScratchLease s;
    fit(s->first, n);
    fit(s->second, n);
    // The first call overwrites a's segment, which the second still has to give to b.
    std::span<Index> saved(s->first.data(), j - i);
    std::copy(a.begin() + static_cast<std::ptrdiff_t>(i), a.begin() + static_cast<std::ptrdiff_t>(j), saved.begin());
    take_segment(a, b.subspan(i, j - i), i, s->second);
    take_segment(b, saved, i, s->second);
}

void order_crossover(std::span<Index> a, std::span<Index> b, rng::StreamRng& rng) {
    check_lengths(a, b);
    std::size_t n = a.size();
    if (n <= 1) return;
    auto [i, j] = crossover_segment(n, rng);
    ScratchLease s;
    fit(s->first, n);
    fit(s->flags, n);
    std::span<Index> saved(s->first.data(), n);
    std::copy(a.begin(), a.end(), saved.begin());
    fill_from_donor(a, b, i, j, s->flags);
    fill_from_donor(b, saved, i, j, s->flags);
}

void cycle_crossover(std::span<Index> a, std::span<Index> b) {
    check_lengths(a, b);
    std::size_t n = a.size();
    if (n == 0) return;
    ScratchLease s;
    fit(s->second, n);
    fit(s->flags, n);
    auto& pos = s->second;
    auto& visited = s->flags;
    for (std::size_t p = 0; p < n; ++p) pos[a[p]] = p;
    std::fill_n(visited.begin(), n, std::uint8_t{0});
    std::size_t cycle = 0;
    for (std::size_t start = 0; start < n; ++start) {
        if (visited[start]) continue;
        // Cycles are numbered from 0 by their first position, and the odd ones are traded. With a
        // = 0 1 2 3 and b = 1 0 3 2, positions 0 and 1 stay and positions 2 and 3 are exchanged.
        bool trade = cycle % 2 == 1;
        for (std::size_t h = start; !visited[h];) {
            visited[h] = 1;
            // Read before the swap: afterwards b[h] would hold a's old gene, whose position is h
            // itself, and the cycle would end too early.
            Index v = b[h];
            if (trade) std::swap(a[h], b[h]);
            h = pos[v];
        }
        ++cycle;
    }
}

void build_edge_table(std::span<const Index> x, std::span<const Index> y, std::vector<Edges>& table) {
    std::size_t n = x.size();
    fit(table, n);
    std::fill_n(table.begin(), n, Edges{});
    for (std::span<const Index> parent : {x, y}) {
        for (std::size_t p = 0; p < n; ++p) {
            Index v = parent[p];
            // Parents are treated as rings, so the first and last genes are neighbours. For x = 0
            // 1 2 3 and y = 0 2 1 3, gene 0 gets 3, 1, 2, the shared neighbour 3 being kept once.
            add_edge(table[v], v, parent[p == 0 ? n - 1 : p - 1]);
            add_edge(table[v], v, parent[p + 1 == n ? 0 : p + 1]);
        }
    }
}

void edge_recombination(std::span<Index> a, std::span<Index> b, rng::StreamRng& rng) {
    check_lengths(a, b);
    std::size_t n = a.size();
    if (n < 3) return;
    ScratchLease s;
    build_edge_table(a, b, s->table_a);
    // Both tables must exist before the first walk, which overwrites a. Each child needs its own,
    // because a walk empties its table as it goes.
    build_edge_table(b, a, s->table_b);
    fit(s->first, n);
    fit(s->second, n);
    Index start_a = a[0], start_b = b[0];
    edge_walk(s->table_a, start_a, a, s->first, s->second, rng);
    edge_walk(s->table_b, start_b, b, s->first, s->second, rng);
}

void invert(std::span<Index> genes, rng::StreamRng& rng) {
    std::size_t n = genes.size();
    if (n < 2) return;
    auto [i, j] = mutation_segment(n, rng);
    std::reverse(genes.begin() + static_cast<std::ptrdiff_t>(i), genes.begin() + static_cast<std::ptrdiff_t>(j));
}

void insert(std::span<Index> genes, rng::StreamRng& rng) {
    std::size_t n = genes.size();
    if (n < 2) return;
    std::size_t p = rng.index(n);
    std::size_t t = rng.index(n - 1);
    // Skips p, so the target always differs: with p = 2, a draw of 1 stays 1 and a draw of 2
    // becomes 3. Moving the gene from 1 to 3 turns 0 1 2 3 4 into 0 2 3 1 4.
    std::size_t q = t >= p ? t + 1 : t;
    auto at = [&](std::size_t k) { return genes.begin() + static_cast<std::ptrdiff_t>(k); };
    if (p < q)
        std::rotate(at(p), at(p + 1), at(q + 1));
    else
        std::rotate(at(q), at(p), at(p + 1));
}

void scramble(std::span<Index> genes, rng::StreamRng& rng) {
    std::size_t n = genes.size();
    if (n < 2) return;
    auto [i, j] = mutation_segment(n, rng);
    std::span<Index> segment = genes.subspan(i, j - i);
    ScratchLease s;
    fit(s->first, segment.size());
    std::span<Index> before(s->first.data(), segment.size());
    std::copy(segment.begin(), segment.end(), before.begin());
    // Repeats until the order differs, which is possible because the segment has at least two
    // distinct genes.
    do {
        shuffle(segment, rng);
    } while (std::equal(segment.begin(), segment.end(), before.begin()));
}

void swap_pairs(std::span<Index> genes, std::uint64_t count, rng::StreamRng& rng) {
    std::size_t n = genes.size();
    if (count == 1) {
        if (n < 2) return;
        std::size_t a = rng.index(n);
        std::size_t t = rng.index(n - 1);
        std::swap(genes[a], genes[t >= a ? t + 1 : t]);
        return;
    }
    std::uint64_t half = n / 2;
    // The count is capped before doubling, so a huge one cannot overflow. With n = 7 and count =
    // 10, half is 3 and k is 6.
    std::size_t k = static_cast<std::size_t>(2 * (count < half ? count : half));
    if (k == 0) return;
    // Up to eight positions stay inline; more go through per-thread lists that
    // keep their capacity.
    rng::SmallIndices picked = k <= 8 ? rng::SmallIndices{} : std::exchange(t_positions, rng::SmallIndices{});
    rng.sample_distinct_small(k, n, picked);
    std::array<Index, 8> inline_order{};
    ScratchLease s;
    std::span<Index> order;
    if (k <= 8) {
        order = std::span<Index>(inline_order.data(), k);
    } else {
        fit(s->first, k);
        order = std::span<Index>(s->first.data(), k);
    }
    std::copy(picked.begin(), picked.end(), order.begin());
    if (k > 8) t_positions = std::move(picked);
    // The sample is in increasing order; without this shuffle, pairs would join positions next to
    // each other in the sample. The positions are distinct, so no swap undoes another.
    shuffle(order, rng);
    for (std::size_t m = 0; m + 1 < k; m += 2) std::swap(genes[order[m]], genes[order[m + 1]]);
}

}  // namespace varnexis::operators::permutation
