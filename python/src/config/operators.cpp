/*
 * Reads the tagged selection, crossover and mutation operators from buffered settings. Each
 * read_kind switches on the kind's position in its spec and either calls a helper for a common
 * shape (no keys, one required number, rate and count) or fills the record in place through
 * read_kind_record. The callbacks tell keys apart by index, so the masks and index tests follow
 * the key order of the spec. Two kinds nest operators: a Tarpeian selection holds another Select,
 * and Mutations holds weighted Mutate values, so reading them leads back into the tagged readers.
 */
#include "config/operators.hpp"

namespace varnexis_py::config {

namespace {

// A kind without keys: the tag alone, in either form.
template <class Out, class K>
Read<Out> keyless(const TaggedSpec& spec, std::size_t kind, const BufferedValue& settings) {
    // With no keys there is nothing to require or store, yet the settings still go through the
    // record reader, so that a failure it finds in them is reported.
    VX_READ(read_kind_record(spec, kind, 0, settings, [](std::size_t, const BufferedValue&) -> Read<void> { return {}; }));
    return Out{K{}};
}

// A kind whose one key holds a required number.
template <class Out, class K, class R, class M>
Read<Out> one_number(const TaggedSpec& spec, std::size_t kind, const BufferedValue& settings, M K::*member,
                     const R& reader) {
    // K and M are deduced from the member pointer, so callers name only Out: &Tournament::size
    // makes K Tournament. The reader must yield something that put can store in that member.
    K out{};
    // The callback ignores the index because the kind has a single key; a kind with a second key
    // would need its own callback.
    VX_READ(read_kind_record(spec, kind, 0b1, settings,
                             [&](std::size_t, const BufferedValue& x) { return put(out.*member, reader(x)); }));
    return Out{std::move(out)};
}

// The gene-choosing pair shared by several mutations: rate (per gene) and count (genes).
template <class K>
Read<void> rate_or_count(K& out, std::size_t field, const BufferedValue& x) {
    // Relies on rate being key 0 and count key 1. Both are optional, so callers leave bits 0 and 1
    // of their masks clear, and nothing here chooses between the two when both are given.
    if (field == 0) return put(out.rate, optional(x, as_f64));
    return put(out.count, optional(x, as_usize));
}

}  // namespace

// The case numbers are positions in spec.kinds, which read_kind_record indexes with the same
// number, so kind must be a valid position and a reordered list needs reordered cases.
Read<Select> Select::read_kind(std::size_t kind, const BufferedValue& s) {
    switch (kind) {
        case 0: return one_number<Select>(spec, kind, s, &Tournament::size, as_usize);
        case 1: return one_number<Select>(spec, kind, s, &Rank::pressure, as_f64);
        case 2: return keyless<Select, Roulette>(spec, kind, s);
        case 3: return keyless<Select, StochasticUniversalSampling>(spec, kind, s);
        case 4: return one_number<Select>(spec, kind, s, &Truncation::fraction, as_f64);
        case 5: return keyless<Select, Random>(spec, kind, s);
        case 6: {
            LexicographicTournament out{};
            // Bit 0 alone: size must be given, bucket_ratio may be left out.
            VX_READ(read_kind_record(spec, kind, 0b01, s, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
                if (f == 0) return put(out.size, as_usize(x));
                return put(out.bucket_ratio, optional(x, as_f64));
            }));
            return Select{out};
        }
        case 7: {
            DoubleTournament out{};
            // All three keys are required, including the boolean size_first, so the order of the
            // two contests is always stated in the settings.
            VX_READ(read_kind_record(spec, kind, 0b111, s, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
                if (f == 0) return put(out.fitness_size, as_usize(x));
                if (f == 1) return put(out.parsimony, as_f64(x));
                return put(out.size_first, as_bool(x));
            }));
            return Select{out};
        }
        default: {
            // The inner selection is read as a complete tagged value and may be another Tarpeian.
            // Boxing the result lets Select have an alternative that itself contains a Select.
            Tarpeian out{};
            VX_READ(read_kind_record(spec, kind, 0b11, s, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
                if (f == 0) return put(out.select, tagged<Select>(x));
                return put(out.rate, as_f64(x));
            }));
            return Select{Boxed<Tarpeian>(std::move(out))};
        }
    }
}

// Follows the same position rule as Select::read_kind; the last kind, OnePoint, is taken by the
// default branch.
Read<Crossover> Crossover::read_kind(std::size_t kind, const BufferedValue& s) {
    switch (kind) {
        case 0: return keyless<Crossover, Uniform>(spec, kind, s);
        case 1: return one_number<Crossover>(spec, kind, s, &Point::points, as_usize);
        case 2: return keyless<Crossover, None>(spec, kind, s);
        case 3: return one_number<Crossover>(spec, kind, s, &SimulatedBinary::eta, as_f64);
        case 4: return one_number<Crossover>(spec, kind, s, &Blend::alpha, as_f64);
        case 5: return keyless<Crossover, Arithmetic>(spec, kind, s);
        case 6: return keyless<Crossover, Order>(spec, kind, s);
        case 7: return keyless<Crossover, PartiallyMapped>(spec, kind, s);
        case 8: return keyless<Crossover, Cycle>(spec, kind, s);
        case 9: return keyless<Crossover, EdgeRecombination>(spec, kind, s);
        case 10: {
            // The only key is optional, so the mask is 0 and the index needs no test; without the
            // key, internal_rate keeps its initial value.
            Subtree out{};
            VX_READ(read_kind_record(spec, kind, 0, s, [&](std::size_t, const BufferedValue& x) {
                return put(out.internal_rate, optional(x, as_f64));
            }));
            return Crossover{out};
        }
        default: return keyless<Crossover, OnePoint>(spec, kind, s);
    }
}

namespace {

// The two mutations that add a required number after rate and count.
template <class K>
Read<Mutate> rate_count_and(std::size_t kind, const BufferedValue& s, double K::*last) {
    // Mask 0b100 requires only key 2, the number that last points to; indices 0 and 1 go to
    // rate_or_count. For Gaussian that makes sigma mandatory while rate and count may both be
    // missing.
    K out{};
    VX_READ(read_kind_record(Mutate::spec, kind, 0b100, s, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        if (f < 2) return rate_or_count(out, f, x);
        return put(out.*last, as_f64(x));
    }));
    return Mutate{std::move(out)};
}

// K appears in no parameter, so callers have to name it, as in rate_count_only<BitFlip>.
template <class K>
Read<Mutate> rate_count_only(std::size_t kind, const BufferedValue& s) {
    K out{};
    VX_READ(read_kind_record(Mutate::spec, kind, 0, s,
                             [&](std::size_t f, const BufferedValue& x) { return rate_or_count(out, f, x); }));
    return Mutate{std::move(out)};
}

// One entry of a Mutations list: the number first, then the tagged mutation. The mutation may be a
// Mutations list again, so lists can nest.
Read<std::pair<double, Mutate>> weighted(const BufferedValue& v) {
    return pair(v, as_f64, as_tagged<Mutate>);
}

}  // namespace

// Position 4, Swap, requires its count, whereas the kinds that use rate_or_count treat theirs as
// optional.
Read<Mutate> Mutate::read_kind(std::size_t kind, const BufferedValue& s) {
    switch (kind) {
        case 0: return rate_count_only<BitFlip>(kind, s);
        case 1: return rate_count_only<Uniform>(kind, s);
        case 2: return rate_count_and<Gaussian>(kind, s, &Gaussian::sigma);
        case 3: return rate_count_and<Polynomial>(kind, s, &Polynomial::eta);
        case 4: return one_number<Mutate>(spec, kind, s, &Swap::count, as_usize);
        case 5: return keyless<Mutate, Inversion>(spec, kind, s);
        case 6: return keyless<Mutate, Insertion>(spec, kind, s);
        case 7: return keyless<Mutate, Scramble>(spec, kind, s);
        case 8: {
            SelfAdaptive out{};
            VX_READ(read_kind_record(spec, kind, 0, s, [&](std::size_t f, const BufferedValue& x) {
                // The conditional yields the chosen member itself, not a copy, so put writes into
                // out. This needs learning_rate and min_step to have the same type.
                return put(f == 0 ? out.learning_rate : out.min_step, optional(x, as_f64));
            }));
            return Mutate{out};
        }
        case 9: {
            Subtree out{};
            VX_READ(read_kind_record(spec, kind, 0, s, [&](std::size_t, const BufferedValue& x) {
                return put(out.max_depth, optional(x, as_usize));
            }));
            return Mutate{out};
        }
        case 10: return rate_count_only<Point>(kind, s);
        case 11: return keyless<Mutate, Hoist>(spec, kind, s);
        case 12: return keyless<Mutate, Shrink>(spec, kind, s);
        case 13: return one_number<Mutate>(spec, kind, s, &Constant::sigma, as_f64);
        default: {
            // The list itself is required, but its length is not checked here.
            Mutations out{};
            VX_READ(read_kind_record(spec, kind, 0b1, s, [&](std::size_t, const BufferedValue& x) {
                return put(out.mutations, list(x, weighted));
            }));
            return Mutate{std::move(out)};
        }
    }
}

VARNEXIS_TAGGED_RECORD_DEFAULTS(Select, Select)
VARNEXIS_TAGGED_RECORD_DEFAULTS(Crossover, Crossover)
VARNEXIS_TAGGED_RECORD_DEFAULTS(Mutate, Mutate)

VARNEXIS_RECORD_DEFAULTS(Mutate::Mutations, Mutations)
Mutate::Mutations::Mutations(std::vector<std::pair<double, Mutate>> m) : mutations(std::move(m)) {}

// Explicit instantiations emit read_from_text for these three types in this unit, so other units
// can link to them. Another type read through this template needs its own instantiation somewhere.
template Read<Select> read_from_text<Select>(std::string_view, bool);
template Read<Crossover> read_from_text<Crossover>(std::string_view, bool);
template Read<Mutate> read_from_text<Mutate>(std::string_view, bool);

}  // namespace varnexis_py::config
