// Boolean problems scored 64 fitness cases at a time: each bit of a 64-bit
// word is one case, so one walk of a tree settles a whole word of the truth
// table. The fitness is the number of cases a tree gets wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "compact.hpp"
#include "error.hpp"
#include "gp/primitives.hpp"
#include "gp/tree.hpp"

namespace varnexis::gp::boolean {

using primitives::PrimitiveSet;
using tree::Tree;

class Logic {
public:
    enum class Kind : std::uint16_t { And, Or, Nand, Nor, Not, If, Input };
    static constexpr std::uint32_t kVariants = 7;

    constexpr Logic(Kind k = Kind::And) noexcept : kind_(k) {}  // NOLINT: implicit, `Logic::Kind::Or` is a Logic
    static constexpr Logic input(std::uint16_t i) noexcept {
        Logic l(Kind::Input);
        l.index_ = i;
        return l;
    }

    Kind kind() const noexcept { return kind_; }
    std::uint16_t index() const noexcept { return index_; }
    std::size_t arity() const noexcept;
    std::string_view variant_name() const noexcept;

    // The node's word from its argument words (first first) and the case word's input words.
    std::uint64_t apply(std::span<const std::uint64_t> args, std::span<const std::uint64_t> inputs) const;

    // "And" for a function, {"Input":3} for an input.
    void write_json(std::string& out) const;

    void write(compact::Writer& w) const;
    static compact::Decoded<Logic> read(compact::Reader& r);

    friend bool operator==(const Logic& a, const Logic& b) noexcept {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::Input || a.index_ == b.index_);
    }

private:
    Kind kind_;
    std::uint16_t index_ = 0;
};

// A truth table over all 2^inputs cases, 64 cases to a word; case c sets input t
// to bit t of c.
class Table {
public:
    template <class Rule>
    static Table build(PrimitiveSet<Logic> set, std::size_t inputs, Rule&& rule) {
        Table t(std::move(set), inputs);
        for (std::uint64_t c = 0; c < t.cases_; ++c) {
            const std::size_t m = static_cast<std::size_t>(c / 64);
            const std::uint64_t bit = std::uint64_t{1} << (c % 64);
            for (std::size_t i = 0; i < inputs; ++i)
                if ((c >> i) & 1) t.input_words_[m * inputs + i] |= bit;
            if (rule(c)) t.targets_[m] |= bit;
        }
        return t;
    }

    const PrimitiveSet<Logic>& primitives() const noexcept { return set_; }
    std::span<const std::uint64_t> input_words() const noexcept { return input_words_; }
    std::span<const std::uint64_t> targets() const noexcept { return targets_; }
    std::size_t inputs() const noexcept { return inputs_; }
    std::size_t cases() const noexcept { return cases_; }

    std::uint64_t errors(const Tree& tree) const;
    std::vector<std::uint64_t> outputs(const Tree& tree) const;

private:
    Table(PrimitiveSet<Logic> set, std::size_t inputs);
    std::uint64_t word(const Tree& tree, std::size_t m, std::vector<std::uint64_t>& scratch) const;
    std::uint64_t mask(std::size_t m) const noexcept;

    PrimitiveSet<Logic> set_;
    std::vector<std::uint64_t> input_words_;
    std::vector<std::uint64_t> targets_;
    std::size_t inputs_;
    std::size_t cases_;
};

struct Multiplexer {
    Table table;
    std::size_t address_bits;
    static Result<Multiplexer> make(std::size_t address_bits);
};

struct EvenParity {
    Table table;
    static Result<EvenParity> make(std::size_t inputs);
};

}  // namespace varnexis::gp::boolean
