/*
 * Turns the text of a tree into its list of nodes, in the order they are written: `f(x, g(y))`
 * gives f, x, g, y. Each round of Parser::parse reads one name or number, checks it against the
 * type its place calls for, and then sets the type expected next. The position pos_ is shared by
 * all the methods and only moves forward, and the first error ends the parse.
 */
#include "gp/parser.hpp"

#include <vector>

#include <fmt/format.h>

namespace varnexis::gp::primitives {

Error Parser::fail(std::size_t at, std::string message) const {
    return Error::invalid_genome(fmt::format("at byte {} of {}: {}", at, quoted_name(text_), message));
}

// Each character is decoded with a copy of the position, so the first one that isn't whitespace is
// left unconsumed.
void Parser::skip_white_space() {
    while (pos_ < text_.size()) {
        std::size_t next = pos_;
        if (!white_space(decode_char(text_, next))) return;
        pos_ = next;
    }
}

// On failure pos_ already stands past the whitespace, so the error points at the offending
// character, or at the end of the text.
Result<void> Parser::expect(char c) {
    skip_white_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
        ++pos_;
        return {};
    }
    return std::unexpected(fail(pos_, fmt::format("expected `{}`", c)));
}

Result<tree::Tree> Parser::parse() {
    struct Open {
        std::uint32_t function;
        // Arguments already complete, and so also the index of the one being read.
        std::size_t done;
    };
    std::vector<tree::Node> nodes;
    std::vector<Open> open;
    Type expected = set_.root();
    for (;;) {
        skip_white_space();
        const std::size_t start = pos_;
        while (pos_ < text_.size()) {
            std::size_t next = pos_;
            char32_t c = decode_char(text_, next);
            if (white_space(c) || c == '(' || c == ')' || c == ',') break;
            pos_ = next;
        }
        std::string_view token = text_.substr(start, pos_ - start);
        if (token.empty()) return std::unexpected(fail(start, "expected a name or a number"));

        bool opened = false;
        // Names come before numbers. This can't hide a constant, because SetCore::build refuses
        // names that read as numbers.
        if (auto p = set_.find(token)) {
            Type returns = set_.returns(*p);
            if (returns != expected)
                return std::unexpected(fail(start, fmt::format("`{}` returns `{}` where `{}` is expected", token,
                                                               set_.type_name(returns), set_.type_name(expected))));
            nodes.push_back(tree::Node::primitive(*p));
            // A primitive without arguments takes no parentheses: in `x()` the `(` is left over
            // and fails further on.
            if (set_.arity(*p) > 0) {
                VX_TRY_VOID(expect('('));
                open.push_back(Open{*p, 0});
                expected = set_.args(*p)[0];
                opened = true;
            }
        } else {
            auto value = read_number(token);
            if (!value) return std::unexpected(fail(start, fmt::format("`{}` isn't a primitive of the set", token)));
            const Constants* dist = set_.constants_of(expected);
            if (!dist)
                return std::unexpected(fail(start, fmt::format("the constant {} where `{}`, which has no constants, is expected",
                                                               token, set_.type_name(expected))));
            // An overflowing literal such as `1e999` reads as infinity and is turned away here.
            if (!dist->contains(*value))
                return std::unexpected(fail(start, fmt::format("the constant {} isn't one of the constants of `{}`", token,
                                                               set_.type_name(expected))));
            nodes.push_back(tree::Node::constant(expected, *value));
        }
        if (opened) continue;

        bool next_argument = false;
        // A finished node may finish several functions at once. After y in `f(g(y), x)`, g is
        // complete and its `)` is consumed, then f still lacks an argument, so a `,` must follow
        // and x is read next.
        while (!open.empty()) {
            Open& top = open.back();
            auto args = set_.args(top.function);
            if (++top.done < args.size()) {
                VX_TRY_VOID(expect(','));
                expected = args[top.done];
                next_argument = true;
                break;
            }
            VX_TRY_VOID(expect(')'));
            open.pop_back();
        }
        if (next_argument) continue;

        skip_white_space();
        if (pos_ < text_.size()) return std::unexpected(fail(pos_, "expected the end of the tree"));
        return tree::Tree(std::move(nodes));
    }
}

}  // namespace varnexis::gp::primitives
