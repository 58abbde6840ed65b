// Reads the one-line text of a tree back against a primitive set. One pass,
// left to right, with an explicit stack of open functions in place of
// recursion, so nesting is limited only by memory. Depth and size are not
// checked here; the representation does that for its own limits.
#pragma once

#include <cstddef>
#include <string_view>

#include "error.hpp"
#include "gp/primitives.hpp"
#include "gp/tree.hpp"

namespace varnexis::gp::primitives {

class Parser {
public:
    Parser(const SetCore& set, std::string_view text) : set_(set), text_(text) {}

    // The tree of the set's root type, or InvalidGenome "at byte {} of {}: {}".
    Result<tree::Tree> parse();
    // Skips whitespace and consumes `c`, or fails with "expected `c`".
    Result<void> expect(char c);

    std::size_t pos() const noexcept { return pos_; }

private:
    void skip_white_space();
    Error fail(std::size_t at, std::string message) const;

    const SetCore& set_;
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Parses a whole text into a tree of the set.
inline Result<tree::Tree> parse(const SetCore& set, std::string_view text) { return Parser(set, text).parse(); }

}  // namespace varnexis::gp::primitives
