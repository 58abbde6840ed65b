// Fixtures shared by the tests of the five multi-objective algorithms: a
// ZDT1-like problem, two-objective scores, operators that leave genomes as
// they are, the stored form's round trip, an interrupt watch that stops every
// call, and the checks every algorithm's ask/tell turns and checkpoints must
// pass alike.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "compact.hpp"
#include "engine/stop.hpp"
#include "fitness.hpp"
#include "genome/real.hpp"
#include "interrupt.hpp"
#include "multi/pareto.hpp"
#include "multi/scores.hpp"
#include "rng.hpp"

namespace multi_testing {

using namespace varnexis;
using genome::real::Real;
using genome::real::Reals;
using multi::scores::Scores;

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr multi::pareto::Senses<2> kMinMin{fitness::Objective::Minimize, fitness::Objective::Minimize};

inline Scores<2> s2(double a, double b, double violation = 0.0) {
    return *Scores<2>::try_constrained({a, b}, violation);
}
inline const Scores<2> kFailed = Scores<2>::failed();

// A watch whose embedding wants the call stopped whenever it is asked (at
// most every 20 ms, by the watch's own rule); it counts the asks.
struct StoppingWatch final : interrupt::Watch {
    using Watch::Watch;
    int polls = 0;
    bool poll() override {
        ++polls;
        return true;
    }
};

inline Real unit_box(std::size_t genes) { return *Real::uniform(genes, {0.0, 1.0}); }

// A ZDT1-like problem: a convex front f2 = 1 - sqrt(f1) reached when every
// gene but the first is 0.
inline Scores<2> zdt1(const Reals& x) {
    double sum = 0.0;
    for (std::size_t i = 1; i < x.genes.size(); ++i) sum += x.genes[i];
    const double g = 1.0 + 9.0 * sum / double(x.genes.size() - 1);
    const double f1 = x.genes[0];
    return s2(f1, g * (1.0 - std::sqrt(f1 / g)));
}

// The same problem as a fitness of the multi-objective engine.
struct Zdt1 {
    using Value = Scores<2>;
    Value evaluate(const Reals& x) const { return zdt1(x); }
    bool is_batch() const { return false; }
    std::vector<Value> evaluate_batch(std::span<const Reals* const> genomes) const {
        std::vector<Value> out;
        for (const Reals* g : genomes) out.push_back(zdt1(*g));
        return out;
    }
};

// Leaves genomes as they are, as a crossover or as a mutation: children are
// copies of their parents.
struct Keep {
    template <class Rep, class G>
    void crossover(const Rep&, G&, G&, rng::StreamRng&) const {}
    template <class Rep, class G>
    void mutate(const Rep&, G&, rng::StreamRng&) const {}
    bool recombines() const noexcept { return true; }
    void write(compact::Writer& w) const { w.variant(0); }
    static compact::Decoded<Keep> read(compact::Reader& r) {
        VX_TRY_VOID(r.variant(1));
        return Keep{};
    }
};

template <class T>
std::vector<T> vec(std::span<const T> s) {
    return {s.begin(), s.end()};
}

template <class A>
std::vector<std::uint8_t> bytes_of(const A& a) {
    return compact::encode(a);
}

template <class A>
compact::Decoded<A> decode(std::span<const std::uint8_t> bytes) {
    compact::Reader r(bytes);
    return A::read(r);
}

// One ask and tell, the candidates scored on the ZDT1-like problem.
template <class A>
void generation(A& a) {
    auto candidates = a.ask();
    std::vector<Scores<2>> scores;
    for (const auto& g : candidates) scores.push_back(zdt1(g));
    ASSERT_TRUE(a.tell(scores));
}

// A tell before any ask is refused and counts nothing.
template <class A>
void expect_tell_without_ask_refused(A& a) {
    auto refused = a.tell({});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "`tell` was called without a preceding `ask`");
    EXPECT_EQ(a.evaluations(), 0u);
}

// The first ask lists the `n` members of the population itself, in order,
// and draws nothing.
template <class A>
void expect_first_ask_lists_the_population(A& a, std::size_t n) {
    const auto untouched = a.rng();
    auto first = a.ask();
    EXPECT_TRUE(a.rng() == untouched);
    ASSERT_EQ(first.size(), n);
    for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(first.indices()[k], k);
    EXPECT_EQ(first.individuals().data(), a.population().individuals.data());
}

// Once started, a repeated ask neither breeds again nor draws: `second` is
// what the first ask after a tell handed out.
template <class A, class Batch>
void expect_repeated_ask_draws_nothing(A& a, const Batch& second) {
    const auto stream = a.rng();
    const std::vector<std::size_t> listed(second.indices().begin(), second.indices().end());
    auto repeat = a.ask();
    EXPECT_TRUE(a.rng() == stream);
    EXPECT_EQ(std::vector<std::size_t>(repeat.indices().begin(), repeat.indices().end()), listed);
    EXPECT_EQ(repeat.individuals().data(), a.offspring().data());
}

// `a`, of 4 members whose children are all copies of their parents, needs no
// evaluation in its first bred generation: every child carries its parent's
// scores, and the front repeats itself (no gain).
template <class A>
void expect_inherited_generation_needs_no_evaluation(A& a) {
    generation(a);
    auto bred = a.ask();
    EXPECT_EQ(bred.individuals().size(), 4u);
    EXPECT_TRUE(bred.empty());
    ASSERT_TRUE(a.tell({}));
    EXPECT_EQ(a.evaluations(), 4u);
    EXPECT_EQ(a.generation(), 1u);
    EXPECT_EQ(a.last_improvement(), 0u);
}

// The stored form of `a` (a run in progress) restores to a state that writes
// the same bytes, holds no spare buffers (`also` checks what else the
// algorithm keeps unstored) and goes on exactly like `a`; saved between ask
// and tell, the restored state hands out the same batch without breeding or
// drawing.
template <class A, class Also>
void expect_restored_run_continues(A& a, Also&& also) {
    const auto saved = bytes_of(a);
    auto b = decode<A>(saved);
    ASSERT_TRUE(b);
    EXPECT_EQ(bytes_of(*b), saved);
    EXPECT_TRUE(b->spares().empty());
    also(*b);
    for (int g = 0; g < 5; ++g) {
        generation(a);
        generation(*b);
    }
    EXPECT_EQ(bytes_of(*b), bytes_of(a));

    a.ask();
    auto c = decode<A>(bytes_of(a));
    ASSERT_TRUE(c);
    const auto stream = c->rng();
    auto batch = c->ask();
    EXPECT_TRUE(c->rng() == stream);
    EXPECT_EQ(vec(batch.indices()), vec(a.pending()));
}
template <class A>
void expect_restored_run_continues(A& a) {
    expect_restored_run_continues(a, [](const A&) {});
}

// Saved before the first tell, a state's first ask hands out its `n` members.
template <class A>
void expect_fresh_state_restores(const A& fresh, std::size_t n) {
    auto restored = decode<A>(bytes_of(fresh));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->ask().size(), n);
}

// An engine run over 20 generations, and the same run stopped after 8 with a
// checkpoint every 4 and resumed from the last one, end alike. `make()`
// gives a fresh algorithm; `parallel` evaluates the unbroken run in parallel.
template <class Engine, class Make>
void expect_resumed_run_ends_like_the_unbroken_one(Make make, bool parallel = false) {
    using A = decltype(make());
    auto unbroken = Engine(make(), Zdt1{}).stop_when(engine::stop::Stop::generations(20)).parallel(parallel).run();
    ASSERT_TRUE(unbroken);

    std::vector<std::uint8_t> saved;
    auto first = Engine(make(), Zdt1{})
                     .stop_when(engine::stop::Stop::generations(8))
                     .checkpoint_every(4, [&](const A& a) -> Result<void> {
                         saved = bytes_of(a);
                         return {};
                     })
                     .run();
    ASSERT_TRUE(first);
    auto restored = decode<A>(saved);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->generation(), 8u);
    auto rest = Engine(std::move(*restored), Zdt1{}).stop_when(engine::stop::Stop::generations(20)).run();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->front, unbroken->front);
    EXPECT_EQ(rest->evaluations, unbroken->evaluations);
    EXPECT_EQ(rest->generations, 20u);
}

// The same run over `generations` generations, evaluated serially and in
// parallel, ends alike.
template <class Engine, class Make>
void expect_serial_and_parallel_runs_alike(Make make, std::uint64_t generations) {
    auto serial = Engine(make(), Zdt1{}).stop_when(engine::stop::Stop::generations(generations)).parallel(false).run();
    auto parallel = Engine(make(), Zdt1{}).stop_when(engine::stop::Stop::generations(generations)).parallel(true).run();
    ASSERT_TRUE(serial && parallel);
    EXPECT_EQ(serial->front, parallel->front);
    EXPECT_EQ(serial->evaluations, parallel->evaluations);
}

}  // namespace multi_testing
