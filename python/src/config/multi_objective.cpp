/*
 * Turns buffered settings into the typed records of five multi-objective algorithms, and of the
 * breeding and scalarising records nested in them. Each reader hands read_record a spec (an
 * expecting text, the keys and a mask of required keys) and a callback that gets a key's index
 * with its value and stores the converted result. The algorithm readers pass their variation key
 * on to Variation::read, which goes on to the tagged crossover and mutation. Case numbers, mask
 * bits and the order of the keys therefore have to agree.
 */
#include "config/multi_objective.hpp"

namespace varnexis_py::config {

namespace {

// Positions in algorithm_spec.kinds: a change in the order of that list must be made here too, or
// a reader is given another kind's keys.
enum : std::size_t { kNsga2 = 15, kNsga3 = 16, kSpea2 = 17, kMoead = 18, kSmsEmoa = 19 };

// Bit i of the mask makes key i of the kind mandatory: with 0b101, keys 0 and 2 must be present
// and key 1 may be missing.
RecordSpec algorithm_kind(std::size_t k, std::uint64_t required) {
    return {kind_expecting(algorithm_spec, k), algorithm_spec.kinds[k].keys, required};
}

const auto as_rows = list_of(list_of(as_f64));
constexpr auto as_variation = [](const BufferedValue& v) { return Variation::read(v); };

}  // namespace

Read<Variation> Variation::read(const BufferedValue& v) {
    // Only crossover and mutate (bits 0 and 1) are required.
    static const RecordSpec spec{"struct Variation", vocab::variation, 0b11};
    Variation out;
    VX_READ(read_record(v, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.crossover, tagged<Crossover>(x));
            case 1: return put(out.mutate, tagged<Mutate>(x));
            case 2: return put(out.crossover_rate, optional(x, as_f64));
            case 3: return put(out.mutation_rate, optional(x, as_f64));
            default: return put(out.eliminate_duplicates, optional(x, as_bool));
        }
    }));
    return out;
}

// Kind 0 has no keys, so its callback stores nothing; every other number is read as Pbi with its
// one required key. Both specs are built on the first call, whichever kind it asks for.
Read<Decomposition> Decomposition::read_kind(std::size_t kind, const BufferedValue& s) {
    static const RecordSpec tchebycheff{kind_expecting(spec, 0), vocab::none, 0};
    static const RecordSpec pbi{kind_expecting(spec, 1), vocab::theta, 0b1};
    if (kind == 0) {
        VX_READ(read_record(s, tchebycheff, [](std::size_t, const BufferedValue&) -> Read<void> { return {}; }));
        return Decomposition{Tchebycheff{}};
    }
    Pbi out{};
    VX_READ(read_record(s, pbi, [&](std::size_t, const BufferedValue& x) { return put(out.theta, as_f64(x)); }));
    return Decomposition{out};
}

Read<Nsga2> Nsga2::read(const BufferedValue& s) {
    static const RecordSpec spec = algorithm_kind(kNsga2, 0b101);
    Nsga2 out;
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.population_size, as_usize(x));
            case 1: return put(out.seed, optional(x, as_u64));
            case 2: return put(out.variation, as_variation(x));
            default: return put(out.initial_genomes, optional(x, list_of(as_tree)));
        }
    }));
    return out;
}

Read<Nsga3> Nsga3::read(const BufferedValue& s) {
    // Bits 0 and 3 require reference_directions and variation; population_size may be absent here,
    // unlike in Nsga2.
    static const RecordSpec spec = algorithm_kind(kNsga3, 0b1001);
    Nsga3 out;
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.reference_directions, as_rows(x));
            case 1: return put(out.population_size, optional(x, as_usize));
            case 2: return put(out.seed, optional(x, as_u64));
            default: return put(out.variation, as_variation(x));
        }
    }));
    return out;
}

Read<Spea2> Spea2::read(const BufferedValue& s) {
    static const RecordSpec spec = algorithm_kind(kSpea2, 0b101);
    Spea2 out;
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.population_size, as_usize(x));
            case 1: return put(out.seed, optional(x, as_u64));
            default: return put(out.variation, as_variation(x));
        }
    }));
    return out;
}

Read<Moead> Moead::read(const BufferedValue& s) {
    // Bits 0 and 6 require weights and variation. A key inserted before variation moves both its
    // bit and its case.
    static const RecordSpec spec = algorithm_kind(kMoead, 0b1000001);
    Moead out;
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.weights, as_rows(x));
            case 1: return put(out.neighbors, optional(x, as_usize));
            case 2: return put(out.neighbor_mating, optional(x, as_f64));
            case 3: return put(out.max_replacements, optional(x, as_usize));
            case 4: return put(out.decomposition, optional(x, as_tagged<Decomposition>));
            case 5: return put(out.seed, optional(x, as_u64));
            default: return put(out.variation, as_variation(x));
        }
    }));
    return out;
}

Read<SmsEmoa> SmsEmoa::read(const BufferedValue& s) {
    // Bits 0 and 3 require population_size and variation.
    static const RecordSpec spec = algorithm_kind(kSmsEmoa, 0b1001);
    SmsEmoa out;
    VX_READ(read_record(s, spec, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.population_size, as_usize(x));
            case 1: return put(out.offspring, optional(x, as_usize));
            case 2: return put(out.seed, optional(x, as_u64));
            default: return put(out.variation, as_variation(x));
        }
    }));
    return out;
}

VARNEXIS_TAGGED_RECORD_DEFAULTS(Decomposition, Decomposition)

}  // namespace varnexis_py::config
