/*
 * Exercises the Bayesian optimizer from its builder through whole runs. A builder checks its
 * settings and makes a start design of distinct genomes; the optimizer is then prepared with what
 * the fitness function provides, and alternates asking for candidates with telling their values,
 * with a re-evaluation possible between a tell and the next ask. The first ask hands out the
 * design, later ones come from a fitted surrogate or, without finite values, from a fallback.
 * Reference scans in the tests pin which genomes count as equal. The last tests drive the engine,
 * stop a run by an interrupt watch and restore stored states.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "algorithm/bo.hpp"
#include "algorithm/bo/distinct.hpp"
#include "engine/engine_impl.hpp"
#include "interrupt.hpp"

namespace bo = varnexis::algorithm::bo;
namespace gp = varnexis::model::gp;
using varnexis::engine::Provided;
using varnexis::engine::extras::BatchExtras;
using varnexis::fitness::Fitness;
using varnexis::fitness::Objective;
using varnexis::genome::integer::Integer;
using varnexis::genome::integer::Integers;
using varnexis::genome::real::Real;
using varnexis::genome::real::Reals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A minimising builder with the seed 17. The comparison with a scan further down passes the same
// 17 by hand, so the two must change together.
bo::BoBuilder<Real> real_builder(std::vector<std::pair<double, double>> bounds) {
    bo::BoBuilder<Real> b(Real::make(bounds).value(), Objective::Minimize);
    b.seed = 17;
    return b;
}

// The builder is taken by value because building consumes it. A success reads as "ok", so one
// table can hold accepted and refused settings.
template <class Rep>
std::string build_error(bo::BoBuilder<Rep> b) {
    auto r = std::move(b).build();
    return r ? std::string("ok") : r.error().message();
}

// Asks, evaluates every candidate with f (value, constraint values) and tells.
template <class Rep, class F>
void step(bo::Bo<Rep>& b, F&& f, std::size_t constraints = 0) {
    auto c = b.ask();
    std::vector<Fitness> values;
    std::vector<double> rows;
    for (std::size_t i = 0; i < c.size(); ++i) {
        auto [v, cons] = f(c.individual(i).genome());
        // Constraints hold at or below 0, so just the positive parts add up: 0.5 and -2 give a
        // violation of 0.5, and slack in one can't pay for another.
        double violation = 0;
        for (double x : cons) violation += std::max(x, 0.0);
        values.push_back(Fitness::constrained(v, violation));
        // The rows lie end to end in candidate order: with 2 constraints, candidate 1 has the
        // positions 2 and 3.
        rows.insert(rows.end(), cons.begin(), cons.end());
    }
    BatchExtras extras;
    if (constraints > 0) {
        extras.constraint_values = std::span<double>(rows);
        extras.constraints = constraints;
    }
    // A failed ASSERT returns from this helper alone; the calling test records the failure and
    // goes on.
    ASSERT_TRUE(b.tell_evaluations(values, extras).has_value());
}

// Lowest, at 0, where every gene is 0.3. The empty list says that there are no constraints.
std::pair<double, std::vector<double>> sphere(const Reals& g) {
    double s = 0;
    for (double x : g.genes) s += (x - 0.3) * (x - 0.3);
    return {s, {}};
}

// Two optimizers are compared by their stored bytes, which covers the whole stored state and tells
// -0.0 from 0.0, unlike a comparison of the numbers.
std::vector<std::uint8_t> encode_state(const auto& b) {
    varnexis::compact::Writer w;
    b.write(w);
    return w.bytes();
}

}  // namespace

TEST(BayesBuilder, ChecksInOrderWithTheirMessages) {
    using B = bo::BoBuilder<Real>;
    // One change to a builder over two genes in 0..1, with the message it must lead to, or "ok"
    // where it must build.
    struct Case {
        std::function<void(B&)> change;
        std::string message;
    } cases[] = {
        {[](B& b) { b.initial_points = 0; }, "invalid setting `initial_points`: must be at least 1, got 0"},
        {[](B& b) { b.initial_points = 16777217; },
         "invalid setting `initial_points`: must be at most 16777216 (2^24), got 16777217"},
        {[](B& b) {
             // Two genomes are given for a design of 1. The limit is the number of initial points
             // set here, not a constant.
             b.initial_points = 1;
             b.initial_genomes = {Reals{{0.1, 0.1}}, Reals{{0.2, 0.2}}};
         },
         "invalid setting `initial_genomes`: at most the initial points, 1, got 2"},
        {[](B& b) { b.initial_genomes = {Reals{{0.1, 7.0}}}; }, "invalid genome: gene 1 is 7, outside 0.0..=1.0"},
        {[](B& b) { b.initial_genomes = {Reals{{0.1, 0.1}}, Reals{{0.2, 0.2}}, Reals{{0.1, 0.1}}}; },
         "invalid setting `initial_genomes`: genome 2 is given twice: Reals { genes: [0.1, 0.1] }"},
        {[](B& b) { b.acquisition = bo::Acquisition::probability_of_improvement(kNaN); },
         "invalid setting `acquisition`: xi must be finite and at least 0, got NaN"},
        {[](B& b) { b.acquisition = bo::Acquisition::upper_confidence_bound(INFINITY); },
         "invalid setting `acquisition`: beta must be finite and at least 0, got inf"},
        {[](B& b) { b.noise = gp::Noise::learned(0.0); },
         "invalid setting `noise`: a learned noise's least variance must be between 0 and 1 (exclusive), and a "
         "fixed one finite and at least 0; got Learned { min: 0.0 }"},
        {[](B& b) { b.raw_samples = 0; }, "invalid setting `raw_samples`: must be at least 1, got 0"},
        {[](B& b) { b.raw_samples = 16777217; },
         "invalid setting `raw_samples`: must be at most 16777216 (2^24), got 16777217"},
        {[](B& b) { b.acquisition_starts = 0; },
         "invalid setting `acquisition_starts`: must be at least 1 and at most the raw samples, 1000, got 0"},
        {[](B& b) {
             // The limit on the starts follows the raw samples: with 5 of them, 6 starts are one
             // too many.
             b.raw_samples = 5;
             b.acquisition_starts = 6;
         },
         "invalid setting `acquisition_starts`: must be at least 1 and at most the raw samples, 5, got 6"},
        {[](B& b) { b.hyperparameter_starts = 0; }, "invalid setting `hyperparameter_starts`: must be at least 1, got 0"},
        {[](B& b) { b.hyperparameter_starts = 16777217; },
         "invalid setting `hyperparameter_starts`: must be at most 16777216 (2^24), got 16777217"},
        {[](B& b) { b.batch = 0; }, "invalid setting `batch`: must be at least 1, got 0"},
        {[](B& b) { b.batch = 16777217; }, "invalid setting `batch`: must be at most 16777216 (2^24), got 16777217"},
        {[](B& b) {
             // Values at the very edge of what is accepted: as many starts as raw samples, a batch
             // of exactly 2^24, an xi of -0.0, and two genomes that differ just in the sign of a
             // zero.
             b.raw_samples = 5;
             b.acquisition_starts = 5;
             b.batch = 16777216;
             b.acquisition = bo::Acquisition::probability_of_improvement(-0.0);
             b.initial_genomes = {Reals{{0.0, 0.5}}, Reals{{-0.0, 0.5}}};
         },
         "ok"},
    };
    for (const auto& c : cases) {
        auto b = real_builder({{0, 1}, {0, 1}});
        c.change(b);
        EXPECT_EQ(build_error(b), c.message);
    }
    // A space without a variable gene is refused before anything else.
    auto fixed = real_builder({{1, 1}});
    // A batch of 0 is refused as well, so the message below shows which of the two checks comes
    // first.
    fixed.batch = 0;
    EXPECT_EQ(build_error(fixed),
              "invalid setting `representation`: Bayesian optimization needs a gene with more than one value");
}

TEST(BayesBuilder, InitialDesignSizes) {
    // The gene fixed at 2 doesn't count towards the default size: three genes vary, which gives 8
    // points instead of 10.
    auto b = real_builder({{0, 1}, {0, 1}, {2, 2}, {0, 1}});
    b.initial_genomes = {Reals{{0.5, 0.5, 2, 0.5}}, Reals{{0.25, 0.5, 2, 0.5}}};
    auto built = std::move(b).build().value();
    const auto& design = built.state().design_points;
    ASSERT_EQ(design.size(), 8u);  // 2 * 3 + 2
    EXPECT_EQ(design[0], (Reals{{0.5, 0.5, 2, 0.5}}));
    // The fixed gene must keep its one value in the generated genomes as well as in the given
    // ones.
    for (const auto& g : design) EXPECT_EQ(g.genes[2], 2.0);

    // Builds an optimizer over a box of whole numbers. Without a number of points the default
    // applies.
    auto lattice = [](std::vector<std::pair<std::int64_t, std::int64_t>> r, std::optional<std::uint64_t> p) {
        bo::BoBuilder<Integer> b(Integer::make(r).value(), Objective::Maximize);
        b.seed = 1;
        b.initial_points = p;
        return std::move(b).build();
    };
    // Two genes give the default 2 * 2 + 2 = 6, exactly the 2 * 3 points of this lattice.
    EXPECT_EQ(lattice({{0, 1}, {0, 2}}, std::nullopt)->state().initial_points, 6u);
    EXPECT_EQ(lattice({{0, 1}, {0, 2}}, 7).error().message(),
              "invalid setting `initial_points`: at most the 6 points of the lattice, got 7");
    // The default of 4 is lowered to the 2 points the lattice has, while a number asked for
    // explicitly and too large is refused, as the 7 above.
    EXPECT_EQ(lattice({{0, 1}}, std::nullopt)->state().initial_points, 2u);
    // The full range holds 2^64 values, one more than a 64-bit count can express; a count that
    // wrapped to 0 would refuse this design.
    EXPECT_TRUE(lattice({{INT64_MIN, INT64_MAX}}, 100).has_value());
    // The whole design must be free of duplicates even on a tiny lattice.
    auto full = lattice({{0, 1}, {0, 2}}, std::nullopt).value();
    auto points = full.state().design_points;
    // Sorting brings equal genomes together, which the search for equal neighbours relies on.
    std::sort(points.begin(), points.end(), [](const Integers& a, const Integers& c) { return a.genes < c.genes; });
    EXPECT_EQ(std::adjacent_find(points.begin(), points.end()), points.end());
}

// A real box holds the floats of each gene's range, -0.0 and 0.0 as two, as
// the design tells genomes apart. A design larger than that is refused at
// once; one that fits is made of distinct genomes of the box, even where the
// draws never reach some of them (-0.0) or reach them at very unequal odds:
// what the redraws leave open is filled from the box's genomes in order.
TEST(BayesBuilder, ADesignIsRefusedOnlyWhenTheBoxHoldsFewerGenomes) {
    // The neighbours of 1 on both sides: a range from one to the other holds exactly three floats.
    const double one_up = std::nextafter(1.0, 2.0);
    const double one_down = std::nextafter(1.0, 0.0);
    // The smallest positive float, so a range from 0 to it has no other float between its ends.
    const double denormal = std::numeric_limits<double>::denorm_min();
    // Five genes of three floats hold 3^5 = 243 genomes, and a design of 243 must find them all.
    const std::vector<std::pair<double, double>> three_floats(5, {one_down, one_up});
    // One box and the design asked of it. For {0, denormal} the floats are -0.0, 0.0 and the
    // denormal, so 3 are held, and the default of 2 * 1 + 2 = 4 points is refused. Unlike on a
    // lattice, the default isn't lowered to fit.
    struct Case {
        // A gene with equal bounds multiplies the size by 1, except at zero: {0, 0} holds -0.0 and
        // 0.0, so {0, 0} with {1, one_up} holds 2 * 2 = 4 genomes.
        std::vector<std::pair<double, double>> bounds;
        // Without a value the default applies, twice the number of variable genes plus 2. For two
        // such genes that is 6, more than the 2 * 1 * 2 = 4 genomes of the box with {5, 5} in the
        // middle.
        std::optional<std::uint64_t> points;
        // Genomes that must open the design. In one case they already are the whole box, so
        // nothing is left to draw.
        std::vector<Reals> given;
        // The number of genomes in the box, or 0 where the test doesn't check it, as for -1..1
        // with its vast number of floats.
        unsigned long long held;
        std::string message;  // "ok" when the design is made
    } cases[] = {
        {{{1, one_up}}, std::nullopt, {}, 2, "invalid setting `initial_points`: at most the 2 genomes of the box, got 4"},
        {{{1, one_up}}, 3, {}, 2, "invalid setting `initial_points`: at most the 2 genomes of the box, got 3"},
        {{{0, denormal}}, std::nullopt, {}, 3, "invalid setting `initial_points`: at most the 3 genomes of the box, got 4"},
        {{{-0.0, denormal}}, 4, {}, 3, "invalid setting `initial_points`: at most the 3 genomes of the box, got 4"},
        {{{one_down, one_up}}, 4, {}, 3, "invalid setting `initial_points`: at most the 3 genomes of the box, got 4"},
        {{{1, one_up}, {5, 5}, {1, one_up}}, std::nullopt, {}, 4,
         "invalid setting `initial_points`: at most the 4 genomes of the box, got 6"},
        {{{1, one_up}}, 2, {}, 2, "ok"},
        {{{-0.0, denormal}}, 3, {}, 3, "ok"},
        {{{0, denormal}}, 3, {}, 3, "ok"},
        {{{0, 2 * denormal}}, std::nullopt, {}, 4, "ok"},
        {{{-denormal, denormal}}, 4, {}, 4, "ok"},
        {{{-denormal, denormal}}, 4, {Reals{{-denormal}}, Reals{{-0.0}}, Reals{{0.0}}, Reals{{denormal}}}, 4, "ok"},
        {{{-denormal, denormal}}, 4, {Reals{{0.0}}}, 4, "ok"},
        {{{1, one_up}, {5, 5}, {0, denormal}}, std::nullopt, {}, 6, "ok"},
        {{{0, 0}, {1, one_up}}, std::nullopt, {}, 4, "ok"},
        {three_floats, 243, {}, 243, "ok"},
        {std::vector<std::pair<double, double>>(7, {one_down, one_up}), 2187, {}, 2187, "ok"},
        {{{0, 20 * denormal}}, 22, {}, 22, "ok"},
        {{{-1, 1}}, std::nullopt, {}, 0, "ok"},
    };
    // Genomes are compared by their bit patterns, since -0.0 and 0.0 are equal as numbers but are
    // two genomes here.
    auto bits = [](const Reals& g) {
        std::vector<std::uint64_t> out;
        for (double x : g.genes) out.push_back(std::bit_cast<std::uint64_t>(x));
        return out;
    };
    for (const auto& c : cases) {
        const std::string label = c.message + " (" + std::to_string(c.held) + " held)";
        for (std::uint64_t seed : {1, 2, 17}) {
            auto b = real_builder(c.bounds);
            b.seed = seed;
            b.initial_points = c.points;
            b.initial_genomes = c.given;
            if (c.held != 0) {
                EXPECT_EQ(bo::space::box_size(b.representation), c.held) << label;
            }
            // A copy, because building moves the builder and its representation away, and the
            // genomes are still to be validated.
            const Real box = b.representation;
            auto built = std::move(b).build();
            if (!built) {
                EXPECT_EQ(built.error().message(), c.message) << label;
                continue;
            }
            // A design was made, so the case must be one that expects it; a missing refusal is
            // caught here.
            ASSERT_EQ(c.message, "ok") << label;
            const auto& design = built->state().design_points;
            ASSERT_EQ(design.size(), built->state().initial_points) << label;
            // The given genomes open it; every genome is of the box, and none
            // repeats another bit for bit.
            EXPECT_TRUE(std::equal(c.given.begin(), c.given.end(), design.begin())) << label;
            std::vector<std::vector<std::uint64_t>> patterns;
            for (const auto& g : design) {
                EXPECT_TRUE(box.validate(g).has_value()) << label;
                patterns.push_back(bits(g));
            }
            // Repeats end up side by side after sorting, and a full box leaves no room for even
            // one.
            std::sort(patterns.begin(), patterns.end());
            EXPECT_EQ(std::adjacent_find(patterns.begin(), patterns.end()), patterns.end()) << label;
            // The same seed makes the same design.
            auto again = real_builder(c.bounds);
            // The remaining settings are copied one by one: the builder was consumed, so the
            // second design starts from a fresh one.
            again.seed = seed;
            again.initial_points = c.points;
            again.initial_genomes = c.given;
            const auto rebuilt = std::move(again).build();
            ASSERT_TRUE(rebuilt.has_value()) << label;
            const auto& other = rebuilt->state().design_points;
            ASSERT_EQ(other.size(), design.size()) << label;
            for (std::size_t i = 0; i < design.size(); ++i) EXPECT_EQ(bits(other[i]), bits(design[i])) << label;
        }
    }
    // Sizes beyond 2^128 saturate.
    EXPECT_EQ(bo::space::box_size(Real::uniform(3, {-1e300, 1e300}).value()), bo::space::kSaturated);
}

// The box's genomes in order: last gene fastest, each gene's floats
// ascending, -0.0 before 0.0 wherever a range holds zero.
TEST(BayesDesign, ABoxWalksThroughItsGenomesInOrder) {
    const double denormal = std::numeric_limits<double>::denorm_min();
    // The first range holds -denormal, -0.0 and 0.0, the second just 7, and the third -0.0, 0.0
    // and denormal: 3 * 1 * 3 = 9 genomes.
    const Real box = Real::make({{-denormal, 0.0}, {7, 7}, {0.0, denormal}}).value();
    std::vector<std::vector<double>> seen;
    bo::space::BoxWalk walk(box);
    // The walk starts on the first genome, so it is read before the first advance. Advancing gives
    // false once the last genome has been read.
    do seen.push_back(walk.current().genes);
    while (walk.advance());
    const std::vector<std::vector<double>> expected = {
        {-denormal, 7, -0.0}, {-denormal, 7, 0.0}, {-denormal, 7, denormal},
        {-0.0, 7, -0.0},      {-0.0, 7, 0.0},      {-0.0, 7, denormal},
        {0.0, 7, -0.0},       {0.0, 7, 0.0},       {0.0, 7, denormal},
    };
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(seen[i][k]), std::bit_cast<std::uint64_t>(expected[i][k]))
                << i << " " << k;
    EXPECT_EQ(bo::space::box_size(box), expected.size());
    // The bits of the box place each genome where the walk meets it.
    auto bits = bo::space::BoxBits::of(box).value();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Reals g{expected[i]};
        EXPECT_FALSE(bits.contains(g)) << i;
        bits.insert(g);
        EXPECT_TRUE(bits.contains(g)) << i;
        // The later genomes haven't been inserted yet, so finding one of them would mean that it
        // shares a bit with an earlier genome.
        for (std::size_t j = i + 1; j < expected.size(); ++j) EXPECT_FALSE(bits.contains(Reals{expected[j]})) << i;
    }
    // A genome outside the box or with too few genes is reported as absent; it must not land on
    // some other genome's bit.
    EXPECT_FALSE(bits.contains(Reals{{0.5, 7, 0.0}}));
    EXPECT_FALSE(bits.contains(Reals{{0.0, 7}}));
    // The floats from 0 to 1 are far too many for a bit each, so such a box gets no table.
    EXPECT_FALSE(bo::space::BoxBits::of(Real::make({{0.0, 1.0}}).value()).has_value());
}

// The positions of `list` a scan keeps: each genome unless an earlier kept
// one equals it.
template <class G>
std::vector<std::size_t> kept_by_scan(const std::vector<G>& list) {
    std::vector<G> kept;
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (std::find(kept.begin(), kept.end(), list[i]) != kept.end()) continue;
        kept.push_back(list[i]);
        out.push_back(i);
    }
    return out;
}

// The same selection as the scan's, made with the set. The set works on positions in the list of
// kept genomes, so that list goes along with each call.
template <class G>
std::vector<std::size_t> kept_by_set(const std::vector<G>& list) {
    bo::space::DistinctSet<G> set(list.size());
    std::vector<G> kept;
    kept.reserve(list.size());
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (set.contains(std::span<const G>(kept), list[i])) continue;
        // The genome must be in the list before its position is inserted, since the set looks it
        // up there.
        kept.push_back(list[i]);
        set.insert(std::span<const G>(kept), kept.size() - 1);
        out.push_back(i);
    }
    return out;
}

TEST(BayesDesign, DistinctSetKeepsWhatAScanKeeps) {
    const double nan = kNaN;
    // A NaN of the same sign with another payload, so it differs from the first in its bits alone.
    const double other_nan = std::bit_cast<double>(std::bit_cast<std::uint64_t>(kNaN) | 1);
    const double above = std::nextafter(0.5, 1.0);
    std::vector<Reals> reals = {
        Reals{{0.0, 0.5}},  Reals{{-0.0, 0.5}}, Reals{{0.0, 0.5}},       Reals{{0.0, -0.0}}, Reals{{0.0, above}},
        Reals{{nan, 0.5}},  Reals{{-nan, 0.5}}, Reals{{other_nan, 0.5}}, Reals{{nan, 0.5}},  Reals{{0.5, 0.0}},
        Reals{{0.5}},       Reals{{0.5, 0.0, 0.0}}, Reals{{-0.0, 0.5}},  Reals{{}},          Reals{{}},
        Reals{{-nan, 0.5}}, Reals{{0.0, above}},
    };
    // Every rotation and its reversal: the first of equal genomes is kept.
    for (std::size_t r = 0; r < reals.size(); ++r) {
        // After as many turns as there are genomes, each one has stood at the front once, and the
        // list is back in its first order for the count below.
        std::rotate(reals.begin(), reals.begin() + 1, reals.end());
        EXPECT_EQ(kept_by_set(reals), kept_by_scan(reals)) << "rotation " << r;
        std::vector<Reals> reversed(reals.rbegin(), reals.rend());
        EXPECT_EQ(kept_by_set(reversed), kept_by_scan(reversed)) << "rotation " << r;
    }
    // Six of the 17 genomes repeat an earlier one bit for bit. NaNs with the same bits count as
    // equal, those with another sign or payload don't, and genomes of different lengths are
    // different.
    EXPECT_EQ(kept_by_scan(reals).size(), 11u);

    // Thousands of draws from a small lattice: most are repeats, and the
    // table's probes pass through long runs of occupied slots.
    varnexis::rng::StreamRng rng = varnexis::rng::StreamRng::seed_from_u64(5);
    std::vector<Integers> integers;
    // At most 7 * 300 * 2 = 4200 different genomes can come up, so at least 800 of the 5000 are
    // repeats. The last gene jumps between 0 and the least 64-bit integer.
    for (int i = 0; i < 5000; ++i)
        integers.push_back(Integers{{static_cast<std::int64_t>(rng.index(7)) - 3, static_cast<std::int64_t>(rng.index(300)),
                                     i % 3 == 0 ? INT64_MIN : 0}});
    EXPECT_EQ(kept_by_set(integers), kept_by_scan(integers));
}

// The start design as a scan of the design for every new point made it: the
// set must keep the same points, replace the same repeats with the same draws
// and refuse the same repeated initial genome.
template <class Rep>
std::vector<typename Rep::Genome> design_by_scan(const Rep& rep, std::vector<typename Rep::Genome> design,
                                                 std::uint64_t p, std::uint64_t seed) {
    using Space = bo::space::Space<Rep>;
    // The stream must be the one the builder draws its design from. Another derivation would give
    // other points, and the comparison would mean nothing.
    auto stream = varnexis::rng::StreamRng::seed_from_u64(seed).derive(0);
    // The whole design is drawn before the first replacement, so the replacements continue the
    // stream where it ended. Drawing them in between would shift the points that follow.
    std::vector<typename Rep::Genome> generated = Space::design(rep, p - design.size(), stream).value();
    // A point is compared with those already placed, not with the generated ones still to come. If
    // a replacement equals a later point, it is the later one that gets replaced.
    for (auto& g : generated) {
        while (std::find(design.begin(), design.end(), g) != design.end()) g = Space::random_genome(rep, stream);
        design.push_back(std::move(g));
    }
    return design;
}

TEST(BayesDesign, RepeatsAreReplacedAsByAScan) {
    // A lattice of 240 points with 200 to fill: the hypercube repeats itself
    // often, and the last replacements take many draws.
    const Integer lattice = Integer::make({{0, 3}, {-2, 2}, {0, 11}}).value();
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        // The given genomes are two corners of the lattice and count towards the 200, so 198
        // points are generated.
        const std::vector<Integers> given = {Integers{{0, 0, 0}}, Integers{{3, 2, 11}}};
        bo::BoBuilder<Integer> b(lattice, Objective::Minimize);
        b.seed = seed;
        b.initial_points = 200;
        b.initial_genomes = given;
        auto built = std::move(b).build().value();
        EXPECT_EQ(built.state().design_points, design_by_scan(lattice, given, 200, seed)) << "seed " << seed;
    }

    // Real genes where 0.0 and -0.0 are different genomes.
    const Real box = Real::make({{-1, 1}, {0, 1}}).value();
    const std::vector<Reals> given = {Reals{{0.0, 0.5}}, Reals{{-0.0, 0.5}}, Reals{{0.25, 0.0}}};
    auto b = real_builder({{-1, 1}, {0, 1}});
    b.initial_points = 64;
    b.initial_genomes = given;
    auto built = std::move(b).build().value();
    EXPECT_EQ(built.state().design_points, design_by_scan(box, given, 64, 17));

    // The first repeat is the one named, even after a -0.0 twin.
    auto twice = real_builder({{-1, 1}, {0, 1}});
    // Counted from 0, genome 3 repeats genome 1 and genome 4 repeats genome 0. The check goes
    // through the list in order, so 3 is named although the twin of 4 comes earlier.
    twice.initial_genomes = {Reals{{0.0, 0.5}}, Reals{{-0.0, 0.5}}, Reals{{0.1, 0.5}}, Reals{{-0.0, 0.5}},
                             Reals{{0.0, 0.5}}};
    EXPECT_EQ(build_error(twice), "invalid setting `initial_genomes`: genome 3 is given twice: Reals { genes: [-0.0, 0.5] }");
}

TEST(BayesBuilder, FantasyAndStoredForms) {
    auto bytes = [](const bo::Fantasy& f) {
        varnexis::compact::Writer w;
        f.write(w);
        return w.bytes();
    };
    // The believer is the tag 0 alone; a liar is the tag 1 followed by its value, 1 for the mean
    // and 2 for the maximum.
    EXPECT_EQ(bytes(bo::Fantasy::believer()), std::vector<std::uint8_t>{0});
    EXPECT_EQ(bytes(bo::Fantasy::liar_with(bo::Fantasy::LiarValue::Mean)), (std::vector<std::uint8_t>{1, 1}));
    EXPECT_EQ(bytes(bo::Fantasy::liar_with(bo::Fantasy::LiarValue::Max)), (std::vector<std::uint8_t>{1, 2}));
    // A liar's tag with a value of 3, which stands for none of them.
    std::vector<std::uint8_t> bad{1, 3};
    varnexis::compact::Reader r(bad);
    EXPECT_FALSE(bo::Fantasy::read(r).has_value());
}

TEST(BayesTell, ContractErrorsLeaveTheStateAsItWas) {
    auto b = std::move(real_builder({{0, 1}})).build().value();
    ASSERT_TRUE(b.prepare(Provided{}).has_value());
    // One value is enough here, as the missing ask is reported before the number of values
    // matters.
    std::vector<Fitness> one{Fitness::try_new(1).value()};
    EXPECT_EQ(b.tell(one).error().message(), "`tell` was called without a preceding `ask`");
    auto c = b.ask();
    ASSERT_EQ(c.size(), 4u);
    std::vector<Fitness> two(2, Fitness::try_new(1).value());
    EXPECT_EQ(b.tell(two).error().message(), "expected 4 fitness values, got 2");
    EXPECT_EQ(b.reevaluate().error().message(), "a re-evaluation can only start after a `tell` and before the next `ask`");
    // The refused calls must leave the candidates waiting, so that a tell with the right number of
    // values still goes through.
    EXPECT_TRUE(b.state().asked);
    std::vector<Fitness> four(4, Fitness::try_new(1).value());
    EXPECT_TRUE(b.tell(four).has_value());
    // The accepted tell has used up the ask, so the same values can't be counted twice.
    EXPECT_EQ(b.tell(four).error().message(), "`tell` was called without a preceding `ask`");
}

TEST(BayesTell, ConstraintsArePreparedAndRequiredWithEveryTell) {
    auto ucb = real_builder({{0, 1}});
    ucb.acquisition = bo::Acquisition::upper_confidence_bound(1.0);
    auto u = std::move(ucb).build().value();
    EXPECT_EQ(u.prepare(Provided{.constraints = 1}).error().message(),
              "invalid setting `acquisition`: the fitness function gives 1 constraints, and Bayesian optimization with "
              "constraints weighs the expected improvement (or its logarithm, or the probability of improvement) by the "
              "probability of feasibility: the upper confidence bound can't be weighed so");
    // The same optimizer is accepted without constraints: the refusal depends on the pair of
    // acquisition and fitness function, not on the setting alone.
    EXPECT_TRUE(u.prepare(Provided{}).has_value());

    auto b = std::move(real_builder({{0, 1}})).build().value();
    ASSERT_TRUE(b.prepare(Provided{.constraints = 2}).has_value());
    EXPECT_TRUE(b.wants().constraint_values);
    // After preparing, the number of constraints is known, so a later change of acquisition meets
    // the same rule and the same message.
    EXPECT_EQ(b.set_acquisition(bo::Acquisition::upper_confidence_bound(1.0)).error().message(),
              u.prepare(Provided{.constraints = 2}).error().message());
    auto c = b.ask();
    std::vector<Fitness> values(c.size(), Fitness::try_new(1).value());
    // One constraint value per candidate, where the optimizer was prepared for two.
    std::vector<double> narrow(c.size(), 0.0);
    BatchExtras extras;
    extras.constraint_values = std::span<double>(narrow);
    extras.constraints = 1;
    const std::string needs =
        "invalid setting `fitness`: Bayesian optimization with 2 constraints needs their values with each fitness: "
        "tell them with `tell_evaluations` (as the engines do), from a fitness function that provides them";
    EXPECT_EQ(b.tell_evaluations(values, extras).error().message(), needs);
    EXPECT_EQ(b.tell(values).error().message(), needs);
    // Two values for each candidate, row after row: candidate 0 has the positions 0 and 1,
    // candidate 1 the positions 2 and 3.
    std::vector<double> rows(2 * c.size(), -1.0);
    rows[0] = 5.0;
    extras.constraint_values = std::span<double>(rows);
    extras.constraints = 2;
    // Candidate 1 has no valid fitness, so its constraint row must be stored as NaN even though -1
    // was told for both values.
    values[1] = Fitness::invalid();
    ASSERT_TRUE(b.tell_evaluations(values, extras).has_value());
    EXPECT_EQ(b.state().constraint_values[0], 5.0);
    EXPECT_TRUE(std::isnan(b.state().constraint_values[2]));
    EXPECT_TRUE(std::isnan(b.state().constraint_values[3]));
    // A resumed run must bring the same number of constraints.
    EXPECT_EQ(b.prepare(Provided{.constraints = 1}).error().message(),
              "invalid setting `fitness`: the fitness function gives 1 constraints, and the evaluations so far have 2");
}

TEST(BayesTell, BestPrefersFeasibilityThenValueAndKeepsTies) {
    auto builder = real_builder({{0, 1}});
    builder.initial_points = 3;
    auto b = std::move(builder).build().value();
    auto c = b.ask();
    ASSERT_EQ(c.size(), 3u);
    // The second value, 1, is the lowest but violates a constraint by 0.5, so the third, 2, is the
    // best. Evaluations count from 1 and the start design is generation 0.
    std::vector<Fitness> first{Fitness::constrained(3.0, 0), Fitness::constrained(1.0, 0.5),
                               Fitness::constrained(2.0, 0)};
    ASSERT_TRUE(b.tell(first).has_value());
    EXPECT_EQ(b.best()->fitness->value(), 2.0);
    EXPECT_EQ(b.best_evaluation(), 3u);
    EXPECT_EQ(b.best_generation(), 0u);
    EXPECT_EQ(b.state().generation, 0u);

    // Values told as NaN are kept but never become the best over a valid one.
    auto nan_first = real_builder({{0, 1}});
    nan_first.initial_points = 2;
    auto n = std::move(nan_first).build().value();
    n.ask();
    // The invalid value comes first, so the valid one has to displace it.
    std::vector<Fitness> nan_then{Fitness::invalid(), Fitness::try_new(5).value()};
    ASSERT_TRUE(n.tell(nan_then).has_value());
    EXPECT_EQ(n.best()->fitness->value(), 5.0);
    EXPECT_EQ(n.best_evaluation(), 2u);
}

TEST(BayesTell, ReevaluationRewritesValuesInPlace) {
    auto builder = real_builder({{0, 1}});
    builder.initial_points = 3;
    auto b = std::move(builder).build().value();
    EXPECT_TRUE(b.reevaluate().has_value());  // nothing evaluated: nothing to do
    EXPECT_FALSE(b.state().reevaluating);
    b.ask();
    ASSERT_TRUE(b.tell(std::vector<Fitness>{Fitness::try_new(1).value(), Fitness::try_new(2).value(),
                                            Fitness::try_new(3).value()})
                    .has_value());
    // A copy, since the tell that follows rewrites the fitness of the stored individuals in place.
    auto genomes_before = b.population().individuals;
    ASSERT_TRUE(b.reevaluate().has_value());
    // This ask hands out the evaluated genomes again, in their old order and without their
    // fitness, instead of new candidates.
    auto c = b.ask();
    ASSERT_EQ(c.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(c.individual(i).genome(), genomes_before[i].genome());
        EXPECT_FALSE(c.individual(i).fitness.has_value());
    }
    // The lowest value moves from the first individual to the second, so the best has to be found
    // anew and not kept from before.
    ASSERT_TRUE(b.tell(std::vector<Fitness>{Fitness::try_new(9).value(), Fitness::try_new(0.5).value(),
                                            Fitness::try_new(4).value()})
                    .has_value());
    EXPECT_EQ(b.population().size(), 3u);
    EXPECT_EQ(b.population().individuals[1].genome(), genomes_before[1].genome());
    EXPECT_EQ(b.best()->fitness->value(), 0.5);
    EXPECT_EQ(b.state().generation, 0u);
    // Both rounds count, 3 + 3 = 6 evaluations, although the population still holds 3 individuals
    // and the generation stays at 0.
    EXPECT_EQ(b.evaluations(), 6u);
}

TEST(BayesRun, FindsTheMinimumOfASmoothFunction) {
    auto builder = real_builder({{-1, 1}, {-1, 1}});
    builder.raw_samples = 200;
    builder.acquisition_starts = 4;
    builder.hyperparameter_starts = 2;
    auto b = std::move(builder).build().value();
    ASSERT_TRUE(b.prepare(Provided{}).has_value());
    // Before the first tell there is no model, so no acquisition value can be given.
    EXPECT_FALSE(b.acquisition_at(std::vector<double>{0, 0}).has_value());
    for (int i = 0; i < 16; ++i) step(b, sphere);
    EXPECT_LT(b.best()->fitness->value(), 1e-3);
    // The first of the 16 steps evaluates the start design, which is generation 0; the other 15
    // raise the count by one each.
    EXPECT_EQ(b.state().generation, 15u);
    ASSERT_NE(b.surrogate_model(), nullptr);
    EXPECT_TRUE(b.acquisition_at(std::vector<double>{0.3, 0.3}).has_value());
    // Without constraints there is nothing to violate, so the probability is exactly 1 and not an
    // estimate.
    EXPECT_EQ(b.probability_of_feasibility_at(std::vector<double>{0.3, 0.3}), 1.0);
}

TEST(BayesRun, ConstrainedBatchesStayFeasibleAndDistinct) {
    auto builder = real_builder({{0, 1}});
    builder.raw_samples = 100;
    builder.acquisition_starts = 3;
    builder.hyperparameter_starts = 2;
    builder.batch = 3;
    builder.fantasy = bo::Fantasy::liar_with(bo::Fantasy::LiarValue::Max);
    auto b = std::move(builder).build().value();
    ASSERT_TRUE(b.prepare(Provided{.constraints = 1}).has_value());
    // Minimise x subject to x >= 0.6.
    auto f = [](const Reals& g) { return std::pair<double, std::vector<double>>{g.genes[0], {0.6 - g.genes[0]}}; };
    for (int i = 0; i < 6; ++i) {
        step(b, f, 1);
        // The first step tells the start design, which isn't a batch of three. From then on the
        // last three individuals are the latest batch.
        if (i > 0) {
            auto tail = b.population().individuals;
            const std::size_t n = tail.size();
            EXPECT_NE(tail[n - 1].genome(), tail[n - 2].genome());
            EXPECT_NE(tail[n - 2].genome(), tail[n - 3].genome());
        }
    }
    EXPECT_EQ(b.best()->fitness->violation(), 0.0);
    EXPECT_NEAR(b.best()->fitness->value(), 0.6, 0.05);
    // One point well inside the feasible part and one well outside. Just their order is checked,
    // since the probabilities themselves depend on the fit.
    auto pof_in = b.probability_of_feasibility_at(std::vector<double>{0.9});
    auto pof_out = b.probability_of_feasibility_at(std::vector<double>{0.1});
    ASSERT_TRUE(pof_in && pof_out);
    EXPECT_GT(*pof_in, *pof_out);
}

TEST(BayesRun, AskWithoutFiniteValuesFallsBackToRandomPoints) {
    auto builder = real_builder({{0, 1}});
    builder.batch = 2;
    auto b = std::move(builder).build().value();
    // With NaN for the whole design there is no finite target to fit, so the next ask has to fill
    // its batch without a model.
    step(b, [](const Reals&) { return std::pair<double, std::vector<double>>{kNaN, {}}; });
    auto c = b.ask();
    EXPECT_EQ(c.size(), 2u);
    EXPECT_EQ(b.surrogate_model(), nullptr);
    // Asking again hands out the same candidates.
    auto again = b.ask();
    EXPECT_EQ(again.individual(0).genome(), c.individual(0).genome());
}

TEST(BayesRun, LatticeRunEndsWhenEveryPointIsEvaluated) {
    bo::BoBuilder<Integer> builder(Integer::make({{0, 1}, {0, 1}}).value(), Objective::Minimize);
    builder.seed = 4;
    builder.initial_points = 3;
    builder.batch = 2;
    auto b = std::move(builder).build().value();
    auto f = [](const Integers& g) {
        return std::pair<double, std::vector<double>>{double(g.genes[0] + 2 * g.genes[1]), {}};
    };
    step(b, f);
    EXPECT_FALSE(b.is_finished());
    auto c = b.ask();
    ASSERT_EQ(c.size(), 1u);  // only one lattice point is left
    std::vector<Fitness> v{Fitness::try_new(f(c.individual(0).genome()).first).value()};
    ASSERT_TRUE(b.tell(v).has_value());
    // The four points of the lattice are evaluated, so no new candidate exists and the run counts
    // as finished. A re-evaluation gives it work again.
    EXPECT_TRUE(b.is_finished());
    ASSERT_TRUE(b.reevaluate().has_value());
    EXPECT_FALSE(b.is_finished());
    EXPECT_EQ(b.best()->genome(), (Integers{{0, 0}}));
}

TEST(BayesRun, LatticeSearchFindsTheOptimum) {
    bo::BoBuilder<Integer> builder(Integer::make({{-20, 20}, {-20, 20}}).value(), Objective::Maximize);
    builder.seed = 8;
    builder.raw_samples = 300;
    builder.hyperparameter_starts = 2;
    auto b = std::move(builder).build().value();
    // The highest value is 0, at the genes 7 and -4.
    auto f = [](const Integers& g) {
        const double x = double(g.genes[0] - 7), y = double(g.genes[1] + 4);
        return std::pair<double, std::vector<double>>{-(x * x + y * y), {}};
    };
    for (int i = 0; i < 15; ++i) step(b, f);
    // A value of at least -2 means a point no more than one step from the optimum in either gene,
    // since two steps in one gene already cost 4.
    EXPECT_GE(b.best()->fitness->value(), -2.0);
}

TEST(BayesCheckpoint, RestoredStateContinuesBitIdentically) {
    auto builder = real_builder({{-1, 1}, {0, 2}});
    builder.raw_samples = 64;
    builder.acquisition_starts = 2;
    builder.hyperparameter_starts = 2;
    builder.batch = 2;
    builder.noise = gp::Noise::learned(0.01);
    auto a = std::move(builder).build().value();
    ASSERT_TRUE(a.prepare(Provided{}).has_value());
    for (int i = 0; i < 3; ++i) step(a, sphere);

    // The state is taken between a tell and the next ask, with no candidates pending.
    auto bytes = encode_state(a);
    varnexis::compact::Reader r(bytes);
    auto b = bo::Bo<Real>::read(r).value();
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(encode_state(b), bytes);
    // The fitted model isn't part of the stored form. The restored optimizer has to fit it again
    // and still make the same choices, which the comparison of the bytes at the end shows.
    EXPECT_EQ(b.surrogate_model(), nullptr);
    ASSERT_TRUE(b.prepare(Provided{}).has_value());
    // Both continue side by side. A random stream or setting lost in the stored form would make
    // their candidates, and so their bytes, differ.
    for (int i = 0; i < 3; ++i) {
        step(a, sphere);
        step(b, sphere);
    }
    EXPECT_EQ(encode_state(a), encode_state(b));

    // Damaged input is refused rather than read as something else.
    for (std::size_t cut : {std::size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
        // The cuts leave nothing, half, and all but the last byte, so even a single missing byte
        // at the end must be noticed.
        varnexis::compact::Reader short_r(std::span<const std::uint8_t>(bytes).first(cut));
        EXPECT_FALSE(bo::Bo<Real>::read(short_r).has_value());
    }
}

// Driven by the engine: the contract's optional operations are picked up, the
// constraint values travel through the extras, and a lattice run converges.
namespace {

// Lowest, at 0, for the genes 1 and 0. A plain number is enough as the fitness, since there are no
// constraints.
struct Bowl : varnexis::engine::FitnessFunction<Integers, double> {
    double evaluate(const Integers& g) const override {
        return double((g.genes[0] - 1) * (g.genes[0] - 1) + g.genes[1] * g.genes[1]);
    }
};

// Minimise x + y subject to x + y >= 1 (one constraint, 1 - x - y <= 0).
struct HalfPlane : varnexis::engine::FitnessFunction<Reals, Fitness> {
    Fitness evaluate(const Reals& g) const override {
        const double c = 1.0 - g.genes[0] - g.genes[1];
        return Fitness::constrained(g.genes[0] + g.genes[1], std::max(c, 0.0));
    }
    // Announces the one constraint, so that the optimizer is prepared for it and asks for its
    // values.
    Provided provides() const override { return Provided{.constraints = 1}; }
    Fitness evaluate_with(const Reals& g, const varnexis::engine::extras::Extras& extras) const override {
        // The raw value is stored, negative where the constraint holds with room to spare, while
        // the fitness carries just the violation cut off at 0. For the genes 1 and 1 these are -1
        // and 0.
        if (extras.constraint_values) (*extras.constraint_values)[0] = 1.0 - g.genes[0] - g.genes[1];
        return evaluate(g);
    }
};

}  // namespace

TEST(BayesEngine, LatticeRunConvergesOnceEveryPointIsKnown) {
    using namespace varnexis::engine;
    static_assert(varnexis::algorithm::Algorithm<bo::IntegerBo>);
    static_assert(varnexis::algorithm::Reevaluate<bo::IntegerBo>);
    bo::BoBuilder<Integer> builder(Integer::make({{0, 2}, {-1, 1}}).value(), Objective::Minimize);
    builder.seed = 12;
    builder.batch = 2;
    builder.raw_samples = 20;
    builder.acquisition_starts = 2;
    // The box has 3 * 3 = 9 points: the default design takes 6, and batches of 2 and 1 take the
    // rest. The run must then end by itself, long before the limit of 100 generations.
    auto out = Engine(std::move(builder).build().value(), Bowl{}).stop_when(stop::Stop::generations(100)).run();
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->reason, stop::kConverged);
    EXPECT_EQ(out->evaluations, 9u);
    EXPECT_EQ(out->best.genome(), (Integers{{1, 0}}));
}

TEST(BayesEngine, ConstraintValuesArriveThroughTheExtras) {
    using namespace varnexis::engine;
    auto builder = real_builder({{0, 1}, {0, 1}});
    builder.raw_samples = 100;
    builder.acquisition_starts = 3;
    builder.hyperparameter_starts = 2;
    // This acquisition can be weighed by feasibility; the upper confidence bound would be refused,
    // because the fitness function announces a constraint.
    builder.acquisition = bo::Acquisition::expected_improvement();
    auto out = Engine(std::move(builder).build().value(), HalfPlane{}).stop_when(stop::Stop::generations(12)).run();
    ASSERT_TRUE(out.has_value()) << out.error().message();
    EXPECT_EQ(out->best.fitness->violation(), 0.0);
    EXPECT_NEAR(out->best.fitness->value(), 1.0, 0.05);
}

// A start design may hold millions of points, so the passes over all of them
// ask the interrupt watch. Under a watch that has stopped the call, the first
// ask's copy, a tell and the model fit end at once (the engine discards them),
// and a stopped tell leaves a constraint row for each point it kept.
TEST(BayesInterrupt, PassesOverEveryPointEndUnderAStoppedWatch) {
    // A watch whose own poll never asks for a stop, so the run stops just when the test says so.
    struct Quiet final : varnexis::interrupt::Watch {
        using Watch::Watch;
        bool poll() override { return false; }
    };
    auto builder = real_builder({{0, 1}, {0, 1}});
    builder.initial_points = 300;
    // Kept unchanged and copied for the two parts of the test, so that both start from the same
    // design without an ask made before.
    const auto fresh = std::move(builder).build().value();
    std::atomic<bool> flag{false};
    Quiet watch(flag);
    varnexis::interrupt::Scope scope(&watch);

    auto told = fresh;
    ASSERT_TRUE(told.prepare(Provided{.constraints = 1}).has_value());
    const std::size_t n = told.ask().size();
    ASSERT_EQ(n, 300u);
    std::vector<Fitness> values(n, Fitness::try_new(1).value());
    std::vector<double> rows(n, 0.0);
    BatchExtras extras;
    extras.constraint_values = std::span<double>(rows);
    extras.constraints = 1;
    // Copied after the ask, so it has the same candidates pending. The original is told and fitted
    // first, which shows that these calls succeed while the watch hasn't stopped.
    auto stopped_tell = told;
    ASSERT_TRUE(told.tell_evaluations(values, extras).has_value());
    ASSERT_TRUE(told.fit().has_value());

    watch.stop();
    auto stopped_ask = fresh;
    EXPECT_EQ(stopped_ask.ask().size(), 0u);
    // The stopped tell still reports success, but has kept no point. The constraint values must be
    // as empty as the population, or rows and points would no longer match.
    ASSERT_TRUE(stopped_tell.tell_evaluations(values, extras).has_value());
    EXPECT_EQ(stopped_tell.population().size(), 0u);
    EXPECT_EQ(stopped_tell.state().constraint_values.size(), 0u);
    EXPECT_FALSE(told.fit().has_value());
}

TEST(BayesCheckpoint, StatesOfImpossibleShapeAreRefused) {
    auto good = std::move(real_builder({{0, 1}, {0, 1}})).build().value();
    // The altered state is written as it stands and read back, so the refusal has to come from the
    // reading.
    auto refused = [](bo::Bo<Real>::State s) {
        auto bytes = encode_state(bo::Bo<Real>(std::move(s)));
        varnexis::compact::Reader r(bytes);
        return !bo::Bo<Real>::read(r).has_value();
    };
    // The unaltered state must be readable; otherwise the refusals below would say nothing about
    // the changes made.
    EXPECT_FALSE(refused(good.state()));
    auto short_genome = good.state();
    // One design point now has one gene, in a box of two.
    short_genome.design_points[0].genes.pop_back();
    EXPECT_TRUE(refused(short_genome));
    auto rows = good.state();
    // Two constraints need rows of two values, and a single value is half a row.
    rows.constraints = 2;
    rows.constraint_values = {1.0};
    EXPECT_TRUE(refused(rows));
    auto index = good.state();
    // This state has evaluated nothing yet, so an index of 0 has nothing to go with.
    index.indices = {0};
    EXPECT_TRUE(refused(index));
    auto samples = good.state();
    // 2^40 raw samples are far above the 2^24 the builder allows, and reading a stored state must
    // hold to a limit as well.
    samples.raw_samples = 1ull << 40;
    EXPECT_TRUE(refused(samples));
}
