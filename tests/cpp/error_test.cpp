/*
 * Pins the public face of the error type: the index, message and debug form of each kind listed,
 * and the ways results carry errors. The table compares exact texts, so a change of wording or
 * order shows up here. The later tests cover escaping, the early return from nested calls, and the
 * abort when an error is unwrapped.
 */
#include "error.hpp"

#include <gtest/gtest.h>

namespace varnexis::error {
namespace {

TEST(Error, MessagesAndDebugForms) {
    struct Case {
        Error error;
        std::size_t index;
        const char* message;
        const char* debug;
    };
    // The last entry repeats index 6 with the largest 64-bit count, 2^64 - 1, which a signed
    // conversion would print as -1.
    const Case cases[] = {
        {Error::missing_setting("stop_when"), 0, "missing setting `stop_when`",
         R"(MissingSetting { setting: "stop_when" })"},
        {Error::invalid_setting("crossover_rate", "must be between 0 and 1, got 1.5"), 1,
         "invalid setting `crossover_rate`: must be between 0 and 1, got 1.5",
         R"(InvalidSetting { setting: "crossover_rate", reason: "must be between 0 and 1, got 1.5" })"},
        {Error::nan_fitness(), 2, "fitness value is NaN", "NanFitness"},
        {Error::invalid_fitness("a constraint violation can't be negative, got -1"), 3,
         "invalid fitness: a constraint violation can't be negative, got -1",
         R"(InvalidFitness { reason: "a constraint violation can't be negative, got -1" })"},
        {Error::invalid_genome("expected 3 genes, got 2"), 4, "invalid genome: expected 3 genes, got 2",
         R"(InvalidGenome { reason: "expected 3 genes, got 2" })"},
        {Error::tell_without_ask(), 5, "`tell` was called without a preceding `ask`", "TellWithoutAsk"},
        {Error::fitness_count(3, 0), 6, "expected 3 fitness values, got 0", "FitnessCount { expected: 3, got: 0 }"},
        {Error::migration_out_of_turn(), 7, "migrants can only arrive after a `tell` and before the next `ask`",
         "MigrationOutOfTurn"},
        {Error::reevaluation_out_of_turn(), 8,
         "a re-evaluation can only start after a `tell` and before the next `ask`", "ReevaluationOutOfTurn"},
        {Error::checkpoint("truncated"), 9, "checkpoint: truncated", R"(Checkpoint { reason: "truncated" })"},
        {Error::fitness_count(18446744073709551615u, 1), 6, "expected 18446744073709551615 fitness values, got 1",
         "FitnessCount { expected: 18446744073709551615, got: 1 }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.index(), c.index) << c.message;
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(Error, DebugFormEscapesTexts) {
    // The literal is split after \x01 because a hex escape takes in each hex digit that follows,
    // and "be" would become part of it.
    auto e = Error::checkpoint("a \"quoted\" path\\with\ttab\nand\x01" "bell");
    EXPECT_EQ(e.debug(), R"(Checkpoint { reason: "a \"quoted\" path\\with\ttab\nand\u{1}bell" })");
    // The message keeps the text unchanged.
    EXPECT_EQ(e.message(), "checkpoint: a \"quoted\" path\\with\ttab\nand\x01" "bell");
}

TEST(Error, ResultsAndEarlyReturn) {
    auto half = [](int x) -> Result<int> {
        if (x % 2) return std::unexpected(Error::invalid_setting("x", "must be even"));
        return x / 2;
    };
    auto quarter = [&](int x) -> Result<int> {
        // VX_TRY defines the variable from a success and returns the error from the enclosing
        // lambda otherwise. quarter(6) gets 3 from the first half and leaves at the second, as 3
        // is odd.
        VX_TRY(int h, half(x));
        VX_TRY(int q, half(h));
        return q;
    };
    EXPECT_EQ(quarter(8).value(), 2);
    auto failed = quarter(6);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is<InvalidSetting>());
    EXPECT_EQ(failed.error().get_if<InvalidSetting>()->reason, "must be even");
    EXPECT_EQ(expect(quarter(4), "quarter of 4"), 1);
}

TEST(ErrorDeathTest, ExpectAbortsWithTheDebugForm) {
    // The pattern is a regular expression matched against the error output, so the braces are
    // escaped.
    EXPECT_DEATH(expect(Result<int>(std::unexpected(Error::fitness_count(3, 0))), "counting"),
                 "internal error: counting: FitnessCount \\{ expected: 3, got: 0 \\}");
}

}  // namespace
}  // namespace varnexis::error
