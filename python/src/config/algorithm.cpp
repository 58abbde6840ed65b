/*
 * Reads the tagged choice of a run's algorithm, and of the acceptance rule of local search, from
 * buffered settings into variants. Algorithm::read_kind turns a kind number into an entry of
 * kind_readers; that entry fills one record and wraps it in an Algorithm, or hands back the error.
 * Islands and LocalSearch are read here field by field, while the other kinds go through their own
 * read function. Reading can recurse, since an Islands record holds whole algorithms and
 * LocalSearch holds an Acceptance.
 */
#include "config/algorithm.hpp"

#include <array>

namespace varnexis_py::config {

Read<Acceptance> Acceptance::read_kind(std::size_t kind, const BufferedValue& s) {
    switch (kind) {
        case 0:
        case 1: {
            // Neither of these kinds has a member, so the required mask is 0 and the callback
            // stores nothing.
            VX_READ(read_kind_record(spec, kind, 0, s, [](std::size_t, const BufferedValue&) -> Read<void> { return {}; }));
            if (kind == 0) return Acceptance{Improving{}};
            return Acceptance{NotWorse{}};
        }
        case 2: {
            Annealing out{};
            VX_READ(read_kind_record(spec, kind, 0b11, s, [&](std::size_t f, const BufferedValue& x) {
                // The conditional yields the member itself, not a copy, so put writes straight
                // into out: field 0 is the temperature, field 1 the factor.
                return put(f == 0 ? out.initial_temperature : out.cooling, as_f64(x));
            }));
            return Acceptance{out};
        }
        default: {
            Tabu out{};
            VX_READ(read_kind_record(spec, kind, 0b1, s,
                                     [&](std::size_t, const BufferedValue& x) { return put(out.tenure, as_usize(x)); }));
            return Acceptance{out};
        }
    }
}

namespace {

using KindReader = Read<Algorithm> (*)(const BufferedValue&);

// A kind whose record reads itself from the settings.
template <class T>
Read<Algorithm> read_as(const BufferedValue& s) {
    auto r = T::read(s);
    // Read<T> and Read<Algorithm> are different types, so the error has to be moved out and
    // wrapped again.
    if (!r) return std::unexpected(std::move(r).error());
    return Algorithm{std::move(*r)};
}

Read<Algorithm> read_ga(const BufferedValue& s) {
    auto ga = Ga::read(s);
    if (!ga) return std::unexpected(std::move(ga).error());
    return Algorithm{std::move(*ga)};
}

Read<Algorithm> read_islands(const BufferedValue& s) {
    Algorithm::Islands out{};
    // 4 is the position of Islands in Algorithm::Kind and must move with it. The mask 0b1 makes
    // only field 0, the list of islands, required; each element is a complete algorithm and may be
    // of another kind than its neighbours.
    VX_READ(read_kind_record(algorithm_spec, 4, 0b1, s, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.islands, list(x, as_tagged<Algorithm>));
            case 1: return put(out.topology, optional(x, as_word<Topology>));
            case 2: return put(out.interval, optional(x, as_u64));
            case 3: return put(out.migrants, optional(x, as_usize));
            default: return put(out.seed, optional(x, as_u64));
        }
    }));
    return Algorithm{std::move(out)};
}

Read<Algorithm> read_local_search(const BufferedValue& s) {
    Algorithm::LocalSearch out{};
    // 8 is the position of LocalSearch in Algorithm::Kind. The mask 0b10 has bit 1 set, so
    // neighbor is the one required field, although seed comes before it.
    VX_READ(read_kind_record(algorithm_spec, 8, 0b10, s, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: return put(out.seed, optional(x, as_u64));
            case 1: return put(out.neighbor, tagged<Mutate>(x));
            case 2: return put(out.neighbors, optional(x, as_usize));
            case 3: return put(out.acceptance, optional(x, as_tagged<Acceptance>));
            default:
                return put(out.restart, optional(x, [](const BufferedValue& p) { return pair(p, as_u64, as_usize); }));
        }
    }));
    return Algorithm{std::move(out)};
}

// Indexed by kind, in the order of the tag list.
constexpr std::array<KindReader, 20> kind_readers{
    read_ga,           read_as<Neat>,       read_as<De>,     read_as<Es>,         read_islands,
    read_as<Cmaes>,    read_as<Pso>,        read_as<OpenEs>, read_local_search,   read_as<FirstOrder>,
    read_as<Bo>,       read_as<NelderMead>, read_as<Mma>,    read_as<Lbfgsb>,     read_as<Continuation>,
    read_as<Nsga2>,    read_as<Nsga3>,      read_as<Spea2>,  read_as<Moead>,      read_as<SmsEmoa>,
};
// Compares lengths only. Two swapped entries would still compile and read one kind's settings as
// another's, so a new kind needs the same position in the variant, the tag list and this table.
static_assert(kind_readers.size() == std::variant_size_v<Algorithm::Kind>);

}  // namespace

// The index is not checked here: kind must be below 20.
Read<Algorithm> Algorithm::read_kind(std::size_t kind, const BufferedValue& s) { return kind_readers[kind](s); }

VARNEXIS_TAGGED_RECORD_DEFAULTS(Acceptance, Acceptance)
VARNEXIS_TAGGED_RECORD_DEFAULTS(Algorithm, Algorithm)

// Defined here, where Algorithm is complete.
bool Algorithm::Islands::operator==(const Islands&) const = default;

}  // namespace varnexis_py::config
