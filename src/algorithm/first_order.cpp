#include "algorithm/first_order.hpp"

#include <algorithm>

namespace varnexis::algorithm::first_order {

void Moments::reset() noexcept {
    std::fill(first.begin(), first.end(), 0.0);
    std::fill(second.begin(), second.end(), 0.0);
    beta1_power = 1.0;
    beta2_power = 1.0;
}

void Moments::write(compact::Writer& w) const {
    w.f64s(first);
    w.f64s(second);
    w.f64(beta1_power);
    w.f64(beta2_power);
}

compact::Decoded<Moments> Moments::read(compact::Reader& r) {
    Moments m;
    VX_TRY(m.first, r.f64s());
    VX_TRY(m.second, r.f64s());
    VX_TRY(m.beta1_power, r.f64());
    VX_TRY(m.beta2_power, r.f64());
    return m;
}

}  // namespace varnexis::algorithm::first_order
