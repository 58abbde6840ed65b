/*
 * Turns doubles into text in two steps: shortest splits a number into sign, digits and decimal
 * exponent, then positional or the exponent branch of debug lays them out. Both plain and debug
 * first deal with NaN, infinities and zero, so shortest gets only finite nonzero numbers. No state
 * is kept between calls.
 */
#include "float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace varnexis::text {
namespace {

// Shortest round-trip digits of |x| (no dot) and the decimal exponent of the
// first digit: x = d.ddd × 10^exp.
struct Digits {
    bool negative;
    std::string digits;
    int exp;
};

Digits shortest(double x) {
    char buf[64];
    // With no precision given, to_chars writes the fewest digits that read back as the same
    // double, at most 24 characters, so buf has room.
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    Digits d{false, {}, 0};
    std::size_t i = 0;
    if (s[i] == '-') {
        d.negative = true;
        ++i;
    }
    auto e = s.find('e');
    for (; i < e; ++i)
        if (s[i] != '.') d.digits += s[i];
    // atoi accepts the sign that to_chars writes, so "e+03" gives 3 and "e-05" gives -5.
    d.exp = std::atoi(std::string(s.substr(e + 1)).c_str());
    return d;
}

// Lays the digits out in positional notation; whole numbers get no fraction.
std::string positional(const Digits& d) {
    std::string out = d.negative ? "-" : "";
    int n = static_cast<int>(d.digits.size());
    if (d.exp < 0) {
        out += "0.";
        // 0.0025 has digits "25" and exp -3, so two zeros go between "0." and the digits.
        out.append(static_cast<std::size_t>(-d.exp - 1), '0');
        out += d.digits;
    } else if (d.exp + 1 >= n) {
        out += d.digits;
        // 1200 has digits "12" and exp 3, so 3 + 1 - 2 = 2 zeros follow.
        out.append(static_cast<std::size_t>(d.exp + 1 - n), '0');
    } else {
        out += d.digits.substr(0, static_cast<std::size_t>(d.exp + 1));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(d.exp + 1));
    }
    return out;
}

const char* special(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    return nullptr;
}

}  // namespace

std::string plain(double x) {
    if (auto s = special(x)) return s;
    if (x == 0) return std::signbit(x) ? "-0" : "0";
    return positional(shortest(x));
}

std::string debug(double x) {
    if (auto s = special(x)) return s;
    // Zero has to leave here, as its magnitude is below 1e-4 and would take the exponent form.
    if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
    double a = std::fabs(x);
    Digits d = shortest(x);
    if (a >= 1e16 || a < 1e-4) {
        std::string out = d.negative ? "-" : "";
        out += d.digits[0];
        if (d.digits.size() > 1) {
            out += '.';
            out += d.digits.substr(1);
        }
        out += 'e';
        out += std::to_string(d.exp);
        return out;
    }
    std::string out = positional(d);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

std::string debug_range(double lo, double hi) { return debug(lo) + "..=" + debug(hi); }

}  // namespace varnexis::text
