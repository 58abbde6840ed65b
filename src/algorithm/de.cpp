// Settings, builder, runtime setters and stored state of differential evolution.
#include "algorithm/de.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "algorithm/islands.hpp"
#include "float_text.hpp"
#include "interrupt.hpp"

namespace varnexis::algorithm::de {

// Checked at compile time, so a changed signature that breaks one of these concepts fails here and
// not deep inside a template that uses De.
static_assert(Algorithm<De> && Reevaluate<De> && islands::Island<De>);

namespace {

Error refuse(std::string_view setting, std::string reason) {
    return Error::invalid_setting(setting, std::move(reason));
}

// Shared by the two strategies that keep an archive; `setting` names the fraction in the message,
// since one calls it p and the other max_p. The tests are written as a negated acceptance because
// NaN fails every comparison and is refused that way. An archive rate of 0 passes and means a
// capacity of 0.
Result<void> check_fraction(std::string_view setting, double p, double archive) {
    if (!(p > 0 && p <= 1))
        return std::unexpected(refuse(setting, "must be greater than 0 and at most 1, got " + text::plain(p)));
    if (!(archive >= 0 && std::isfinite(archive)))
        return std::unexpected(refuse("archive", "must be 0 or more and finite, got " + text::plain(archive)));
    return {};
}

// Both ends are allowed, and the negated form refuses NaN as well.
Result<void> check_cr(double cr) {
    if (!(cr >= 0 && cr <= 1)) return std::unexpected(refuse("cr", "must be between 0 and 1, got " + text::plain(cr)));
    return {};
}

Result<void> check_population_size(const std::optional<std::uint64_t>& size) {
    if (!size) return std::unexpected(Error::missing_setting("population_size"));
    // The same minimum of 4 holds for the reduced size in `check_reduction` and for a stored
    // population in `De::read`, so the three must change together.
    if (*size < 4)
        return std::unexpected(refuse(
            "population_size", fmt::format("differential evolution needs at least 4 individuals, got {}", *size)));
    if (*size > kMaxCount)
        return std::unexpected(
            refuse("population_size", fmt::format("must be at most {} (2^24), got {}", kMaxCount, *size)));
    return {};
}

// Expects a population size that has already been checked. The minimum may equal it: with 50
// individuals, 4 to 50 pass and 51 is refused.
Result<void> check_reduction(const LinearReduction& r, std::uint64_t population_size) {
    if (r.min_size < 4 || r.evaluations < 1 || r.min_size > population_size)
        return std::unexpected(refuse(
            "linear_reduction",
            fmt::format("the minimum size must be between 4 and the population size {}, and the evaluations at least "
                        "1; got {} and {}",
                        population_size, r.min_size, r.evaluations)));
    return {};
}

// The other alternative has no values to check and passes. A tolerance of 0 is allowed, while NaN
// and infinity are refused.
Result<void> check_restarts(const Restarts& restarts) {
    const auto* s = std::get_if<OnStagnation>(&restarts);
    if (!s) return {};
    if (!(s->tolerance >= 0 && std::isfinite(s->tolerance)) || s->patience < 1)
        return std::unexpected(
            refuse("restarts", fmt::format("the tolerance must be 0 or more and finite, and the patience at least 1; "
                                           "got {} and {}",
                                           text::plain(s->tolerance), s->patience)));
    return {};
}

// The count goes first because the reading side takes the list back as a sequence.
void write_pairs(compact::Writer& w, std::span<const Pair> pairs) {
    w.usize(pairs.size());
    for (const auto& p : pairs) {
        w.f64(p.first);
        w.f64(p.second);
    }
}

// Takes the values in the order `write_pairs` puts them. It also reads `means_`, which `De::write`
// stores as two bare numbers without a count.
compact::Decoded<Pair> read_pair(compact::Reader& r) {
    VX_TRY(double a, r.f64());
    VX_TRY(double b, r.f64());
    return Pair{a, b};
}

void write_counts(compact::Writer& w, std::span<const std::size_t> counts) {
    w.usize(counts.size());
    for (auto c : counts) w.usize(c);
}

// The entries are not compared with the population here, because this function does not know its
// size; `De::read` does that for the lists that serve as indices once the whole state is in.
compact::Decoded<std::vector<std::size_t>> read_counts(compact::Reader& r) {
    return r.sequence<std::size_t>([](compact::Reader& in) -> compact::Decoded<std::size_t> {
        VX_TRY(std::uint64_t v, in.count());
        return static_cast<std::size_t>(v);
    });
}

void write_individuals(compact::Writer& w, std::span<const Individual> list) {
    w.usize(list.size());
    for (const auto& m : list) m.write(w);
}

// Genome lengths are not checked at this point; `De::read` compares them with the number of genes
// afterwards.
compact::Decoded<std::vector<Individual>> read_individuals(compact::Reader& r) {
    return r.sequence<Individual>([](compact::Reader& in) { return Individual::read(in); });
}

}  // namespace

// --- enumerations ------------------------------------------------------------

void write_strategy(compact::Writer& w, const Strategy& s) {
    // The position of the alternative in the variant is the stored tag, so reordering the
    // alternatives would change the meaning of stored data. The first two have no values, and
    // nothing follows their tag.
    w.variant(static_cast<std::uint32_t>(s.index()));
    if (const auto* c = std::get_if<CurrentToPBest>(&s)) {
        w.f64(c->p);
        w.f64(c->archive);
    } else if (const auto* c = std::get_if<CurrentToPBestRandomP>(&s)) {
        w.f64(c->max_p);
        w.f64(c->archive);
    }
}

compact::Decoded<Strategy> read_strategy(compact::Reader& r) {
    VX_TRY(std::uint32_t index, r.variant(4));
    switch (index) {
        case 0: return Strategy(Rand1{});
        case 1: return Strategy(Best1{});
        // Indices 2 and 3 share a layout of two numbers, so they are read together and told apart
        // afterwards. The ranges are left to `check_strategy`, which `De::read` calls later.
        default: {
            VX_TRY(double p, r.f64());
            VX_TRY(double archive, r.f64());
            if (index == 2) return Strategy(CurrentToPBest{p, archive});
            return Strategy(CurrentToPBestRandomP{p, archive});
        }
    }
}

// Writes the variant's position and then that alternative's values. The last branch stands for
// Shade; a further alternative needs its own branch here, a case in `read_control` and a higher
// bound there.
void write_control(compact::Writer& w, const Control& c) {
    w.variant(static_cast<std::uint32_t>(c.index()));
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::same_as<V, Fixed>) {
                w.f64(v.f);
                w.f64(v.cr);
            } else if constexpr (std::same_as<V, Dither>) {
                w.f64(v.min_f);
                w.f64(v.max_f);
                w.f64(v.cr);
            } else if constexpr (std::same_as<V, Jade>) {
                w.f64(v.c);
            } else {
                w.u64(v.memory);
            }
        },
        c);
}

// The cases follow the order of the alternatives in the variant, and the values in each follow
// `write_control`. Any numbers are accepted here; `De::read` applies `check_control` to the
// result.
compact::Decoded<Control> read_control(compact::Reader& r) {
    VX_TRY(std::uint32_t index, r.variant(4));
    switch (index) {
        case 0: {
            VX_TRY(double f, r.f64());
            VX_TRY(double cr, r.f64());
            return Control(Fixed{f, cr});
        }
        case 1: {
            VX_TRY(double lo, r.f64());
            VX_TRY(double hi, r.f64());
            VX_TRY(double cr, r.f64());
            return Control(Dither{lo, hi, cr});
        }
        case 2: {
            VX_TRY(double c, r.f64());
            return Control(Jade{c});
        }
        default: {
            VX_TRY(std::uint64_t memory, r.u64());
            return Control(Shade{memory});
        }
    }
}

void write_restarts(compact::Writer& w, const Restarts& restarts) {
    w.variant(static_cast<std::uint32_t>(restarts.index()));
    if (const auto* s = std::get_if<OnStagnation>(&restarts)) {
        w.f64(s->tolerance);
        w.u64(s->patience);
    }
}

// Index 0 has no values after its tag, so reading on would consume the field that follows the
// restarts.
compact::Decoded<Restarts> read_restarts(compact::Reader& r) {
    VX_TRY(std::uint32_t index, r.variant(2));
    if (index == 0) return Restarts(Never{});
    VX_TRY(double tolerance, r.f64());
    VX_TRY(std::uint64_t patience, r.u64());
    return Restarts(OnStagnation{tolerance, patience});
}

// --- checks and derived quantities ------------------------------------------

Result<void> check_strategy(const Strategy& s) {
    // Strategies without parameters fall through both tests and are accepted.
    if (const auto* c = std::get_if<CurrentToPBest>(&s)) return check_fraction("p", c->p, c->archive);
    if (const auto* c = std::get_if<CurrentToPBestRandomP>(&s)) return check_fraction("max_p", c->max_p, c->archive);
    return {};
}

Result<void> check_control(const Control& control) {
    if (const auto* c = std::get_if<Fixed>(&control)) {
        if (!(c->f > 0 && c->f <= 2))
            return std::unexpected(refuse("f", "must be greater than 0 and at most 2, got " + text::plain(c->f)));
        return check_cr(c->cr);
    }
    if (const auto* c = std::get_if<Dither>(&control)) {
        // Equal bounds are allowed, so 0.5 and 0.5 pass. A NaN in either place makes one of the
        // comparisons false and is refused.
        if (!(0 < c->min_f && c->min_f <= c->max_f && c->max_f <= 2))
            return std::unexpected(refuse("f", fmt::format("must be 0 < min_f <= max_f <= 2, got {} and {}",
                                                           text::plain(c->min_f), text::plain(c->max_f))));
        return check_cr(c->cr);
    }
    if (const auto* c = std::get_if<Jade>(&control)) {
        if (!(c->c > 0 && c->c <= 1))
            return std::unexpected(refuse("c", "must be greater than 0 and at most 1, got " + text::plain(c->c)));
        return {};
    }
    // The three other alternatives have returned by now, so `std::get` cannot throw here for a
    // control that holds a value.
    const auto& s = std::get<Shade>(control);
    if (s.memory < 1) return std::unexpected(refuse("memory", "must be at least 1"));
    // The memory gets one pair per slot in `build` and `set_control`, so this bound also limits
    // that allocation.
    if (s.memory > kMaxCount)
        return std::unexpected(refuse("memory", fmt::format("must be at most {} (2^24), got {}", kMaxCount, s.memory)));
    return {};
}

// Rounds to the nearest count, halves away from zero, and clamps what does not fit: 2.5 gives 3,
// 0.4 gives 0, and negative numbers give 0.
std::uint64_t round_count(double x) noexcept {
    const double r = std::round(x);
    // Written as a negation so that NaN ends here too and is not converted.
    if (!(r > 0)) return 0;
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so it is capped first.
    // The limit is 2^64 itself because UINT64_MAX has no exact double.
    if (r >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(r);
}

// Strategies without an archive report 0, which gives a capacity of 0 and makes `set_strategy`
// empty an archive left by the previous strategy.
double archive_rate(const Strategy& s) noexcept {
    if (const auto* c = std::get_if<CurrentToPBest>(&s)) return c->archive;
    if (const auto* c = std::get_if<CurrentToPBestRandomP>(&s)) return c->archive;
    return 0.0;
}

// The capacity follows the population size passed in: 10 individuals at a rate of 0.25 give 2.5,
// rounded to 3.
std::uint64_t archive_capacity(std::uint64_t n, double rate) noexcept {
    return round_count(static_cast<double>(n) * rate);
}

std::uint64_t pbest_count(const Strategy& s, std::uint64_t n) noexcept {
    const double nf = static_cast<double>(n);
    switch (s.index()) {
        case 0: return 0;
        case 1: return 1;
        case 2: {
            // The count is held between 1 and n. With p = 0.05, 100 individuals give 5; with p =
            // 0.04, 10 individuals give 0.4, which rounds to 0 and is raised to 1.
            const std::uint64_t k = round_count(std::get<CurrentToPBest>(s).p * nf);
            return std::max<std::uint64_t>(1, std::min(n, k));
        }
        default: {
            // The fraction is raised to at least 2/n before it is turned into a count. For n = 100
            // and max_p = 0.2, t is 20 and the result 21; with max_p = 0.01 the floor of 0.02
            // applies, t is 2 and the result 3.
            const double lowest = 2.0 / nf;
            const double max_p = std::get<CurrentToPBestRandomP>(s).max_p;
            const std::uint64_t t = round_count((std::max(max_p - lowest, 0.0) + lowest) * nf);
            // An n of 0 ends here: 2/n is infinite, its product with 0 is NaN, `round_count` turns
            // that into 0, and the result is 0.
            if (t == 0) return std::min<std::uint64_t>(n, 2);
            // t is capped at n before 1 is added, so the sum cannot wrap for a saturated t; the
            // outer minimum then keeps the result within the population, so n = 4 and max_p = 1
            // give 4.
            return std::min(n, std::min(t, n) + 1);
        }
    }
}

// --- building ------------------------------------------------------------------

Result<De> DeBuilder::build() && {
    // The first failing check decides the error, and no De is made before they have passed. The
    // size comes first because n bounds both the reduction and the number of initial genomes.
    VX_TRY_VOID(check_population_size(population_size_));
    const std::uint64_t n = *population_size_;
    if (!strategy_) return std::unexpected(Error::missing_setting("strategy"));
    VX_TRY_VOID(check_strategy(*strategy_));
    if (!control_) return std::unexpected(Error::missing_setting("control"));
    VX_TRY_VOID(check_control(*control_));
    // Reduction is optional, so leaving it out is no error, unlike the strategy, control, restarts
    // and objective.
    if (linear_reduction_) VX_TRY_VOID(check_reduction(*linear_reduction_, n));
    if (!restarts_) return std::unexpected(Error::missing_setting("restarts"));
    VX_TRY_VOID(check_restarts(*restarts_));
    if (initial_genomes_.size() > n)
        return std::unexpected(refuse("initial_genomes",
                                      fmt::format("at most the population size {}, got {}", n, initial_genomes_.size())));
    // This has to come before `real_` is moved into the new De below.
    for (const auto& g : initial_genomes_) VX_TRY_VOID(real_.validate(g));
    if (!objective_) return std::unexpected(Error::missing_setting("objective"));

    // Without a given seed one is drawn from entropy, and from here on it is treated like a
    // configured one.
    const std::uint64_t seed = seed_ ? *seed_ : rng::StreamRng::from_entropy().next_u64();
    De de(std::move(real_), *strategy_, *control_, *objective_, seed);
    de.parallel_breeding_ = parallel_breeding_;
    de.restarts_ = *restarts_;
    auto& members = de.population_.individuals;
    members.reserve(static_cast<std::size_t>(n));
    // Given genomes take the first places and random ones fill the rest: with n = 10 and 3 given,
    // 7 are drawn. The draws use `de.real_` and `de.rng_`, since the builder's own `real_` has
    // been moved from.
    for (auto& g : initial_genomes_) members.emplace_back(std::move(g));
    initial_genomes_.clear();
    // A stopped fill leaves the population short; the stopped call discards it.
    while (members.size() < n && !interrupt::stop_requested()) members.emplace_back(de.real_.random_genome(de.rng_));
    // The starting size is stored with the reduction, because the current population size no
    // longer tells it once the population has shrunk.
    if (linear_reduction_) de.reduction_ = Reduction{n, linear_reduction_->min_size, linear_reduction_->evaluations};
    // Each slot starts at the neutral pair that `set_control` also uses for a fresh memory; the
    // slot count must equal the setting, which `De::read` insists on.
    if (const auto* s = std::get_if<Shade>(&de.control_))
        de.memory_.assign(static_cast<std::size_t>(s->memory), Pair{0.5, 0.5});
    return de;
}

// --- runtime setters -------------------------------------------------------------

Result<void> De::set_control(Control control) {
    // Checked before anything changes, so a refused control leaves the current one and its learned
    // values as they were.
    VX_TRY_VOID(check_control(control));
    // Learned values survive a change from Jade to Jade, even with another c, and from Shade to
    // Shade with the same memory size. Going from 6 slots to 10 starts all 10 afresh.
    const bool both_jade = std::holds_alternative<Jade>(control_) && std::holds_alternative<Jade>(control);
    const auto* old_shade = std::get_if<Shade>(&control_);
    const auto* new_shade = std::get_if<Shade>(&control);
    const bool same_shade = old_shade && new_shade && old_shade->memory == new_shade->memory;
    if (!both_jade && !same_shade) {
        // A switch to Fixed or Dither leaves the old means and memory in place; they are not
        // carried into a later Jade or Shade, because that switch resets them here.
        if (std::holds_alternative<Jade>(control)) {
            means_ = Pair{0.5, 0.5};
        } else if (new_shade) {
            memory_.assign(static_cast<std::size_t>(new_shade->memory), Pair{0.5, 0.5});
            // An index kept from a larger memory could lie past the end of the new one.
            memory_index_ = 0;
        }
    }
    // Assigned after the comparisons, because `old_shade` points into `control_`.
    control_ = control;
    return {};
}

Result<void> De::set_strategy(Strategy strategy) {
    VX_TRY_VOID(check_strategy(strategy));
    strategy_ = strategy;
    // The capacity uses the current population size and the strategy just stored, so the
    // assignment must come first. A larger capacity removes nothing; a smaller one draws from
    // `rng_` and so shifts the random numbers that follow.
    shrink_archive(archive_capacity(population_.size(), archive_rate(strategy_)), true);
    return {};
}

// Removes uniformly drawn genomes (the last one moving into the gap) until
// the archive fits; the removed buffers go to `spare` or are freed.
void De::shrink_archive(std::uint64_t capacity, bool keep_removed) {
    while (archive_.size() > capacity) {
        // The range shrinks with the archive: going from 5 genomes to 3 takes one draw among 5 and
        // one among 4.
        const auto at = static_cast<std::size_t>(rng_.index(archive_.size()));
        Reals removed = std::move(archive_[at]);
        // If the last genome was drawn there is no gap to fill, and the test avoids moving it onto
        // itself.
        if (at + 1 != archive_.size()) archive_[at] = std::move(archive_.back());
        archive_.pop_back();
        if (keep_removed) spare_.push_back(std::move(removed));
    }
}

// --- stored form -------------------------------------------------------------------

void De::write(compact::Writer& w) const {
    // The order of these fields is the stored format, and `read` must follow it exactly. The first
    // five come first because `read` needs them to construct a De. The buffers in `spare_` are not
    // stored.
    real_.write(w);
    write_strategy(w, strategy_);
    write_control(w, control_);
    fitness::write_objective(w, objective_);
    w.u64(seed_);
    rng_.write(w);
    w.boolean(parallel_breeding_);
    population_.write(w);
    write_individuals(w, trials_);
    write_pairs(w, trial_parameters_);
    w.usize(archive_.size());
    for (const auto& g : archive_) g.write(w);
    w.f64(means_.first);
    w.f64(means_.second);
    write_pairs(w, memory_);
    w.u64(memory_index_);
    // The tag tells the reader whether three numbers follow or the restarts come next.
    w.option_tag(reduction_.has_value());
    if (reduction_) {
        w.u64(reduction_->initial);
        w.u64(reduction_->min_size);
        w.u64(reduction_->budget);
    }
    write_restarts(w, restarts_);
    write_counts(w, reevaluate_);
    w.u64(restart_count_);
    fitness::write_optional(w, run_best_);
    w.u64(improved_at_);
    w.boolean(restart_pending_);
    write_counts(w, migrants_);
    write_individuals(w, discarded_);
    w.boolean(ready_);
    w.boolean(asked_);
    write_counts(w, asked_indices_);
    w.u64(generation_);
    w.u64(evaluations_);
    w.option_tag(best_.has_value());
    if (best_) best_->write(w);
    w.u64(best_generation_);
}

compact::Decoded<De> De::read(compact::Reader& r) {
    VX_TRY(Real real, Real::read(r));
    VX_TRY(Strategy strategy, read_strategy(r));
    VX_TRY(Control control, read_control(r));
    VX_TRY(fitness::Objective objective, fitness::read_objective(r));
    VX_TRY(std::uint64_t seed, r.u64());
    // Gives the object its settings; the stored state then replaces what the constructor set up,
    // including the generator, so random draws go on from the saved position and not from the
    // seed's start.
    De de(std::move(real), strategy, control, objective, seed);
    VX_TRY(de.rng_, rng::StreamRng::read(r));
    VX_TRY(de.parallel_breeding_, r.boolean());
    VX_TRY(de.population_, Population::read(r));
    // Refused before the remaining lists are read.
    if (de.population_.size() < 4) return compact::reject();
    VX_TRY(de.trials_, read_individuals(r));
    VX_TRY(de.trial_parameters_, r.sequence<Pair>(read_pair));
    VX_TRY(de.archive_, r.sequence<Reals>([](compact::Reader& in) { return Reals::read(in); }));
    VX_TRY(de.means_, read_pair(r));
    VX_TRY(de.memory_, r.sequence<Pair>(read_pair));
    VX_TRY(de.memory_index_, r.u64());
    VX_TRY(bool has_reduction, r.option_tag());
    if (has_reduction) {
        VX_TRY(std::uint64_t initial, r.u64());
        VX_TRY(std::uint64_t min_size, r.u64());
        VX_TRY(std::uint64_t budget, r.u64());
        de.reduction_ = Reduction{initial, min_size, budget};
    }
    VX_TRY(de.restarts_, read_restarts(r));
    VX_TRY(de.reevaluate_, read_counts(r));
    VX_TRY(de.restart_count_, r.u64());
    VX_TRY(de.run_best_, fitness::read_optional(r));
    VX_TRY(de.improved_at_, r.u64());
    VX_TRY(de.restart_pending_, r.boolean());
    VX_TRY(de.migrants_, read_counts(r));
    VX_TRY(de.discarded_, read_individuals(r));
    VX_TRY(de.ready_, r.boolean());
    VX_TRY(de.asked_, r.boolean());
    VX_TRY(de.asked_indices_, read_counts(r));
    VX_TRY(de.generation_, r.u64());
    VX_TRY(de.evaluations_, r.u64());
    VX_TRY(bool has_best, r.option_tag());
    if (has_best) {
        VX_TRY(Individual best, Individual::read(r));
        de.best_.emplace(std::move(best));
    }
    VX_TRY(de.best_generation_, r.u64());

    // What later steps rely on; every state the writer makes passes. A broken
    // one would otherwise index outside a list, divide by a zero budget or
    // draw forever from a location that never yields a positive F.
    const std::size_t n = de.population_.size();
    // The number of genes in `real_` is the reference length for every stored genome: population,
    // trials, discarded, archive and best.
    const std::size_t genes = de.real_.size();
    auto fits = [genes](const Individual& m) { return m.genome().size() == genes; };
    auto all_fit = [&](std::span<const Individual> list) { return std::all_of(list.begin(), list.end(), fits); };
    if (n > kMaxCount || !all_fit(de.population_.individuals) || !all_fit(de.trials_) || !all_fit(de.discarded_))
        return compact::reject();
    for (const auto& g : de.archive_)
        if (g.size() != genes) return compact::reject();
    if (de.best_ && !fits(*de.best_)) return compact::reject();
    // Applies the same limits as `build` and the setters, so loosening one of those checks also
    // widens what is accepted here. Their messages are dropped in favour of a plain rejection.
    if (!check_strategy(de.strategy_) || !check_control(de.control_) || !check_restarts(de.restarts_))
        return compact::reject();
    // Positive infinity passes; NaN and negative infinity do not. The test is applied to the first
    // number of a pair, the location for F.
    auto usable_location = [](double mu) { return !std::isnan(mu) && mu != -INFINITY; };
    if (!usable_location(de.means_.first)) return compact::reject();
    // The memory matters for Shade alone, so under another control its leftover contents are not
    // checked. With a memory of 6 there must be 6 slots and an index from 0 to 5.
    if (const auto* s = std::get_if<Shade>(&de.control_)) {
        if (de.memory_.size() != s->memory || de.memory_index_ >= s->memory) return compact::reject();
        for (const auto& slot : de.memory_)
            if (!usable_location(slot.first)) return compact::reject();
    }
    // n is the population size at the time of writing, which may already be reduced, so it is
    // compared with the minimum and not with the initial size.
    if (de.reduction_ && (de.reduction_->min_size < 4 || de.reduction_->min_size > n || de.reduction_->budget < 1))
        return compact::reject();
    // An empty list passes, since there is no index that could be out of range.
    auto below_n = [n](std::span<const std::size_t> list) {
        return std::all_of(list.begin(), list.end(), [n](std::size_t i) { return i < n; });
    };
    if (!below_n(de.reevaluate_) || !below_n(de.migrants_)) return compact::reject();
    // These lists have to agree with the population while a batch is waiting for its results. On
    // the trial path entry k belongs to member k, so for n = 4 the indices must be exactly 0, 1,
    // 2, 3. Otherwise the batch may cover part of the population, and its indices need only be
    // below n.
    if (de.asked_) {
        if (de.trial_path()) {
            if (de.trials_.size() != n || de.trial_parameters_.size() != n || de.asked_indices_.size() != n)
                return compact::reject();
            for (std::size_t k = 0; k < n; ++k)
                if (de.asked_indices_[k] != k) return compact::reject();
        } else if (!below_n(de.asked_indices_)) {
            return compact::reject();
        }
    }
    return de;
}

}  // namespace varnexis::algorithm::de
