// The ask/tell contract that every single-objective algorithm follows, the
// candidate view an ask lends, and parallel breeding with one derived stream
// per child. The engine is generic over the algorithm: every call resolves at
// compile time; the optional operations have defaults through the free
// functions below.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "engine/extras.hpp"
#include "error.hpp"
#include "fitness.hpp"
#include "individual.hpp"
#include "pool.hpp"
#include "population.hpp"
#include "rng.hpp"

namespace varnexis::algorithm {

// A view of the candidates to evaluate: the pool that holds them and their
// positions in it, in the order their results must come back. It borrows the
// algorithm; nothing is copied.
template <class G, class S = fitness::Fitness>
class Candidates {
public:
    using Individual = individual::Individual<G, S>;

    Candidates() = default;
    Candidates(std::span<const Individual> individuals, std::span<const std::size_t> indices) noexcept
        : individuals_(individuals), indices_(indices) {}

    std::size_t size() const noexcept { return indices_.size(); }
    bool empty() const noexcept { return indices_.empty(); }
    std::span<const Individual> individuals() const noexcept { return individuals_; }
    std::span<const std::size_t> indices() const noexcept { return indices_; }

    // The genome of the candidate at view position `pos`, or null past the end.
    const G* get(std::size_t pos) const noexcept {
        if (pos >= indices_.size()) return nullptr;
        return &individuals_[indices_[pos]].genome();
    }
    const Individual& individual(std::size_t pos) const noexcept { return individuals_[indices_[pos]]; }

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = G;
        using difference_type = std::ptrdiff_t;
        using pointer = const G*;
        using reference = const G&;
        iterator() = default;
        iterator(const Candidates* c, std::size_t i) : c_(c), i_(i) {}
        const G& operator*() const { return *c_->get(i_); }
        const G* operator->() const { return c_->get(i_); }
        iterator& operator++() {
            ++i_;
            return *this;
        }
        iterator operator++(int) {
            auto t = *this;
            ++i_;
            return t;
        }
        bool operator==(const iterator& o) const noexcept { return i_ == o.i_; }

    private:
        const Candidates* c_ = nullptr;
        std::size_t i_ = 0;
    };
    iterator begin() const noexcept { return iterator(this, 0); }
    iterator end() const noexcept { return iterator(this, indices_.size()); }

private:
    std::span<const Individual> individuals_;
    std::span<const std::size_t> indices_;
};

// The contract's required operations. `best` returns null while absent.
template <class A>
concept Algorithm = requires(A& a, const A& ca, std::span<const fitness::Fitness> values) {
    typename A::Genome;
    { a.ask() } -> std::same_as<Candidates<typename A::Genome>>;
    { a.tell(values) } -> std::same_as<Result<void>>;
    { ca.population() } -> std::convertible_to<const population::Population<typename A::Genome>&>;
    { ca.discarded() } -> std::convertible_to<std::span<const individual::Individual<typename A::Genome>>>;
    { ca.best() } -> std::convertible_to<const individual::Individual<typename A::Genome>*>;
    { ca.generation() } -> std::same_as<std::uint64_t>;
    { ca.evaluations() } -> std::same_as<std::uint64_t>;
    { ca.best_generation() } -> std::same_as<std::uint64_t>;
    { ca.objective() } -> std::same_as<fitness::Objective>;
};

// Re-evaluation: refused with ReevaluationOutOfTurn while an ask is outstanding.
template <class A>
concept Reevaluate = requires(A& a) {
    { a.reevaluate() } -> std::same_as<Result<void>>;
};

// The optional operations with their defaults.
template <class A>
Result<void> tell_evaluations(A& a, std::span<const fitness::Fitness> values, engine::extras::BatchExtras& extras) {
    if constexpr (requires { a.tell_evaluations(values, extras); })
        return a.tell_evaluations(values, extras);
    else
        return a.tell(values);
}

template <class A>
Result<void> prepare(A& a, const engine::Provided& provided) {
    if constexpr (requires { a.prepare(provided); })
        return a.prepare(provided);
    else
        return {};
}

template <class A>
engine::Wants wants(const A& a) {
    if constexpr (requires { a.wants(); })
        return a.wants();
    else
        return {};
}

template <class A>
bool is_finished(const A& a) {
    if constexpr (requires { a.is_finished(); })
        return a.is_finished();
    else
        return false;
}

// Breeds one child per input on the worker pool: child i draws from
// `generation.derive(i)` and its two results land at position i of the two
// outputs, so the outcome does not depend on the thread count. The outputs'
// storage is kept across calls; the generation stream is not advanced. A
// breeding the interrupt watch stopped leaves children out; it is never told.
template <class In, class R1, class R2, class F>
void breed_in_parallel(const rng::StreamRng& generation, std::vector<In> inputs, F&& child, std::vector<R1>& first,
                       std::vector<R2>& second) {
    first.clear();
    second.clear();
    first.resize(inputs.size());
    second.resize(inputs.size());
    pool::for_each_index(inputs.size(), [&](std::size_t i) {
        if (interrupt::stop_requested_at(i)) return;
        rng::StreamRng stream = generation.derive(i);
        auto [a, b] = child(stream, std::move(inputs[i]));
        first[i] = std::move(a);
        second[i] = std::move(b);
    });
}

}  // namespace varnexis::algorithm

namespace varnexis::algorithm::islands {

// Immigration: evaluated migrants arrive between a tell and the next ask.
template <class A>
concept Migrate = requires(A& a, std::vector<individual::Individual<typename A::Genome>> migrants) {
    { a.immigrate(std::move(migrants)) } -> std::same_as<Result<void>>;
};

}  // namespace varnexis::algorithm::islands
