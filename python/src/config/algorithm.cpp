#include "config/algorithm.hpp"

#include <array>

namespace varnexis_py::config {

Read<Acceptance> Acceptance::read_kind(std::size_t kind, const BufferedValue& s) {
    switch (kind) {
        case 0:
        case 1: {
            VX_READ(read_kind_record(spec, kind, 0, s, [](std::size_t, const BufferedValue&) -> Read<void> { return {}; }));
            if (kind == 0) return Acceptance{Improving{}};
            return Acceptance{NotWorse{}};
        }
        case 2: {
            Annealing out{};
            VX_READ(read_kind_record(spec, kind, 0b11, s, [&](std::size_t f, const BufferedValue& x) {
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

template <std::size_t K>
Read<Algorithm> read_pending(const BufferedValue& s) {
    VX_READ(read_kind_record(algorithm_spec, K, 0, s, [](std::size_t, const BufferedValue&) -> Read<void> { return {}; }));
    return Algorithm{PendingKind<K>{s}};
}

Read<Algorithm> read_ga(const BufferedValue& s) {
    auto ga = Ga::read(s);
    if (!ga) return std::unexpected(std::move(ga).error());
    return Algorithm{std::move(*ga)};
}

Read<Algorithm> read_islands(const BufferedValue& s) {
    Algorithm::Islands out{};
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
    read_ga,          read_pending<1>,  read_pending<2>,  read_pending<3>,  read_islands,
    read_pending<5>,  read_pending<6>,  read_pending<7>,  read_local_search, read_pending<9>,
    read_pending<10>, read_pending<11>, read_pending<12>, read_pending<13>, read_pending<14>,
    read_pending<15>, read_pending<16>, read_pending<17>, read_pending<18>, read_pending<19>,
};
static_assert(kind_readers.size() == std::variant_size_v<Algorithm::Kind>);

}  // namespace

Read<Algorithm> Algorithm::read_kind(std::size_t kind, const BufferedValue& s) { return kind_readers[kind](s); }

}  // namespace varnexis_py::config
