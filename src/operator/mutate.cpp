/*
 * Changes bit, integer, real, self-adaptive and permutation genomes in place, and stores the
 * operators' settings in compact form. For most of them a Mode picks positions, which for numeric
 * genomes index the list of variable genes, and a draw then supplies each new value. Real-valued
 * draws are folded or clamped back into the gene's range. All randomness comes from the stream
 * passed in, so the number and order of draws are part of the result: reordering them changes
 * every later value from the same stream.
 */
#include "operator/mutate.hpp"

#include <cmath>

#include "float_text.hpp"
#include "math.hpp"
#include "operator/permutation.hpp"

namespace varnexis::operators::mutate {

namespace detail {
namespace {
thread_local rng::SmallIndices t_positions;
}
// Leaves an empty object behind, so a nested take on the same thread gets its own instead of
// sharing the one in use. return_positions puts the buffer back for the next take.
rng::SmallIndices take_positions() noexcept { return std::exchange(t_positions, rng::SmallIndices{}); }
void return_positions(rng::SmallIndices&& held) noexcept { t_positions = std::move(held); }
}  // namespace detail

// The tag comes first, 0 for a rate and 1 for a count, and tells read which payload follows.
void Mode::write(compact::Writer& w) const {
    if (const Rate* r = as_rate()) {
        w.variant(0);
        r->chance.write(w);
    } else {
        w.variant(1);
        w.u64(std::get<Count>(v_).k);
    }
}

compact::Decoded<Mode> Mode::read(compact::Reader& r) {
    VX_TRY(std::uint32_t tag, r.variant(2));
    if (tag == 0) {
        VX_TRY(rng::Chance c, rng::Chance::read(r));
        return Mode::rate(c);
    }
    VX_TRY(std::uint64_t k, r.u64());
    return Mode::count(k);
}

// A NaN value fails v > lo and so becomes lo; infinities end at the nearer bound. The negated
// range test also catches NaN bounds.
double clamp_to(double v, double lo, double hi) {
    if (!(lo <= hi)) internal_error("a gene range with its minimum above its maximum");
    double m = v > lo ? v : lo;
    return m < hi ? m : hi;
}

// Folds an outside value back as if the bounds were mirrors. In [0, 10], 13 gives t = 1.3 and r =
// 0.7, so 7; -3 gives t = -0.3, r = 1.7 and then 0.3, so 3.
std::optional<double> reflect_into(double v, double lo, double hi) {
    if (!(lo <= hi)) internal_error("a gene range with its minimum above its maximum");
    if (lo <= v && v <= hi) return v;
    double w = hi - lo;
    double t = (v - lo) / w;
    // (v - lo) overflows for far-out candidates although the quotient would not.
    if (!std::isfinite(t)) t = v / w - lo / w;
    // Happens for a NaN or infinite v, and for an outside v when the range has zero width. The
    // caller has to choose another value.
    if (!std::isfinite(t)) return std::nullopt;
    // The reflection repeats every two widths, and fmod keeps the sign of t, hence the shift by 2
    // for negative remainders.
    double r = std::fmod(t, 2.0);
    if (r < 0.0) r = r + 2.0;
    if (r > 1.0) r = 2.0 - r;
    return clamp_to(w * r + lo, lo, hi);
}

// The result equals old only when the range holds nothing but old. After 64 repeats it falls back
// to a bound: lo, or hi if old is lo.
double redraw_other(double lo, double hi, rng::StreamRng& rng, double old) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        double v = genome::real::random_in({lo, hi}, rng);
        if (v != old) return v;
    }
    return lo != old ? lo : hi;
}

std::optional<double> gaussian_draw(double old, double step, double lo, double hi, rng::StreamRng& rng) {
    double z = rng.normal();
    return reflect_into(z * step + old, lo, hi);
}

// Moves x towards lo for u below 0.5 and towards hi otherwise, with a larger eta favouring smaller
// moves. u = 0 reaches lo and u = 0.5 leaves x in place. With eta = 0, x = 4 in [0, 10] and u =
// 0.25, d is 0.4 and dq is -0.2, giving 2. The exp_m1 and ln_1p forms keep precision when the
// change is tiny.
double polynomial_draw(double x, double lo, double hi, double eta, rng::StreamRng& rng) {
    double u = rng.uniform();
    double w = hi - lo;
    double e = eta + 1.0;
    double y;
    if (u < 0.5) {
        double q = (x - lo) / w;
        double d = q < 1.0 ? q : 1.0;  // NaN gives 1
        double dq = math::exp_m1(math::ln_1p((1.0 - 2.0 * u) * math::exp_m1(e * math::ln_1p(-d))) / e);
        y = x + dq * w;
    } else {
        double q = (hi - x) / w;
        double d = q < 1.0 ? q : 1.0;
        double dq = math::exp_m1(math::ln_1p((2.0 * u - 1.0) * math::exp_m1(e * math::ln_1p(-d))) / e);
        // dq is zero or negative in this branch as well, so subtracting it moves x up.
        y = x - dq * w;
    }
    return clamp_to(y, lo, hi);
}

namespace {

void check_length(std::size_t genome, std::size_t representation) {
    if (genome != representation) internal_error("a genome whose length differs from its representation");
}

bool positive_finite(double x) { return x > 0.0 && std::isfinite(x); }

Result<Mode> rate_mode(double rate, std::string_view setting) {
    // Written as a negation so that NaN is refused too.
    if (!(rate > 0.0 && rate <= 1.0))
        return std::unexpected(
            Error::invalid_setting(setting, "must be greater than 0 and at most 1, got " + text::plain(rate)));
    return Mode::rate(rng::Chance::make(rate));
}

// Runs `new_value(old, range)` on every variable gene that the mode picks.
template <class F>
void mutate_variable(const Mode& mode, const genome::real::Real& rep, genome::real::Reals& genome,
                     rng::StreamRng& rng, F&& new_value) {
    check_length(genome.size(), rep.size());
    const auto& variable = rep.variable_genes();
    // The mode counts variable genes only, so i must be mapped: with variable genes {1, 4}, i = 1
    // changes gene 4. Fixed genes are never touched.
    mode.apply(variable.size(), rng, [&](std::size_t i) {
        std::size_t g = variable[i];
        const genome::real::Range& range = rep.bound(g);
        genome.genes[g] = new_value(genome.genes[g], range);
    });
}

}  // namespace

void BitFlip::mutate(const genome::binary::Binary&, genome::binary::Bits& genome, rng::StreamRng& rng) const {
    mode.apply(genome.size(), rng, [&](std::size_t i) { genome.flip(i); });
}

compact::Decoded<BitFlip> BitFlip::read(compact::Reader& r) {
    VX_TRY(Mode m, Mode::read(r));
    return BitFlip{m};
}

void UniformMutation::mutate(const genome::integer::Integer& rep, genome::integer::Integers& genome,
                             rng::StreamRng& rng) const {
    check_length(genome.size(), rep.size());
    const auto& variable = rep.variable_genes();
    mode.apply(variable.size(), rng, [&](std::size_t i) {
        std::size_t g = variable[i];
        genome.genes[g] = genome::integer::random_other_in(rep.bound(g), genome.genes[g], rng);
    });
}

void UniformMutation::mutate(const genome::real::Real& rep, genome::real::Reals& genome,
                             rng::StreamRng& rng) const {
    mutate_variable(mode, rep, genome, rng, [&](double old, const genome::real::Range& range) {
        return redraw_other(range.min, range.max, rng, old);
    });
}

compact::Decoded<UniformMutation> UniformMutation::read(compact::Reader& r) {
    VX_TRY(Mode m, Mode::read(r));
    return UniformMutation{m};
}

Result<GaussianMutation> GaussianMutation::per_gene(double rate, double sigma) {
    VX_TRY(Mode m, rate_mode(rate, "gaussian_mutation_rate"));
    if (!positive_finite(sigma))
        return std::unexpected(
            Error::invalid_setting("gaussian_sigma", "must be positive and finite, got " + text::plain(sigma)));
    return GaussianMutation{m, sigma};
}

void GaussianMutation::mutate(const genome::real::Real& rep, genome::real::Reals& genome,
                              rng::StreamRng& rng) const {
    mutate_variable(mode, rep, genome, rng, [&](double old, const genome::real::Range& range) {
        // sigma is a fraction of the range's width: 0.1 on [-5, 5] gives a step of 1.
        double step = (range.max - range.min) * sigma;
        // Captures the gene's original value, so a repeated draw starts from there and not from an
        // earlier candidate.
        auto draw = [&](rng::StreamRng& s) { return gaussian_draw(old, step, range.min, range.max, s); };
        return changed_gene(range.min, range.max, rng, draw, old);
    });
}

void GaussianMutation::write(compact::Writer& w) const {
    mode.write(w);
    w.f64(sigma);
}

compact::Decoded<GaussianMutation> GaussianMutation::read(compact::Reader& r) {
    VX_TRY(Mode m, Mode::read(r));
    VX_TRY(double sigma, r.f64());
    return GaussianMutation{m, sigma};
}

Result<PolynomialMutation> PolynomialMutation::per_gene(double rate, double eta) {
    VX_TRY(Mode m, rate_mode(rate, "polynomial_mutation_rate"));
    // Zero is allowed because polynomial_draw divides by eta + 1, which then stays at least 1.
    if (!(eta >= 0.0 && std::isfinite(eta)))
        return std::unexpected(
            Error::invalid_setting("polynomial_eta", "must be 0 or more and finite, got " + text::plain(eta)));
    return PolynomialMutation{m, eta};
}

void PolynomialMutation::mutate(const genome::real::Real& rep, genome::real::Reals& genome,
                                rng::StreamRng& rng) const {
    mutate_variable(mode, rep, genome, rng, [&](double old, const genome::real::Range& range) {
        auto draw = [&](rng::StreamRng& s) {
            // A polynomial draw always yields a value; the optional matches the return type of the
            // Gaussian draw.
            return std::optional<double>(polynomial_draw(old, range.min, range.max, eta, s));
        };
        return changed_gene(range.min, range.max, rng, draw, old);
    });
}

void PolynomialMutation::write(compact::Writer& w) const {
    mode.write(w);
    w.f64(eta);
}

compact::Decoded<PolynomialMutation> PolynomialMutation::read(compact::Reader& r) {
    VX_TRY(Mode m, Mode::read(r));
    VX_TRY(double eta, r.f64());
    return PolynomialMutation{m, eta};
}

void SelfAdaptiveMutation::mutate(const genome::adaptive::AdaptiveReal& rep, genome::adaptive::AdaptiveReals& genome,
                                  rng::StreamRng& rng) const {
    check_length(genome.size(), rep.size());
    const auto& variable = rep.variable_genes();
    std::size_t n = variable.size();
    // Returns before any draw and leaves the step as it was; it also keeps the default tau from
    // dividing by zero.
    if (n == 0) return;
    if (!(min_step <= kMaxStep)) internal_error("a self-adaptive mutation whose min_step is above 10 or NaN");

    double z0 = rng.normal();
    double tau = learning_rate ? *learning_rate : 1.0 / std::sqrt(static_cast<double>(n));
    // The step is mutated before the genes so that they are moved with the step the genome will
    // carry on. The factor is positive: with n = 4 and z0 = 1, tau is 0.5, so a step of 0.1 grows
    // to about 0.165.
    double step = clamp_to(genome.step * math::exp(tau * z0), min_step, kMaxStep);
    genome.step = step;

    bool changed = false;
    for (std::size_t g : variable) {
        const genome::real::Range& range = rep.real().bound(g);
        double old = genome.genes[g];
        double z = rng.normal();
        double candidate = z * ((range.max - range.min) * step) + old;
        std::optional<double> moved = reflect_into(candidate, range.min, range.max);
        // Without a usable reflection the gene is redrawn from its whole range, regardless of the
        // step.
        double v = moved && range.min <= *moved && *moved <= range.max ? *moved
                                                                       : redraw_other(range.min, range.max, rng, old);
        genome.genes[g] = v;
        changed = changed || v != old;
    }
    // A tiny step can round away in every gene. One variable gene is then picked at random and
    // redrawn, which uses extra draws only in this case.
    if (!changed) {
        std::size_t g = variable[rng.index(n)];
        const genome::real::Range& range = rep.real().bound(g);
        genome.genes[g] = redraw_other(range.min, range.max, rng, genome.genes[g]);
    }
}

void SelfAdaptiveMutation::write(compact::Writer& w) const {
    w.optional_f64(learning_rate);
    w.f64(min_step);
}

compact::Decoded<SelfAdaptiveMutation> SelfAdaptiveMutation::read(compact::Reader& r) {
    VX_TRY(std::optional<double> rate, r.optional_f64());
    VX_TRY(double min_step, r.f64());
    // Refusing bad settings here keeps a decoded operator from reaching the abort in mutate; a NaN
    // min_step fails the next test as well.
    if (rate && !positive_finite(*rate)) return compact::reject();
    if (!(min_step > 0.0 && min_step <= kMaxStep)) return compact::reject();
    return SelfAdaptiveMutation{rate, min_step};
}

void SwapMutation::mutate(const genome::permutation::Permutation&, genome::permutation::Order& genome,
                          rng::StreamRng& rng) const {
    permutation::swap_pairs(genome.indices(), count, rng);
}

compact::Decoded<SwapMutation> SwapMutation::read(compact::Reader& r) {
    VX_TRY(std::uint64_t count, r.u64());
    return SwapMutation{count};
}

}  // namespace varnexis::operators::mutate
