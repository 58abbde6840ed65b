/*
 * Turns buffered JSON values into the parameter records and the either-or choices of the
 * configuration. A record reader hands all_required its key list, an empty record and a small
 * store function that maps a key's position to a field. A choice reader passes its forms to
 * untagged in the order they are to be tried, each adapted by lift so that all of them yield the
 * same choice type. Values are checked for kind here, while their ranges are left alone.
 */
#include "config/choices.hpp"

namespace varnexis_py::config {

namespace {

// Reads a record whose keys are all floats or unsigned counts; `slots` lists the
// destination of each key in field order.
template <class T, std::size_t N>
Read<T> all_required(const BufferedValue& v, std::string_view name, const std::array<std::string_view, N>& keys,
                     T out, auto&& store) {
    // The mask below shifts 1 by N, and shifting a 64-bit value by 64 is undefined, so N stays
    // below 64.
    static_assert(N < 64);
    // Every key is required: with N = 4 the mask is (1 << 4) - 1 = 15, one set bit for each of
    // positions 0 to 3.
    const RecordSpec spec{"struct " + std::string(name), keys, (std::uint64_t{1} << N) - 1};
    // The store function gets `out` by reference and the position of the key in `keys`, never its
    // name, so the order of the vocabulary list decides which field is written.
    VX_READ(read_record(v, spec, [&](std::size_t i, const BufferedValue& x) { return store(out, i, x); }));
    return out;
}

}  // namespace

Read<CurrentToPBest> CurrentToPBest::read(const BufferedValue& v) {
    return all_required(v, "CurrentToPBest", vocab::current_to_pbest, CurrentToPBest{},
                        [](CurrentToPBest& o, std::size_t i, const BufferedValue& x) {
                            // Position 0 is p and any other is archive; reordering the vocabulary
                            // list without this line would swap the two silently, since both are
                            // doubles.
                            return put(i == 0 ? o.p : o.archive, as_f64(x));
                        });
}

Read<CurrentToPBestRandomP> CurrentToPBestRandomP::read(const BufferedValue& v) {
    return all_required(v, "CurrentToPBestRandomP", vocab::current_to_pbest_random_p, CurrentToPBestRandomP{},
                        [](CurrentToPBestRandomP& o, std::size_t i, const BufferedValue& x) {
                            return put(i == 0 ? o.max_p : o.archive, as_f64(x));
                        });
}

Read<Fixed> Fixed::read(const BufferedValue& v) {
    return all_required(v, "Fixed", vocab::fixed, Fixed{}, [](Fixed& o, std::size_t i, const BufferedValue& x) {
        return put(i == 0 ? o.f : o.cr, as_f64(x));
    });
}

Read<Dither> Dither::read(const BufferedValue& v) {
    return all_required(v, "Dither", vocab::dither, Dither{}, [](Dither& o, std::size_t i, const BufferedValue& x) {
        // Positions 0 and 1 are the two bounds and 2 is cr. The bounds are not compared with each
        // other here.
        return put(i == 0 ? o.min_f : i == 1 ? o.max_f : o.cr, as_f64(x));
    });
}

Read<Jade> Jade::read(const BufferedValue& v) {
    // The store function ignores the position, which is right only while the key list has a single
    // entry.
    return all_required(v, "Jade", vocab::jade, Jade{},
                        [](Jade& o, std::size_t, const BufferedValue& x) { return put(o.c, as_f64(x)); });
}

Read<Shade> Shade::read(const BufferedValue& v) {
    return all_required(v, "Shade", vocab::shade, Shade{},
                        [](Shade& o, std::size_t, const BufferedValue& x) { return put(o.memory, as_u64(x)); });
}

Read<OnStagnation> OnStagnation::read(const BufferedValue& v) {
    return all_required(v, "OnStagnation", vocab::on_stagnation, OnStagnation{},
                        [](OnStagnation& o, std::size_t i, const BufferedValue& x) -> Read<void> {
                            // The fields differ in type, so one conditional expression cannot pick
                            // the destination: it would give a converted temporary instead of a
                            // field to write to.
                            if (i == 0) return put(o.tolerance, as_f64(x));
                            return put(o.patience, as_u64(x));
                        });
}

Read<CustomCoefficients> CustomCoefficients::read(const BufferedValue& v) {
    return all_required(v, "CustomCoefficients", vocab::custom_coefficients, CustomCoefficients{},
                        [](CustomCoefficients& o, std::size_t i, const BufferedValue& x) {
                            // Indexed by key position, 0 for reflection up to 3 for shrink, so the
                            // key list may not grow past four entries without a new slot here.
                            double* slot[] = {&o.reflection, &o.expansion, &o.contraction, &o.shrink};
                            return put(*slot[i], as_f64(x));
                        });
}

namespace {
// Lifts a form's reader into the choice's type.
template <class Choice, class Form, class R>
auto lift(R reader) {
    // The reader is captured by copy, so the returned function stands on its own. A failure passes
    // through unchanged; a success is wrapped as Form explicitly, which settles the variant's
    // alternative.
    return [reader](const BufferedValue& v) -> Read<Choice> {
        auto r = reader(v);
        if (!r) return std::unexpected(std::move(r).error());
        return Choice{Form(std::move(*r))};
    };
}
template <class E>
inline constexpr auto word_form = [](const BufferedValue& v) { return word_ref<E>(v); };
}  // namespace

Read<DeStrategy> DeStrategy::read(const BufferedValue& v) {
    // The word comes first, then the records. Where a value would suit more than one form the
    // earlier one wins, so changing this order can change what a configuration means.
    return untagged<DeStrategy>(v, "DeStrategy", lift<DeStrategy, DeStrategyName>(word_form<DeStrategyName>),
                                lift<DeStrategy, CurrentToPBest>(as_record<CurrentToPBest>),
                                lift<DeStrategy, CurrentToPBestRandomP>(as_record<CurrentToPBestRandomP>));
}

Read<DeControl> DeControl::read(const BufferedValue& v) {
    return untagged<DeControl>(v, "DeControl", lift<DeControl, Fixed>(as_record<Fixed>),
                               lift<DeControl, Dither>(as_record<Dither>), lift<DeControl, Jade>(as_record<Jade>),
                               lift<DeControl, Shade>(as_record<Shade>));
}

Read<DeRestarts> DeRestarts::read(const BufferedValue& v) {
    return untagged<DeRestarts>(v, "DeRestarts", lift<DeRestarts, DeRestartsName>(word_form<DeRestartsName>),
                                lift<DeRestarts, OnStagnation>(as_record<OnStagnation>));
}

Read<NelderMeadCoefficients> NelderMeadCoefficients::read(const BufferedValue& v) {
    return untagged<NelderMeadCoefficients>(
        v, "NelderMeadCoefficients",
        lift<NelderMeadCoefficients, NelderMeadCoefficientsName>(word_form<NelderMeadCoefficientsName>),
        lift<NelderMeadCoefficients, CustomCoefficients>(as_record<CustomCoefficients>));
}

}  // namespace varnexis_py::config
