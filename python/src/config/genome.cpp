/*
 * Reads the search space of a run. Genome::read_kind picks a reader by kind number: kinds with a
 * single length or a single bounds list go through shared templates, and the tree kind goes
 * through read_gp, which also builds the primitive set and reads the nested Init record. The key
 * lists come from the specs, so the field numbers in the callbacks must follow the order of those
 * lists.
 */
#include "config/genome.hpp"

namespace varnexis_py::config {

namespace {

Read<std::vector<std::pair<double, double>>> real_bounds(const BufferedValue& v) {
    return list(v, [](const BufferedValue& x) { return pair(x, as_f64, as_f64); });
}

Read<std::vector<std::pair<std::int64_t, std::int64_t>>> integer_bounds(const BufferedValue& v) {
    return list(v, [](const BufferedValue& x) { return pair(x, as_i64, as_i64); });
}

template <class K>
Read<Genome> one_length(std::size_t kind, const BufferedValue& s) {
    K out{};
    VX_READ(read_kind_record(Genome::spec, kind, 0b1, s,
                             [&](std::size_t, const BufferedValue& x) { return put(out.length, as_usize(x)); }));
    return Genome{out};
}

// The caller passes the reader that fits K's element type, as integer_bounds does for Integer's
// int64 pairs. An empty bounds list is accepted by that reader.
template <class K, class R>
Read<Genome> bounds_only(std::size_t kind, const BufferedValue& s, const R& reader) {
    K out{};
    VX_READ(read_kind_record(Genome::spec, kind, 0b1, s,
                             [&](std::size_t, const BufferedValue& x) { return put(out.bounds, reader(x)); }));
    return Genome{std::move(out)};
}

Read<Gp> read_gp(const BufferedValue& s) {
    Gp out{};
    // The literal 6 is the kind that reaches the default branch of Genome::read_kind; the four
    // mask bits make all four keys required.
    VX_READ(read_kind_record(Genome::spec, 6, 0b1111, s, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
        switch (f) {
            case 0: {
                // Built where the key stands, so a bad set is reported before
                // any later key is looked at.
                auto parts = read_primitive_set_parts(x);
                if (!parts) return std::unexpected(std::move(parts).error());
                return put(out.primitives, build_primitive_set(std::move(*parts)));
            }
            case 1: return put(out.max_depth, as_usize(x));
            case 2: return put(out.max_size, as_usize(x));
            default: return put(out.init, tagged<Init>(x));
        }
    }));
    return out;
}

}  // namespace

Read<Init> Init::read_kind(std::size_t kind, const BufferedValue& s) {
    Init out{};
    // A direct cast, so Method's enumerators must stay in the word order of init_spec.
    out.method = static_cast<Method>(kind);
    VX_READ(read_kind_record(spec, kind, 0b1, s, [&](std::size_t, const BufferedValue& x) {
        // [2, 6] gives min 2 and max 6; the order of the two is not checked here.
        return put(out.depths, pair(x, as_usize, as_usize));
    }));
    return out;
}

Read<Genome> Genome::read_kind(std::size_t kind, const BufferedValue& s) {
    switch (kind) {
        case 0: return one_length<Binary>(kind, s);
        case 1: return bounds_only<Integer>(kind, s, integer_bounds);
        case 2: return bounds_only<Real>(kind, s, real_bounds);
        case 3: return one_length<Permutation>(kind, s);
        case 4: {
            AdaptiveReal out{};
            VX_READ(read_kind_record(spec, kind, 0b11, s, [&](std::size_t f, const BufferedValue& x) -> Read<void> {
                if (f == 0) return put(out.bounds, real_bounds(x));
                return put(out.initial_step, as_f64(x));
            }));
            return Genome{std::move(out)};
        }
        case 5: {
            Network out{};
            VX_READ(read_kind_record(spec, kind, 0b11, s, [&](std::size_t f, const BufferedValue& x) {
                // Both keys are counts, so the position alone picks the target: 0 is inputs, 1 is
                // outputs.
                return put(f == 0 ? out.inputs : out.outputs, as_usize(x));
            }));
            return Genome{out};
        }
        default: {
            auto gp = read_gp(s);
            if (!gp) return std::unexpected(std::move(gp).error());
            return Genome{Boxed<Gp>(std::move(*gp))};
        }
    }
}

}  // namespace varnexis_py::config
