/*
 * Builds, prints and serialises single-objective results. try_constrained turns NaN inputs and
 * negative violations into errors, and read passes decoded pairs through it, so stored data obeys
 * the same rules. The optional helpers put a presence tag ahead of the payload, and reading has to
 * follow that order.
 */
#include "fitness.hpp"

#include "float_text.hpp"

namespace varnexis::fitness {

Result<Fitness> Fitness::try_constrained(double value, double violation) {
    // The violation is looked at first, so a NaN value with a negative
    // violation reports the violation.
    if (std::isnan(violation)) return std::unexpected(Error::nan_fitness());
    if (violation < 0)
        return std::unexpected(
            Error::invalid_fitness("a constraint violation can't be negative, got " + text::plain(violation)));
    if (std::isnan(value)) return std::unexpected(Error::nan_fitness());
    // Adding 0.0 turns -0.0 into +0.0 and leaves other numbers alone, which the bitwise operator==
    // depends on.
    return Fitness(value + 0.0, violation + 0.0);
}

std::string Fitness::debug() const {
    if (!is_valid()) return "Fitness(invalid)";
    if (violation_ > 0) return "Fitness(" + text::debug(value_) + ", violation " + text::debug(violation_) + ")";
    return "Fitness(" + text::debug(value_) + ")";
}

compact::Decoded<Fitness> Fitness::read(compact::Reader& r) {
    VX_TRY(double value, r.f64());
    VX_TRY(double violation, r.f64());
    // Tested before try_constrained, which returns an error for a NaN value and would make a
    // written invalid fitness unreadable.
    if (std::isnan(value)) return invalid();
    auto built = try_constrained(value, violation);
    if (!built) return compact::reject();
    return *built;
}

void write_optional(compact::Writer& w, const std::optional<Fitness>& f) {
    w.option_tag(f.has_value());
    if (f) f->write(w);
}

compact::Decoded<std::optional<Fitness>> read_optional(compact::Reader& r) {
    VX_TRY(bool present, r.option_tag());
    if (!present) return std::optional<Fitness>{};
    VX_TRY(Fitness f, Fitness::read(r));
    return std::optional<Fitness>{f};
}

}  // namespace varnexis::fitness
