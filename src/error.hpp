// The core's one error type and the result alias every fallible operation returns.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace varnexis::error {

struct MissingSetting {
    std::string_view setting;  // a name fixed in the program, never built at run time
};
struct InvalidSetting {
    std::string_view setting;
    std::string reason;
};
struct NanFitness {};
struct InvalidFitness {
    std::string reason;
};
struct InvalidGenome {
    std::string reason;
};
struct TellWithoutAsk {};
struct FitnessCount {
    std::uint64_t expected;
    std::uint64_t got;
};
struct MigrationOutOfTurn {};
struct ReevaluationOutOfTurn {};
struct Checkpoint {
    std::string reason;
};
// A broken invariant of a component the caller cannot vouch for (an algorithm
// that breaks its contract), reported instead of aborting the process.
struct Internal {
    std::string what;
};

// Variant order is part of the contract (declaration order = variant index).
using Variant = std::variant<MissingSetting, InvalidSetting, NanFitness, InvalidFitness, InvalidGenome,
                             TellWithoutAsk, FitnessCount, MigrationOutOfTurn, ReevaluationOutOfTurn,
                             Checkpoint, Internal>;

// Every member that builds, copies, moves or drops the variant is defined in
// error.cpp: nearly every unit returns errors, and each one would otherwise
// compile the variant's machinery over all eleven kinds for itself. None of
// them is on a path that runs when nothing fails.
class Error {
public:
    // Implicit on purpose: `return NanFitness{};`.
    Error(MissingSetting e);  // NOLINT
    Error(InvalidSetting e);  // NOLINT
    Error(NanFitness e);  // NOLINT
    Error(InvalidFitness e);  // NOLINT
    Error(InvalidGenome e);  // NOLINT
    Error(TellWithoutAsk e);  // NOLINT
    Error(FitnessCount e);  // NOLINT
    Error(MigrationOutOfTurn e);  // NOLINT
    Error(ReevaluationOutOfTurn e);  // NOLINT
    Error(Checkpoint e);  // NOLINT
    Error(Internal e);  // NOLINT

    static Error missing_setting(std::string_view setting) { return MissingSetting{setting}; }
    static Error invalid_setting(std::string_view setting, std::string reason) {
        return InvalidSetting{setting, std::move(reason)};
    }
    static Error nan_fitness() { return NanFitness{}; }
    static Error invalid_fitness(std::string reason) { return InvalidFitness{std::move(reason)}; }
    static Error invalid_genome(std::string reason) { return InvalidGenome{std::move(reason)}; }
    static Error tell_without_ask() { return TellWithoutAsk{}; }
    static Error fitness_count(std::uint64_t expected, std::uint64_t got) { return FitnessCount{expected, got}; }
    static Error migration_out_of_turn() { return MigrationOutOfTurn{}; }
    static Error reevaluation_out_of_turn() { return ReevaluationOutOfTurn{}; }
    static Error checkpoint(std::string reason) { return Checkpoint{std::move(reason)}; }
    static Error internal(std::string what) { return Internal{std::move(what)}; }

    Error(Error&&) noexcept;
    Error& operator=(Error&&) noexcept;
    // Copies exist only so that results holding errors can be copied in tests and
    // caches; the system moves errors.
    Error(const Error&);
    Error& operator=(const Error&);
    ~Error();

    std::size_t index() const noexcept { return v_.index(); }
    const Variant& variant() const noexcept { return v_; }
    template <class V>
    bool is() const noexcept {
        return std::holds_alternative<V>(v_);
    }
    template <class V>
    const V* get_if() const noexcept {
        return std::get_if<V>(&v_);
    }

    // The display form: one line, exactly the specified sentence.
    std::string message() const;
    // The structural debugging form, used only inside internal-error aborts.
    std::string debug() const;

private:
    Variant v_;
};

}  // namespace varnexis::error

namespace varnexis {

using error::Error;

template <class T>
using Result = std::expected<T, Error>;

// Prints "internal error: {what}" to stderr and aborts. For broken invariants
// only: no user input may reach it.
[[noreturn]] void internal_error(std::string_view what);

// internal_error("{what}: {error's debugging form}"). Out of line: the message
// is built only on the way to an abort, and not at every expect's call site.
[[noreturn]] void internal_error(std::string_view what, const Error& error);

// Unwraps a result that the calling code knows cannot fail; aborts with the
// error's debugging form otherwise.
template <class T>
T expect(Result<T>&& r, std::string_view what) {
    if (!r) internal_error(what, r.error());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

}  // namespace varnexis

// Early return of a failure from an expected-returning expression.
//   VX_TRY(auto x, reader.u64());   // declares x on success
//   VX_TRY_VOID(write_something());
#define VX_CAT2(a, b) a##b
#define VX_CAT(a, b) VX_CAT2(a, b)
#define VX_TRY_IMPL(tmp, decl, ...)                                   \
    auto tmp = (__VA_ARGS__);                                          \
    if (!tmp) [[unlikely]]                                             \
        return std::unexpected(std::move(tmp).error());               \
    decl = std::move(*tmp)
#define VX_TRY(decl, ...) VX_TRY_IMPL(VX_CAT(vx_try_, __LINE__), decl, __VA_ARGS__)
#define VX_TRY_VOID_IMPL(tmp, ...)                                    \
    if (auto tmp = (__VA_ARGS__); !tmp) [[unlikely]]                   \
        return std::unexpected(std::move(tmp).error())
#define VX_TRY_VOID(...) VX_TRY_VOID_IMPL(VX_CAT(vx_tryv_, __LINE__), __VA_ARGS__)
