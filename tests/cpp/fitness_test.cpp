/*
 * Pins down how a fitness, a value paired with a constraint violation, is normalised or refused on
 * construction, ranked under an objective, printed and stored as bytes. The tests share two
 * helpers: fit builds a valid fitness, and le writes the two raw numbers without going through the
 * type, so reads can be fed pairs that construction refuses. Table rows hold an input with its
 * expected result and run through one loop per test.
 */
#include "fitness.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace varnexis::fitness {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::nan("");

// Doubles are compared by bit pattern because -0.0 == 0.0 holds and NaN equals nothing, so a plain
// comparison would miss the sign of a zero and could never match a NaN.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

Fitness fit(double value, double violation = 0) { return expect(Fitness::try_constrained(value, violation), "fit"); }

TEST(Fitness, ConstructionNormalisesZerosAndNaN) {
    // A violation of -0.0 isn't below zero, so it is accepted, but its sign bit has to go:
    // otherwise two equal fitnesses could have different stored bytes.
    auto f = Fitness::try_constrained(1.5, -0.0);
    ASSERT_TRUE(f);
    EXPECT_EQ(bits(f->violation()), bits(0.0));

    auto g = Fitness::try_constrained(-0.0, 0);
    ASSERT_TRUE(g);
    EXPECT_EQ(bits(g->value()), bits(0.0));

    auto h = Fitness::try_new(-0.0);
    ASSERT_TRUE(h);
    EXPECT_EQ(bits(h->value()), bits(0.0));
    EXPECT_EQ(bits(h->violation()), bits(0.0));

    // Whatever NaN comes in, the invalid fitness holds the canonical quiet NaN.
    double odd_nan = std::bit_cast<double>(std::uint64_t{0xFFF4000000000123});
    // The input NaN has its sign bit set, its quiet bit clear and a payload in the low bits. None
    // of that may survive, and neither may the violation 3.0.
    Fitness bad = Fitness::constrained(odd_nan, 3.0);
    EXPECT_EQ(bits(bad.value()), 0x7FF8000000000000u);
    EXPECT_EQ(bits(bad.violation()), bits(0.0));
    EXPECT_EQ(bits(Fitness::invalid().value()), 0x7FF8000000000000u);
    EXPECT_FALSE(bad.is_valid());

    auto big = Fitness::try_constrained(3.0, inf);
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->is_valid());
    EXPECT_FALSE(big->is_feasible());
    EXPECT_TRUE(fit(-inf).is_feasible());
}

TEST(Fitness, ConstructionFailures) {
    struct Case {
        double value, violation;
        bool nan_error;  // else InvalidFitness
        const char* message;
    };
    // The negative check comes before the NaN check, so {nan, -1.0} reports the violation. A NaN
    // violation passes the negative check, since comparisons with NaN are false, and is then
    // caught as NaN.
    const Case cases[] = {
        {2.0, -1.0, false, "invalid fitness: a constraint violation can't be negative, got -1"},
        {nan, -1.0, false, "invalid fitness: a constraint violation can't be negative, got -1"},
        {1.0, -0.25, false, "invalid fitness: a constraint violation can't be negative, got -0.25"},
        {1.0, -inf, false, "invalid fitness: a constraint violation can't be negative, got -inf"},
        {nan, 0.0, true, "fitness value is NaN"},
        {1.0, nan, true, "fitness value is NaN"},
        {nan, nan, true, "fitness value is NaN"},
    };
    for (const auto& c : cases) {
        auto r = Fitness::try_constrained(c.value, c.violation);
        ASSERT_FALSE(r) << c.value << " " << c.violation;
        EXPECT_EQ(r.error().is<error::NanFitness>(), c.nan_error);
        EXPECT_EQ(r.error().message(), c.message);
        // The lenient form turns every such failure into the invalid fitness.
        EXPECT_EQ(Fitness::constrained(c.value, c.violation), Fitness::invalid());
    }
    auto r = Fitness::try_new(nan);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<error::NanFitness>());
}

TEST(Fitness, RankingRule) {
    using O = std::optional<Fitness>;
    const O absent;
    const auto before = std::weak_ordering::less;
    const auto tied = std::weak_ordering::equivalent;
    struct Case {
        O a, b;
        Objective objective;
        std::weak_ordering expected;
    };
    // From best to worst: feasible, infeasible, invalid, absent. Infeasible ones compare by
    // violation first, so 1e300 with violation 1 beats -1e300 with violation 2, and infinity loses
    // to 1e300. The objective decides which way values compare once violations are equal.
    const Case cases[] = {
        {fit(5, 0), fit(1, 2), Objective::Minimize, before},       // feasible beats infeasible
        {fit(1, 2), Fitness::invalid(), Objective::Minimize, before},
        {Fitness::invalid(), absent, Objective::Minimize, before},
        {fit(2, 0), fit(2, 0), Objective::Minimize, tied},
        {fit(2, 0), fit(2, 0), Objective::Maximize, tied},
        {fit(5, 0), fit(1, 0), Objective::Maximize, before},
        {fit(1, 0), fit(5, 0), Objective::Minimize, before},
        {fit(1e300, 1), fit(-1e300, 2), Objective::Minimize, before},  // violation wins over value
        {fit(-inf), fit(-1e308), Objective::Minimize, before},
        {fit(-1e308), fit(-inf), Objective::Maximize, before},
        {fit(3, inf), fit(-1e300, 1e300), Objective::Minimize, std::weak_ordering::greater},
        {fit(3, inf), Fitness::invalid(), Objective::Maximize, before},
        {fit(3, inf), fit(1, inf), Objective::Maximize, before},   // equal infinite violations: values decide
        {Fitness::invalid(), Fitness::invalid(), Objective::Maximize, tied},
        {absent, absent, Objective::Maximize, tied},
    };
    for (const auto& c : cases) {
        auto label = (c.a ? c.a->debug() : "absent") + " vs " + (c.b ? c.b->debug() : "absent");
        EXPECT_EQ(rank_order(c.a, c.b, c.objective), c.expected) << label;
        // The rule is antisymmetric.
        auto flipped = c.expected == before ? std::weak_ordering::greater
                       : c.expected == tied ? tied
                                            : before;
        EXPECT_EQ(rank_order(c.b, c.a, c.objective), flipped) << label;
        // The comparison is strict: a tie gives false in both directions.
        EXPECT_EQ(better(c.a, c.b, c.objective), c.expected == before) << label;
    }
}

TEST(Fitness, DebugText) {
    EXPECT_EQ(Fitness::invalid().debug(), "Fitness(invalid)");
    EXPECT_EQ(fit(2).debug(), "Fitness(2.0)");
    EXPECT_EQ(fit(2, 0.5).debug(), "Fitness(2.0, violation 0.5)");
    EXPECT_EQ(fit(0.00001).debug(), "Fitness(1e-5)");
    EXPECT_EQ(fit(-2e20, inf).debug(), "Fitness(-2e20, violation inf)");
    EXPECT_EQ(fit(-0.0).debug(), "Fitness(0.0)");
}

std::vector<std::uint8_t> le(double value, double violation) {
    compact::Writer w;
    w.f64(value);
    w.f64(violation);
    return std::move(w).take();
}

TEST(Fitness, StoredForm) {
    EXPECT_EQ(compact::encode(fit(1.5, 0.25)), le(1.5, 0.25));

    struct Case {
        double value, violation;
        std::optional<Fitness> expected;  // absent = the read is rejected
    };
    // A NaN value must read back as the invalid fitness, although try_constrained refuses it,
    // because that is how an invalid fitness is stored.
    const Case cases[] = {
        {nan, 7.0, Fitness::invalid()},
        {nan, -7.0, Fitness::invalid()},  // a NaN value decides before the violation is looked at
        {1.0, -2.0, std::nullopt},
        {1.0, nan, std::nullopt},
        {-0.0, -0.0, fit(0.0, 0.0)},
        {-inf, inf, fit(-inf, inf)},
    };
    for (const auto& c : cases) {
        auto bytes = le(c.value, c.violation);
        compact::Reader r(bytes);
        auto got = Fitness::read(r);
        if (c.expected) {
            ASSERT_TRUE(got) << c.value << " " << c.violation;
            EXPECT_EQ(*got, *c.expected);
            // Both numbers must be consumed even when the NaN value alone decides, or whatever
            // follows in a larger record would be read from the wrong place.
            EXPECT_EQ(r.remaining(), 0u);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), compact::ReadError::Rejected);
        }
    }

    // With 15 of the 16 bytes left, the input ends inside the violation.
    auto short_input = le(1.0, 2.0);
    short_input.pop_back();
    compact::Reader r(short_input);
    EXPECT_EQ(Fitness::read(r).error(), compact::ReadError::InputEnded);
}

TEST(Fitness, OptionalAndObjectiveForms) {
    compact::Writer w;
    write_optional(w, std::nullopt);
    write_optional(w, fit(1.0));
    write_objective(w, Objective::Maximize);
    write_objective(w, Objective::Minimize);
    auto bytes = std::move(w).take();
    // The absent one takes a single tag byte, the present one a tag and two 8-byte doubles, and
    // each objective one byte. That puts the tags at 0 and 1 and the objectives at 18 and 19.
    ASSERT_EQ(bytes.size(), 1u + 17u + 2u);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[18], 0);
    EXPECT_EQ(bytes[19], 1);

    compact::Reader r(bytes);
    EXPECT_EQ(read_optional(r).value(), std::nullopt);
    EXPECT_EQ(read_optional(r).value(), fit(1.0));
    EXPECT_EQ(read_objective(r).value(), Objective::Maximize);
    EXPECT_EQ(read_objective(r).value(), Objective::Minimize);

    const std::uint8_t tag2[] = {2, 0};
    compact::Reader bad_tag(tag2);
    EXPECT_EQ(read_optional(bad_tag).error(), compact::ReadError::BadOption);
    compact::Reader bad_sense(tag2);
    EXPECT_EQ(read_objective(bad_sense).error(), compact::ReadError::Rejected);
    // Each byte carries seven bits, so the fifth starts at bit 28 and its 0x10 sets bit 32, one
    // past what 32 bits hold. The number itself is malformed, which is a different error from an
    // unknown objective.
    const std::uint8_t long_varint[] = {0x80, 0x80, 0x80, 0x80, 0x10};
    compact::Reader bad_varint(long_varint);
    EXPECT_EQ(read_objective(bad_varint).error(), compact::ReadError::BadVarint);
}

TEST(Fitness, ObjectiveWords) {
    EXPECT_EQ(word(Objective::Maximize), "maximize");
    EXPECT_EQ(word(Objective::Minimize), "minimize");
    EXPECT_EQ(objective_from_word("minimize"), Objective::Minimize);
    EXPECT_EQ(objective_from_word("maximize"), Objective::Maximize);
    EXPECT_EQ(objective_from_word("minimise"), std::nullopt);
    EXPECT_TRUE(minimise(Objective::Minimize));
    EXPECT_FALSE(minimise(Objective::Maximize));
    static_assert(sizeof(Objective) == 1);
}

}  // namespace
}  // namespace varnexis::fitness
