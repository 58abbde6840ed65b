/*
 * Treats each gene as a run of consecutive integers or floats, so that genomes can be counted,
 * numbered and stepped through. The same count of floats per gene gives the size of a box, decides
 * whether BoxBits may exist and sets the weights by which a genome finds its bit; BoxWalk follows
 * the same order without needing a count. The integer half turns points of the unit cube into
 * lattice points through round_into, which keeps every gene inside its bounds. The design and
 * enumerate loops ask a work meter and return what they have when stopped, so a caller checks for
 * the interrupt before using the result.
 */
#include "algorithm/bo/space.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "work_meter.hpp"

namespace varnexis::algorithm::bo::space {

using genome::integer::Integer;
using genome::integer::Integers;

uint128 lattice_size(const Integer& lattice) noexcept {
    uint128 size = 1;
    for (const auto& b : lattice.bounds()) {
        // Subtracting as unsigned stays exact where the signed difference would overflow:
        // INT64_MIN to INT64_MAX gives 2^64 - 1.
        const std::uint64_t span = static_cast<std::uint64_t>(b.max) - static_cast<std::uint64_t>(b.min);
        const uint128 factor = static_cast<uint128>(span) + 1;  // a whole-line gene counts 2^64
        // Dividing first keeps the product from wrapping. For two whole-line genes, size is 2^64
        // and the factor 2^64 exceeds (2^128 - 1) / 2^64 = 2^64 - 1, so the count saturates.
        if (size != 0 && factor > kSaturated / size) return kSaturated;
        size *= factor;
    }
    return size;
}

namespace {

// The position of a finite float on the number line, counted in floats from
// zero: consecutive floats differ by 1, and both zeros are 0.
std::int64_t float_position(double x) noexcept {
    const auto bits = std::bit_cast<std::int64_t>(x);
    // The bits of a double without its sign grow with its magnitude, so the negative float nearest
    // zero has magnitude 1 and gives -1.
    return bits < 0 ? -(bits & INT64_MAX) : bits;
}

}  // namespace

namespace {

using genome::real::Range;
using genome::real::Reals;

// A gene's floats in ascending order, -0.0 before 0.0 where the range holds
// zero: the first, the last, the one after a float that is not the last, and
// how many there are (at most about 2^64, so the count fits 128 bits).
bool holds_zero(const Range& b) noexcept { return b.min <= 0.0 && 0.0 <= b.max; }
// Comparing with 0.0 matches either zero, so a range bounded by zero starts at -0.0 however the
// bound was written.
double first_float(const Range& b) noexcept { return b.min == 0.0 ? -0.0 : b.min; }
double last_float(const Range& b) noexcept { return b.max == 0.0 ? 0.0 : b.max; }
double next_float(double x) noexcept {
    // nextafter treats the two zeros as equal and would step from -0.0 straight past 0.0.
    if (x == 0.0 && std::signbit(x)) return 0.0;
    return std::nextafter(x, std::numeric_limits<double>::infinity());
}
uint128 floats_in(const Range& b) noexcept {
    const std::uint64_t span =
        static_cast<std::uint64_t>(float_position(b.max)) - static_cast<std::uint64_t>(float_position(b.min));
    // From 0.0 to the smallest positive float the span is 1, and the count 1 + 1 + 1 = 3: -0.0,
    // 0.0 and that float.
    return static_cast<uint128>(span) + 1 + (holds_zero(b) ? 1 : 0);
}

}  // namespace

uint128 box_size(const genome::real::Real& box) noexcept {
    uint128 size = 1;
    for (const auto& b : box.bounds()) {
        const uint128 factor = floats_in(b);
        if (factor > kSaturated / size) return kSaturated;
        size *= factor;
    }
    return size;
}

std::optional<BoxBits> BoxBits::of(const genome::real::Real& box) {
    // Checked before anything is narrowed: with the product at most 2^27, each gene's count and
    // each weight fit 64 bits.
    if (box_size(box) > kMaxGenomes) return std::nullopt;
    BoxBits out;
    out.genes_.resize(box.size());
    std::uint64_t weight = 1;
    // Runs from the last gene, whose weight is 1. Genes of 3 and 5 floats get weights 5 and 1, and
    // the final weight, 15, is the number of bits needed.
    for (std::size_t i = box.size(); i-- > 0;) {
        const Range& b = box.bound(i);
        const auto size = static_cast<std::uint64_t>(floats_in(b));
        out.genes_[i] = Gene{float_position(first_float(b)), size, weight, holds_zero(b)};
        weight *= size;
    }
    out.words_.assign(static_cast<std::size_t>((weight + 63) / 64), 0);
    out.box_ = &box;
    return out;
}

std::optional<std::uint64_t> BoxBits::place(const Reals& g) const {
    if (g.genes.size() != genes_.size()) return std::nullopt;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < genes_.size(); ++i) {
        const double x = g.genes[i];
        const Range& b = box_->bound(i);
        // Written as a negation so that NaN, which fails both comparisons, is refused too.
        if (!(b.min <= x && x <= b.max)) return std::nullopt;
        const Gene& gene = genes_[i];
        // 0.0 comes one after -0.0, and so does every float above them.
        const std::uint64_t offset = static_cast<std::uint64_t>(float_position(x)) -
                                     static_cast<std::uint64_t>(gene.first) + (gene.zeros && !std::signbit(x) ? 1 : 0);
        // With a gene from the float just below zero to the one just above, first is -1 and the
        // offsets are 0, then 1 for -0.0, 2 for 0.0 and 3.
        at += offset * gene.weight;
    }
    return at;
}

bool BoxBits::contains(const Reals& g) const {
    const auto at = place(g);
    return at && (words_[*at / 64] >> (*at % 64) & 1) != 0;
}

void BoxBits::insert(const Reals& g) {
    // A genome without a place is passed over silently, and entering one twice changes nothing.
    if (const auto at = place(g)) words_[*at / 64] |= std::uint64_t{1} << (*at % 64);
}

BoxWalk::BoxWalk(const genome::real::Real& box) : box_(&box) {
    current_.genes.reserve(box.size());
    for (const auto& b : box.bounds()) current_.genes.push_back(first_float(b));
}

bool BoxWalk::advance() {
    for (std::size_t i = current_.genes.size(); i-- > 0;) {
        const Range& b = box_->bound(i);
        // Compared by bits, because == would take -0.0 for a last float of 0.0 and end the gene
        // one float early.
        if (std::bit_cast<std::uint64_t>(current_.genes[i]) != std::bit_cast<std::uint64_t>(last_float(b))) {
            current_.genes[i] = next_float(current_.genes[i]);
            return true;
        }
        // The gene has run out: it starts again and the step carries to the gene before it.
        current_.genes[i] = first_float(b);
    }
    return false;
}

std::int64_t round_into(double x, std::int64_t lo, std::int64_t hi) noexcept {
    std::int64_t v;
    if (std::isnan(x)) {
        v = 0;
    } else {
        const double r = std::round(x);  // halves away from zero
        // Converting a double outside the 64-bit range is undefined, so it is caught first. 2^63
        // itself is already too large, while -2^63 fits and takes the plain conversion.
        if (r >= 9223372036854775808.0)
            v = INT64_MAX;
        else if (r < -9223372036854775808.0)
            v = INT64_MIN;
        else
            v = static_cast<std::int64_t>(r);
    }
    return v < lo ? lo : (v > hi ? hi : v);
}

namespace sealed {

model::gp::Scaling Sealed<Integer>::scaling(const Integer& rep) {
    std::vector<std::pair<double, double>> pairs;
    pairs.reserve(rep.size());
    // Bounds beyond 2^53 may round here; genome_at clamps to the exact integers on the way back.
    for (const auto& b : rep.bounds()) pairs.emplace_back(static_cast<double>(b.min), static_cast<double>(b.max));
    return model::gp::Scaling::from_bounds(pairs);
}

Integers Sealed<Integer>::genome_at(const Integer& rep, const model::gp::Scaling& s, std::span<const double> unit) {
    Integers g;
    g.genes.reserve(rep.size());
    // Genes that the scaling does not list as active keep this lower bound.
    for (const auto& b : rep.bounds()) g.genes.push_back(b.min);
    for (std::size_t l = 0; l < s.dimension(); ++l) {
        const auto& b = rep.bound(s.active[l]);
        g.genes[s.active[l]] = round_into(s.gene_at(l, unit[l]), b.min, b.max);
    }
    return g;
}

Result<std::vector<Integers>> Sealed<Integer>::design(const Integer& rep, std::uint64_t count, rng::StreamRng& stream) {
    // Zero has to stop here, since n - 1 in the shuffle below would wrap.
    if (count == 0) return std::unexpected(Error::invalid_setting("n", "a Latin hypercube needs at least 1 genome"));
    if (count > genome::kMaxGenes)
        return std::unexpected(
            Error::invalid_setting("n", fmt::format("must be at most {} (2^24), got {}", genome::kMaxGenes, count)));
    const std::size_t n = static_cast<std::size_t>(count);
    // As for real genes: a stopped design is short, and discarded.
    interrupt::WorkMeter meter;
    std::vector<Integers> out(n);
    for (auto& g : out) {
        g.genes.reserve(rep.size());
        if (meter.stop_requested(4)) return out;
    }
    std::vector<std::uint64_t> perm(n);
    const double strata = static_cast<double>(count);
    for (const auto& b : rep.bounds()) {
        if (meter.stop_requested(count)) break;
        // A fixed gene takes no draws from the stream.
        if (b.min == b.max) {
            for (auto& g : out) g.genes.push_back(b.min);
            continue;
        }
        for (std::size_t k = 0; k < n; ++k) perm[k] = k;
        for (std::size_t i = n - 1; i >= 1; --i) {
            std::swap(perm[i], perm[stream.index(i + 1)]);
            if (meter.stop_requested(1)) return out;
        }
        // hi - lo + 1 as a float: the count of values, 2^64 for the whole line.
        const double values =
            static_cast<double>(static_cast<std::uint64_t>(b.max) - static_cast<std::uint64_t>(b.min)) + 1.0;
        const double start = static_cast<double>(b.min) - 0.5;
        for (std::size_t k = 0; k < n; ++k) {
            const double u = stream.uniform();
            // For bounds 0 to 9 and 5 genomes, stratum 2 covers 3.5 to 5.5, hence the values 4 and
            // 5. Starting half a step below the lower bound gives the end values as wide a share
            // as the others.
            const double x = (static_cast<double>(perm[k]) + u) / strata * values + start;
            out[k].genes.push_back(round_into(x, b.min, b.max));
        }
    }
    return out;
}

std::optional<std::vector<Integers>> Sealed<Integer>::enumerate(const Integer& rep, uint128 limit) {
    const uint128 size = lattice_size(rep);
    // Tested before the reserve, so a huge lattice costs no memory.
    if (size > limit || size > static_cast<uint128>(SIZE_MAX)) return std::nullopt;
    std::vector<Integers> out;
    out.reserve(static_cast<std::size_t>(size));
    Integers current;
    for (const auto& b : rep.bounds()) current.genes.push_back(b.min);
    const std::size_t genes = rep.size();
    interrupt::WorkMeter meter;
    for (;;) {
        if (meter.stop_requested(genes + 1)) return out;
        out.push_back(current);
        std::size_t g = genes;
        // Counts like an odometer: genes 0..1 and 0..2 give 00, 01, 02, 10, 11, 12. Running out of
        // genes to carry into ends the list.
        for (;;) {
            if (g == 0) return out;
            --g;
            const auto& b = rep.bound(g);
            if (current.genes[g] < b.max) {
                ++current.genes[g];
                break;
            }
            current.genes[g] = b.min;
        }
    }
}

void Sealed<Integer>::neighbors(const Integer& rep, const Integers& point, std::vector<Integers>& out) {
    out.clear();
    for (std::size_t g = 0; g < rep.size(); ++g) {
        const auto& b = rep.bound(g);
        const std::int64_t v = point.genes.at(g);
        // Comparing before stepping means v - 1 and v + 1 cannot overflow, even at the ends of the
        // 64-bit range.
        if (b.min < v) {
            out.push_back(point);
            out.back().genes[g] = v - 1;
        }
        if (v < b.max) {
            out.push_back(point);
            out.back().genes[g] = v + 1;
        }
    }
}

}  // namespace sealed

}  // namespace varnexis::algorithm::bo::space
