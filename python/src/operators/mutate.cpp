/*
 * Turns a mutation record into the operator its genome kind runs, or into a worded refusal, and
 * stores and reloads the operators for real genomes and permutations. Each builder first matches
 * the record's kind against those its genome takes, then checks the numbers in a fixed order, so
 * the first failing check decides the message. RealMutation and OrderMutation keep the result in a
 * variant, and its index is stored ahead of the settings. Their read functions repeat the
 * builders' limits on decoded values, because stored data never passes through make.
 */
#include "operators/mutate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include "errors.hpp"
#include "float_text.hpp"
#include "operator/permutation.hpp"

namespace varnexis_py::operators {

namespace compact = varnexis::compact;
using core_mutate::Mode;
using varnexis::Error;

namespace {

// How messages name the configuration's mutation kinds, by kind index.
constexpr std::array<std::string_view, 15> kDisplayNames{
    "BitFlip",          "UniformMutation",      "GaussianMutation", "PolynomialMutation", "SwapMutation",
    "InversionMutation", "InsertionMutation",   "ScrambleMutation", "SelfAdaptiveMutation", "SubtreeMutation",
    "PointMutation",    "HoistMutation",        "ShrinkMutation",   "ConstantMutation",   "Mutations",
};

// Maps the short setting names raised by self_adaptive to the qualified ones a message shows,
// through errors::setting_named.
constexpr errors::SettingPairs self_adaptive_settings{"learning_rate", "SelfAdaptiveMutation.learning_rate",
                                                      "min_step", "SelfAdaptiveMutation.min_step"};

// The table lookup ties kDisplayNames to the order of the alternatives in config::Mutate's kind. A
// kind added or moved there needs the same change in the table, or messages name the wrong
// mutation or index past its end.
std::unexpected<std::string> unsuited(const config::Mutate& mutate, std::string_view genome,
                                      std::string_view accepted) {
    return doesnt_work(kDisplayNames[mutate.kind.index()], genome, accepted);
}

// Builds the same Error type that the core's checks return and words it the same way, so a refusal
// decided here reads like one passed on from a core constructor.
std::unexpected<std::string> invalid(std::string_view setting, std::string reason) {
    return worded(Error::invalid_setting(setting, std::move(reason)));
}

// NaN fails the first comparison and positive infinity the second, so neither needs a test of its
// own.
bool positive_finite(double x) { return x > 0.0 && std::isfinite(x); }

std::string positive_finite_reason(double x) { return "must be positive and finite, got " + varnexis::text::plain(x); }

// The names mode_of puts in its message, so that one range check can serve operators whose
// settings are called differently.
struct ModeSettings {
    std::string_view rate;
    std::string_view count;
};

// Exactly one of a per-gene rate and a gene count, each in its range.
Built<Mode> mode_of(const std::optional<double>& rate, const std::optional<std::uint64_t>& count,
                    const ModeSettings& settings) {
    // The two flags are equal when both values are given and when neither is, so this one
    // comparison refuses both cases.
    if (rate.has_value() == count.has_value())
        return refuse("a mutation needs either `rate` (per gene) or `count` (genes)");
    if (rate) {
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too. A rate of 0 is refused, while 1.0 is accepted.
        if (!(*rate > 0.0 && *rate <= 1.0))
            return invalid(settings.rate,
                           "must be greater than 0 and at most 1, got " + varnexis::text::plain(*rate));
        return Mode::rate(varnexis::rng::Chance::make(*rate));
    }
    // Here the rate is absent, so the count must be present and can be dereferenced. It is
    // unsigned, so only 0 fails; there is no upper limit at this point.
    if (*count < 1) return invalid(settings.count, "must be at least 1");
    return Mode::count(*count);
}

constexpr ModeSettings kBitFlipSettings{"bit_flip_rate", "bit_flip_count"};
constexpr ModeSettings kUniformSettings{"uniform_mutation_rate", "uniform_mutation_count"};
constexpr ModeSettings kGaussianSettings{"gaussian_mutation_rate", "gaussian_mutation_count"};
constexpr ModeSettings kPolynomialSettings{"polynomial_mutation_rate", "polynomial_mutation_count"};

// Unlike sigma, eta may be exactly 0. NaN fails the first comparison.
bool eta_in_range(double eta) { return eta >= 0.0 && std::isfinite(eta); }

// A stored mode must be one a builder makes: a chance that can pick (its rate
// was above 0) or a count of at least one gene.
bool buildable(const Mode& mode) {
    // A null as_rate means the mode is a count, which is why as_count is dereferenced below
    // without a test.
    if (const auto* r = mode.as_rate()) return r->chance.kind() != varnexis::rng::Chance::Kind::Never;
    return mode.as_count()->k >= 1;
}

}  // namespace

// The record is taken by value and `m` points into that parameter, so the pointer holds until the
// return. A rate of 0.05 with no count gives a per-gene mode; giving both, or neither, is refused
// in mode_of.
Built<core_mutate::BitFlip> bit_flip(config::Mutate mutate) {
    const auto* m = std::get_if<config::Mutate::BitFlip>(&mutate.kind);
    if (m == nullptr) return unsuited(mutate, "binary", "BitFlip");
    VX_TRY(Mode mode, mode_of(m->rate, m->count, kBitFlipSettings));
    return core_mutate::BitFlip{mode};
}

// Reads the same record kind as the uniform branch of RealMutation::make and passes the same
// setting names, so a bad rate or count is worded alike for integers and reals.
Built<core_mutate::UniformMutation> integer_mutation(config::Mutate mutate) {
    const auto* m = std::get_if<config::Mutate::Uniform>(&mutate.kind);
    if (m == nullptr) return unsuited(mutate, "integer", "UniformMutation");
    VX_TRY(Mode mode, mode_of(m->rate, m->count, kUniformSettings));
    return core_mutate::UniformMutation{mode};
}

// This kind has neither rate nor count, so mode_of plays no part. An absent learning rate is
// handed on as an empty optional, whereas min_step is settled to a number here.
Built<core_mutate::SelfAdaptiveMutation> self_adaptive(config::Mutate mutate) {
    const auto* m = std::get_if<config::Mutate::SelfAdaptive>(&mutate.kind);
    if (m == nullptr) return unsuited(mutate, "adaptive real", "SelfAdaptiveMutation");
    // An absent learning rate skips the check. The error is raised under the short name because
    // setting_named looks that name up in the pairs.
    if (m->learning_rate && !positive_finite(*m->learning_rate))
        return refuse(errors::setting_named(
            self_adaptive_settings,
            Error::invalid_setting("learning_rate", positive_finite_reason(*m->learning_rate))));
    double min_step = 1e-12;
    if (m->min_step) {
        if (!positive_finite(*m->min_step))
            return refuse(errors::setting_named(
                self_adaptive_settings, Error::invalid_setting("min_step", positive_finite_reason(*m->min_step))));
        // The ceiling is applied after the check, so an infinite min_step is refused; clamped
        // first, it would pass as kMaxStep.
        min_step = std::min(*m->min_step, core_mutate::SelfAdaptiveMutation::kMaxStep);
    }
    return core_mutate::SelfAdaptiveMutation{m->learning_rate, min_step};
}

// ---- RealMutation

Built<RealMutation> RealMutation::make(config::Mutate mutate) {
    using M = config::Mutate;
    if (const auto* u = std::get_if<M::Uniform>(&mutate.kind)) {
        VX_TRY(Mode mode, mode_of(u->rate, u->count, kUniformSettings));
        return RealMutation(Uniform{mode});
    }
    if (const auto* g = std::get_if<M::Gaussian>(&mutate.kind)) {
        // Only a rate given alone takes this path, where the core constructor does the checking
        // and mode_of is bypassed.
        if (g->rate && !g->count) {
            // The core's per-gene constructor checks the rate, then sigma.
            auto built = Gaussian::per_gene(*g->rate, g->sigma);
            if (!built) return worded(built.error());
            return RealMutation(*built);
        }
        // Reached with a count alone, with both or with neither; mode_of refuses the last two, so
        // a mode that comes back is a count. A count of 0 with a sigma of -1 is therefore reported
        // as a bad count, since sigma is looked at afterwards.
        VX_TRY(Mode mode, mode_of(g->rate, g->count, kGaussianSettings));
        if (!positive_finite(g->sigma)) return invalid("gaussian_sigma", positive_finite_reason(g->sigma));
        return RealMutation(Gaussian{mode, g->sigma});
    }
    if (const auto* p = std::get_if<M::Polynomial>(&mutate.kind)) {
        // Same split as for the Gaussian: a lone rate is checked by the core, everything else
        // below.
        if (p->rate && !p->count) {
            auto built = Polynomial::per_gene(*p->rate, p->eta);
            if (!built) return worded(built.error());
            return RealMutation(*built);
        }
        // A count of 2 with an eta of 0 passes both checks; a count of 2 with an eta of -1 passes
        // this one and is refused at the next.
        VX_TRY(Mode mode, mode_of(p->rate, p->count, kPolynomialSettings));
        if (!eta_in_range(p->eta))
            return invalid("polynomial_eta", "must be 0 or more and finite, got " + varnexis::text::plain(p->eta));
        return RealMutation(Polynomial{mode, p->eta});
    }
    return unsuited(mutate, "real", "PolynomialMutation, GaussianMutation or UniformMutation");
}

// The index goes first because read needs it to choose which settings follow. Reordering the
// alternatives of Variant would make data already stored decode as another operator.
void RealMutation::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(v_.index()));
    std::visit([&](const auto& m) { m.write(w); }, v_);
}

compact::Decoded<RealMutation> RealMutation::read(compact::Reader& r) {
    // The argument is the number of alternatives and bounds the index to 0..2, so the default case
    // below stands for Polynomial alone. It must grow with Variant.
    VX_TRY(std::uint32_t index, r.variant(3));
    switch (index) {
        case 0: {
            VX_TRY(Uniform m, Uniform::read(r));
            // Uniform has no number besides its mode, so this is its whole check; the other two
            // cases also test sigma or eta.
            if (!buildable(m.mode)) return compact::reject();
            return RealMutation(m);
        }
        case 1: {
            VX_TRY(Gaussian m, Gaussian::read(r));
            if (!buildable(m.mode) || !positive_finite(m.sigma)) return compact::reject();
            return RealMutation(m);
        }
        default: {
            VX_TRY(Polynomial m, Polynomial::read(r));
            if (!buildable(m.mode) || !eta_in_range(m.eta)) return compact::reject();
            return RealMutation(m);
        }
    }
}

// ---- OrderMutation

Built<OrderMutation> OrderMutation::make(config::Mutate mutate) {
    using M = config::Mutate;
    // The count is unsigned, so 0 is the one value refused.
    if (const auto* s = std::get_if<M::Swap>(&mutate.kind)) {
        // No upper limit: the operator itself swaps at most half the genome's length.
        if (s->count < 1) return invalid("swap_count", "must be at least 1");
        return OrderMutation(Swap{s->count});
    }
    // These three kinds carry no settings, so there is nothing to check and building them cannot
    // fail.
    if (std::holds_alternative<M::Inversion>(mutate.kind)) return OrderMutation(Inversion{});
    if (std::holds_alternative<M::Insertion>(mutate.kind)) return OrderMutation(Insertion{});
    if (std::holds_alternative<M::Scramble>(mutate.kind)) return OrderMutation(Scramble{});
    return unsuited(mutate, "permutation", "SwapMutation, InversionMutation, InsertionMutation or ScrambleMutation");
}

void OrderMutation::mutate(const varnexis::genome::permutation::Permutation& rep,
                           varnexis::genome::permutation::Order& genome, varnexis::rng::StreamRng& rng) const {
    namespace perm = varnexis::operators::permutation;
    // Swap runs its stored operator because it carries a count. The other alternatives are empty
    // tags, so their work is done by a free function or by a core operator created for the call.
    // The object itself stays unchanged; only the genome and the random stream are passed on to be
    // modified.
    std::visit(
        [&](const auto& m) {
            using K = std::remove_cvref_t<decltype(m)>;
            if constexpr (std::is_same_v<K, Swap>)
                m.mutate(rep, genome, rng);
            else if constexpr (std::is_same_v<K, Inversion>)
                // Cuts i < j of 0..n drawn as a pair until j - i >= 2; nothing
                // happens (or is drawn) below two elements.
                perm::invert(genome.indices(), rng);
            else if constexpr (std::is_same_v<K, Insertion>)
                perm::InsertionMutation{}.mutate(rep, genome, rng);
            else
                perm::ScrambleMutation{}.mutate(rep, genome, rng);
        },
        v_);
}

// Only Swap has a setting, so the other kinds are stored as their index alone, and read must
// consume nothing after it for them.
void OrderMutation::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(v_.index()));
    if (const auto* s = std::get_if<Swap>(&v_)) s->write(w);
}

compact::Decoded<OrderMutation> OrderMutation::read(compact::Reader& r) {
    // Bounds the index to 0..3, which leaves 3, Scramble, for the default case.
    VX_TRY(std::uint32_t index, r.variant(4));
    switch (index) {
        case 0: {
            VX_TRY(Swap s, Swap::read(r));
            // Same lower limit as in make, so a stored count of 0 is rejected instead of becoming
            // a swap that no builder would produce.
            if (s.count < 1) return compact::reject();
            return OrderMutation(s);
        }
        case 1: return OrderMutation(Inversion{});
        case 2: return OrderMutation(Insertion{});
        default: return OrderMutation(Scramble{});
    }
}

}  // namespace varnexis_py::operators
