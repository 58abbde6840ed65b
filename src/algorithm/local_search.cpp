/*
 * Checks the settings of a local search and stores its acceptance rule. The checks return the
 * first violation as an invalid-setting error, and `read` rebuilds a rule without calling
 * `validate`. A rule is stored as its index in the variant followed by its own parameters, so the
 * order of the alternatives in `Rule` is part of the stored form.
 */
#include "algorithm/local_search.hpp"

#include <cmath>

#include <fmt/format.h>

#include "float_text.hpp"

namespace varnexis::algorithm::local_search {

Result<void> check_neighbors(std::uint64_t neighbors) {
    if (neighbors == 0) return std::unexpected(Error::invalid_setting("neighbors", "must be at least 1"));
    if (neighbors > kMaxCount)
        return std::unexpected(Error::invalid_setting(
            "neighbors", fmt::format("must be at most {} (2^24), got {}", kMaxCount, neighbors)));
    return {};
}

Result<void> check_restart(const Restart& restart) {
    // Patience has no upper limit, unlike kicks; one message reports both values whichever is
    // wrong.
    if (restart.patience == 0 || restart.kicks == 0 || restart.kicks > kMaxCount)
        return std::unexpected(Error::invalid_setting(
            "restart", fmt::format("patience must be at least 1, and kicks between 1 and {}; got {} and {}", kMaxCount,
                                   restart.patience, restart.kicks)));
    return {};
}

// Improving and NotWorse have no parameters and pass.
Result<void> Acceptance::validate() const {
    if (const Tabu* t = tabu(); t && t->tenure == 0)
        return std::unexpected(Error::invalid_setting("tenure", "must be at least 1"));
    if (const Annealing* a = annealing()) {
        // Written so that NaN fails.
        if (!(a->initial_temperature > 0.0 && std::isfinite(a->initial_temperature)))
            return std::unexpected(Error::invalid_setting(
                "initial_temperature", "must be positive and finite, got " + text::plain(a->initial_temperature)));
        // The upper bound already excludes infinity, so no separate finiteness test is needed;
        // exactly 1 is accepted.
        if (!(a->cooling > 0.0 && a->cooling <= 1.0))
            return std::unexpected(Error::invalid_setting(
                "cooling", "must be greater than 0 and at most 1, got " + text::plain(a->cooling)));
    }
    return {};
}

void Acceptance::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(rule_.index()));
    // The other two rules write the index alone.
    if (const Annealing* a = annealing()) {
        w.f64(a->initial_temperature);
        w.f64(a->cooling);
    } else if (const Tabu* t = tabu()) {
        w.u64(t->tenure);
    }
}

compact::Decoded<Acceptance> Acceptance::read(compact::Reader& r) {
    // The 4 matches the number of alternatives in `Rule`; the default case below stands for index
    // 3, Tabu, so a new alternative needs a case of its own.
    VX_TRY(std::uint32_t index, r.variant(4));
    switch (index) {
        case 0:
            return Acceptance(Improving{});
        case 1:
            return Acceptance(NotWorse{});
        case 2: {
            VX_TRY(double initial_temperature, r.f64());
            VX_TRY(double cooling, r.f64());
            return Acceptance(Annealing{initial_temperature, cooling});
        }
        default: {
            VX_TRY(std::uint64_t tenure, r.u64());
            return Acceptance(Tabu{tenure});
        }
    }
}

}  // namespace varnexis::algorithm::local_search
