/*
 * Turns buffered settings into a replacement scheme or a whole genetic-algorithm record, through
 * callbacks that map key positions to fields.
 */
#include "config/ga.hpp"

namespace varnexis_py::config {

Read<Scheme> Scheme::read_kind(std::size_t kind, const BufferedValue& s) {
    std::uint64_t n = 0;
    // The four schemes share one shape, a single required count, so it is read before the kind is
    // looked at; kind 1 with a count of 5 becomes SteadyState{5}.
    VX_READ(read_kind_record(spec, kind, 0b1, s, [&](std::size_t, const BufferedValue& x) { return put(n, as_usize(x)); }));
    switch (kind) {
        case 0: return Scheme{Generational{n}};
        case 1: return Scheme{SteadyState{n}};
        case 2: return Scheme{MuPlusLambda{n}};
        default: return Scheme{MuCommaLambda{n}};
    }
}

Read<Ga> Ga::read(const BufferedValue& s) {
    Ga out{};
    // population_size, select, crossover and mutate are required.
    VX_READ(read_kind_record(algorithm_spec, 0, 0b11101, s, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        // Case numbers are positions in the key list, and the bits of the mask above use the same
        // numbering, so reordering the keys means changing both.
        switch (f) {
            case 0: return put(out.population_size, as_usize(x));
            case 1: return put(out.seed, optional(x, as_u64));
            case 2: return put(out.select, tagged<Select>(x));
            case 3: return put(out.crossover, tagged<Crossover>(x));
            case 4: return put(out.mutate, tagged<Mutate>(x));
            case 5: return put(out.crossover_rate, optional(x, as_f64));
            case 6: return put(out.mutation_rate, optional(x, as_f64));
            case 7: return put(out.scheme, optional(x, as_tagged<Scheme>));
            case 8: return put(out.parallel_breeding, optional(x, as_bool));
            default: return put(out.initial_genomes, optional(x, list_of(as_tree)));
        }
    }));
    return out;
}

VARNEXIS_TAGGED_RECORD_DEFAULTS(Scheme, Scheme)

}  // namespace varnexis_py::config
