// The ordered list of individuals a single-objective algorithm owns, with the
// operations that order it by the ranking rule. Positions matter: every
// operation keeps tied individuals in position order, the earlier first.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <iterator>
#include <optional>
#include <vector>

#include "compact.hpp"
#include "fitness.hpp"
#include "individual.hpp"

namespace varnexis::population {

namespace detail {

// Index lists for the partial selection and the index sorts, kept per thread
// so that the survivor step allocates nothing once warmed up. The ranking
// comparison never calls out, so nothing can re-enter while one is in use.
inline std::vector<std::size_t>& scratch_indices() {
    thread_local std::vector<std::size_t> v;
    return v;
}

}  // namespace detail

template <class G, class S = fitness::Fitness>
class Population {
public:
    using Member = individual::Individual<G, S>;

    Population() = default;
    explicit Population(std::vector<Member> members) : individuals(std::move(members)) {}

    std::vector<Member> individuals;

    std::size_t size() const noexcept { return individuals.size(); }
    bool empty() const noexcept { return individuals.empty(); }

    // Keeps the first min(n, size) individuals of the stable best-first order,
    // in that order, and appends the removed ones to `removed` (which the
    // caller keeps around to recycle genome buffers without allocating).
    void keep_best_into(std::size_t n, fitness::Objective objective, std::vector<Member>& removed)
        requires std::same_as<S, fitness::Fitness>;

    // As keep_best_into, handing the removed individuals back in a new list.
    std::vector<Member> keep_best(std::size_t n, fitness::Objective objective)
        requires std::same_as<S, fitness::Fitness>
    {
        std::vector<Member> removed;
        keep_best_into(n, objective, removed);
        return removed;
    }

    // Position of the best evaluated individual; the earliest one on ties.
    std::optional<std::size_t> best_index(fitness::Objective objective) const
        requires std::same_as<S, fitness::Fitness>;

    // Stable: tied individuals keep their relative order.
    void sort_best_first(fitness::Objective objective)
        requires std::same_as<S, fitness::Fitness>
    {
        sort_prefix(individuals.size(), objective);
    }

    void write(compact::Writer& w) const
        requires individual::ReusableGenome<G> && individual::StoredResult<S>
    {
        w.usize(individuals.size());
        for (const auto& m : individuals) m.write(w);
    }
    static compact::Decoded<Population> read(compact::Reader& r)
        requires individual::ReusableGenome<G> && individual::StoredResult<S>
    {
        VX_TRY(auto members, r.sequence<Member>([](compact::Reader& rr) { return Member::read(rr); }));
        return Population(std::move(members));
    }

    friend bool operator==(const Population& a, const Population& b)
        requires std::equality_comparable<Member>
    {
        return a.individuals == b.individuals;
    }

private:
    bool before(std::size_t x, std::size_t y, fitness::Objective objective) const noexcept {
        return fitness::better(individuals[x].fitness, individuals[y].fitness, objective);
    }

    void sort_prefix(std::size_t count, fitness::Objective objective);
    void remove_tail(std::size_t keep, std::vector<Member>& removed) {
        removed.insert(removed.end(), std::make_move_iterator(individuals.begin() + static_cast<std::ptrdiff_t>(keep)),
                       std::make_move_iterator(individuals.end()));
        individuals.erase(individuals.begin() + static_cast<std::ptrdiff_t>(keep), individuals.end());
    }
};

// Sorts positions 0..count-1 best first, stably. Sorting indices under (rank,
// position) and then applying the permutation moves each individual once and
// needs no temporary buffer of individuals.
template <class G, class S>
void Population<G, S>::sort_prefix(std::size_t count, fitness::Objective objective) {
    if (count < 2) return;
    auto& idx = detail::scratch_indices();
    idx.resize(count);
    for (std::size_t i = 0; i < count; ++i) idx[i] = i;
    std::sort(idx.begin(), idx.end(), [&](std::size_t x, std::size_t y) {
        auto c = fitness::rank_order(individuals[x].fitness, individuals[y].fitness, objective);
        return c < 0 || (c == 0 && x < y);
    });
    // Position i must receive the individual now at idx[i]; follow each cycle.
    for (std::size_t i = 0; i < count; ++i) {
        if (idx[i] == i) continue;
        Member held = std::move(individuals[i]);
        std::size_t j = i;
        while (idx[j] != i) {
            std::size_t from = idx[j];
            individuals[j] = std::move(individuals[from]);
            idx[j] = j;
            j = from;
        }
        individuals[j] = std::move(held);
        idx[j] = j;
    }
}

template <class G, class S>
void Population<G, S>::keep_best_into(std::size_t n, fitness::Objective objective, std::vector<Member>& removed)
    requires std::same_as<S, fitness::Fitness>
{
    const std::size_t size = individuals.size();
    if (n == 0) {
        remove_tail(0, removed);
        return;
    }
    if (n >= size) {
        if (n >= 2 && size >= 2) sort_best_first(objective);
        return;
    }
    if (n > size / 2) {
        sort_best_first(objective);
        remove_tail(n, removed);
        return;
    }
    if (n == 1) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < size; ++i)
            if (before(i, best, objective)) best = i;
        if (best != 0) std::swap(individuals[0], individuals[best]);
        remove_tail(1, removed);
        return;
    }

    // The chosen indices, placed at positions 0..n-1 below.
    std::array<std::size_t, 17> list{};
    std::size_t* chosen;
    if (n <= 16) {
        // Best-first insertion list; an entry goes after every entry at least
        // as good, so earlier indices win ties.
        std::size_t len = 0;
        for (std::size_t i = 0; i < size; ++i) {
            if (len == n && !before(i, list[len - 1], objective)) continue;
            std::size_t at = 0;
            while (at < len && !before(i, list[at], objective)) ++at;
            for (std::size_t k = len; k > at; --k) list[k] = list[k - 1];
            list[at] = i;
            if (len < n) ++len;
        }
        chosen = list.data();
    } else {
        auto& idx = detail::scratch_indices();
        idx.resize(size);
        for (std::size_t i = 0; i < size; ++i) idx[i] = i;
        std::nth_element(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(n - 1), idx.end(),
                         [&](std::size_t x, std::size_t y) {
                             auto c = fitness::rank_order(individuals[x].fitness, individuals[y].fitness, objective);
                             return c < 0 || (c == 0 && x < y);
                         });
        idx.resize(n);
        chosen = idx.data();
    }

    // Ascending chosen indices satisfy chosen[i] >= i, so swapping position i
    // with chosen[i] never disturbs a chosen individual that is still to come.
    std::sort(chosen, chosen + n);
    for (std::size_t i = 0; i < n; ++i)
        if (chosen[i] != i) std::swap(individuals[i], individuals[chosen[i]]);
    // sort_prefix reuses the scratch list; the chosen indices are done with.
    sort_prefix(n, objective);
    remove_tail(n, removed);
}

template <class G, class S>
std::optional<std::size_t> Population<G, S>::best_index(fitness::Objective objective) const
    requires std::same_as<S, fitness::Fitness>
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < individuals.size(); ++i) {
        if (!individuals[i].fitness) continue;
        if (!best || before(i, *best, objective)) best = i;
    }
    return best;
}

}  // namespace varnexis::population
