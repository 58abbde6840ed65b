/*
 * Runs a search that keeps one mean vector and moves it by the ranks of mirrored random probes.
 * The builder checks the settings, places the mean and samples the first population; after that,
 * ask and tell alternate. An ask hands out the population, and samples a new one when the last has
 * been scored. A tell stores the scores, ranks the probes into weights, combines the weights with
 * the stored noise into a gradient, and lets the optimizer turn that into a move of the mean. The
 * noise kept from sampling must therefore still match the population when its scores arrive. The
 * remaining code changes settings between rounds and stores or restores the whole state.
 */
#include "algorithm/open_es.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "float_text.hpp"
#include "interrupt.hpp"
#include "pool.hpp"

namespace varnexis::algorithm::open_es {

namespace {

// The ranking of this method: an unevaluated member counts as an invalid
// value, so it ties with a NaN and loses to every number.
fitness::Fitness scored(const OpenEs::Individual& m) noexcept {
    return m.fitness ? *m.fitness : fitness::Fitness::invalid();
}

// Strict: members that tie give false in both directions. The best-member scan and the sort in
// rank_weights rely on this to settle ties by index.
bool better(const OpenEs::Individual& a, const OpenEs::Individual& b, fitness::Objective objective) noexcept {
    return fitness::better(scored(a), scored(b), objective);
}

// NaN fails both comparisons and comes back unchanged, while an infinity is pulled to the nearer
// bound.
double clamp_keep_nan(double x, const genome::Range<double>& range) noexcept {
    if (x < range.min) return range.min;
    if (x > range.max) return range.max;
    return x;
}

// The test is written as a negated comparison so that NaN, for which every ordering is false, is
// refused too. Zero must be refused because tell divides by sigma.
Result<void> check_sigma(double sigma) {
    if (!(sigma > 0) || !std::isfinite(sigma))
        return std::unexpected(
            Error::invalid_setting("sigma", "must be greater than 0 and finite, got " + text::plain(sigma)));
    return {};
}

// The range is half open. A coefficient of exactly 1 would give each new gradient the weight 1 - 1
// = 0, and in Adam would make the bias correction divide by zero.
Result<void> check_coefficient(const char* name, double value) {
    if (!(value >= 0 && value < 1))
        return std::unexpected(
            Error::invalid_setting("optimizer", fmt::format("{} must be in 0..1, got {}", name, text::plain(value))));
    return {};
}

// Clearing keeps the capacity, so a noise vector that has held n values once is refilled without
// allocating.
void normals(rng::StreamRng& rng, std::size_t n, std::vector<double>& out) {
    out.clear();
    for (std::size_t k = 0; k < n; ++k) out.push_back(rng.normal());
}

}  // namespace

// --- Optimizer ------------------------------------------------------------

double Optimizer::learning_rate() const noexcept {
    // The visitor names the field directly, so an update rule added to the variant must also have
    // a learning_rate member.
    return std::visit([](const auto& o) { return o.learning_rate; }, v_);
}

Optimizer Optimizer::with_learning_rate(double rate) const noexcept {
    Optimizer o = *this;
    std::visit([rate](auto& v) { v.learning_rate = rate; }, o.v_);
    return o;
}

// Checks the learning rate first, as both rules have one, then the coefficients of the active
// rule. The first failure is the one reported.
Result<void> Optimizer::validate() const {
    const double rate = learning_rate();
    if (!(rate > 0) || !std::isfinite(rate))
        return std::unexpected(Error::invalid_setting(
            "optimizer", "the learning rate must be greater than 0 and finite, got " + text::plain(rate)));
    if (const auto* s = std::get_if<Sgd>(&v_)) return check_coefficient("momentum", s->momentum);
    const auto& a = std::get<Adam>(v_);
    VX_TRY_VOID(check_coefficient("beta1", a.beta1));
    return check_coefficient("beta2", a.beta2);
}

void Optimizer::write(compact::Writer& w) const {
    // The stored tag is the position in the variant, 0 for Sgd and 1 for Adam, so reordering the
    // alternatives would change the meaning of stored data.
    w.variant(static_cast<std::uint32_t>(v_.index()));
    if (const auto* s = std::get_if<Sgd>(&v_)) {
        w.f64(s->learning_rate);
        w.f64(s->momentum);
    } else {
        const auto& a = std::get<Adam>(v_);
        w.f64(a.learning_rate);
        w.f64(a.beta1);
        w.f64(a.beta2);
    }
}

compact::Decoded<Optimizer> Optimizer::read(compact::Reader& r) {
    VX_TRY(std::uint32_t index, r.variant(2));
    // Both layouts put the learning rate straight after the tag, so it can be read before the
    // branch. The remaining fields must be read in the order write puts them.
    VX_TRY(double rate, r.f64());
    if (index == 0) {
        VX_TRY(double momentum, r.f64());
        return Optimizer(Sgd{rate, momentum});
    }
    VX_TRY(double beta1, r.f64());
    VX_TRY(double beta2, r.f64());
    return Optimizer(Adam{rate, beta1, beta2});
}

// --- building -------------------------------------------------------------

Result<OpenEs> OpenEsBuilder::build() && {
    if (!population_size_) return std::unexpected(Error::missing_setting("population_size"));
    const std::uint64_t p = *population_size_;
    if (p < 2 || p % 2 != 0)
        return std::unexpected(Error::invalid_setting(
            "population_size", fmt::format("must be even and at least 2 (mirrored pairs), got {}", p)));
    if (p > kMaxPopulation)
        return std::unexpected(Error::invalid_setting(
            "population_size", fmt::format("must be at most {} (2^24), got {}", kMaxPopulation, p)));
    VX_TRY_VOID(check_sigma(sigma_));
    VX_TRY_VOID(optimizer_.validate());
    if (!(weight_decay_ >= 0) || !std::isfinite(weight_decay_))
        return std::unexpected(Error::invalid_setting(
            "weight_decay", "must be 0 or more and finite, got " + text::plain(weight_decay_)));
    // Has to run before real_ is moved into the new object below.
    if (initial_mean_) VX_TRY_VOID(real_.validate(*initial_mean_));

    OpenEs es(std::move(real_));
    es.population_size_ = p;
    es.sigma_ = sigma_;
    es.optimizer_ = optimizer_;
    es.weight_decay_ = weight_decay_;
    es.evaluate_mean_ = evaluate_mean_;
    es.parallel_breeding_ = parallel_breeding_;
    es.objective_ = objective_;
    // A seed drawn from entropy is kept in seed_ as well, so that a run started without a seed can
    // be repeated from the reported one.
    es.seed_ = seed_ ? *seed_ : rng::StreamRng::from_entropy().next_u64();
    es.rng_ = rng::StreamRng::seed_from_u64(es.seed_);
    // The random mean consumes draws from the same stream that sampling then continues, whereas a
    // given mean leaves the stream at its start.
    es.mean_ = initial_mean_ ? std::move(initial_mean_->genes) : es.real_.random_genome(es.rng_).genes;
    es.moments_ = first_order::Moments::with(es.mean_.size(), es.mean_.size());
    es.sample();
    return es;
}

// --- sampling -------------------------------------------------------------

void OpenEs::sample() {
    const std::size_t n = mean_.size();
    const std::size_t pairs = static_cast<std::size_t>(population_size_ / 2);
    // Sized before the loop because the parallel tasks each write only their own entry; a resize
    // during the loop could move entries other threads are filling.
    noises_.resize(pairs);
    if (parallel_breeding_) {
        // Pair i draws from its own child stream, so the noise does not depend
        // on the thread count; the method's own stream is not advanced.
        const rng::StreamRng generation_stream = rng_.derive(3).derive(generation_);
        pool::for_each_index(pairs, [&](std::size_t i) {
            if (interrupt::stop_requested_at(i)) return;
            rng::StreamRng stream = generation_stream.derive(i);
            normals(stream, n, noises_[i]);
        });
    } else {
        for (std::size_t i = 0; i < pairs && !interrupt::stop_requested_at(i); ++i) normals(rng_, n, noises_[i]);
    }
    // A stopped sampling keeps the last population; the ask is never told.
    if (interrupt::stopped()) return;

    // Members are refilled in place so that a warmed-up sample allocates nothing.
    const std::size_t count = 2 * pairs + (evaluate_mean_ ? 1 : 0);
    auto& members = population_.individuals;
    if (members.size() > count) members.resize(count, Individual(Genome{}));
    while (members.size() < count) members.emplace_back(Genome{});
    const auto& bounds = real_.bounds();
    for (std::size_t i = 0; i < pairs; ++i) {
        const auto& eps = noises_[i];
        const std::size_t len = std::min({n, eps.size(), bounds.size()});
        for (int sign = 0; sign < 2; ++sign) {
            // Members 2i and 2i + 1 share the noise of pair i with opposite signs. Tell depends on
            // this layout when it subtracts their weights.
            const double scale = sign == 0 ? sigma_ : -sigma_;
            Individual& m = members[2 * i + static_cast<std::size_t>(sign)];
            auto& genes = m.genome().genes;
            genes.resize(len);
            for (std::size_t k = 0; k < len; ++k) {
                const auto& b = bounds[k];
                // For a gene in -5..5 with mean 1, sigma 0.02 and noise 1.5, the offset is 10 *
                // 0.02 * 1.5 = 0.3, so the pair gets 1.3 and 0.7. Clamping happens after the
                // offset, so near a bound the two may no longer lie equally far from the mean.
                genes[k] = clamp_keep_nan(((b.max - b.min) * scale) * eps[k] + mean_[k], b);
            }
            // The slot is reused, so a score left from the last generation would otherwise pass
            // for one of the new genome.
            m.fitness.reset();
            m.age = 0;
        }
    }
    if (evaluate_mean_) {
        Individual& m = members[2 * pairs];
        m.genome().genes.assign(mean_.begin(), mean_.end());
        m.fitness.reset();
        m.age = 0;
    }
}

// --- ask / tell -----------------------------------------------------------

Candidates<OpenEs::Genome> OpenEs::ask() {
    // Repeating an ask before its tell returns the same candidates and draws nothing.
    if (asked_) return view();
    // Before the first tell this hands out the population sampled by the builder, and during a
    // reevaluation the population already scored.
    if (told_ && !reevaluating_) sample();
    indices_.resize(population_.size());
    for (std::size_t i = 0; i < indices_.size(); ++i) indices_[i] = i;
    asked_ = true;
    return view();
}

std::optional<std::size_t> OpenEs::best_of_population() const {
    const auto& members = population_.individuals;
    if (members.empty()) return std::nullopt;
    std::size_t b = 0;
    // Only a strictly better member replaces the current choice, so the lowest index wins a tie.
    for (std::size_t c = 1; c < members.size(); ++c)
        if (better(members[c], members[b], objective_)) b = c;
    return b;
}

// Stores a copy, since the next sample overwrites the members in place. It stamps the current
// generation, so tell has to advance the counter before calling it.
void OpenEs::keep_best(std::size_t member) {
    const Individual& c = population_.individuals[member];
    if (best_) best_->clone_from(c);
    else best_.emplace(c);
    best_generation_ = generation_;
}

// Both refusals come before any change, so after a wrong count the same batch can still be told
// correctly. A normal tell moves the mean; one that answers a reevaluation only replaces the
// scores and the best, leaving mean, moments and generation as they were.
Result<void> OpenEs::tell(std::span<const fitness::Fitness> values) {
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    if (values.size() != indices_.size()) return std::unexpected(Error::fitness_count(indices_.size(), values.size()));

    asked_ = false;
    evaluations_ += values.size();
    auto& members = population_.individuals;
    for (std::size_t i = 0; i < std::min(values.size(), members.size()); ++i) members[i].fitness = values[i];

    if (reevaluating_) {
        // The problem may have changed: the old best means nothing now.
        if (auto b = best_of_population()) keep_best(*b);
        else best_.reset();
        best_generation_ = generation_;
        reevaluating_ = false;
        return {};
    }
    // The first tell scores generation 0, so the counter only moves from the second one on.
    if (told_) ++generation_;

    if (auto c = best_of_population()) {
        if (!best_ || better(members[*c], *best_, objective_)) keep_best(*c);
    }

    rank_weights();

    // The ascent estimate in range-normalised coordinates.
    const std::size_t n = mean_.size();
    gradient_.assign(n, 0.0);
    const std::size_t pairs = std::min(noises_.size(), weights_.size() / 2);
    for (std::size_t i = 0; i < pairs; ++i) {
        // Positive when the plus probe ranked higher, negative when the minus probe did, so the
        // noise is added in the direction of the better one. The weights already account for the
        // objective, which makes this an ascent for minimising too.
        const double d = weights_[2 * i] - weights_[2 * i + 1];
        if (d == 0) continue;
        const auto& eps = noises_[i];
        const std::size_t len = std::min(n, eps.size());
        for (std::size_t k = 0; k < len; ++k) gradient_[k] = eps[k] * d + gradient_[k];
    }
    const auto& bounds = real_.bounds();
    // With 2 probes, sigma 0.02, a weight difference of 1 and noise 1.5, the estimate is 1.5 / (2
    // * 0.02) = 37.5.
    const double q = 1.0 / (static_cast<double>(population_size_) * sigma_);
    const std::size_t genes = std::min(n, bounds.size());
    for (std::size_t k = 0; k < genes; ++k) {
        gradient_[k] = gradient_[k] * q;
        const double width = bounds[k].max - bounds[k].min;
        // The decay pulls towards 0 in the same normalised coordinates as the
        // estimate; a fixed gene has none to pull.
        if (weight_decay_ > 0 && width > 0) gradient_[k] = gradient_[k] - (mean_[k] * weight_decay_) / width;
    }

    // Needs the finished gradient, decay included, because the moments absorb it here.
    step();

    const std::size_t moves = std::min({n, step_.size(), bounds.size()});
    for (std::size_t k = 0; k < moves; ++k) {
        const auto& b = bounds[k];
        // The step is a fraction of the range, so it is scaled by the width: a step of 0.03 from
        // 4.9 in -5..5 gives 5.2, clamped to 5. A fixed gene has width 0 and stays put. A result
        // that is not finite leaves the gene at its old value.
        const double u = (b.max - b.min) * step_[k] + mean_[k];
        if (std::isfinite(u)) mean_[k] = std::clamp(u, b.min, b.max);
    }
    told_ = true;
    return {};
}

void OpenEs::rank_weights() {
    const std::size_t p = static_cast<std::size_t>(population_size_);
    const auto& members = population_.individuals;
    // Leaves out the evaluated mean, which sits at index p. It can become the best but has no
    // noise to weigh.
    const std::size_t ranked = std::min(p, members.size());
    order_.resize(ranked);
    for (std::size_t i = 0; i < ranked; ++i) order_[i] = i;
    // Ties broken by index make the plain sort stable without the buffer a
    // stable sort would allocate.
    std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
        if (better(members[a], members[b], objective_)) return true;
        if (better(members[b], members[a], objective_)) return false;
        return a < b;
    });
    weights_.assign(ranked, 0.0);
    const double last = static_cast<double>(p - 1);
    // Weights fall evenly from 0.5 for the best to -0.5 for the worst: 4 probes get 0.5, 0.167,
    // -0.167 and -0.5. Only the order of the scores counts, not their size, and p of at least 2
    // keeps the divisor above zero.
    for (std::size_t j = 0; j < ranked; ++j) weights_[order_[j]] = 0.5 - static_cast<double>(j) / last;
}

void OpenEs::step() {
    auto& m = moments_.first;
    auto& v = moments_.second;
    if (const auto* sgd = std::get_if<Optimizer::Sgd>(&optimizer_.variant())) {
        const double mu = sgd->momentum;
        const std::size_t len = std::min(gradient_.size(), m.size());
        step_.resize(len);
        for (std::size_t k = 0; k < len; ++k) {
            // With momentum 0.9, a moment of 0 and a gradient of 37.5, the moment becomes 3.75,
            // and a learning rate of 0.01 makes the step 0.0375 of the range.
            m[k] = gradient_[k] * (1 - mu) + m[k] * mu;
            step_[k] = m[k] * sgd->learning_rate;
        }
        return;
    }
    const auto& adam = std::get<Optimizer::Adam>(optimizer_.variant());
    // The powers must advance first, as the bias correction in alpha reads them.
    moments_.advance_powers(adam.beta1, adam.beta2);
    const double alpha =
        adam.learning_rate * std::sqrt(1 - moments_.beta2_power) / (1 - moments_.beta1_power);
    const std::size_t len = std::min({m.size(), v.size(), gradient_.size()});
    step_.resize(len);
    for (std::size_t k = 0; k < len; ++k) {
        const double g = gradient_[k];
        m[k] = (1 - adam.beta1) * g + adam.beta1 * m[k];
        v[k] = ((1 - adam.beta2) * g) * g + adam.beta2 * v[k];
        // From zero moments with powers of 0.9 and 0.999, the step comes to about the learning
        // rate in the gradient's direction, whatever the gradient's size. The small constant keeps
        // a gene whose gradient has stayed 0 from dividing 0 by 0.
        step_[k] = alpha * m[k] / (std::sqrt(v[k]) + 1e-8);
    }
}

// Only sets a flag; the next ask hands out the same genomes and its tell replaces their scores. It
// is refused while a batch is out, as that batch's tell would then be taken for the reevaluation.
Result<void> OpenEs::reevaluate() {
    if (asked_) return std::unexpected(Error::reevaluation_out_of_turn());
    // Before the first tell nothing has been scored, so there is nothing to redo.
    reevaluating_ = told_;
    return {};
}

// --- control --------------------------------------------------------------

Result<void> OpenEs::set_sigma(double sigma) {
    VX_TRY_VOID(check_sigma(sigma));
    // Tell divides by this same field, so changing it while a batch is out would scale the
    // estimate by a sigma the probes were not made with.
    sigma_ = sigma;
    return {};
}

Result<void> OpenEs::set_optimizer(Optimizer optimizer) {
    VX_TRY_VOID(optimizer.validate());
    optimizer_ = optimizer;
    return {};
}

// --- stored form ----------------------------------------------------------

void OpenEs::write(compact::Writer& w) const {
    real_.write(w);
    w.u64(population_size_);
    w.f64(sigma_);
    optimizer_.write(w);
    w.f64(weight_decay_);
    w.boolean(evaluate_mean_);
    w.boolean(parallel_breeding_);
    fitness::write_objective(w, objective_);
    w.u64(seed_);
    rng_.write(w);
    w.f64s(mean_);
    moments_.write(w);
    w.usize(noises_.size());
    for (const auto& noise : noises_) w.f64s(noise);
    population_.write(w);
    w.boolean(reevaluating_);
    w.boolean(told_);
    w.boolean(asked_);
    w.usize(indices_.size());
    for (auto i : indices_) w.usize(i);
    w.u64(generation_);
    w.u64(evaluations_);
    w.option_tag(best_.has_value());
    if (best_) best_->write(w);
    w.u64(best_generation_);
}

compact::Decoded<OpenEs> OpenEs::read(compact::Reader& r) {
    VX_TRY(Representation real, Representation::read(r));
    OpenEs es(std::move(real));
    VX_TRY(es.population_size_, r.u64());
    VX_TRY(es.sigma_, r.f64());
    VX_TRY(es.optimizer_, Optimizer::read(r));
    VX_TRY(es.weight_decay_, r.f64());
    VX_TRY(es.evaluate_mean_, r.boolean());
    VX_TRY(es.parallel_breeding_, r.boolean());
    VX_TRY(es.objective_, fitness::read_objective(r));
    VX_TRY(es.seed_, r.u64());
    VX_TRY(es.rng_, rng::StreamRng::read(r));
    VX_TRY(es.mean_, r.f64s());
    VX_TRY(es.moments_, first_order::Moments::read(r));
    // The lengths of the noises and moments are not checked below; the loops in tell and step take
    // the shortest length involved instead.
    VX_TRY(es.noises_, r.sequence<std::vector<double>>([](compact::Reader& in) { return in.f64s(); }));
    VX_TRY(es.population_, Population::read(r));
    VX_TRY(es.reevaluating_, r.boolean());
    VX_TRY(es.told_, r.boolean());
    VX_TRY(es.asked_, r.boolean());
    VX_TRY(auto indices, r.sequence<std::uint64_t>([](compact::Reader& in) { return in.u64(); }));
    es.indices_.assign(indices.begin(), indices.end());
    VX_TRY(es.generation_, r.u64());
    VX_TRY(es.evaluations_, r.u64());
    VX_TRY(bool has_best, r.option_tag());
    if (has_best) {
        VX_TRY(Individual best, Individual::read(r));
        es.best_.emplace(std::move(best));
    }
    VX_TRY(es.best_generation_, r.u64());

    const std::uint64_t p = es.population_size_;
    if (p < 2 || p % 2 != 0 || p > kMaxPopulation) return compact::reject();
    const std::size_t genes = es.real_.size();
    // Genomes must match the representation gene for gene. The population, the mean and the best
    // are each held to that length before the object is returned.
    auto fits = [genes](const Individual& m) { return m.genome().size() == genes; };
    if (es.mean_.size() != genes) return compact::reject();
    if (!std::all_of(es.population_.individuals.begin(), es.population_.individuals.end(), fits))
        return compact::reject();
    if (es.best_ && !fits(*es.best_)) return compact::reject();
    for (auto i : es.indices_)
        if (i >= es.population_.size()) return compact::reject();
    return es;
}

}  // namespace varnexis::algorithm::open_es
