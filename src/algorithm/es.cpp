/*
 * Runs an evolution strategy as an ask/tell loop: `ask` hands out a pool to evaluate, and `tell`
 * stores the values, updates the best and selects the next parents. The first round, and the one
 * after `reevaluate`, scores the parents themselves; later asks breed children first. `scored_`
 * tells these two kinds of round apart, and `asked_` marks a pool still waiting for its values.
 * Breeding reads the parents through a const view, while selection moves the survivors into the
 * parent lists and recycles the buffers of the rest. Building and reading back enforce the same
 * limits on counts, on which breeding and selection rely.
 */
#include "algorithm/es.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "float_text.hpp"
#include "interrupt.hpp"
#include "math.hpp"

namespace varnexis::algorithm::es {

namespace {

// Stream number of the evolution strategy's parallel breeding, distinct from
// those of the other methods that breed in parallel.
constexpr std::uint64_t kParallelStream = 2;

// The ranking key of an entry: one without a fitness counts as invalid.
fitness::Fitness key(const std::optional<fitness::Fitness>& f) noexcept {
    return f ? *f : fitness::Fitness::invalid();
}

bool unusable(const std::optional<fitness::Fitness>& f) noexcept { return !f || std::isnan(f->value()); }

// Whether `candidate` (evaluated) takes the place of the current best: the
// first usable value replaces an unusable best, an unusable value never
// replaces a usable one, and otherwise only a strictly better one does.
bool replaces_best(const fitness::Fitness& candidate, const Individual& best, fitness::Objective objective) noexcept {
    if (unusable(best.fitness)) return !std::isnan(candidate.value());
    // Strictly less, so on a tie the earlier best stays. The dereference relies on the test above
    // having returned for a missing fitness.
    return fitness::rank_order(candidate, *best.fitness, objective) < 0;
}

// The log-normal factor can push a step down to 0 or up to infinity; both come back to the nearest
// limit, from which the step can still change.
double clamp_step(double s) noexcept {
    if (s < kMinStep) s = kMinStep;
    if (s > kMaxStep) s = kMaxStep;
    return s;
}

double clamp(double x, double lo, double hi) noexcept {
    if (x < lo) x = lo;
    if (x > hi) x = hi;
    return x;
}

// The mutated value of one gene: Gaussian step, else fold, else a uniform
// redraw that insists on a change.
double mutate_gene(double x0, double s, double lo, double hi, rng::StreamRng& rng) {
    const double width = hi - lo;
    // The step is a fraction of the range width: on [-5, 5] a step of 0.3 gives a standard
    // deviation of 3.
    const double x = rng.normal() * (s * width) + x0;
    if (lo <= x && x <= hi) return x;
    if (auto folded = fold(x, lo, hi)) return *folded;
    // The bound on tries guarantees an end when the range holds so few representable values that
    // the draw keeps hitting x0. `std::min` catches a sum rounded above hi.
    for (int i = 0; i < 64; ++i) {
        double v = std::min(rng.uniform() * width + lo, hi);
        if (v != x0) return v;
    }
    // Last resort that still changes the gene: the lower bound, or the upper one if the gene
    // already sits on the lower.
    return x0 == lo ? hi : lo;
}

void write_steps(compact::Writer& w, std::span<const Steps> steps) {
    w.usize(steps.size());
    for (const auto& s : steps) w.f64s(s);
}

compact::Decoded<std::vector<Steps>> read_steps(compact::Reader& r) {
    return r.sequence<Steps>([](compact::Reader& in) { return in.f64s(); });
}

void write_individuals(compact::Writer& w, std::span<const Individual> list) {
    w.usize(list.size());
    for (const auto& x : list) x.write(w);
}

compact::Decoded<std::vector<Individual>> read_individuals(compact::Reader& r) {
    return r.sequence<Individual>([](compact::Reader& in) { return Individual::read(in); });
}

template <class E>
compact::Decoded<E> read_enum(compact::Reader& r) {
    // The 2 matches the two enumerators, 0 and 1, of each enum read this way; an enum that gains a
    // third value needs a different count here.
    VX_TRY(std::uint32_t i, r.variant(2));
    return static_cast<E>(i);
}

}  // namespace

// Measures x in range widths from lo and reflects it with period 2. On [0, 10], 13 gives t = 1.3,
// mirrored to 0.7, so 7; 23 gives 2.3, reduced to 0.3, so 3; -2 gives -0.2, shifted to 1.8 and
// mirrored to 0.2, so 2.
std::optional<double> fold(double x, double lo, double hi) {
    const double width = hi - lo;
    double t = (x - lo) / width;
    // If x - lo overflows, dividing the two terms separately can still give a finite quotient.
    if (!std::isfinite(t)) t = x / width - lo / width;
    if (!std::isfinite(t)) return std::nullopt;
    // fmod is exact, so the reflection is the same on every platform.
    double r = std::fmod(t, 2.0);
    // fmod keeps the sign of its first argument, so a negative remainder is shifted into the
    // period before the upper half is mirrored.
    if (r < 0) r = r + 2.0;
    if (r > 1.0) r = 2.0 - r;
    const double folded = clamp(width * r + lo, lo, hi);
    // The clamp has absorbed rounding past a bound, but it lets a NaN through; this test turns
    // that into nothing.
    if (lo <= folded && folded <= hi) return folded;
    return std::nullopt;
}

// --- breeding -------------------------------------------------------------

std::pair<Reals, Steps> Parents::offspring(rng::StreamRng& rng, std::optional<std::pair<Reals, Steps>> spare) const {
    std::pair<Reals, Steps> child;
    if (spare) child = std::move(*spare);
    rng::SmallIndices chosen;
    offspring_into(rng, child.first, child.second, chosen);
    return child;
}

// Picks the parents, recombines genes and steps, mutates the steps and only then the genes. The
// order matters: the genes move by the step sizes the child will carry, so selecting good genes
// also selects the steps that produced them. Both output buffers are overwritten in full, so
// recycled ones may hold old data.
void Parents::offspring_into(rng::StreamRng& rng, Reals& genome, Steps& child_steps, rng::SmallIndices& chosen) const {
    const auto& variable = real.variable_genes();
    const double n = static_cast<double>(variable.size());
    const double w = 1.0 / static_cast<double>(rho);

    rng.sample_distinct_small(static_cast<std::size_t>(rho), static_cast<std::size_t>(mu), chosen);
    if (chosen.size() != rho) internal_error("the evolution strategy chose fewer parents than rho");
    const std::size_t base = chosen[0];
    // The whole first parent is copied because the loops below visit only the variable genes; the
    // fixed ones keep this copy. With rho = 1 it is the entire recombination.
    genome.assign_from(individuals[base].genome());
    child_steps.assign(steps[base].begin(), steps[base].end());
    const std::size_t len = child_steps.size();

    if (rho >= 2) {
        if (recombination == Recombination::Intermediate) {
            for (std::uint64_t g : variable) {
                // Each gene is weighted before adding, so a sum of large values doesn't overflow
                // on the way to the mean. With rho = 2, genes 2 and 6 give 1 + 3 = 4.
                double sum = individuals[chosen[0]].genome().genes[g] * w;
                for (std::size_t c = 1; c < chosen.size(); ++c) sum += individuals[chosen[c]].genome().genes[g] * w;
                genome.genes[g] = sum;
            }
            for (std::size_t k = 0; k < len; ++k) {
                // `log_steps` is one flat list with `len` entries per parent, already scaled by
                // 1/rho, so exp of the sum is the geometric mean: steps 0.1 and 0.4 give 0.2.
                double sum = log_steps[chosen[0] * len + k];
                for (std::size_t c = 1; c < chosen.size(); ++c) sum += log_steps[chosen[c] * len + k];
                child_steps[k] = math::exp(sum);
            }
        } else {
            for (std::size_t k = 0; k < variable.size(); ++k) {
                const std::size_t g = static_cast<std::size_t>(variable[k]);
                // Each gene picks its own parent among the chosen ones. With per-gene steps, the
                // step comes from the same parent as its gene; k counts variable genes and indexes
                // the steps, g is the position in the genome.
                const std::size_t from = chosen[static_cast<std::size_t>(rng.index(rho))];
                genome.genes[g] = individuals[from].genome().genes[g];
                if (step_sizes == StepSizes::PerGene) child_steps[k] = steps[from][k];
            }
            if (step_sizes == StepSizes::One) {
                // A single step size belongs to no particular gene, so its parent is drawn
                // separately after the genes.
                const std::size_t from = chosen[static_cast<std::size_t>(rng.index(rho))];
                child_steps.assign(steps[from].begin(), steps[from].end());
            }
        }
    }

    if (step_sizes == StepSizes::PerGene) {
        // One normal is shared by all steps of the child and scales them together; each step then
        // adds its own. With n = 4 the individual rate is 1 / sqrt(4) = 0.5 and the shared one 1 /
        // sqrt(8), about 0.35. n can't be 0, because a setup without variable genes is refused.
        const double shared = rng.normal();
        const double tau = 1.0 / std::sqrt(2.0 * std::sqrt(n));
        const double common = shared / std::sqrt(2.0 * n);
        for (auto& s : child_steps) s = clamp_step(s * math::exp(rng.normal() * tau + common));
    } else {
        const double z = rng.normal();
        // With one step the rate is 1 / sqrt(n), so 25 variable genes give 0.2.
        child_steps[0] = clamp_step(child_steps[0] * math::exp((1.0 / std::sqrt(n)) * z));
    }

    for (std::size_t k = 0; k < variable.size(); ++k) {
        const std::size_t g = static_cast<std::size_t>(variable[k]);
        const auto& b = real.bound(g);
        const double s = step_sizes == StepSizes::PerGene ? child_steps[k] : child_steps[0];
        genome.genes[g] = mutate_gene(genome.genes[g], s, b.min, b.max, rng);
    }
}

// --- ask / tell -----------------------------------------------------------

Candidates<Reals> Es::ask() {
    // Asking again before `tell` returns the same pool, so nothing is bred twice and no random
    // numbers are used.
    if (asked_) return Candidates<Reals>(pool(), indices_);
    indices_.clear();
    // Without scores there is nothing to select on yet, so the pool is the parents; otherwise
    // `breed` must fill the children before the pool size is read.
    if (scored_) breed();
    const std::size_t n = pool().size();
    for (std::size_t i = 0; i < n; ++i) indices_.push_back(i);
    asked_ = true;
    return Candidates<Reals>(pool(), indices_);
}

void Es::breed() {
    log_steps_.clear();
    if (recombination_ == Recombination::Intermediate && rho_ >= 2) {
        const double w = 1.0 / static_cast<double>(rho_);
        // Parent after parent in one flat list, the layout `offspring_into` indexes. Taking the
        // logarithms once per generation spares computing them again for each child.
        for (const auto& vec : steps_)
            for (double s : vec) log_steps_.push_back(math::ln(s) * w);
    }
    // The view holds spans into the member lists, so `log_steps_` must be complete before it is
    // made and the parents must stay put while it is in use.
    const Parents parents = view_of_parents();

    if (!parallel_breeding_) {
        children_.clear();
        child_steps_.clear();
        for (std::uint64_t k = 0; k < offspring_; ++k) {
            // A stopped ask is left short; it is never told.
            if (interrupt::stop_requested_at(k)) break;
            Reals genome;
            Steps steps;
            // Buffers are taken in pairs; a lone leftover is dropped.
            const bool have_genome = !spare_.genomes.empty(), have_steps = !spare_.steps.empty();
            if (have_genome) {
                if (have_steps) genome = std::move(spare_.genomes.back());
                spare_.genomes.pop_back();
            }
            if (have_steps) {
                if (have_genome) steps = std::move(spare_.steps.back());
                spare_.steps.pop_back();
            }
            parents.offspring_into(rng_, genome, steps, chosen_);
            children_.emplace_back(std::move(genome));
            child_steps_.push_back(std::move(steps));
        }
        return;
    }

    // Child k draws only from its own derived stream, so the children do not
    // depend on the number of threads; the algorithm's own stream stays put.
    const rng::StreamRng generation_stream = rng_.derive(kParallelStream).derive(generation_);
    std::vector<Reals> genomes;
    // The monostate items carry no data; only their number matters, one per child. No spare
    // buffers are lent here, so each child allocates its own.
    breed_in_parallel(
        generation_stream, std::vector<std::monostate>(static_cast<std::size_t>(offspring_)),
        [&parents](rng::StreamRng& stream, std::monostate) { return parents.offspring(stream, std::nullopt); },
        genomes, child_steps_);
    children_.clear();
    children_.reserve(genomes.size());
    for (auto& g : genomes) children_.emplace_back(std::move(g));
}

// Both checks come before any change, so a call refused for a wrong count leaves the pool pending
// and can be repeated with the right one.
Result<void> Es::tell(std::span<const fitness::Fitness> values) {
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    if (values.size() != indices_.size()) return std::unexpected(Error::fitness_count(indices_.size(), values.size()));
    asked_ = false;
    evaluations_ += values.size();

    std::vector<Individual>* candidates = &children_;
    if (scored_) {
        ++generation_;
    } else {
        // These values belong to the parents, either for the first time or after `reevaluate`. The
        // old best was measured in an earlier round, so it is dropped and found again among the
        // parents, and the generation count stays.
        best_.reset();
        discarded_.clear();
        candidates = &population_.individuals;
    }
    for (std::size_t i = 0; i < values.size(); ++i) (*candidates)[indices_[i]].fitness = values[i];

    bool changed = false;
    // Runs before `select`, which moves the children out of this list.
    for (const auto& c : *candidates) {
        if (!best_) {
            // The first candidate is taken even with an unusable value, so a best exists after any
            // round with candidates; `replaces_best` then lets the first usable one displace it.
            best_.emplace(c);
            changed = true;
        } else if (c.fitness && replaces_best(*c.fitness, *best_, objective_)) {
            best_->clone_from(c);
            changed = true;
        }
    }
    // Comes after the increment above, so a best found among the children carries the number of
    // the generation just completed.
    if (changed) best_generation_ = generation_;

    // A round that scored the parents selects nothing. The flag is set afterwards, since until
    // here it tells which kind of round this was.
    if (scored_) select();
    scored_ = true;
    return {};
}

// Survivors are the mu best of the children (and, with plus selection, the
// parents listed after them, so a child wins a tie); whatever drops out gives
// its buffers back for the next generation's children.
void Es::select() {
    // Children dropped by the previous selection stayed readable through `discarded()` until now;
    // only at this point may their buffers be reused.
    for (auto& d : discarded_) spare_.genomes.push_back(std::move(d).into_genome());
    discarded_.clear();

    const std::size_t lambda = children_.size();
    const bool plus = selection_ == Selection::Plus;
    // With comma selection no parent can survive, so their buffers are released first and only
    // children are ranked. For mu = 5 and lambda = 20 the total is 20, against 25 with plus.
    if (!plus) {
        for (auto& p : population_.individuals) spare_.genomes.push_back(std::move(p).into_genome());
        for (auto& s : steps_) spare_.steps.push_back(std::move(s));
        population_.individuals.clear();
        steps_.clear();
    }
    const std::size_t total = lambda + population_.individuals.size();
    auto entry = [&](std::size_t i) -> Individual& {
        return i < lambda ? children_[i] : population_.individuals[i - lambda];
    };
    auto entry_steps = [&](std::size_t i) -> Steps& { return i < lambda ? child_steps_[i] : steps_[i - lambda]; };

    order_.resize(total);
    for (std::size_t i = 0; i < total; ++i) order_[i] = i;
    // The position breaks ties, which makes the plain sort stable.
    std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
        // Entries are ranked by position and moved only after the sort, because the comparison
        // still reads their fitness.
        auto c = fitness::rank_order(key(entry(a).fitness), key(entry(b).fitness), objective_);
        return c < 0 || (c == 0 && a < b);
    });

    const std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(parents_), total);
    next_population_.clear();
    next_steps_.clear();
    for (std::size_t r = 0; r < total; ++r) {
        const std::size_t i = order_[r];
        Individual& ind = entry(i);
        if (r < keep) {
            // Only a surviving parent ages; a child entering the population does not.
            if (i >= lambda) ind.grow_older();
            next_population_.push_back(std::move(ind));
            next_steps_.push_back(std::move(entry_steps(i)));
        } else {
            // Step buffers are free at once, and so are the genomes of dropped parents. A dropped
            // child goes to `discarded_` instead and is recycled one selection later.
            spare_.steps.push_back(std::move(entry_steps(i)));
            if (i < lambda)
                discarded_.push_back(std::move(ind));
            else
                spare_.genomes.push_back(std::move(ind).into_genome());
        }
    }
    // Swapping keeps the storage of both lists for the next selection; the clears below then drop
    // the moved-from entries.
    std::swap(population_.individuals, next_population_);
    std::swap(steps_, next_steps_);
    next_population_.clear();
    next_steps_.clear();
    children_.clear();
    child_steps_.clear();
    // Sequential breeding uses at most one buffer pair per child, and parallel breeding takes
    // none, so without this cap the spare lists could grow with each generation.
    if (spare_.genomes.size() > offspring_) spare_.genomes.resize(static_cast<std::size_t>(offspring_));
    if (spare_.steps.size() > offspring_) spare_.steps.resize(static_cast<std::size_t>(offspring_));
}

Result<void> Es::reevaluate() {
    // Refused while a pool is out, because clearing `scored_` switches the pool from children to
    // parents and the awaited values would land on the wrong individuals.
    if (asked_) return std::unexpected(Error::reevaluation_out_of_turn());
    scored_ = false;
    return {};
}

// --- building -------------------------------------------------------------

Result<Es> EsBuilder::build() && {
    if (!parents_) return std::unexpected(Error::missing_setting("parents"));
    if (!offspring_) return std::unexpected(Error::missing_setting("offspring"));
    const std::uint64_t mu = *parents_, lambda = *offspring_;
    if (mu == 0) return std::unexpected(Error::invalid_setting("parents", "must be at least 1"));
    if (mu > kMaxCount)
        return std::unexpected(
            Error::invalid_setting("parents", fmt::format("must be at most {} (2^24), got {}", kMaxCount, mu)));
    // Comma survivors come from the children alone, so 4 children could not refill 5 parents.
    if (lambda == 0 || (selection_ == Selection::Comma && lambda < mu))
        return std::unexpected(Error::invalid_setting(
            "offspring",
            fmt::format("must be at least 1, and at least the {} parents with comma selection, got {}", mu, lambda)));
    if (lambda > kMaxCount)
        return std::unexpected(
            Error::invalid_setting("offspring", fmt::format("must be at most {} (2^24), got {}", kMaxCount, lambda)));
    const auto [kind, rho] = recombination_.value_or(std::pair{Recombination::Intermediate, mu});
    if (rho < 1 || rho > mu)
        return std::unexpected(
            Error::invalid_setting("rho", fmt::format("must be between 1 and the {} parents, got {}", mu, rho)));
    // Written as a negated comparison so that NaN is refused too.
    if (!(initial_step_ > 0) || initial_step_ > kMaxStep)
        return std::unexpected(Error::invalid_setting(
            "initial_step",
            fmt::format("must be greater than 0 and at most {}, got {}", text::plain(kMaxStep), text::plain(initial_step_))));
    // The number of variable genes is a divisor in the step mutation rates, so it must not be 0.
    if (real_.variable_genes().empty())
        return std::unexpected(
            Error::invalid_setting("real", "an evolution strategy needs a gene with more than one value"));
    if (initial_genomes_.size() > mu)
        return std::unexpected(Error::invalid_setting(
            "initial_genomes", fmt::format("at most the {} parents, got {}", mu, initial_genomes_.size())));
    for (const auto& g : initial_genomes_) VX_TRY_VOID(real_.validate(g));

    // A seed drawn from entropy is stored like a given one, so `seed()` reports the value that
    // started the stream.
    const std::uint64_t seed = seed_ ? *seed_ : rng::StreamRng::from_entropy().next_u64();
    Es es(std::move(real_));
    es.parents_ = mu;
    es.offspring_ = lambda;
    es.recombination_ = kind;
    es.rho_ = rho;
    es.selection_ = selection_;
    es.step_sizes_ = step_sizes_;
    es.objective_ = objective_;
    es.seed_ = seed;
    es.rng_ = rng::StreamRng::seed_from_u64(seed);
    es.parallel_breeding_ = parallel_breeding_;
    auto& members = es.population_.individuals;
    members.reserve(static_cast<std::size_t>(mu));
    // Given genomes take the first places and random ones from the seeded stream fill the rest:
    // with mu = 10 and 3 given, 7 are drawn.
    for (auto& g : initial_genomes_) members.emplace_back(std::move(g));
    initial_genomes_.clear();
    // A stopped fill leaves the population short; the stopped call discards it.
    while (members.size() < mu && !interrupt::stop_requested()) members.emplace_back(es.real_.random_genome(es.rng_));
    es.steps_.assign(static_cast<std::size_t>(mu), Steps(es.step_length(), initial_step_));
    return es;
}

// --- stored form ----------------------------------------------------------

void Es::write(compact::Writer& w) const {
    // The fields carry no names, so `read` must take them in exactly this order; a change here
    // needs the same change there.
    real_.write(w);
    w.u64(parents_);
    w.u64(offspring_);
    w.variant(static_cast<std::uint32_t>(recombination_));
    w.u64(rho_);
    w.variant(static_cast<std::uint32_t>(selection_));
    w.variant(static_cast<std::uint32_t>(step_sizes_));
    fitness::write_objective(w, objective_);
    w.u64(seed_);
    rng_.write(w);
    w.boolean(parallel_breeding_);
    population_.write(w);
    write_steps(w, steps_);
    write_individuals(w, children_);
    write_steps(w, child_steps_);
    write_individuals(w, discarded_);
    w.boolean(scored_);
    w.boolean(asked_);
    w.usize(indices_.size());
    for (auto i : indices_) w.usize(i);
    w.u64(generation_);
    w.u64(evaluations_);
    w.option_tag(best_.has_value());
    if (best_) best_->write(w);
    w.u64(best_generation_);
}

compact::Decoded<Es> Es::read(compact::Reader& r) {
    VX_TRY(genome::real::Real real, genome::real::Real::read(r));
    Es es(std::move(real));
    VX_TRY(es.parents_, r.u64());
    VX_TRY(es.offspring_, r.u64());
    VX_TRY(es.recombination_, read_enum<Recombination>(r));
    VX_TRY(es.rho_, r.u64());
    VX_TRY(es.selection_, read_enum<Selection>(r));
    VX_TRY(es.step_sizes_, read_enum<StepSizes>(r));
    VX_TRY(es.objective_, fitness::read_objective(r));
    VX_TRY(es.seed_, r.u64());
    VX_TRY(es.rng_, rng::StreamRng::read(r));
    VX_TRY(es.parallel_breeding_, r.boolean());
    VX_TRY(es.population_, Population::read(r));
    VX_TRY(es.steps_, read_steps(r));
    VX_TRY(es.children_, read_individuals(r));
    VX_TRY(es.child_steps_, read_steps(r));
    VX_TRY(es.discarded_, read_individuals(r));
    VX_TRY(es.scored_, r.boolean());
    VX_TRY(es.asked_, r.boolean());
    VX_TRY(auto indices, r.sequence<std::uint64_t>([](compact::Reader& in) { return in.u64(); }));
    // Positions are stored as 64-bit numbers and converted to the platform's size type here.
    es.indices_.assign(indices.begin(), indices.end());
    VX_TRY(es.generation_, r.u64());
    VX_TRY(es.evaluations_, r.u64());
    VX_TRY(bool has_best, r.option_tag());
    if (has_best) {
        VX_TRY(Individual best, Individual::read(r));
        es.best_.emplace(std::move(best));
    }
    VX_TRY(es.best_generation_, r.u64());

    // What breeding and selection rely on; every state the writer makes passes.
    const std::uint64_t mu = es.parents_, lambda = es.offspring_;
    if (mu == 0 || mu > kMaxCount || lambda == 0 || lambda > kMaxCount) return compact::reject();
    if (es.selection_ == Selection::Comma && lambda < mu) return compact::reject();
    if (es.rho_ < 1 || es.rho_ > mu) return compact::reject();
    if (es.real_.variable_genes().empty()) return compact::reject();
    // The expected step length follows from the step mode and the variable genes, so it can be
    // computed only once both are read.
    const std::size_t genes = es.real_.size(), len = es.step_length();
    auto fits = [genes](const Individual& m) { return m.genome().size() == genes; };
    auto sized = [len](const Steps& s) { return s.size() == len; };
    const auto& members = es.population_.individuals;
    // Breeding picks parents by position in both lists and computes offsets from `len`, so one
    // missing or short entry would make it read out of range.
    if (members.size() != mu || es.steps_.size() != mu) return compact::reject();
    if (!std::all_of(members.begin(), members.end(), fits) || !std::all_of(es.steps_.begin(), es.steps_.end(), sized))
        return compact::reject();
    // Selection moves a child and its steps under the same index, so the two lists must match in
    // length.
    if (es.children_.size() != es.child_steps_.size() ||
        !std::all_of(es.children_.begin(), es.children_.end(), fits) ||
        !std::all_of(es.child_steps_.begin(), es.child_steps_.end(), sized))
        return compact::reject();
    // `tell` writes through these positions without checking them, so with a pool of 4 an index of
    // 4 is refused here. Without a pending ask they are skipped, since the next `ask` rebuilds the
    // list.
    if (es.asked_) {
        const std::size_t pool = es.pool().size();
        for (auto i : es.indices_)
            if (i >= pool) return compact::reject();
    }
    return es;
}

}  // namespace varnexis::algorithm::es
