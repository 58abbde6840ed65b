/*
 * Exercises parent selection: ranking keys, setting checks, stored bytes, weights, buckets and the
 * selection operators built on them. Most operator tests feed a scripted generator hand-computed
 * outputs, so the expected indices fix the order in which random numbers are used, and the
 * consumed count fixes how many. An added, dropped or reordered draw therefore breaks a test even
 * where the choices would still be valid. Where two routes must agree, a seeded generator is
 * copied, both routes run from the same state, and the results, often with the final generator
 * states, are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "operator/operator.hpp"
#include "operator/select.hpp"
#include "operator/tournament.hpp"

using namespace varnexis;
using namespace varnexis::operators;
using namespace varnexis::operators::select;
using fitness::Fitness;
using rng::StreamRng;

namespace {

// A genome that is nothing but its size, enough for every selection.
struct Sized {
    // The default of 1 gives populations built without explicit sizes one common size, so
    // size-based rules find nothing to prefer there.
    std::uint64_t n = 1;
    std::size_t size() const { return n; }
    friend bool operator==(const Sized&, const Sized&) = default;
};

using Ind = individual::Individual<Sized>;
using Pop = std::vector<Ind>;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Not constexpr like its neighbour, because std::nan is an ordinary library function here rather
// than a constant expression.
const double kNan = std::nan("");

// Builds an evaluated individual. A violation above 0 makes it infeasible, and a NaN value makes
// its fitness unusable while still present, which is a different state from having no fitness.
Ind ind(double value, double violation = 0.0, std::uint64_t size = 1) {
    return Ind(Sized{size}, Fitness::constrained(value, violation), 0);
}
// Leaves the fitness empty. Ranking treats this like a NaN fitness, since both get key 0, but the
// two reach that key by different routes and are tested side by side.
Ind unevaluated(std::uint64_t size = 1) { return Ind(Sized{size}); }

// Builds feasible individuals of size 1 in the order given, so an expected index can be read
// directly as a position in the list.
Pop values(std::initializer_list<double> vs) {
    Pop p;
    for (double v : vs) p.push_back(ind(v));
    return p;
}

// The output that makes StreamRng::index(n) return j without a rejection: the
// middle of j's share of the 64-bit range.
std::uint64_t idx(std::uint64_t j, std::uint64_t n) {
    // Computes (2j + 1) / (2n) of 2^64. For example, idx(1, 2) is three quarters of the range,
    // 0xC000000000000000. The shift by 64 needs the 128-bit type, and the quotient fits back into
    // 64 bits as long as j is below n. Aiming at the middle of a share keeps the output away from
    // its edges, where rejection and rounding matter.
    return static_cast<std::uint64_t>(((static_cast<unsigned __int128>(2 * j + 1)) << 64) / (2 * n));
}
// The output that makes StreamRng::uniform() return u (a multiple of 2^-53).
std::uint64_t unit(double u) { return static_cast<std::uint64_t>(u * 0x1p53) << 11; }

// Replays the listed 64-bit outputs in order. Tests that read scripted_consumed() afterwards check
// the exact number of draws, so the list must match the order in which the operator asks for them.
StreamRng script(std::vector<std::uint64_t> outputs) { return StreamRng::scripted(outputs); }

std::string message(const Error& e) { return e.message(); }

struct Hex {
    std::uint64_t high, low;
};
// Splits the 128-bit key into two 64-bit numbers: the upper half ranks by violation, the lower
// half by value. Separate halves also show which part is wrong when a check fails.
Hex halves(Key k) { return {static_cast<std::uint64_t>(k >> 64), static_cast<std::uint64_t>(k)}; }

std::string bytes_hex(const std::vector<std::uint8_t>& b) {
    std::string s;
    // Room for two hex digits, the space and the terminating zero.
    char buf[4];
    for (auto x : b) {
        std::snprintf(buf, sizeof buf, "%02X ", x);
        s += buf;
    }
    // Drops the trailing space. The guard matters because selections without settings encode to no
    // bytes, and pop_back on an empty string is undefined.
    if (!s.empty()) s.pop_back();
    return s;
}

// Compile-time checks that the operators satisfy the Select concept, some for an owned genome and
// some for a genome held by const reference. A signature that stops fitting fails the build here
// instead of deep inside a template that uses it.
static_assert(Select<Tournament, Sized>);
static_assert(Select<Tournament, const Sized&>);
static_assert(Select<DoubleTournament, const Sized&>);
static_assert(Select<LexicographicTournament, Sized>);
static_assert(Select<Rank, const Sized&>);
static_assert(Select<Truncation, Sized>);
static_assert(Select<Roulette, Sized>);
static_assert(Select<StochasticUniversalSampling, const Sized&>);
static_assert(Select<Tarpeian<Tournament>, Sized>);

}  // namespace

// --- keys --------------------------------------------------------------------

TEST(SelectionKey, BitLayout) {
    // The high half is the complement of the violation's bits, so less violation gives a larger
    // key: 2.0 is 0x4000000000000000 and becomes 0xBFFFFFFFFFFFFFFF. The low half sets the sign
    // bit of a non-negative value and complements a negative one, which makes doubles sort as
    // unsigned integers: 1.0 becomes 0xBFF0000000000000 and -1.0 becomes 0x400FFFFFFFFFFFFF.
    // Minimising complements the low half only, so 1.0 becomes 0x400FFFFFFFFFFFFF.
    struct Case {
        double value, violation;
        bool minimise;
        std::uint64_t high, low;
    } cases[] = {
        {0.0, 0.0, false, 0xFFFFFFFFFFFFFFFF, 0x8000000000000000},
        {0.0, 0.0, true, 0xFFFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFF},
        {1.0, 0.0, false, 0xFFFFFFFFFFFFFFFF, 0xBFF0000000000000},
        {-1.0, 0.0, false, 0xFFFFFFFFFFFFFFFF, 0x400FFFFFFFFFFFFF},
        {1.0, 0.0, true, 0xFFFFFFFFFFFFFFFF, 0x400FFFFFFFFFFFFF},
        {5.0, 2.0, false, 0xBFFFFFFFFFFFFFFF, 0xC014000000000000},
        {kInf, 0.0, false, 0xFFFFFFFFFFFFFFFF, 0xFFF0000000000000},
        {-kInf, 0.0, false, 0xFFFFFFFFFFFFFFFF, 0x000FFFFFFFFFFFFF},
    };
    for (const auto& c : cases) {
        // Goes through Fitness rather than raw doubles, so the expected bits cover what the
        // fitness type hands to the key as well.
        auto h = halves(selection_key(Fitness::constrained(c.value, c.violation), c.minimise));
        EXPECT_EQ(h.high, c.high) << c.value << " " << c.violation;
        EXPECT_EQ(h.low, c.low) << c.value << " " << c.violation;
    }
}

TEST(SelectionKey, OrdersLikeTheRankingRule) {
    // Feasible beats any infeasible one; NaN and unevaluated tie at 0, below all.
    EXPECT_GT(selection_key(Fitness::constrained(-kInf, 0), false),
              selection_key(Fitness::constrained(kInf, 1e-300), false));
    EXPECT_EQ(selection_key(std::nullopt, true), Key{0});
    EXPECT_EQ(selection_key(Fitness::invalid(), true), Key{0});
    // Even an infinite violation leaves the high half at 0x800FFFFFFFFFFFFF, so a valid
    // individual, however bad, stays above the 0 shared by invalid and unevaluated ones.
    EXPECT_GT(selection_key(Fitness::constrained(1.0, kInf), true), Key{0});

    // Both signed zeros are included because their bit patterns differ: the key must treat them
    // exactly as rank_order does, or sorting by key would disagree with direct comparison.
    const double vs[] = {-kInf, -3.5, -0.0, 0.0, 1e-300, 2.0, 7.25, kInf};
    const double viol[] = {0.0, 0.5, kInf};
    for (bool minimise : {false, true})
        for (double a : vs)
            for (double b : vs)
                for (double ca : viol)
                    for (double cb : viol) {
                        auto fa = Fitness::constrained(a, ca), fb = Fitness::constrained(b, cb);
                        // A negative order means fa ranks ahead of fb, which must correspond to a
                        // larger key. Checking "less" and "equal" as equivalences also covers the
                        // reverse order, since two keys that are neither greater nor equal must be
                        // smaller.
                        auto order = fitness::rank_order(fa, fb, minimise ? fitness::Objective::Minimize
                                                                          : fitness::Objective::Maximize);
                        Key ka = selection_key(fa, minimise), kb = selection_key(fb, minimise);
                        EXPECT_EQ(order < 0, ka > kb);
                        EXPECT_EQ(order == 0, ka == kb);
                    }

    Pop p = {ind(1.0), unevaluated(), ind(kNan)};
    // Keys come back in population order, not sorted, so keys[i] belongs to individual i. The rank
    // weights rely on that correspondence.
    auto keys = sort_keys(p, false);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], selection_key(Fitness::constrained(1.0, 0), false));
    EXPECT_EQ(keys[1], Key{0});
    EXPECT_EQ(keys[2], Key{0});
}

// --- setting checks ------------------------------------------------------------

TEST(SettingChecks, Size) {
    // The limit itself is accepted and 0 passes too, because this check has an upper bound only.
    // Settings that need at least 1, such as a tournament size, use a different message and range.
    EXPECT_EQ(check_size("raw_samples", 16777216).value(), 16777216u);
    EXPECT_EQ(check_size("raw_samples", 0).value(), 0u);
    auto e = check_size("raw_samples", 16777217);
    ASSERT_FALSE(e);
    EXPECT_EQ(message(e.error()), "invalid setting `raw_samples`: must be at most 16777216 (2^24), got 16777217");
}

TEST(SettingChecks, Rates) {
    const std::string copy = "every child would be a copy of a parent";
    // The order of checks shows in the rows: with 1.5 and 7.0 both out of range, crossover_rate is
    // the one reported. Range errors also come before the rule against pure copying, so -inf with
    // a non-recombining crossover is reported as out of range. That rule counts -0.0 as zero, and
    // a crossover that doesn't recombine cannot make up for a zero mutation rate, even at 0.8.
    struct Case {
        double crossover, mutation;
        bool recombines;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {1.5, 7.0, true, "invalid setting `crossover_rate`: must be between 0 and 1, got 1.5"},
        {-0.25, 0.1, true, "invalid setting `crossover_rate`: must be between 0 and 1, got -0.25"},
        {kNan, 0.1, true, "invalid setting `crossover_rate`: must be between 0 and 1, got NaN"},
        {0.9, kNan, true, "invalid setting `mutation_rate`: must be between 0 and 1, got NaN"},
        {0.9, 0.0000001 + 1.0, true, "invalid setting `mutation_rate`: must be between 0 and 1, got 1.0000001"},
        {0.9, -kInf, false, "invalid setting `mutation_rate`: must be between 0 and 1, got -inf"},
        {0.0, 0.0, true,
         "invalid setting `mutation_rate`: crossover_rate and mutation_rate are both 0, so every child would be a "
         "copy of a parent"},
        {-0.0, -0.0, true,
         "invalid setting `mutation_rate`: crossover_rate and mutation_rate are both 0, so every child would be a "
         "copy of a parent"},
        {0.0, 0.0, false,
         "invalid setting `mutation_rate`: mutation_rate is 0 and the crossover doesn't recombine (NoCrossover), so "
         "every child would be a copy of a parent"},
        {0.8, 0.0, false,
         "invalid setting `mutation_rate`: mutation_rate is 0 and the crossover doesn't recombine (NoCrossover), so "
         "every child would be a copy of a parent"},
        {0.8, 0.0, true, nullptr},
        {0.0, 0.1, true, nullptr},
        {0.0, 0.1, false, nullptr},
        {1.0, 1.0, false, nullptr},
    };
    for (const auto& c : cases) {
        auto r = check_rates(c.crossover, c.mutation, c.recombines);
        if (c.error) {
            // The assertion stops the test here, because reading error() from an accepted result
            // would not be meaningful.
            ASSERT_FALSE(r) << c.error;
            EXPECT_EQ(message(r.error()), c.error);
        } else {
            ASSERT_TRUE(r) << c.crossover << " " << c.mutation;
            // Accepted rates must come back exactly as given, without clamping or rounding.
            EXPECT_EQ(r->crossover_rate, c.crossover);
            EXPECT_EQ(r->mutation_rate, c.mutation);
        }
    }
}

TEST(SettingChecks, SelectionSettings) {
    struct Case {
        const char* what;
        std::optional<Error> error;
        const char* expected;  // nullptr: accepted
    };
    // The checked constructors return different result types. Reducing each to an optional error
    // lets one table hold them all, with an empty optional meaning accepted.
    auto err = [](auto r) -> std::optional<Error> {
        if (r) return std::nullopt;
        return r.error();
    };
    // Inclusive ends are accepted, such as rank pressure 1 and 2, while a truncation fraction of 0
    // is refused because its range is open at the bottom. Where a selection has several settings,
    // the tournament size is reported first: checked(0, 5.0) names the size although the ratio is
    // out of range too.
    const Case cases[] = {
        {"tournament 1", err(Tournament::checked(1)), nullptr},
        {"tournament 2^24", err(Tournament::checked(16777216)), nullptr},
        {"tournament 0", err(Tournament::checked(0)),
         "invalid setting `tournament_size`: must be between 1 and 16777216, got 0"},
        {"tournament 2^24+1", err(Tournament::checked(16777217)),
         "invalid setting `tournament_size`: must be between 1 and 16777216, got 16777217"},
        {"rank 1", err(Rank::checked(1.0)), nullptr},
        {"rank 2", err(Rank::checked(2.0)), nullptr},
        {"rank NaN", err(Rank::checked(kNan)), "invalid setting `rank_pressure`: must be between 1 and 2, got NaN"},
        {"rank 0.5", err(Rank::checked(0.5)), "invalid setting `rank_pressure`: must be between 1 and 2, got 0.5"},
        {"truncation 1", err(Truncation::checked(1.0)), nullptr},
        {"truncation 0", err(Truncation::checked(0.0)),
         "invalid setting `truncation_fraction`: must be greater than 0 and at most 1, got 0"},
        {"lexicographic size first", err(LexicographicTournament::checked(0, 5.0)),
         "invalid setting `tournament_size`: must be between 1 and 16777216, got 0"},
        {"lexicographic ratio", err(LexicographicTournament::checked(3, kNan)),
         "invalid setting `bucket_ratio`: must be greater than 0 and at most 1, got NaN"},
        {"lexicographic ratio 1", err(LexicographicTournament::checked(3, 1.0)), nullptr},
        {"lexicographic no ratio", err(LexicographicTournament::checked(3, std::nullopt)), nullptr},
        {"double size first", err(DoubleTournament::checked(0, 3.0, true)),
         "invalid setting `tournament_size`: must be between 1 and 16777216, got 0"},
        {"double parsimony", err(DoubleTournament::checked(7, 0.5, false)),
         "invalid setting `parsimony`: must be between 1 and 2, got 0.5"},
        {"double ok", err(DoubleTournament::checked(7, 2.0, false)), nullptr},
        {"tarpeian 1", err(Tarpeian<Tournament>::checked(Tournament{3}, 1.0)), nullptr},
        {"tarpeian 1.5", err(Tarpeian<Tournament>::checked(Tournament{3}, 1.5)),
         "invalid setting `tarpeian_rate`: must be greater than 0 and at most 1, got 1.5"},
    };
    for (const auto& c : cases) {
        if (c.expected) {
            ASSERT_TRUE(c.error.has_value()) << c.what;
            // Checks the kind of error as well as its text, so callers that branch on the kind are
            // covered.
            EXPECT_TRUE(c.error->is<error::InvalidSetting>()) << c.what;
            EXPECT_EQ(message(*c.error), c.expected) << c.what;
        } else {
            EXPECT_FALSE(c.error.has_value()) << c.what;
        }
    }
}

// --- stored forms --------------------------------------------------------------

TEST(StoredSelections, Bytes) {
    // Sizes are varints with seven bits per byte, low bits first: 300 is 2 * 128 + 44, giving 0x2C
    // with the continuation bit set, 0xAC, and then 0x02. Doubles are eight little-endian bytes,
    // so 0.5 ends in E0 3F. An optional starts with 00 for absent or 01 for present.
    EXPECT_EQ(bytes_hex(compact::encode(Tournament{3})), "03");
    EXPECT_EQ(bytes_hex(compact::encode(Tournament{300})), "AC 02");
    EXPECT_EQ(bytes_hex(compact::encode(LexicographicTournament{2, std::nullopt})), "02 00");
    EXPECT_EQ(bytes_hex(compact::encode(LexicographicTournament{2, 0.5})), "02 01 00 00 00 00 00 00 E0 3F");
    EXPECT_EQ(bytes_hex(compact::encode(DoubleTournament{7, 1.4, true})), "07 66 66 66 66 66 66 F6 3F 01");
    EXPECT_EQ(bytes_hex(compact::encode(Rank{1.5})), "00 00 00 00 00 00 F8 3F");
    EXPECT_EQ(bytes_hex(compact::encode(Truncation{0.5})), "00 00 00 00 00 00 E0 3F");
    // A selection without settings takes no space at all, so a reader has to know the type from
    // elsewhere.
    EXPECT_EQ(bytes_hex(compact::encode(Roulette{})), "");
    EXPECT_EQ(bytes_hex(compact::encode(StochasticUniversalSampling{})), "");
    // The inner selection is written first and the rate after it. Swapping the fields would change
    // the stored form.
    EXPECT_EQ(bytes_hex(compact::encode(Tarpeian<Tournament>{Tournament{3}, 1.0})), "03 00 00 00 00 00 00 F0 3F");
}

// Encodes a value, decodes it and requires equality. The empty remainder shows that the decoder
// read as many bytes as the encoder wrote, which matters when further data follows in the same
// buffer.
template <class T>
void round_trip(const T& v) {
    auto bytes = compact::encode(v);
    auto back = compact::decode_with_rest<T>(bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->value == v);
    EXPECT_TRUE(back->rest.empty());
}

TEST(StoredSelections, RoundTripAndRefusals) {
    // The largest accepted size. The table below shows that one more is refused on reading, so the
    // upper limit on sizes still holds for stored values.
    round_trip(Tournament{16777216});
    round_trip(LexicographicTournament{5, 0.07});
    round_trip(LexicographicTournament{5, std::nullopt});
    round_trip(DoubleTournament{1, 2.0, false});
    round_trip(Rank{1.25});
    round_trip(Truncation{0.07});
    // Stored values are taken as they are, without the configuration's range checks.
    round_trip(Tournament{0});
    // Pressure 7 lies outside the 1 to 2 that Rank::checked accepts, yet it must survive decoding
    // unchanged.
    round_trip(Rank{7.0});

    auto tarpeian = compact::decode_with_rest<Tarpeian<Tournament>>(compact::encode(Tarpeian<Tournament>{{9}, 0.25}));
    ASSERT_TRUE(tarpeian);
    EXPECT_EQ(tarpeian->value.inner, Tournament{9});
    EXPECT_EQ(tarpeian->value.rate, 0.25);

    // The same bytes are read as three types, with the expected error for each. In the second row,
    // size 2 is followed by an option tag of 2, which is neither absent nor present. The double
    // tournament instead takes the next eight bytes as its parsimony and meets 0xF0 where a bool
    // belongs. A lone 0x80 promises another varint byte that never comes.
    struct Case {
        std::vector<std::uint8_t> bytes;
        compact::ReadError tournament, lexicographic, double_tournament;
    };
    using compact::ReadError;
    // 2^24 + 1 as a varint: 81 80 80 08.
    const Case cases[] = {
        {{0x81, 0x80, 0x80, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x00}, ReadError::Rejected, ReadError::Rejected,
         ReadError::Rejected},
        {{0x02, 0x02, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x02}, ReadError::InputEnded, ReadError::BadOption,
         ReadError::BadBool},
        {{0x80}, ReadError::InputEnded, ReadError::InputEnded, ReadError::InputEnded},
        {{0x02, 0x01, 0, 0}, ReadError::InputEnded, ReadError::InputEnded, ReadError::InputEnded},
    };
    for (const auto& c : cases) {
        // A tournament reads only its size; mark its success separately.
        auto t = compact::decode_with_rest<Tournament>(c.bytes);
        // Rows starting with 0x02 hold a complete size of 2, so reading a tournament succeeds and
        // leaves the rest over. The tournament column is not consulted for those rows.
        if (c.bytes[0] == 0x02) {
            EXPECT_TRUE(t);
        } else {
            ASSERT_FALSE(t);
            EXPECT_EQ(t.error(), c.tournament);
        }
        auto l = compact::decode_with_rest<LexicographicTournament>(c.bytes);
        ASSERT_FALSE(l);
        EXPECT_EQ(l.error(), c.lexicographic);
        auto d = compact::decode_with_rest<DoubleTournament>(c.bytes);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error(), c.double_tournament);
    }
    std::vector<std::uint8_t> short_rank = {0, 0, 0};
    // A double needs eight bytes, and three are present.
    EXPECT_EQ(compact::decode_with_rest<Rank>(short_rank).error(), ReadError::InputEnded);
}

// --- uniform indices -----------------------------------------------------------

TEST(UniformIndices, EmptyAndSingle) {
    auto rng = script({});
    // An empty population has no index to return, so the result is empty even though five were
    // asked for, and the generator is left untouched.
    EXPECT_TRUE(uniform_indices(0, 5, rng).empty());
    EXPECT_EQ(rng.scripted_consumed(), 0u);

    auto one = script({1, 2, 3});
    // With a single individual the answer is known in advance, but one output is still spent per
    // index. This keeps the number of draws independent of the population size once it is not
    // empty.
    EXPECT_EQ(uniform_indices(1, 3, one), (Indices{0, 0, 0}));
    EXPECT_EQ(one.scripted_consumed(), 3u);

    auto some = script({idx(4, 5), idx(0, 5)});
    EXPECT_EQ(uniform_indices(5, 2, some), (Indices{4, 0}));
}

// --- fitness-proportional --------------------------------------------------------

TEST(ProportionalWeights, Cases) {
    using W = std::optional<std::vector<double>>;
    // A weight is the distance from the worst usable value, so the worst gets 0. Infeasible,
    // unevaluated and NaN individuals get 0 and do not move that baseline. With an infinite best,
    // the infinite ones get 1 and the rest 0; with an infinite worst, the finite ones get 1. No
    // value means that the weights cannot tell anybody apart, as with equal values or a single
    // finite one, and callers then fall back to uniform choice.
    struct Case {
        const char* what;
        Pop pop;
        bool minimise;
        W expected;
    };
    const Case cases[] = {
        {"max 1 2 3", values({1, 2, 3}), false, std::vector<double>{0, 1, 2}},
        {"min 1 2 3", values({1, 2, 3}), true, std::vector<double>{2, 1, 0}},
        {"negatives", values({-5, -1}), false, std::vector<double>{0, 4}},
        {"unusable get 0", {ind(1), ind(9, 0.5), unevaluated(), ind(kNan), ind(3)}, false,
         std::vector<double>{0, 0, 0, 0, 2}},
        {"one usable", {ind(4), unevaluated()}, false, std::nullopt},
        {"all equal", values({2, 2, 2}), true, std::nullopt},
        {"nobody usable", {unevaluated(), ind(kNan), ind(1, 1)}, false, std::nullopt},
        {"empty", {}, false, std::nullopt},
        {"lone infinity", {ind(-kInf), unevaluated()}, false, std::vector<double>{1, 0}},
        {"infinite best", values({kInf, 3, kInf}), false, std::vector<double>{1, 0, 1}},
        {"infinite worst", values({-kInf, 3, 7}), false, std::vector<double>{0, 1, 1}},
        {"minimise infinite best", values({-kInf, 3}), true, std::vector<double>{1, 0}},
    };
    for (const auto& c : cases) {
        auto w = proportional_weights(c.pop, c.minimise);
        EXPECT_EQ(w, c.expected) << c.what;
    }

    // Huge magnitudes are scaled by a power of two before any difference is taken.
    auto huge = proportional_weights(values({1e308, -1e308}), false);
    ASSERT_TRUE(huge);
    EXPECT_EQ((*huge)[1], 0.0);
    EXPECT_TRUE(std::isfinite((*huge)[0]) && (*huge)[0] > 0.0);
    // The plain difference, 2e308, exceeds the largest double of about 1.8e308 and would become
    // infinite. Scaling both terms by 2^-32 first gives about 4.7e298. The common factor leaves
    // the proportions between weights unchanged.
    EXPECT_EQ((*huge)[0], 1e308 * 0x1p-32 - -1e308 * 0x1p-32);
}

TEST(Roulette, PicksByCumulativeSums) {
    // Weights 1, 0, 1, 0 (sums 1, 1, 2, 2): x below 1 is the first; exactly 1
    // belongs to the next positive one; nothing reaches a zero weight.
    Pop pop = {ind(kInf), ind(3), ind(kInf), ind(kNan)};
    // Multiplied by the total weight 2, these outputs give x = 0, 0.5, 1, 1.5 and just under 2.
    // The third lands exactly on the first sum and must go to individual 2. The last is the
    // largest value uniform() can be given here and must not run on to the final zero weight.
    auto rng = script({unit(0.0), unit(0.25), unit(0.5), unit(0.75), unit(1.0 - 0x1p-53)});
    EXPECT_EQ(Roulette{}.select(pop, false, 5, rng), (Indices{0, 0, 2, 2, 2}));
    EXPECT_EQ(rng.scripted_consumed(), 5u);

    // One empty script serves both calls: neither may draw for an empty population.
    auto none = script({});
    EXPECT_TRUE(Roulette{}.select(Pop{}, false, 4, none).empty());
    EXPECT_TRUE(StochasticUniversalSampling{}.select(Pop{}, false, 4, none).empty());
    EXPECT_EQ(none.scripted_consumed(), 0u);
}

TEST(Roulette, FallsBackToUniformIndices) {
    // One usable finite value gives no spread, so there are no weights. The fallback chooses among
    // all three positions, including the unevaluated and the infeasible individual.
    Pop pop = {ind(2), unevaluated(), ind(2, 1)};
    // Kind 0 is the roulette and kind 1 is stochastic universal sampling. Both must use the same
    // fallback, with one draw per output and no shuffle afterwards, hence exactly three outputs.
    for (int kind = 0; kind < 2; ++kind) {
        auto rng = script({idx(1, 3), idx(2, 3), idx(0, 3)});
        Indices got = kind == 0 ? Roulette{}.select(pop, true, 3, rng)
                                : StochasticUniversalSampling{}.select(pop, true, 3, rng);
        EXPECT_EQ(got, (Indices{1, 2, 0}));
        EXPECT_EQ(rng.scripted_consumed(), 3u);
    }
}

TEST(StochasticUniversalSampling, EvenPointersThenShuffle) {
    Pop pop = values({0, 1, 1, 2});  // weights 0, 1, 1, 2
    for (double u : {0.0, 0.5, 0.75}) {
        // Shuffle draws below 4, 3, 2, each choosing the last slot: order kept.
        auto rng = script({unit(u), idx(3, 4), idx(2, 3), idx(1, 2)});
        // The total weight is 4 for four picks, so the pointers stand at u, 1 + u, 2 + u and 3 +
        // u. Against the sums 0, 1, 2, 4 they hit 1, 2, 3, 3 for each u tried. One draw places all
        // the pointers and three more shuffle the result.
        EXPECT_EQ(StochasticUniversalSampling{}.select(pop, false, 4, rng), (Indices{1, 2, 3, 3})) << u;
        EXPECT_EQ(rng.scripted_consumed(), 4u);
    }
    // Each shuffle draw below m swaps its slot with slot m - 1.
    auto rng = script({unit(0.5), idx(0, 4), idx(0, 3), idx(0, 2)});
    // Starting from 1, 2, 3, 3, swapping slots 0 and 3 gives 3, 2, 3, 1. Swapping slots 0 and 2
    // exchanges two equal entries, and swapping slots 0 and 1 gives 2, 3, 3, 1.
    EXPECT_EQ(StochasticUniversalSampling{}.select(pop, false, 4, rng), (Indices{2, 3, 3, 1}));

    // A single pointer stands at 0.9 * 4 = 3.6, inside individual 3's share from 2 to 4. A list of
    // one needs no shuffle draw.
    auto one = script({unit(0.9)});
    EXPECT_EQ(StochasticUniversalSampling{}.select(pop, false, 1, one), (Indices{3}));
    EXPECT_EQ(one.scripted_consumed(), 1u);
    auto zero = script({});
    EXPECT_TRUE(StochasticUniversalSampling{}.select(pop, false, 0, zero).empty());
    EXPECT_EQ(zero.scripted_consumed(), 0u);
}

// --- rank ---------------------------------------------------------------------

TEST(Rank, WorkedExample) {
    // Worst first: 2, then 0 and 3 tied, then 1.
    Pop pop = values({2, 5, 1, 2});
    // Pressure 1.5 spreads the weights evenly from 0.5 for the worst to 1.5 for the best: 0.5,
    // 0.833, 1.167, 1.5. The two tied individuals share the average of the middle pair, 1.0, so
    // their positions give neither an advantage. The weights add up to the population size, 4.
    auto w = rank_weights(sort_keys(pop, false), 1.5);
    EXPECT_EQ(w, (std::vector<double>{1.0, 1.5, 0.5, 1.0}));
    // The sums in population order are 1, 2.5, 3 and 4, and the outputs times 4 are 0.8, 2.0, 2.8
    // and 3.6, one inside each share.
    auto rng = script({unit(0.2), unit(0.5), unit(0.7), unit(0.9)});
    EXPECT_EQ(Rank{1.5}.select(pop, false, 4, rng), (Indices{0, 1, 2, 3}));
    EXPECT_EQ(rng.scripted_consumed(), 4u);
}

TEST(Rank, Degenerate) {
    // Either an empty population or a count of 0 ends the work before the generator is touched.
    auto none = script({});
    EXPECT_TRUE(Rank{2}.select(Pop{}, false, 3, none).empty());
    EXPECT_TRUE(Rank{2}.select(values({1, 2}), false, 0, none).empty());
    EXPECT_EQ(none.scripted_consumed(), 0u);

    // Arbitrary outputs will do, since a population of one has a single possible answer, but each
    // pick still spends one.
    auto one = script({5, 6});
    EXPECT_EQ(Rank{2}.select(values({1}), false, 2, one), (Indices{0, 0}));
    EXPECT_EQ(one.scripted_consumed(), 2u);

    // Pressure 2: a lone worst weighs 0, and even u close to 1 never reaches it;
    // tied worst individuals share a positive weight.
    auto lone = rank_weights(sort_keys(values({1, 2, 3}), true), 2.0);
    EXPECT_EQ(lone, (std::vector<double>{2, 1, 0}));
    // With sums 2, 3, 3, the largest u gives an x just under 3, which belongs to individual 1.
    auto rng = script({unit(1.0 - 0x1p-53)});
    EXPECT_EQ(Rank{2}.select(values({1, 2, 3}), true, 1, rng), (Indices{1}));
    // Unevaluated and NaN both have key 0 and tie for worst. At pressure 2 the three ranks weigh
    // 0, 1 and 2, so each of the tied pair gets 0.5.
    auto tied = rank_weights(sort_keys(Pop{unevaluated(), ind(kNan), ind(0)}, false), 2.0);
    EXPECT_GT(tied[0], 0.0);
    EXPECT_EQ(tied[0], tied[1]);

    // Pressure 1 or all keys equal: every weight is 1.
    EXPECT_EQ(rank_weights(sort_keys(values({3, 1, 2}), false), 1.0), (std::vector<double>{1, 1, 1}));
    // Averaging 0.3, 1.0 and 1.7 may be off by a rounding error, so the value is compared with a
    // tolerance. Equality among the weights stays exact, because one tie group shares one number.
    auto equal = rank_weights(sort_keys(Pop{unevaluated(), ind(kNan), unevaluated()}, false), 1.7);
    EXPECT_EQ(equal[0], equal[1]);
    EXPECT_EQ(equal[1], equal[2]);
    EXPECT_NEAR(equal[0], 1.0, 1e-15);
}

// --- truncation ---------------------------------------------------------------

TEST(Truncation, PoolSize) {
    // The pool is the fraction of n rounded up, and kept between 1 and n: 10 * 0.25 = 2.5 gives 3.
    // As doubles, 100 * 0.07 comes out slightly above 7, and the expected 7 rather than 8 means
    // that such rounding noise must not add an individual. NaN and 0 give the minimum of 1, which
    // keeps the pool from ever being empty.
    struct Case {
        std::uint64_t n;
        double fraction;
        std::uint64_t pool;
    } cases[] = {
        {100, 0.07, 7}, {10, 0.25, 3}, {10, 0.01, 1}, {10, 1.0, 10}, {10, 0.5, 5},
        {10, kNan, 1},  {10, 0.0, 1},  {10, 7.0, 10}, {1, 0.3, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(truncation_pool(c.n, c.fraction), c.pool) << c.n << " " << c.fraction;
}

TEST(Truncation, PicksFromTheBestFirstOrder) {
    // Keys 5, 9, 9, 1 (maximising): best-first order 1, 2, 0, 3.
    Pop pop = values({5, 9, 9, 1});
    // Half of four is a pool of two, individuals 1 and 2, so pool positions 1, 0, 1 become 2, 1,
    // 2.
    auto two = script({idx(1, 2), idx(0, 2), idx(1, 2)});
    EXPECT_EQ(Truncation{0.5}.select(pop, false, 3, two), (Indices{2, 1, 2}));
    // A quarter of four leaves only the best. Individuals 1 and 2 tie for it, and the lower
    // position comes first.
    auto one = script({7, 8});
    EXPECT_EQ(Truncation{0.25}.select(pop, false, 2, one), (Indices{1, 1}));
    EXPECT_EQ(one.scripted_consumed(), 2u);  // a pool of one still draws
    // The whole population: position j is the j-th best, not individual j.
    auto all = script({idx(0, 4), idx(2, 4), idx(3, 4)});
    EXPECT_EQ(Truncation{1.0}.select(pop, false, 3, all), (Indices{1, 0, 3}));
    // Unevaluated and NaN individuals come last.
    auto last = script({idx(0, 3), idx(1, 3), idx(2, 3)});
    // The two with key 0 keep their population order after the one with a usable fitness, and this
    // holds when minimising as well.
    EXPECT_EQ(Truncation{1.0}.select(Pop{unevaluated(), ind(kNan), ind(-4)}, true, 3, last), (Indices{2, 0, 1}));

    auto none = script({});
    EXPECT_TRUE(Truncation{0.5}.select(Pop{}, false, 3, none).empty());
    EXPECT_TRUE(Truncation{0.5}.select(pop, false, 0, none).empty());
    EXPECT_EQ(none.scripted_consumed(), 0u);
}

// --- tournament ---------------------------------------------------------------

TEST(Tournament, DrawsAndTies) {
    auto none = script({});
    EXPECT_TRUE(Tournament{3}.select(Pop{}, false, 5, none).empty());
    EXPECT_EQ(none.scripted_consumed(), 0u);

    // Size 3, two outputs: six draws; equal entrants keep the first drawn.
    Pop pop = values({4, 4, 1, 4, 0});
    // When minimising, entrants 3, 1, 4 have fitness 4, 4, 0 and individual 4 wins. Entrants 2, 0,
    // 2 show that drawing is with replacement, and individual 2 wins with 1. The draws for one
    // output are finished before those for the next begin.
    auto rng = script({idx(3, 5), idx(1, 5), idx(4, 5), idx(2, 5), idx(0, 5), idx(2, 5)});
    EXPECT_EQ(Tournament{3}.select(pop, true, 2, rng), (Indices{4, 2}));
    EXPECT_EQ(rng.scripted_consumed(), 6u);
    // All three entrants have fitness 4. A later entrant must be strictly better to take the lead,
    // so the first drawn stays.
    auto ties = script({idx(3, 5), idx(1, 5), idx(0, 5)});
    EXPECT_EQ(Tournament{3}.select(pop, false, 1, ties), (Indices{3}));

    // Nobody usable: each tournament returns its first entrant.
    Pop dull = {unevaluated(), ind(kNan), unevaluated()};
    auto first = script({idx(2, 3), idx(1, 3), idx(0, 3)});
    EXPECT_EQ(Tournament{3}.select(dull, false, 1, first), (Indices{2}));

    // A valid infeasible challenger beats an invalid leader; a population of one
    // still spends size draws per output; size 0 acts as 1.
    auto valid = script({idx(0, 2), idx(1, 2)});
    EXPECT_EQ(Tournament{2}.select(Pop{ind(kNan), ind(1, 3)}, false, 1, valid), (Indices{1}));
    auto single = script({1, 2, 3, 4});
    EXPECT_EQ(Tournament{2}.select(values({1}), false, 2, single), (Indices{0, 0}));
    EXPECT_EQ(single.scripted_consumed(), 4u);
    auto zero = script({idx(1, 2), idx(0, 2)});
    EXPECT_EQ(Tournament{0}.select(values({1, 2}), false, 2, zero), (Indices{1, 0}));
}

TEST(Tournament, PrecomputedKeysChooseAsDirectComparison) {
    // The decision weighs the total number of draws, size times count, against the population
    // size: 2 draws do not justify computing 1000 keys, while 2000 do. In the third call the
    // product is 2^80, which would wrap to 0 in 64 bits and look like no work at all.
    EXPECT_FALSE(precompute_keys(1000, 2, 1));
    EXPECT_TRUE(precompute_keys(1000, 2, 1000));
    EXPECT_TRUE(precompute_keys(1000, std::uint64_t{1} << 40, std::uint64_t{1} << 40));  // overflow counts
    EXPECT_FALSE(precompute_keys(1000, 0, 5000));

    Pop pop;
    auto gen = StreamRng::seed_from_u64(7);
    for (int i = 0; i < 1000; ++i) {
        // Fifty values and three violation levels over 1000 individuals make ties frequent, so the
        // two ways of comparing must agree on ties and not just on clear wins.
        double v = static_cast<double>(gen.index(50));
        if (i % 7 == 0) pop.push_back(unevaluated());
        else if (i % 11 == 0) pop.push_back(ind(kNan));
        else pop.push_back(ind(v, static_cast<double>(gen.index(3))));
    }
    // Each output uses exactly `size` draws, so the first output of a long
    // (precomputed) call sees the same draws as a short (direct) call.
    for (int seed = 0; seed < 20; ++seed) {
        for (std::uint64_t size : {2u, 3u}) {
            // Copying the generator gives both calls the same starting state. Seeding once and
            // sharing it would let the first call shift the draws of the second.
            auto a = StreamRng::seed_from_u64(seed), b = a;
            auto shorter = Tournament{size}.select(pop, seed % 2 == 0, 1, a);
            auto longer = Tournament{size}.select(pop, seed % 2 == 0, 1000, b);
            EXPECT_EQ(shorter[0], longer[0]);
            auto c = StreamRng::seed_from_u64(seed), d = c;
            LexicographicTournament lex{size, std::nullopt};
            // The lexicographic tournament must not let the number of requested outputs affect the
            // first of them either.
            EXPECT_EQ(lex.select(pop, seed % 2 == 0, 1, c)[0], lex.select(pop, seed % 2 == 0, 1000, d)[0]);
        }
    }
}

// --- double tournament ------------------------------------------------------------

TEST(DoubleTournament, SizeContests) {
    // Individual 0 is fittest but biggest.
    Pop pop = {ind(9, 0, 10), ind(5, 0, 2), ind(1, 0, 2), ind(7, 0, 4)};
    // At parsimony 1 the smaller genome wins with probability one half. An output of 0 falls in
    // the winning half and 2^63, exactly the midpoint, falls outside it.
    std::uint64_t half_yes = 0, half_no = std::uint64_t{1} << 63;

    // size_first: per entrant a, b, then the chance draw when sizes differ.
    auto first = script({idx(0, 4), idx(1, 4), half_no, idx(1, 4), idx(2, 4)});
    // Individuals 0 and 1 differ in size, and the failed chance sends the bigger 0 through.
    // Individuals 1 and 2 both have size 2, so the first drawn enters without a chance draw.
    // Fitness 9 then beats 5, after four index draws and one chance draw.
    EXPECT_EQ((DoubleTournament{2, 1.0, true}.select(pop, false, 1, first)), (Indices{0}));
    EXPECT_EQ(first.scripted_consumed(), 5u);
    auto first_yes = script({idx(0, 4), idx(1, 4), half_yes, idx(2, 4), idx(1, 4)});
    // Now the smaller individual 1 wins the size contest and keeps individual 0 out of the fitness
    // round, where 5 beats 1.
    EXPECT_EQ((DoubleTournament{2, 1.0, true}.select(pop, false, 1, first_yes)), (Indices{1}));

    // Fitness first: two tournaments, then one contest between their winners.
    auto later = script({idx(2, 4), idx(0, 4), idx(3, 4), idx(1, 4), half_yes});
    // The tournaments are won by 0 and 3, with sizes 10 and 4. The successful chance favours 3,
    // although 0 is fitter.
    EXPECT_EQ((DoubleTournament{2, 1.0, false}.select(pop, false, 1, later)), (Indices{3}));
    EXPECT_EQ(later.scripted_consumed(), 5u);

    // Parsimony 2: the smaller genome always wins and nothing is drawn for it.
    auto sure = script({idx(0, 4), idx(3, 4)});
    EXPECT_EQ((DoubleTournament{1, 2.0, false}.select(pop, false, 1, sure)), (Indices{3}));
    EXPECT_EQ(sure.scripted_consumed(), 2u);

    // fitness_size 1: both modes hold one contest between two drawn individuals.
    for (bool size_first : {false, true}) {
        // The sizes are 4 and 10 and the chance fails, so the bigger individual 0 is returned
        // whether size or fitness comes first.
        auto rng = script({idx(3, 4), idx(0, 4), half_no});
        EXPECT_EQ((DoubleTournament{1, 1.0, size_first}.select(pop, false, 1, rng)), (Indices{0}));
        EXPECT_EQ(rng.scripted_consumed(), 3u);
    }
}

TEST(DoubleTournament, EqualSizesDrawNoChance) {
    Pop pop = values({3, 1, 2, 0});
    // size_first: the first of each pair enters; the second is drawn and ignored.
    auto a = script({idx(3, 4), idx(0, 4), idx(2, 4), idx(0, 4)});
    // The pairs are 3 with 0 and 2 with 0. Individuals 3 and 2 enter, and 2 wins on fitness.
    // Individual 0 is the fittest but was drawn second both times, so it never takes part.
    EXPECT_EQ((DoubleTournament{2, 1.0, true}.select(pop, false, 1, a)), (Indices{2}));
    EXPECT_EQ(a.scripted_consumed(), 4u);
    // Otherwise the first tournament's winner; the second is still drawn.
    auto b = script({idx(1, 4), idx(3, 4), idx(0, 4), idx(0, 4)});
    // Individual 1 wins the first tournament and 0 the second. With equal sizes the first winner
    // is returned, even though 0 is fitter.
    EXPECT_EQ((DoubleTournament{2, 1.0, false}.select(pop, false, 1, b)), (Indices{1}));
    EXPECT_EQ(b.scripted_consumed(), 4u);

    auto none = script({});
    EXPECT_TRUE((DoubleTournament{2, 1.0, true}.select(Pop{}, false, 3, none)).empty());
    EXPECT_EQ(none.scripted_consumed(), 0u);
}

// --- lexicographic tournament ---------------------------------------------------------

TEST(RatioBuckets, Sizes) {
    // Turns the bucket number of each position into a count per bucket. Bucket 0 holds the worst
    // keys, so the counts run from worst to best.
    auto bucket_sizes = [](std::vector<Key> keys, double ratio) {
        auto b = ratio_buckets(keys, ratio);
        std::vector<std::size_t> counts;
        for (auto x : b) {
            // Bucket numbers arrive in population order, so a high one may appear before lower
            // ones. Growing on demand fills the gap with zeros.
            if (counts.size() <= x) counts.resize(x + 1);
            ++counts[x];
        }
        return counts;
    };
    // Since 1009 is prime and does not divide 7919, the products are distinct modulo 1009 for n up
    // to 1009. The keys are therefore unique but out of order, and adding 1 keeps them clear of
    // the 0 used for unusable fitness.
    auto distinct = [](std::size_t n) {
        std::vector<Key> k;
        for (std::size_t i = 0; i < n; ++i) k.push_back(static_cast<Key>((i * 7919) % 1009 + 1));
        return k;
    };
    // Each bucket takes the ratio of what is still left, rounded up. Ten keys give 5, then 2.5
    // rounded up to 3, then 1 of the remaining 2, then the last one.
    EXPECT_EQ(bucket_sizes(distinct(10), 0.5), (std::vector<std::size_t>{5, 3, 1, 1}));
    EXPECT_EQ(bucket_sizes(distinct(100), 0.5), (std::vector<std::size_t>{50, 25, 13, 6, 3, 2, 1}));
    // Rounding up is applied to the plain double product here. 100 * 0.07 lands just above 7 and
    // gives 8, whereas truncation_pool gives 7 for the same numbers.
    EXPECT_EQ(bucket_sizes(distinct(100), 0.07)[0], 8u);
    EXPECT_EQ(bucket_sizes(distinct(10), 1.0), (std::vector<std::size_t>{10}));
    EXPECT_TRUE(ratio_buckets({}, 0.5).empty());
    EXPECT_EQ(ratio_buckets(std::vector<Key>{42}, 0.5), (std::vector<std::uint32_t>{0}));

    // The fifth and sixth worst share a key: the lower bucket keeps both.
    std::vector<Key> tied = {10, 20, 30, 40, 50, 50, 70, 80, 90, 100};
    // The first bucket should end after five keys, but the sixth equals the fifth and joins it.
    // The remaining four then split into 2, 1 and 1.
    EXPECT_EQ(bucket_sizes(tied, 0.5), (std::vector<std::size_t>{6, 2, 1, 1}));
    // Buckets follow the key order, not the positions.
    EXPECT_EQ(ratio_buckets(std::vector<Key>{100, 50, 50, 10}, 1e-9), (std::vector<std::uint32_t>{2, 1, 1, 0}));
}

TEST(LexicographicTournament, FitnessThenSize) {
    auto none = script({});
    EXPECT_TRUE((LexicographicTournament{2, 0.5}.select(Pop{}, false, 3, none)).empty());
    EXPECT_TRUE((LexicographicTournament{2, std::nullopt}.select(Pop{}, false, 3, none)).empty());
    EXPECT_EQ(none.scripted_consumed(), 0u);

    // Equal fitness: the smaller genome wins; equal size too: the first drawn.
    Pop pop = {ind(1, 0, 5), ind(1, 0, 3), ind(2, 0, 9), ind(1, 0, 3), unevaluated(4), ind(kNan, 0, 2)};
    auto a = script({idx(0, 6), idx(1, 6), idx(3, 6)});
    EXPECT_EQ((LexicographicTournament{3, std::nullopt}.select(pop, false, 1, a)), (Indices{1}));
    // Individual 2 is the biggest at size 9 and still wins, because size counts only between equal
    // fitness.
    auto b = script({idx(0, 6), idx(2, 6)});
    EXPECT_EQ((LexicographicTournament{2, std::nullopt}.select(pop, false, 1, b)), (Indices{2}));
    // Unevaluated and NaN share key 0: size decides.
    auto c = script({idx(4, 6), idx(5, 6)});
    EXPECT_EQ((LexicographicTournament{2, std::nullopt}.select(pop, false, 1, c)), (Indices{5}));

    // Ratio 1: one bucket, so fitness plays no part.
    auto d = script({idx(2, 6), idx(1, 6), idx(3, 6), idx(0, 6)});
    // The sizes drawn are 9, 3, 3 and 5. Individuals 1 and 3 tie at 3, and 1 was drawn earlier.
    // Individual 2, the fittest, loses.
    EXPECT_EQ((LexicographicTournament{4, 1.0}.select(pop, false, 1, d)), (Indices{1}));
    EXPECT_EQ(d.scripted_consumed(), 4u);

    auto single = script({1, 2, 3});
    EXPECT_EQ((LexicographicTournament{3, 0.5}.select(Pop{ind(1)}, false, 1, single)), (Indices{0}));
    EXPECT_EQ(single.scripted_consumed(), 3u);
}

TEST(LexicographicTournament, EqualSizesMatchTournament) {
    Pop pop;
    // The values repeat with a period of nine and every fifth individual is infeasible, giving
    // many equal keys. The common size 4 takes the size rule out of play, which must leave exactly
    // the plain tournament.
    for (int i = 0; i < 40; ++i) pop.push_back(ind(static_cast<double>((i * 13) % 9), (i % 5 == 0) ? 1.0 : 0.0, 4));
    // One output needs 3 draws and fifty need 150, on either side of the population size of 40.
    for (std::uint64_t count : {1u, 50u}) {
        auto a = StreamRng::seed_from_u64(3), b = a;
        EXPECT_EQ((LexicographicTournament{3, std::nullopt}.select(pop, true, count, a)),
                  Tournament{3}.select(pop, true, count, b));
        // Equal final states show that both selections drew the same amount, not merely that they
        // chose the same winners.
        EXPECT_EQ(a, b);
    }
}

// --- Tarpeian -----------------------------------------------------------------

TEST(Tarpeian, Candidates) {
    std::vector<std::uint64_t> sizes = {3, 5, 10, 2};
    // The average is 20 / 4 = 5. Size 5 equals it and is not a candidate; a genome has to be
    // strictly larger.
    EXPECT_EQ(above_average(sizes), (std::vector<std::size_t>{2}));
    EXPECT_TRUE(above_average(std::vector<std::uint64_t>{4, 4, 4}).empty());
    EXPECT_TRUE(above_average(std::vector<std::uint64_t>{}).empty());
    // Exact even where the average is not a whole number and sums are huge.
    std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
    // The sum of the three does not fit in 64 bits, and the average lies a third below the
    // maximum. As doubles the three sizes would all round to 2^64 and look equal, so the
    // comparison has to be made in wide integers.
    EXPECT_EQ(above_average(std::vector<std::uint64_t>{big, big, big - 1}), (std::vector<std::size_t>{0, 1}));
}

TEST(Tarpeian, EqualSizesBehaveAsTheInnerSelection) {
    Pop pop = values({3, 1, 4, 1, 5, 9, 2, 6});
    Tarpeian<Tournament> t{Tournament{3}, 0.3};
    auto a = StreamRng::seed_from_u64(11), b = a;
    // Without a candidate there is no marking draw, so the inner tournament starts from the same
    // generator state as the direct call, even at rate 0.3.
    EXPECT_EQ(t.select(pop, false, 10, a), Tournament{3}.select(pop, false, 10, b));
    EXPECT_EQ(a, b);
    auto none = script({});
    EXPECT_TRUE(t.select(Pop{}, false, 4, none).empty());
    EXPECT_EQ(none.scripted_consumed(), 0u);
}

TEST(Tarpeian, MarkedIndividualsRankWorst) {
    // Sizes 3, 5, 10, 2: only the tree of size 10 (the fittest) is a candidate.
    Pop pop = {ind(1, 0, 3), ind(2, 0, 5), ind(9, 0, 10), ind(0, 0, 2)};
    // Kept to show at the end that marking acts on a view and leaves the caller's fitness values
    // alone.
    const Pop before = pop;

    // Rate 1 marks without drawing; the inner tournament then passes it over.
    Tarpeian<Tournament> sure{Tournament{2}, 1.0};
    auto rng = script({idx(2, 4), idx(0, 4)});
    EXPECT_EQ(sure.marks(pop, rng), (std::vector<std::size_t>{2}));
    EXPECT_EQ(rng.scripted_consumed(), 0u);
    // Individual 2 is drawn first and has the best fitness, but the mark makes it invalid and
    // individual 0 beats it.
    EXPECT_EQ(sure.select(pop, false, 1, rng), (Indices{0}));
    EXPECT_EQ(rng.scripted_consumed(), 2u);

    // Rate one half: one 64-bit output decides the single candidate.
    Tarpeian<Tournament> half{Tournament{2}, 0.5};
    // Marking happens before the inner selection, so its output comes first in the script. 2^63 is
    // not below half the range, so individual 2 keeps its fitness and wins.
    auto kept = script({std::uint64_t{1} << 63 /* not chosen */, idx(2, 4), idx(0, 4)});
    EXPECT_EQ(half.select(pop, false, 1, kept), (Indices{2}));
    EXPECT_EQ(kept.scripted_consumed(), 3u);
    auto marked = script({1 /* chosen */, idx(2, 4), idx(0, 4)});
    EXPECT_EQ(half.select(pop, false, 1, marked), (Indices{0}));

    // A marked individual can still be picked: ranks give it the lowest weight,
    // and a marked one is chosen when the inner selection ignores fitness.
    Tarpeian<Rank> ranked{Rank{1.0}, 1.0};
    // Pressure 1 gives the four individuals weight 1 each, and 0.6 * 4 = 2.4 falls to individual 2
    // despite its mark.
    auto r = script({unit(0.6)});
    EXPECT_EQ(ranked.select(pop, false, 1, r), (Indices{2}));

    for (std::size_t i = 0; i < pop.size(); ++i) EXPECT_TRUE(pop[i] == before[i]);
}

TEST(Tarpeian, WrapsAnySelectionOverTheView) {
    // The inner selection sees genomes by reference: the view's genome is the
    // population's own object.
    struct Probe {
        // The recorded fields are mutable because select is const, and the test reads them back
        // through the wrapper's inner member.
        mutable const void* seen = nullptr;
        mutable bool marked_invalid = false;
        // Reads position 1 directly, so the probe needs a population of at least two. It ignores
        // fitness and the generator and returns index 1 as often as asked.
        Indices select(std::span<const Borrowed<Sized>> view, bool, std::uint64_t count, StreamRng&) const {
            seen = &view[1].genome();
            // A mark shows up as a fitness that is present but invalid, not as a missing one.
            marked_invalid = view[1].fitness && !view[1].fitness->is_valid();
            return Indices(count, 1);
        }
    };
    Pop pop = {ind(1, 0, 1), ind(2, 0, 7)};
    Tarpeian<Probe> t{Probe{}, 1.0};
    // The average size is 4, which makes individual 1 a candidate, and rate 1 marks it without a
    // draw. The empty script is therefore enough.
    auto rng = script({});
    EXPECT_EQ(t.select(pop, false, 2, rng), (Indices{1, 1}));
    EXPECT_EQ(t.inner.seen, &pop[1].genome());
    EXPECT_TRUE(t.inner.marked_invalid);
}

// --- owned and borrowed populations ------------------------------------------------

TEST(Selections, SameOnOwnedAndBorrowedPopulations) {
    Pop pop;
    auto gen = StreamRng::seed_from_u64(5);
    for (int i = 0; i < 30; ++i) {
        // Sizes from 1 to 6 give the size-based selections something to act on, alongside the
        // unevaluated and infeasible individuals mixed in below.
        std::uint64_t size = 1 + gen.index(6);
        if (i % 9 == 0) pop.push_back(unevaluated(size));
        else pop.push_back(ind(static_cast<double>(gen.index(10)) - 4.0, i % 4 == 0 ? 0.5 : 0.0, size));
    }
    std::vector<Borrowed<Sized>> view;
    // Each borrowed entry refers to the genome inside pop, so pop must outlive the view and must
    // not grow while the view is in use.
    for (const auto& m : pop) view.emplace_back(m.genome(), m.fitness, m.age);

    // Runs one selection on both forms of the population from equal generator states. Indices and
    // final states must match in both directions of optimisation, and each index must lie within
    // the population.
    auto same = [&](const auto& selection) {
        for (bool minimise : {false, true}) {
            auto a = StreamRng::seed_from_u64(17), b = a;
            auto owned = selection.select(pop, minimise, 25, a);
            auto borrowed = selection.select(view, minimise, 25, b);
            EXPECT_EQ(owned, borrowed);
            EXPECT_EQ(owned.size(), 25u);
            EXPECT_TRUE(std::all_of(owned.begin(), owned.end(), [&](auto i) { return i < pop.size(); }));
            EXPECT_EQ(a, b);
        }
    };
    same(Tournament{3});
    same(DoubleTournament{3, 1.4, true});
    same(DoubleTournament{3, 1.4, false});
    same(LexicographicTournament{4, std::nullopt});
    same(LexicographicTournament{4, 0.3});
    same(Rank{1.8});
    same(Truncation{0.3});
    same(Roulette{});
    same(StochasticUniversalSampling{});
    same(Tarpeian<Truncation>{Truncation{0.5}, 0.4});
    same(Tarpeian<LexicographicTournament>{LexicographicTournament{2, 0.5}, 1.0});
}

// Every vector genome kind: one length for all, so no size pressure and no
// Tarpeian candidate; the wrapped selection decides alone.
template <class G>
void vector_kind(G genome) {
    std::vector<individual::Individual<G>> pop;
    // The six copies of one genome get fitness 0, 1, 2, 3, 0, 1, so ties occur and differ in
    // nothing but position.
    for (int i = 0; i < 6; ++i) pop.emplace_back(genome, Fitness::constrained(static_cast<double>(i % 4), 0), 0);
    auto a = StreamRng::seed_from_u64(9), b = a;
    Tarpeian<DoubleTournament> wrapped{DoubleTournament{3, 1.5, true}, 0.5};
    // Both the marking and the size contests must find nothing to do and draw nothing extra, which
    // the equal states afterwards confirm.
    EXPECT_EQ(wrapped.select(pop, false, 8, a), (DoubleTournament{3, 1.5, true}.select(pop, false, 8, b)));
    EXPECT_EQ(a, b);
    auto c = StreamRng::seed_from_u64(9), d = c;
    // With equal sizes the lexicographic tournament reduces to the plain one, checked here for
    // real genome types and while minimising.
    EXPECT_EQ((LexicographicTournament{3, std::nullopt}.select(pop, true, 8, c)), Tournament{3}.select(pop, true, 8, d));
}

TEST(Selections, EveryVectorGenomeKind) {
    vector_kind(genome::real::Reals{{1.0, 2.0, 3.0}});
    vector_kind(genome::integer::Integers{{1, 2}});
    vector_kind(genome::binary::Bits::from_bools(std::vector<bool>{true, false, true, true}));
    // The order is built through a factory that returns a result, so value() takes the genome out
    // of it.
    vector_kind(genome::permutation::Order::make({2, 0, 1}).value());
    vector_kind(genome::adaptive::AdaptiveReals{{1.0, 2.0}, 0.5});
}
