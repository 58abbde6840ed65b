/*
 * Renders errors as text and ends the process on broken invariants. An error is a variant over its
 * kinds; `message` and `debug` each visit it with one lambda per kind, the first inserting texts
 * as they are, the second quoting and escaping them. The aborting functions at the end print to
 * stderr, and the one that takes an error adds its `debug` form.
 */
#include "error.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace varnexis::error {
namespace {

// Neither visit below has a catch-all lambda, so a kind added to the variant does not compile
// until both handle it.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Spelled out for compilers without aggregate deduction (the fuzzing build).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Debug escapes for a quoted text: quotes, backslashes and control characters.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    // Reading bytes as unsigned keeps those from 0x80 up, such as UTF-8 sequences, out of the
    // control range below; as negative chars they would compare less than 0x20.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace

// Kinds that own a string are moved into the variant; the others hold at most a view or two
// integers, so a copy costs no allocation. The copied view still points at the caller's
// characters, which must outlive the error.
Error::Error(MissingSetting e) : v_(e) {}
Error::Error(InvalidSetting e) : v_(std::move(e)) {}
Error::Error(NanFitness e) : v_(e) {}
Error::Error(InvalidFitness e) : v_(std::move(e)) {}
Error::Error(InvalidGenome e) : v_(std::move(e)) {}
Error::Error(TellWithoutAsk e) : v_(e) {}
Error::Error(FitnessCount e) : v_(e) {}
Error::Error(MigrationOutOfTurn e) : v_(e) {}
Error::Error(ReevaluationOutOfTurn e) : v_(e) {}
Error::Error(Checkpoint e) : v_(std::move(e)) {}
Error::Error(Internal e) : v_(std::move(e)) {}
// A moved-from error keeps its kind, but its strings are left unspecified, so only assign to it or
// destroy it.
Error::Error(Error&&) noexcept = default;
Error& Error::operator=(Error&&) noexcept = default;
Error::Error(const Error&) = default;
Error& Error::operator=(const Error&) = default;
Error::~Error() = default;

std::string Error::message() const {
    // std::visit needs the same return type from every lambda, hence the std::string around fixed
    // sentences. For a count error of 10 expected and 8 got, the text is "expected 10 fitness
    // values, got 8".
    return std::visit(
        Overloaded{
            [](const MissingSetting& e) { return fmt::format("missing setting `{}`", e.setting); },
            [](const InvalidSetting& e) { return fmt::format("invalid setting `{}`: {}", e.setting, e.reason); },
            [](const NanFitness&) { return std::string("fitness value is NaN"); },
            [](const InvalidFitness& e) { return fmt::format("invalid fitness: {}", e.reason); },
            [](const InvalidGenome& e) { return fmt::format("invalid genome: {}", e.reason); },
            [](const TellWithoutAsk&) { return std::string("`tell` was called without a preceding `ask`"); },
            [](const FitnessCount& e) { return fmt::format("expected {} fitness values, got {}", e.expected, e.got); },
            [](const MigrationOutOfTurn&) {
                return std::string("migrants can only arrive after a `tell` and before the next `ask`");
            },
            [](const ReevaluationOutOfTurn&) {
                return std::string("a re-evaluation can only start after a `tell` and before the next `ask`");
            },
            [](const Checkpoint& e) { return fmt::format("checkpoint: {}", e.reason); },
            [](const Internal& e) { return fmt::format("internal error: {}", e.what); },
        },
        v_);
}

std::string Error::debug() const {
    // The same count error reads `FitnessCount { expected: 10, got: 8 }` here, and kinds without
    // fields give just their name.
    return std::visit(
        Overloaded{
            [](const MissingSetting& e) { return fmt::format("MissingSetting {{ setting: {} }}", debug_quoted(e.setting)); },
            [](const InvalidSetting& e) {
                return fmt::format("InvalidSetting {{ setting: {}, reason: {} }}", debug_quoted(e.setting), debug_quoted(e.reason));
            },
            [](const NanFitness&) { return std::string("NanFitness"); },
            [](const InvalidFitness& e) { return fmt::format("InvalidFitness {{ reason: {} }}", debug_quoted(e.reason)); },
            [](const InvalidGenome& e) { return fmt::format("InvalidGenome {{ reason: {} }}", debug_quoted(e.reason)); },
            [](const TellWithoutAsk&) { return std::string("TellWithoutAsk"); },
            [](const FitnessCount& e) {
                return fmt::format("FitnessCount {{ expected: {}, got: {} }}", e.expected, e.got);
            },
            [](const MigrationOutOfTurn&) { return std::string("MigrationOutOfTurn"); },
            [](const ReevaluationOutOfTurn&) { return std::string("ReevaluationOutOfTurn"); },
            [](const Checkpoint& e) { return fmt::format("Checkpoint {{ reason: {} }}", debug_quoted(e.reason)); },
            [](const Internal& e) { return fmt::format("Internal {{ what: {} }}", debug_quoted(e.what)); },
        },
        v_);
}

}  // namespace varnexis::error

namespace varnexis {

void internal_error(std::string_view what) {
    // A string_view need not end in a null character, so the precision argument bounds the read;
    // it must be an int, hence the cast.
    std::fprintf(stderr, "internal error: %.*s\n", static_cast<int>(what.size()), what.data());
    // abort runs no destructors and need not flush streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

void internal_error(std::string_view what, const Error& error) {
    // The joined temporary string lives until the end of the full expression, and the call never
    // returns, so the view passed on stays valid. For `what` "step" and a NaN error it prints
    // "internal error: step: NanFitness".
    internal_error(std::string(what) + ": " + error.debug());
}

}  // namespace varnexis
