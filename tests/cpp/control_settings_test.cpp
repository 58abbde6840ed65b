// The settings adapters of the genetic algorithm, island models and local
// search, reached through a slot as the Running handle reaches them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "algorithm/ga.hpp"
#include "algorithm/ga_impl.hpp"
#include "algorithm/islands.hpp"
#include "algorithm/islands_impl.hpp"
#include "algorithm/local_search.hpp"
#include "algorithm/local_search_impl.hpp"
#include "config/frame.hpp"
#include "control/evolutionary.hpp"
#include "control/slot.hpp"
#include "genome/real.hpp"

namespace {

namespace vx = varnexis;
namespace ops = varnexis_py::operators;
namespace config = varnexis_py::config;
namespace control = varnexis_py::control;
using vx::genome::real::Real;

using RealGa = vx::algorithm::ga::Ga<Real, ops::AnySelect, ops::RealCrossover, ops::RealMutation>;
using RealIslands = vx::algorithm::islands::Islands<RealGa>;
using RealSearch = vx::algorithm::local_search::LocalSearch<Real, ops::RealMutation>;

// Builds a typed configuration record from a JSON literal, so a test can hand the operator
// builders what the settings adapters are expected to produce from the same text. A literal that
// doesn't parse is reported together with the reader's own error.
template <class T>
T record(const char* text) {
    auto r = config::read_from_text<T>(text);
    if (!r) ADD_FAILURE() << text << ": " << r.error().text();
    return std::move(*r);
}

// Starting operators for the algorithms below. The Gaussian record also serves as a well-formed
// value under a wrong name, so that only the name can be the reason for the refusal.
constexpr const char* kSbx = R"({"type":"simulated_binary","eta":15})";
constexpr const char* kGaussian = R"({"type":"gaussian","sigma":0.1,"rate":0.5})";

// The defaults matter: RateRefusalsKeepTheOldRate expects exactly 0.9 and 0.1 after a refused
// change. The result of `build` is dereferenced unchecked, so callers must pass rates the builder
// accepts; a pair of zeros, for one, would make each child a copy of a parent.
RealGa real_ga(double crossover_rate = 0.9, double mutation_rate = 0.1, std::uint64_t seed = 3) {
    return *vx::algorithm::ga::GaBuilder(*Real::uniform(3, {-1.0, 1.0}),
                                         *ops::AnySelect::make(record<config::Select>(R"({"type":"tournament","size":2})")),
                                         *ops::RealCrossover::make(record<config::Crossover>(kSbx)),
                                         *ops::RealMutation::make(record<config::Mutate>(kGaussian)))
                .population_size(6)
                .crossover_rate(crossover_rate)
                .mutation_rate(mutation_rate)
                .seed(seed)
                .build();
}

// A filled slot over `algorithm`; the tests read and change it through the
// slot's interface, then take the algorithm back to look inside.
template <class A, class S>
std::unique_ptr<control::Slot<A, S>> filled(A algorithm, S settings) {
    // The settings adapter belongs to the slot from construction, while the algorithm arrives only
    // with `fill`; between the two the slot is empty and refuses calls.
    auto slot = std::make_unique<control::Slot<A, S>>(std::move(settings));
    slot->fill(std::move(algorithm));
    return slot;
}

// "" for success, the refusal's text otherwise.
std::string refusal(const control::Outcome<void>& done) { return done ? "" : done.error().text; }
// Folds value and refusal into one string. The "refused: " prefix keeps a refusal from passing for
// a value, so a single comparison covers both outcomes.
std::string text(const control::Outcome<std::string>& got) { return got ? *got : "refused: " + got.error().text; }

TEST(GaSettings, ReadsRatesAsJsonAndRefusesEverythingElse) {
    // A mutation rate of 1.0 shows that a whole number is still written as a JSON float, "1.0" and
    // not "1".
    auto slot = filled(real_ga(0.9, 1.0), control::kinds::real_ga());
    EXPECT_EQ(text(slot->get("crossover_rate")), "0.9");
    EXPECT_EQ(text(slot->get("mutation_rate")), "1.0");
    // `select`, `crossover` and `mutation` can be set but not read, and on reading they get the
    // same refusal as names that don't exist. Names are matched exactly, including case.
    for (const char* name : {"select", "crossover", "mutation", "mutate", "Crossover_Rate", ""})
        EXPECT_EQ(text(slot->get(name)), fmt::format("refused: the algorithm has no setting `{}` to control", name));
    // The setting is called `mutation`, although the algorithm's accessor is `mutate`; the
    // accessor's name is not an alias.
    EXPECT_EQ(refusal(slot->set("mutate", kGaussian)), "the algorithm has no setting `mutate` to control");
    // The kind separates this refusal from `Outside`, which an empty slot gives.
    EXPECT_EQ(slot->get("x").error().kind, control::Refusal::Kind::Message);
}

TEST(GaSettings, RateRefusalsKeepTheOldRate) {
    struct Case {
        const char* name;
        const char* value;
        std::string message;  // a prefix of it for the reader's own texts
    };
    // Two stages can refuse a rate. 1.5, 2 and -0.5 read as numbers and then fail the range check,
    // which echoes the value; the remaining texts already fail in the JSON reader, whose wording
    // is pinned only as far as the prefix given.
    const Case cases[] = {
        {"crossover_rate", "1.5", "invalid setting `crossover_rate`: must be between 0 and 1, got 1.5"},
        {"mutation_rate", "2", "invalid setting `mutation_rate`: must be between 0 and 1, got 2"},
        {"mutation_rate", "-0.5", "invalid setting `mutation_rate`: must be between 0 and 1, got -0.5"},
        {"crossover_rate", R"("0.5")", "invalid setting `crossover_rate`: invalid type: string"},
        {"crossover_rate", "0.5 x", "invalid setting `crossover_rate`: "},
        {"crossover_rate", "[0.5]", "invalid setting `crossover_rate`: invalid type: sequence"},
        {"crossover_rate", "null", "invalid setting `crossover_rate`: invalid type: null"},
        {"crossover_rate", "", "invalid setting `crossover_rate`: "},
    };
    for (const Case& c : cases) {
        // A fresh slot per case, so a change that slipped through in one case can't hide or cause
        // a failure in the next.
        auto slot = filled(real_ga(), control::kinds::real_ga());
        const std::string got = refusal(slot->set(c.name, c.value));
        EXPECT_EQ(got.substr(0, c.message.size()), c.message) << c.name << " " << c.value << ": " << got;
        // For "0.5 x" and the empty text the expected prefix stops after the colon, so the
        // comparison above would accept a message without a reason. This check demands at least
        // one character more.
        EXPECT_GT(got.size(), std::string_view("invalid setting `crossover_rate`: ").size()) << got;
        RealGa ga = *slot->take();
        EXPECT_EQ(ga.crossover_rate(), 0.9);
        EXPECT_EQ(ga.mutation_rate(), 0.1);
    }
}

TEST(GaSettings, RatesAndCrossoverAreCheckedTogetherOneStepAtATime) {
    auto slot = filled(real_ga(0.9, 0.1), control::kinds::real_ga());
    // Zero mutation is accepted on its own because crossover, at rate 0.9 and recombining, can
    // still produce new children. It sets up the two refusals that follow.
    EXPECT_EQ(refusal(slot->set("mutation_rate", "0")), "");
    // The joint check reports under `mutation_rate` even when the caller changed `crossover_rate`
    // or `crossover`, so the name in the message need not be the name that was set.
    EXPECT_EQ(refusal(slot->set("crossover_rate", "0")),
              "invalid setting `mutation_rate`: crossover_rate and mutation_rate are both 0, so every child would be a "
              "copy of a parent");
    EXPECT_EQ(refusal(slot->set("crossover", R"({"type":"none"})")),
              "invalid setting `mutation_rate`: mutation_rate is 0 and the crossover doesn't recombine (NoCrossover), "
              "so every child would be a copy of a parent");
    // Both refused changes must leave the earlier state in place: the rate is still 0.9 and the
    // crossover still recombines.
    EXPECT_EQ(text(slot->get("crossover_rate")), "0.9");
    EXPECT_TRUE(slot->take()->crossover().recombines());

    // An integer literal reads as a float; a rate keeps its prepared chance in step.
    slot = filled(real_ga(0.9, 0.2), control::kinds::real_ga());
    // The same record that was refused above passes here, since a mutation rate of 0.2 still makes
    // children differ from their parents.
    EXPECT_EQ(refusal(slot->set("crossover", R"({"type":"none"})")), "");
    EXPECT_EQ(refusal(slot->set("crossover_rate", "1")), "");
    EXPECT_EQ(text(slot->get("crossover_rate")), "1.0");
    EXPECT_EQ(refusal(slot->set("mutation_rate", "0.3")), "");
    RealGa ga = *slot->take();
    EXPECT_FALSE(ga.crossover().recombines());
    // The chance is exposed apart from the rate, so it is compared separately. The algorithm
    // started with 0.9 and 0.2; a setter that updated only the rate would leave the chances for
    // those numbers behind.
    EXPECT_EQ(ga.crossover_chance(), vx::rng::Chance::make(1.0));
    EXPECT_EQ(ga.mutation_chance(), vx::rng::Chance::make(0.3));
}

TEST(GaSettings, OperatorRecordsGoThroughTheConfigurationBuilders) {
    auto slot = filled(real_ga(), control::kinds::real_ga());
    // A record may also be written as an array with its type first, followed by the field values,
    // instead of as an object.
    const char* select = R"(["rank",1.5])";
    const char* mutation = R"({"type":"polynomial","eta":20,"count":1})";
    const char* crossover = R"({"type":"blend","alpha":0.3})";
    EXPECT_EQ(refusal(slot->set("select", select)), "");
    EXPECT_EQ(refusal(slot->set("mutation", mutation)), "");
    EXPECT_EQ(refusal(slot->set("crossover", crossover)), "");
    // A permutation crossover on real genes: the builder's own message, nothing changes.
    const char* order = R"({"type":"order"})";
    // The expected text is taken from the builder itself. Its message comes through unchanged,
    // without the "invalid setting" prefix that reading errors get.
    EXPECT_EQ(refusal(slot->set("crossover", order)),
              ops::RealCrossover::make(record<config::Crossover>(order)).error());
    // This record is readable, but a sigma of 0 is turned down when the operator is built, so the
    // refusal is again the builder's own text.
    EXPECT_EQ(refusal(slot->set("mutation", R"({"type":"gaussian","sigma":0,"rate":0.5})")),
              ops::RealMutation::make(record<config::Mutate>(R"({"type":"gaussian","sigma":0,"rate":0.5})")).error());
    // Here the record can't be read at all because `size` is absent, so the refusal carries the
    // prefix with the setting's name.
    const std::string unreadable = refusal(slot->set("select", R"({"type":"tournament"})"));
    EXPECT_EQ(unreadable, "invalid setting `select`: missing field `size`");

    RealGa ga = *slot->take();
    // Operators compare by value. Equality with freshly built ones shows that the accepted records
    // took effect and that the three refused ones after them replaced nothing.
    EXPECT_TRUE(ga.select() == *ops::AnySelect::make(record<config::Select>(select)));
    EXPECT_TRUE(ga.mutate() == *ops::RealMutation::make(record<config::Mutate>(mutation)));
    EXPECT_TRUE(ga.crossover() == *ops::RealCrossover::make(record<config::Crossover>(crossover)));
}

TEST(IslandSettings, NamesAddressOneIsland) {
    struct Case {
        const char* name;
        std::string got;
    };
    // A name splits at its first slash: island index before it, setting name after it, so
    // "1/2/mutation_rate" asks island 1 for `2/mutation_rate`. The index counts from 0 and may
    // have a plus sign or leading zeros, but no spaces. 4 is one past the last island, and
    // 18446744073709551616 is 2^64, one more than 64 bits hold; both are refused with the index
    // quoted as written.
    const Case cases[] = {
        {"3/mutation_rate", "0.4"},
        {"+1/mutation_rate", "0.2"},
        {"01/mutation_rate", "0.2"},
        {"4/mutation_rate", "refused: no island 4 of the 4"},
        {"/mutation_rate", "refused: no island  of the 4"},
        {"-1/mutation_rate", "refused: no island -1 of the 4"},
        {"+/mutation_rate", "refused: no island + of the 4"},
        {"18446744073709551616/mutation_rate", "refused: no island 18446744073709551616 of the 4"},
        {"1 /mutation_rate", "refused: no island 1  of the 4"},
        {"mutation_rate", "refused: the algorithm has no setting `mutation_rate` to control"},
        {"1/2/mutation_rate", "refused: the algorithm has no setting `2/mutation_rate` to control"},
        {"1/", "refused: the algorithm has no setting `` to control"},
        {"1/select", "refused: the algorithm has no setting `select` to control"},
    };
    std::vector<RealGa> members;
    // Each island gets its own mutation rate, 0.1 to 0.4, so the value read tells which island
    // answered. The table expects text only from islands 1 and 3: for island 2, 0.1 * 3 is not
    // exactly 0.3 in binary and would print with extra digits.
    for (int i = 0; i < 4; ++i) members.push_back(real_ga(0.9, 0.1 * (i + 1), 10 + i));
    auto islands = *vx::algorithm::islands::IslandsBuilder<RealGa>(std::move(members)).seed(5).build();
    // The adapter for islands wraps the one for a single algorithm, which handles the name once
    // the index is removed.
    auto slot = filled(std::move(islands), control::IslandsSettings(control::kinds::real_ga()));
    for (const Case& c : cases) EXPECT_EQ(text(slot->get(c.name)), c.got) << c.name;

    // The inner adapter words this refusal, so it names the setting without the island's index.
    EXPECT_EQ(refusal(slot->set("0/mutation_rate", "2")),
              "invalid setting `mutation_rate`: must be between 0 and 1, got 2");
    EXPECT_EQ(refusal(slot->set("2/select", R"({"type":"random"})")), "");
    RealIslands back = *slot->take();
    const auto random = *ops::AnySelect::make(record<config::Select>(R"({"type":"random"})"));
    for (std::size_t i = 0; i < 4; ++i) {
        // Exactly island 2 may have the new selection; the others must still differ from it, which
        // catches a change applied to the wrong island or to several.
        EXPECT_EQ(back.island(i)->select() == random, i == 2) << i;
        EXPECT_DOUBLE_EQ(back.island(i)->mutation_rate(), 0.1 * static_cast<double>(i + 1)) << i;
    }
}

TEST(LocalSearchSettings, CountAndMove) {
    auto search = *vx::algorithm::local_search::LocalSearchBuilder<Real, ops::RealMutation>(
                       *Real::uniform(2, {-1.0, 1.0}), *ops::RealMutation::make(record<config::Mutate>(kGaussian)))
                       .neighbors(4)
                       .seed(2)
                       .build();
    auto slot = filled(std::move(search), control::kinds::real_local());
    // One letter separates two settings: `neighbors` is the count and can be read, while
    // `neighbor` is the move operator and can only be set.
    EXPECT_EQ(text(slot->get("neighbors")), "4");
    EXPECT_EQ(text(slot->get("neighbor")), "refused: the algorithm has no setting `neighbor` to control");
    struct Case {
        const char* value;
        std::string message;  // prefix
    };
    // Zero and 2^24 + 1 sit just outside the accepted range of 1 to 16777216. The other three fail
    // while being read as an unsigned integer, before the range is looked at.
    const Case refused[] = {
        {"0", "invalid setting `neighbors`: must be at least 1"},
        {"16777217", "invalid setting `neighbors`: must be at most 16777216 (2^24), got 16777217"},
        {"-3", "invalid setting `neighbors`: invalid value: integer `-3`, expected u64"},
        {"2.5", "invalid setting `neighbors`: invalid type: floating point `2.5`, expected u64"},
        {"true", "invalid setting `neighbors`: invalid type: boolean `true`, expected u64"},
    };
    for (const Case& c : refused) {
        const std::string got = refusal(slot->set("neighbors", c.value));
        EXPECT_EQ(got.substr(0, c.message.size()), c.message) << c.value << ": " << got;
    }
    // The refused values went to one shared slot, so this single read shows that none of them
    // changed the count.
    EXPECT_EQ(text(slot->get("neighbors")), "4");
    // The upper limit itself is accepted.
    EXPECT_EQ(refusal(slot->set("neighbors", "16777216")), "");
    EXPECT_EQ(text(slot->get("neighbors")), "16777216");
    const char* move = R"({"type":"uniform","count":1})";
    EXPECT_EQ(refusal(slot->set("neighbor", move)), "");
    EXPECT_TRUE(slot->take()->mutate() == *ops::RealMutation::make(record<config::Mutate>(move)));
}

TEST(ControlSlot, EmptySlotRefusesEveryOperationAndOtherAlgorithmsHaveNoSurrogate) {
    // Built directly instead of through `filled`, because the empty state before the first `fill`
    // is what is tested.
    control::Slot<RealGa, control::kinds::RealGa> slot(control::kinds::real_ga());
    const control::Points none{};
    // A generic lambda, since the calls return outcomes with different value types but must give
    // the same refusal.
    auto outside = [](const auto& outcome) {
        return !outcome && outcome.error().kind == control::Refusal::Kind::Outside &&
               outcome.error().text == "the running algorithm can be changed only during its control call";
    };
    EXPECT_TRUE(outside(slot.get("crossover_rate")));
    EXPECT_TRUE(outside(slot.set("crossover_rate", "0.5")));
    EXPECT_TRUE(outside(slot.reevaluate()));
    EXPECT_TRUE(outside(slot.model()));
    EXPECT_TRUE(outside(slot.acquisition(none)));
    EXPECT_TRUE(outside(slot.feasibility(none)));
    // Taking from an empty slot yields an empty result instead of waiting for a fill.
    EXPECT_FALSE(slot.take().has_value());

    slot.fill(real_ga());
    auto model = slot.model();
    ASSERT_TRUE(model.has_value());
    // Having no surrogate is a successful answer holding null, whereas the acquisition and
    // feasibility calls below answer with a refusal.
    EXPECT_EQ(*model, nullptr);
    EXPECT_EQ(slot.acquisition(none).error().text, "the algorithm has no acquisition function");
    EXPECT_EQ(slot.feasibility(none).error().text, "the algorithm has no model of the constraints");
    // A fresh GA has asked nothing yet, so a re-evaluation is in turn.
    EXPECT_TRUE(slot.reevaluate().has_value());
    ASSERT_TRUE(slot.take().has_value());
    // Taking the algorithm back returns the slot to its initial state, so the call that would have
    // worked a moment ago is outside again.
    EXPECT_TRUE(outside(slot.get("crossover_rate")));
}

TEST(ControlSlot, ReevaluationBetweenAskAndTellIsRefused) {
    // The `ask` must come before the fill: it leaves a batch waiting for its `tell`, and that
    // state moves into the slot along with the algorithm.
    RealGa ga = real_ga();
    (void)ga.ask();
    control::Slot<RealGa, control::kinds::RealGa> slot(control::kinds::real_ga());
    slot.fill(std::move(ga));
    auto refused = slot.reevaluate();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, control::Refusal::Kind::Message);
    EXPECT_EQ(refused.error().text, "a re-evaluation can only start after a `tell` and before the next `ask`");
}

TEST(ControlSlot, PointsAreReadThroughTheirStrides) {
    // Rows of three doubles, stored transposed and shifted by one byte.
    alignas(8) char raw[1 + 6 * sizeof(double)];
    // Value (r, c) goes to byte 1 + (c * 2 + r) * 8, so row 1 lies at bytes 9, 25 and 41, and the
    // last double ends at byte 49, the buffer's size. As the buffer is aligned to 8, the odd
    // offset misaligns the doubles, and a reader can't simply dereference them.
    const double values[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) std::memcpy(raw + 1 + (c * 2 + r) * sizeof(double), &values[r][c], sizeof(double));
    // The strides are in bytes, rows first: 8 to the next row and 16 to the next column, the
    // reverse of the usual order in which a row's values are adjacent.
    const control::Points points{raw + 1, 2, 3, sizeof(double), 2 * sizeof(double)};
    double row[3];
    points.row(1, row);
    EXPECT_EQ(std::vector<double>(row, row + 3), (std::vector<double>{4, 5, 6}));
    // The ordinary layout for comparison: 24 bytes from row to row and 8 between columns, read
    // through the same function.
    const control::Points contiguous{reinterpret_cast<const char*>(values), 2, 3, 3 * sizeof(double), sizeof(double)};
    contiguous.row(0, row);
    EXPECT_EQ(std::vector<double>(row, row + 3), (std::vector<double>{1, 2, 3}));
}

}  // namespace
