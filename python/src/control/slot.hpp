// The control slot: where a running algorithm sits while the user's `control`
// callable may look at it and change it. The engine's control step fills it
// before the call and takes the algorithm back right after; every operation
// of the handle locks it, refuses while it is empty, and holds the lock for
// its own length only.
//
// Pure C++: refusals come back as values, and the Python side raises them
// after the lock is released, so no Python object is made or dropped under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "config/json.hpp"
#include "control/settings.hpp"
#include "error.hpp"
#include "errors.hpp"

namespace varnexis_py::control {

inline constexpr std::string_view kOutsideCall = "the running algorithm can be changed only during its control call";

// Why an operation did nothing: the slot was empty (RuntimeError), or the
// adapter or the algorithm refused with a message (ValueError).
struct Refusal {
    enum class Kind : std::uint8_t { Outside, Message };
    Kind kind;
    std::string text;

    static Refusal outside() { return {Kind::Outside, std::string(kOutsideCall)}; }
    static Refusal message(std::string text) { return {Kind::Message, std::move(text)}; }
};

template <class T>
using Outcome = std::expected<T, Refusal>;

// A read-only 2-D view of float64 points, a point per row, at any strides.
// Elements are read byte-wise, so an unaligned buffer is safe.
struct Points {
    const char* data = nullptr;
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::ptrdiff_t row_stride = 0;
    std::ptrdiff_t column_stride = 0;

    // Copies row r into `out` (columns elements): one block when the row is
    // contiguous, element by element otherwise.
    void row(std::size_t r, std::span<double> out) const noexcept {
        const char* start = data + static_cast<std::ptrdiff_t>(r) * row_stride;
        if (column_stride == static_cast<std::ptrdiff_t>(sizeof(double))) {
            if (!out.empty()) std::memcpy(out.data(), start, out.size() * sizeof(double));
            return;
        }
        for (std::size_t c = 0; c < out.size(); ++c)
            std::memcpy(&out[c], start + static_cast<std::ptrdiff_t>(c) * column_stride, sizeof(double));
    }
};

// A copy of a surrogate model, independent of the run, as the handle hands it
// out. Algorithms with a surrogate derive their copy from it.
struct Model {
    virtual ~Model() = default;
};

// What the handle can reach of an algorithm beyond its settings. Algorithms
// without a surrogate keep these answers; those with one specialise it.
template <class A>
struct Surrogate {
    static std::unique_ptr<Model> model(const A&) { return nullptr; }
    static Answer<std::vector<double>> acquisition(const A&, const Points&) {
        return std::unexpected(std::string("the algorithm has no acquisition function"));
    }
    static Answer<std::vector<double>> feasibility(const A&, const Points&) {
        return std::unexpected(std::string("the algorithm has no model of the constraints"));
    }
};

// The interface behind a Running handle, whatever the algorithm.
class AnySlot {
public:
    virtual ~AnySlot() = default;
    // The setting's value as compact JSON text.
    virtual Outcome<std::string> get(std::string_view name) = 0;
    virtual Outcome<void> set(std::string_view name, std::string_view value) = 0;
    virtual Outcome<void> reevaluate() = 0;
    // Null when the algorithm has no fitted model.
    virtual Outcome<std::unique_ptr<Model>> model() = 0;
    virtual Outcome<std::vector<double>> acquisition(const Points& points) = 0;
    virtual Outcome<std::vector<double>> feasibility(const Points& points) = 0;
};

// The side of a slot the engine's control step sees: it knows the algorithm
// type, not the settings adapter.
template <class A>
class SlotOf : public AnySlot {
public:
    // Stores the algorithm (moved, never copied), dropping whatever was left.
    virtual void fill(A algorithm) = 0;
    // Moves the algorithm out and leaves the slot empty.
    virtual std::optional<A> take() = 0;
};

// Locks the slot's mutex the plain way. The binding locks it with a policy
// that lets go of the interpreter while it waits.
struct PlainLock {
    static std::unique_lock<std::mutex> take(std::mutex& mutex) { return std::unique_lock<std::mutex>(mutex); }
};

template <class A, class S, class Lock = PlainLock>
    requires Settings<S, A>
class Slot final : public SlotOf<A> {
public:
    explicit Slot(S settings) : settings_(std::move(settings)) {}

    void fill(A algorithm) override {
        std::optional<A> left;
        {
            auto lock = Lock::take(mutex_);
            left = std::exchange(algorithm_, std::optional<A>(std::move(algorithm)));
        }
    }

    std::optional<A> take() override {
        auto lock = Lock::take(mutex_);
        return std::exchange(algorithm_, std::nullopt);
    }

    Outcome<std::string> get(std::string_view name) override {
        Outcome<Value> value = with([&](A& a) { return settings_.get(std::as_const(a), name); });
        if (!value) return std::unexpected(std::move(value.error()));
        // Rendered after `with` has let go of the lock: it guards only the reading.
        return config::write(*value);
    }

    Outcome<void> set(std::string_view name, std::string_view value) override {
        return with([&](A& a) { return settings_.set(a, name, value); });
    }

    Outcome<void> reevaluate() override {
        return with([](A& a) -> Answer<void> {
            if (auto done = a.reevaluate(); !done) return std::unexpected(errors::message(done.error()));
            return {};
        });
    }

    Outcome<std::unique_ptr<Model>> model() override {
        return with([](A& a) -> Answer<std::unique_ptr<Model>> { return Surrogate<A>::model(a); });
    }

    Outcome<std::vector<double>> acquisition(const Points& points) override {
        return with([&](A& a) { return Surrogate<A>::acquisition(a, points); });
    }

    Outcome<std::vector<double>> feasibility(const Points& points) override {
        return with([&](A& a) { return Surrogate<A>::feasibility(a, points); });
    }

private:
    // The common frame: lock, refuse while empty, run, unlock.
    template <class F>
    auto with(F&& f) -> Outcome<typename std::invoke_result_t<F, A&>::value_type> {
        auto lock = Lock::take(mutex_);
        if (!algorithm_) return std::unexpected(Refusal::outside());
        auto answer = f(*algorithm_);
        if (!answer) return std::unexpected(Refusal::message(std::move(answer.error())));
        if constexpr (std::is_void_v<typename decltype(answer)::value_type>)
            return {};
        else
            return std::move(*answer);
    }

    S settings_;
    std::mutex mutex_;
    std::optional<A> algorithm_;
};

}  // namespace varnexis_py::control
