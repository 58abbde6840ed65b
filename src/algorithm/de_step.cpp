// The generation step of differential evolution: ask and tell, selection with
// the archive, adaptation of F and CR, linear population reduction, restarts
// on stagnation, re-evaluation and migrants.
#include <algorithm>
#include <cmath>

#include "algorithm/de.hpp"

namespace varnexis::algorithm::de {

namespace {

// The ranking rule sees an unevaluated member as an invalid one.
fitness::Fitness effective(const Individual& m) noexcept {
    return m.fitness ? *m.fitness : fitness::Fitness::invalid();
}

// Looks only at the value: a member with a positive violation is still usable, while one with no
// fitness or a NaN value is not.
bool usable(const Individual& m) noexcept { return m.fitness && !std::isnan(m.fitness->value()); }

}  // namespace

// Linear scan in which only a strictly better member moves `b`, so the first of equals wins. An
// empty population also gives 0, so callers that index with the result need at least one member.
std::size_t De::best_index() const noexcept {
    const auto& members = population_.individuals;
    std::size_t b = 0;
    for (std::size_t i = 1; i < members.size(); ++i)
        if (fitness::rank_order(effective(members[i]), effective(members[b]), objective_) < 0) b = i;
    return b;
}

// A usable value always displaces an unusable best; between usable values only
// a strictly better one does, so the earliest of equals stays.
bool De::offer_best(const Individual& c) {
    // An empty best takes any candidate, even one with a NaN value. `tell` relies on this: once
    // values have been stored a best exists, so a best without `ready_` means a re-evaluation.
    if (!best_) {
        best_.emplace(c);
        return true;
    }
    bool take;
    if (!usable(c)) take = false;
    else if (!usable(*best_)) take = true;
    else take = fitness::better(*c.fitness, *best_->fitness, objective_);
    if (take) best_->clone_from(c);
    return take;
}

void De::recycle_discarded() {
    for (auto& d : discarded_) spare_.push_back(std::move(d).into_genome());
    discarded_.clear();
}

// --- ask and tell ----------------------------------------------------------------

Candidates<Reals> De::ask() {
    // A repeated ask returns the same candidates and draws no random numbers.
    if (asked_) return view();
    asked_indices_.clear();
    // Must run before the branches below, because it fills `reevaluate_` with the redrawn members.
    // If the best and the migrants cover the whole population, that list stays empty and this ask
    // breeds trials instead.
    if (ready_ && restart_pending_) restart();
    if (!ready_) {
        for (std::size_t i = 0; i < population_.size(); ++i) asked_indices_.push_back(i);
    } else if (!reevaluate_.empty()) {
        asked_indices_.assign(reevaluate_.begin(), reevaluate_.end());
    } else {
        breed();
        for (std::size_t i = 0; i < trials_.size(); ++i) asked_indices_.push_back(i);
    }
    asked_ = true;
    return view();
}

Result<void> De::tell(std::span<const fitness::Fitness> values) {
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    // Refused before `asked_` is cleared, so the caller can tell again with the right number of
    // values.
    if (values.size() != asked_indices_.size())
        return std::unexpected(Error::fitness_count(asked_indices_.size(), values.size()));
    asked_ = false;
    evaluations_ += values.size();

    // A tell after a re-evaluation request starts the best and the stagnation
    // bookkeeping afresh.
    bool fresh_start = false;
    // Migrant marks protect members from a restart only until the next ordinary tell. The
    // re-evaluation branch keeps them, so a restart at the following ask still spares those
    // members.
    if (ready_ || !best_) {
        migrants_.clear();
    } else {
        best_.reset();
        fresh_start = true;
    }

    // Read before `reevaluate_` and `ready_` change below, so that the values go to the same pool
    // that `view` handed out.
    const bool trial = trial_path();
    auto& pool = trial ? trials_ : population_.individuals;
    // Value k belongs to the k-th index handed out, not to member k: after a restart that redrew
    // members 0, 2 and 3, `values[1]` goes to member 2.
    for (std::size_t k = 0; k < values.size(); ++k) pool[asked_indices_[k]].fitness = values[k];
    // The first tell and a re-evaluation do not count as generations; the tell after a restart
    // does.
    if (ready_) ++generation_;

    bool changed = false;
    // `offer_best` stands left of `||` so that it runs for every candidate. The loop comes before
    // `select`, which moves the trials away.
    for (std::size_t k = 0; k < values.size(); ++k) changed = offer_best(pool[asked_indices_[k]]) || changed;
    if (changed) best_generation_ = generation_;

    // The order matters: `select` collects the successes that `adapt` reads and sets the ages that
    // `reduce` reads, and `stagnated` needs the `improved_at_` that `track_start` has just
    // updated.
    if (trial) {
        select();
        adapt();
        reduce();
        track_start();
        restart_pending_ = stagnated();
    } else {
        reevaluate_.clear();
        recycle_discarded();
        if (fresh_start) {
            run_best_.reset();
            track_start();
            restart_pending_ = stagnated();
        } else {
            track_start();
        }
    }
    ready_ = true;
    return {};
}

// Takes ownership of the genome. A full archive loses a random entry, whose buffer goes to
// `spare_`; the last entry fills the gap, so archive order means nothing. With capacity 0 no
// random number is drawn.
void De::archive_genome(Reals&& genome, std::uint64_t capacity) {
    if (capacity == 0) {
        spare_.push_back(std::move(genome));
        return;
    }
    if (archive_.size() >= capacity) {
        const auto at = static_cast<std::size_t>(rng_.index(archive_.size()));
        spare_.push_back(std::move(archive_[at]));
        if (at + 1 != archive_.size()) archive_[at] = std::move(archive_.back());
        archive_.pop_back();
    }
    archive_.push_back(std::move(genome));
}

// Each trial meets its own member; a trial at least as good takes the place.
void De::select() {
    recycle_discarded();
    auto& members = population_.individuals;
    const std::size_t n = members.size();
    const std::uint64_t capacity = archive_capacity(n, archive_rate(strategy_));
    const bool minimising = fitness::minimise(objective_);
    successes_.clear();
    for (std::size_t k = 0; k < n; ++k) {
        Individual& m = members[k];
        Individual& t = trials_[k];
        const fitness::Fitness ft = effective(t);
        const double vt = ft.value(), ct = ft.violation();
        bool replace = false, success = false;
        double w = 1.0;
        // An unusable member always gives way, even to a trial with a NaN value, but only a trial
        // with a real value counts as a success, with weight 1.
        if (!usable(m)) {
            replace = true;
            success = !std::isnan(vt);
        } else if (!std::isnan(vt)) {
            const double vm = m.fitness->value(), cm = m.fitness->violation();
            // A smaller violation wins whatever the values are; values decide only between equal
            // violations.
            if (ct != cm) {
                replace = success = ct < cm;
            } else {
                const auto kt = fitness::detail::total_key(vt), km = fitness::detail::total_key(vm);
                replace = minimising ? kt <= km : kt >= km;
                // A tie replaces the member, which lets the population drift across plateaus, but
                // it is no success and teaches `adapt` nothing.
                success = replace && kt != km;
            }
            if (success) {
                // The weight is the gain: value 5 to 3 gives 2, and violation 4 to 1 gives 3.
                // Going from violation 4 to 0 compares unlike quantities, so the weight stays 1.
                if (cm == 0 && ct == 0) w = std::fabs(vm - vt);
                else if (cm != 0 && ct != 0) w = std::fabs(cm - ct);
                if (std::isinf(w)) w = 1.0;
            }
        }
        if (success) successes_.push_back({trial_parameters_[k].first, trial_parameters_[k].second, w});
        if (replace) {
            archive_genome(std::move(m).into_genome(), capacity);
            m = std::move(t);
            // Age 0 marks a member accepted in this generation; `reduce` uses it to choose which
            // dropped members to report.
            m.age = 0;
        } else {
            m.grow_older();
            discarded_.push_back(std::move(t));
        }
    }
    trials_.clear();
}

void De::adapt() {
    // A generation without successes leaves the means, the memory and its index as they were.
    if (successes_.empty()) return;
    const double n = static_cast<double>(successes_.size());
    if (const auto* jade = std::get_if<Jade>(&control_)) {
        const double c = jade->c;
        // Negative zero is the exact identity of floating-point addition, so the sums keep even
        // the sign of a zero.
        double sf = -0.0, sff = -0.0, scr = -0.0;
        for (const auto& s : successes_) {
            sf += s.f;
            sff += s.f * s.f;
            scr += s.cr;
        }
        // The Lehmer mean leans towards larger F: 0.4 and 0.8 give 0.8 / 1.2 = 0.667, not 0.6.
        // With c = 0.1 a mean of 0.5 then moves to about 0.517.
        const double lehmer = sf > 0 ? sff / sf : 0.0;
        means_.first = lehmer * c + (1 - c) * means_.first;
        means_.second = (scr * c) / n + (1 - c) * means_.second;
        return;
    }
    if (!std::holds_alternative<Shade>(control_)) return;
    double total = -0.0;
    for (const auto& s : successes_) total += s.w;
    // Weights that sum to zero or overflow are replaced by equal ones, which keeps the divisions
    // below meaningful.
    if (!(total > 0 && std::isfinite(total)))
        for (auto& s : successes_) s.w = 1.0;
    double sw = -0.0, scrw = -0.0, swff = -0.0, sfw = -0.0;
    bool all_zero = true;
    for (const auto& s : successes_) {
        sw += s.w;
        scrw += s.cr * s.w;
        swff += s.w * s.f * s.f;
        sfw += s.f * s.w;
        all_zero = all_zero && s.cr == 0;
    }
    Pair& slot = memory_[static_cast<std::size_t>(memory_index_)];
    double m_cr = slot.second;
    // A slot turns NaN when every successful CR was 0, and then stays NaN until a restart resets
    // it.
    if (!std::isnan(m_cr)) m_cr = all_zero ? std::nan("") : scrw / sw;
    const double m_f = sfw > 0 ? swff / sfw : 0.0;
    slot = Pair{m_f, m_cr};
    memory_index_ = (memory_index_ + 1) % memory_.size();
}

void De::reduce() {
    if (!reduction_) return;
    const auto [initial, min_size, budget] = *reduction_;
    auto& members = population_.individuals;
    const std::size_t n = members.size();
    const double spent = static_cast<double>(std::min(evaluations_, budget));
    // Linear from `initial` to `min_size`: 100 down to 4 over 10000 evaluations gives 0.25 * -96 +
    // 100 = 76 after 2500. `spent` is capped at the budget, so the size then rests at the minimum.
    const double target = (spent / static_cast<double>(budget)) *
                              (static_cast<double>(min_size) - static_cast<double>(initial)) +
                          static_cast<double>(initial);
    const std::uint64_t size = std::max(std::min<std::uint64_t>(round_count(target), n), min_size);
    if (size < n) {
        // Sorting puts the worst members at the end, where they are cut, and changes member
        // indices. No index list is live here: `tell` has cleared `migrants_`, and `reevaluate_`
        // is empty on the trial path.
        population_.sort_best_first(objective_);
        // Trials accepted this generation were handed out and evaluated, so
        // they are reported; older members simply leave.
        for (std::size_t i = static_cast<std::size_t>(size); i < n; ++i)
            if (members[i].age == 0) discarded_.push_back(std::move(members[i]));
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(size), members.end());
    }
    shrink_archive(archive_capacity(members.size(), archive_rate(strategy_)), false);
}

// --- restarts ------------------------------------------------------------------------

void De::restart() {
    const std::size_t b = best_index();
    reevaluate_.clear();
    auto& members = population_.individuals;
    for (std::size_t i = 0; i < members.size(); ++i) {
        // The best member and recent migrants keep their genes and fitness, so they are not handed
        // out again.
        if (i == b || std::find(migrants_.begin(), migrants_.end(), i) != migrants_.end()) continue;
        auto& genes = members[i].genome().genes;
        for (std::size_t g = 0; g < genes.size(); ++g) genes[g] = genome::real::random_in(real_.bound(g), rng_);
        members[i].fitness.reset();
        members[i].age = 0;
        reevaluate_.push_back(i);
    }
    // What was learnt from the old population is dropped. `best_` is left alone and still holds
    // the best of all runs, while `run_best_` starts again.
    archive_.clear();
    means_ = Pair{0.5, 0.5};
    for (auto& slot : memory_) slot = Pair{0.5, 0.5};
    memory_index_ = 0;
    ++restart_count_;
    restart_pending_ = false;
    run_best_.reset();
    improved_at_ = generation_;
}

// Follows the best member of the current population, not `best_`, so improvement is measured
// within the present run.
void De::track_start() {
    const Individual& m = population_.individuals[best_index()];
    const fitness::Fitness f = effective(m);
    bool take;
    if (!run_best_) take = true;
    else if (std::isnan(f.value())) take = false;
    else if (std::isnan(run_best_->value())) take = true;
    else take = fitness::better(f, *run_best_, objective_);
    if (take) {
        run_best_ = f;
        improved_at_ = generation_;
    }
}

bool De::stagnated() const {
    const auto* policy = std::get_if<OnStagnation>(&restarts_);
    if (!policy) return false;
    // The first comparison keeps the unsigned subtraction from wrapping. With patience 20 and the
    // last improvement at generation 30, this holds from generation 50.
    if (generation_ >= improved_at_ && generation_ - improved_at_ >= policy->patience) return true;
    const auto& members = population_.individuals;
    if (!std::all_of(members.begin(), members.end(), usable)) return false;
    const double tau = policy->tolerance;
    double vmin = members[0].fitness->value(), vmax = vmin;
    double cmin = members[0].fitness->violation(), cmax = cmin;
    for (const auto& m : members) {
        vmin = std::min(vmin, m.fitness->value());
        vmax = std::max(vmax, m.fitness->value());
        cmin = std::min(cmin, m.fitness->violation());
        cmax = std::max(cmax, m.fitness->violation());
    }
    const double lead = fitness::minimise(objective_) ? vmin : vmax;
    // The added 1 keeps the limit above zero when the best value is near 0: tolerance 0.001 and a
    // lead of 99 allow a spread of 0.1. The negated form makes a NaN spread count as not
    // collapsed.
    if (!((std::fabs(lead) + 1) * tau >= vmax - vmin)) return false;
    if (!((cmin + 1) * tau >= cmax - cmin)) return false;
    for (std::size_t g = 0; g < real_.size(); ++g) {
        double lo = INFINITY, hi = -INFINITY;
        for (const auto& m : members) {
            const double x = m.genome().genes[g];
            if (std::isnan(x)) continue;
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        if (lo > hi) continue;  // every value of the gene is NaN: no spread
        const double spread = hi - lo;
        const auto& range = real_.bound(g);
        // A zero spread passes by itself, even where the scaled range is NaN, as with an infinite
        // width and tolerance 0.
        if (!(spread == 0 || spread <= (range.max - range.min) * tau)) return false;
    }
    return true;
}

// --- re-evaluation and migrants ------------------------------------------------------

Result<void> De::reevaluate() {
    if (asked_) return std::unexpected(Error::reevaluation_out_of_turn());
    // The old best stays readable until the tell, which recognises the re-evaluation by `ready_`
    // being false while a best exists. A pending restart is not carried out by that ask.
    ready_ = false;
    return {};
}

Result<void> De::immigrate(std::vector<Individual> migrants) {
    if (asked_ || !ready_) return std::unexpected(Error::migration_out_of_turn());
    // All migrants are checked before anything changes, so one bad genome leaves the population
    // untouched.
    for (const auto& m : migrants) VX_TRY_VOID(real_.validate(m.genome()));
    auto& members = population_.individuals;
    order_.resize(members.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    // Worst first; among equals the later member goes first.
    std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
        const auto c = fitness::rank_order(effective(members[b]), effective(members[a]), objective_);
        // The index breaks ties, which gives a strict order and makes the unstable sort
        // reproducible.
        return c < 0 || (c == 0 && b < a);
    });
    // Migrants beyond the population size are dropped; with as many migrants as members, even the
    // best member is replaced.
    const std::size_t count = std::min(migrants.size(), members.size());
    bool changed = false;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = order_[k];
        // Offered before the move below empties the migrant. The fitness it brings is used as it
        // stands and adds nothing to `evaluations_`.
        changed = offer_best(migrants[k]) || changed;
        members[at] = std::move(migrants[k]);
        // A second immigration before the next tell may hit the same position, which is listed
        // only once.
        if (std::find(migrants_.begin(), migrants_.end(), at) == migrants_.end()) migrants_.push_back(at);
    }
    if (changed) best_generation_ = generation_;
    return {};
}

}  // namespace varnexis::algorithm::de
