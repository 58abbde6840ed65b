// The restart policy shared by the local gradient and simplex methods: whether
// a converged method starts again, and how many times at most. How a method
// counts and performs a restart is the method's own business.
#pragma once

#include <cstdint>
#include <variant>

#include "compact.hpp"
#include "error.hpp"

namespace varnexis::algorithm::local {

class Restarts {
public:
    struct Never {
        friend bool operator==(const Never&, const Never&) = default;
    };
    struct Times {
        std::uint64_t times;
        friend bool operator==(const Times&, const Times&) = default;
    };

    Restarts() = default;  // Never
    Restarts(Never n) : v_(n) {}
    Restarts(Times t) : v_(t) {}
    static Restarts never() { return Never{}; }
    static Restarts up_to(std::uint64_t times) { return Times{times}; }

    bool is_never() const noexcept { return std::holds_alternative<Never>(v_); }
    // The most restarts allowed: 0 for Never.
    std::uint64_t limit() const noexcept {
        const Times* t = std::get_if<Times>(&v_);
        return t ? t->times : 0;
    }
    const std::variant<Never, Times>& variant() const noexcept { return v_; }

    // A stored count of 0 is taken as it is: only the builders refuse it.
    void write(compact::Writer& w) const;
    static compact::Decoded<Restarts> read(compact::Reader& r);

    friend bool operator==(const Restarts&, const Restarts&) = default;

private:
    std::variant<Never, Times> v_;
};

// The check every builder of a restarting method applies to its `restarts`
// setting, at the place among its checks that the builder chooses.
Result<void> check_restarts(const Restarts& restarts);

}  // namespace varnexis::algorithm::local
