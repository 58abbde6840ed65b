/*
 * Defines the logic operations, the truth table that scores trees made of them, and two problems
 * built on it. Multiplexer::make and EvenParity::make register functions and input terminals, then
 * hand Table::build a rule that gives the target of each case. To score a tree, errors and outputs
 * go through the table word by word: word evaluates the tree with Logic::apply, and mask removes
 * bits that stand for no case.
 */
#include "gp/boolean.hpp"

#include <array>
#include <bit>
#include <string>

#include <fmt/format.h>

#include "gp/evaluate.hpp"

namespace varnexis::gp::boolean {
namespace {

// Both arrays are indexed by the numeric value of Kind, so they must follow the enum's order. The
// same number is what write stores, so reordering Kind would also change the meaning of saved
// data.
constexpr std::array<std::string_view, Logic::kVariants> kNames{"And", "Or", "Nand", "Nor", "Not", "If", "Input"};
constexpr std::array<std::size_t, Logic::kVariants> kArity{2, 2, 2, 2, 1, 3, 0};

}  // namespace

std::size_t Logic::arity() const noexcept { return kArity[static_cast<std::size_t>(kind_)]; }
std::string_view Logic::variant_name() const noexcept { return kNames[static_cast<std::size_t>(kind_)]; }

std::uint64_t Logic::apply(std::span<const std::uint64_t> a, std::span<const std::uint64_t> inputs) const {
    // Guards the accesses a[0] to a[2] below; surplus arguments are ignored.
    if (a.size() < arity()) internal_error("the arguments of a function");
    switch (kind_) {
        case Kind::And: return a[0] & a[1];
        case Kind::Or: return a[0] | a[1];
        case Kind::Nand: return ~(a[0] & a[1]);
        case Kind::Nor: return ~(a[0] | a[1]);
        case Kind::Not: return ~a[0];
        // Selects bit by bit without a branch: where a[0] is 1 the two a[2] terms cancel and a[1]
        // remains, elsewhere a[2] does. For 1100, 1010 and 0110 the result is 1010.
        case Kind::If: return ((a[1] ^ a[2]) & a[0]) ^ a[2];
        case Kind::Input:
            if (index_ >= inputs.size()) internal_error("an input of the table");
            return inputs[index_];
    }
    internal_error("a Boolean function");
}

void Logic::write_json(std::string& out) const {
    if (kind_ == Kind::Input) {
        out += "{\"Input\":";
        out += std::to_string(index_);
        out += '}';
        return;
    }
    out += '"';
    out += variant_name();
    out += '"';
}

void Logic::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(kind_));
    if (kind_ == Kind::Input) w.u16(index_);
}

compact::Decoded<Logic> Logic::read(compact::Reader& r) {
    VX_TRY(std::uint32_t k, r.variant(kVariants));
    // Mirrors write: an index follows only when the kind is Input.
    if (static_cast<Kind>(k) != Kind::Input) return Logic(static_cast<Kind>(k));
    VX_TRY(std::uint16_t i, r.u16());
    return input(i);
}

Table::Table(PrimitiveSet<Logic> set, std::size_t inputs)
    : set_(std::move(set)), inputs_(inputs), cases_(std::size_t{1} << inputs) {
    // Below six inputs the cases fill only part of one word, and cases_ / 64 would be 0. From six
    // on the division is exact: 11 inputs make 2048 cases in 32 words.
    const std::size_t words = inputs < 6 ? 1 : cases_ / 64;
    input_words_.assign(words * inputs, 0);
    targets_.assign(words, 0);
}

std::uint64_t Table::mask(std::size_t m) const noexcept {
    const std::uint64_t left = cases_ - 64 * static_cast<std::uint64_t>(m);
    // Three inputs leave 8 cases, so the mask is 0xFF. A full word needs its own branch because
    // shifting a 64-bit value by 64 is undefined. m must be a valid word index, or left wraps
    // around.
    return left < 64 ? (std::uint64_t{1} << left) - 1 : ~std::uint64_t{0};
}

std::uint64_t Table::word(const Tree& tree, std::size_t m, std::vector<std::uint64_t>& scratch) const {
    // The words of all inputs for one m lie side by side, so a single span serves every Input
    // node.
    std::span<const std::uint64_t> in(input_words_.data() + m * inputs_, inputs_);
    return tree.evaluate<std::uint64_t>(
        set_, scratch, [&](const Logic& op, std::span<const std::uint64_t> args) { return op.apply(args, in); },
        [](double v) { return v != 0 ? ~std::uint64_t{0} : std::uint64_t{0}; });
}

std::uint64_t Table::errors(const Tree& tree) const {
    std::uint64_t sum = 0;
    std::vector<std::uint64_t> scratch;
    // XOR marks the wrong cases. Without the mask, a Not, Nand or Nor could set bits past the last
    // case and they would count as errors. The scratch buffer is shared so that later words reuse
    // its memory.
    for (std::size_t m = 0; m < targets_.size(); ++m)
        sum += static_cast<std::uint64_t>(std::popcount((word(tree, m, scratch) ^ targets_[m]) & mask(m)));
    return sum;
}

std::vector<std::uint64_t> Table::outputs(const Tree& tree) const {
    std::vector<std::uint64_t> out(targets_.size());
    std::vector<std::uint64_t> scratch;
    for (std::size_t m = 0; m < targets_.size(); ++m) out[m] = word(tree, m, scratch) & mask(m);
    return out;
}

Result<Multiplexer> Multiplexer::make(std::size_t k) {
    if (k < 1 || k > 4)
        return std::unexpected(Error::invalid_setting("address_bits", fmt::format("must be 1 to 4, got {}", k)));
    primitives::PrimitiveSetBuilder<Logic> b;
    auto t = b.new_type("bool");
    b.function("and", Logic::Kind::And, {t, t}, t)
        .function("or", Logic::Kind::Or, {t, t}, t)
        .function("not", Logic::Kind::Not, {t}, t)
        .function("if", Logic::Kind::If, {t, t, t}, t);
    // k address bits choose among 2^k data bits, so k = 3 has 11 inputs and k = 4 has 20, or 2^20
    // cases.
    const std::size_t data = std::size_t{1} << k;
    // Address bits take inputs 0 to k - 1 and data bits follow from k; the rule below relies on
    // this layout.
    for (std::size_t i = 0; i < k; ++i) b.terminal(fmt::format("a{}", i), Logic::input(static_cast<std::uint16_t>(i)), t);
    for (std::size_t i = 0; i < data; ++i)
        b.terminal(fmt::format("d{}", i), Logic::input(static_cast<std::uint16_t>(k + i)), t);
    VX_TRY(auto set, std::move(b).build(t));
    Table table = Table::build(std::move(set), k + data, [&](std::uint64_t c) {
        // With k = 2 and c = 18 (binary 010010), the address is 2, and bit 2 + 2 = 4 is set, so
        // the target is true.
        const std::uint64_t address = c & ((std::uint64_t{1} << k) - 1);
        return ((c >> (k + address)) & 1) != 0;
    });
    return Multiplexer{std::move(table), k};
}

Result<EvenParity> EvenParity::make(std::size_t n) {
    if (n < 2 || n > 20)
        return std::unexpected(Error::invalid_setting(
            "inputs", fmt::format("the problem must have {} to {} inputs (2^{} cases), got {}", 2, 20, 20, n)));
    primitives::PrimitiveSetBuilder<Logic> b;
    auto t = b.new_type("bool");
    // There is no separate negation: nand or nor of a value with itself supplies it.
    b.function("and", Logic::Kind::And, {t, t}, t)
        .function("or", Logic::Kind::Or, {t, t}, t)
        .function("nand", Logic::Kind::Nand, {t, t}, t)
        .function("nor", Logic::Kind::Nor, {t, t}, t);
    for (std::size_t i = 0; i < n; ++i) b.terminal(fmt::format("d{}", i), Logic::input(static_cast<std::uint16_t>(i)), t);
    VX_TRY(auto set, std::move(b).build(t));
    // Case 0 has no bits set and counts as even, so its target is true.
    return EvenParity{Table::build(std::move(set), n, [](std::uint64_t c) { return std::popcount(c) % 2 == 0; })};
}

}  // namespace varnexis::gp::boolean
