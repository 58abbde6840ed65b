#include "operator/mutate.hpp"

#include <cmath>

#include "math.hpp"

namespace varnexis::operators::mutate {

namespace detail {
namespace {
thread_local rng::SmallIndices t_positions;
}
rng::SmallIndices take_positions() noexcept { return std::exchange(t_positions, rng::SmallIndices{}); }
void return_positions(rng::SmallIndices&& held) noexcept { t_positions = std::move(held); }
}  // namespace detail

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

double clamp_to(double v, double lo, double hi) {
    if (!(lo <= hi)) internal_error("a gene range with its minimum above its maximum");
    double m = v > lo ? v : lo;
    return m < hi ? m : hi;
}

std::optional<double> reflect_into(double v, double lo, double hi) {
    if (!(lo <= hi)) internal_error("a gene range with its minimum above its maximum");
    if (lo <= v && v <= hi) return v;
    double w = hi - lo;
    double t = (v - lo) / w;
    // (v - lo) overflows for far-out candidates although the quotient would not.
    if (!std::isfinite(t)) t = v / w - lo / w;
    if (!std::isfinite(t)) return std::nullopt;
    double r = std::fmod(t, 2.0);
    if (r < 0.0) r = r + 2.0;
    if (r > 1.0) r = 2.0 - r;
    return clamp_to(w * r + lo, lo, hi);
}

namespace {
// The uniform real draw: (hi - lo) U + lo, capped at hi.
double uniform_in(double lo, double hi, rng::StreamRng& rng) {
    double v = (hi - lo) * rng.uniform() + lo;
    return v < hi ? v : hi;
}
}  // namespace

double redraw_other(double lo, double hi, rng::StreamRng& rng, double old) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        double v = uniform_in(lo, hi, rng);
        if (v != old) return v;
    }
    return lo != old ? lo : hi;
}

std::optional<double> gaussian_draw(double old, double step, double lo, double hi, rng::StreamRng& rng) {
    double z = rng.normal();
    return reflect_into(z * step + old, lo, hi);
}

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
        y = x - dq * w;
    }
    return clamp_to(y, lo, hi);
}

}  // namespace varnexis::operators::mutate
