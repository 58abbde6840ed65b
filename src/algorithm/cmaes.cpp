/*
 * Runs an evolution strategy that searches a unit box for the best real-valued genome by sampling
 * from an adapted normal distribution. The builder checks the settings, starts a run and samples
 * at once, so the first ask hands out a ready population. Each accepted tell stores the fitnesses;
 * a normal one then ranks, moves the mean, paths, covariance and step size, and tests for
 * termination, while a rescoring one just refreshes the best and the histories. The next ask
 * restarts if the policy wants it and samples again. The flags asked_, told_ and rescoring_
 * enforce this order, and write and read carry the state across in one fixed field order.
 */
#include "algorithm/cmaes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "float_text.hpp"
#include "interrupt.hpp"
#include "linalg/eigen.hpp"
#include "math.hpp"
#include "work_meter.hpp"

namespace varnexis::algorithm::cmaes {
namespace {

using fitness::Fitness;

constexpr double kLargest = 1.7976931348623157e308;
// Added to the ridge in refresh(), so that the shift stays positive even when the computed gap is
// zero.
constexpr double kSmallestNormal = 2.2250738585072014e-308;
constexpr double kLn10 = 2.302585092994046;
constexpr int kSampleAttempts = 100;

// A candidate without a fitness ranks like an invalid one.
Fitness key(const Cmaes::Individual& ind) noexcept { return ind.fitness ? *ind.fitness : Fitness::invalid(); }

double clamp_unit(double v) noexcept { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }  // NaN stays NaN

// False for NaN too, so a NaN coordinate makes sample() reject the attempt.
bool in_unit(double v) noexcept { return v >= 0.0 && v <= 1.0; }

// Tests against half the range before doubling, because unsigned overflow would wrap to a small
// number instead of stopping at the maximum.
std::uint64_t saturating_double(std::uint64_t x) noexcept { return x > UINT64_MAX / 2 ? UINT64_MAX : 2 * x; }

template <class T>
void write_deque_optional(compact::Writer& w, const std::deque<std::optional<T>>& q) {
    w.usize(q.size());
    for (const auto& v : q) w.optional_f64(v);
}

}  // namespace

std::string_view word(Restarts r) noexcept {
    switch (r) {
        case Restarts::Never: return "never";
        case Restarts::Ipop: return "ipop";
        case Restarts::Bipop: return "bipop";
        default: return "stop";
    }
}

std::string_view word(Covariance c) noexcept { return c == Covariance::Full ? "full" : "diagonal"; }

// Searches through word(), so the spelling lives in one place and both directions agree. The match
// is exact; an unknown word gives nothing. A new enumerator must be added to this list as well as
// to word().
std::optional<Restarts> restarts_from_word(std::string_view w) noexcept {
    for (auto r : {Restarts::Never, Restarts::Ipop, Restarts::Bipop, Restarts::Stop})
        if (word(r) == w) return r;
    return std::nullopt;
}

std::optional<Covariance> covariance_from_word(std::string_view w) noexcept {
    for (auto c : {Covariance::Full, Covariance::Diagonal})
        if (word(c) == w) return c;
    return std::nullopt;
}

// --- strategy parameters ---------------------------------------------------

Parameters Parameters::make(std::uint64_t n, std::uint64_t lambda, bool diagonal) {
    Parameters p;
    p.lambda = lambda;
    const double N = static_cast<double>(n);
    // The better half of the candidates are parents. With i <= lambda / 2 < (lambda + 1) / 2 each
    // raw weight is positive. For lambda = 6 the raw weights ln 3.5 - ln i are 1.253, 0.560 and
    // 0.154, which normalise to about 0.637, 0.285 and 0.078.
    const std::uint64_t mu = lambda / 2;
    const double top = math::ln((static_cast<double>(lambda) + 1) * 0.5);
    p.weights.resize(static_cast<std::size_t>(mu));
    double sum = 0;
    for (std::uint64_t i = 1; i <= mu; ++i) {
        p.weights[i - 1] = top - math::ln(static_cast<double>(i));
        sum = sum + p.weights[i - 1];
    }
    double squares = 0;
    for (double& w : p.weights) {
        w = w / sum;
        squares = squares + w * w;
    }
    // The effective number of parents: 1 when a single parent has all the weight, mu when the
    // weights are equal. The lambda = 6 weights give about 2.03.
    p.mu_eff = 1 / squares;
    // The diagonal model has far fewer entries to learn, so its rates are scaled up by (N + 2) /
    // 3: with 10 genes alpha is 8 instead of 2.
    const double alpha = diagonal ? (N + 2) / 3 * 2 : 2.0;
    p.c1 = std::min(alpha / ((N + 1.3) * (N + 1.3) + p.mu_eff), 1.0);
    const double rank_mu = alpha * (1 / p.mu_eff + p.mu_eff - 2) / ((N + 2) * (N + 2) + p.mu_eff);
    // Capping at 1 - c1 keeps the share of the old covariance in update(), 1 - c1 - c_mu, from
    // going negative. A NaN rate falls back to that cap, which std::min would not ensure by
    // itself.
    p.c_mu = std::isnan(rank_mu) ? 1 - p.c1 : std::min(1 - p.c1, rank_mu);
    // Decomposing a full matrix is costly, so it waits until the covariance has had time to
    // change. For 10 genes and lambda = 10, c1 + c_mu is about 0.0354, and floor(0.5 / 0.354) + 1
    // = 2 generations. The diagonal model needs no decomposition and refreshes every generation.
    p.eigen_interval =
        diagonal ? 1 : static_cast<std::uint64_t>(std::floor(0.5 / ((p.c1 + p.c_mu) * N))) + 1;
    p.c_c = (4 + p.mu_eff / N) / (N + 4 + 2 * p.mu_eff / N);
    p.c_sigma = (p.mu_eff + 2) / (N + p.mu_eff + 5);
    // The square-root term adds damping only once mu_eff exceeds N + 2; below that the maximum
    // with 0 leaves 1 + c_sigma.
    p.d_sigma = 1 + 2 * std::max(0.0, std::sqrt((p.mu_eff - 1) / (N + 1)) - 1) + p.c_sigma;
    // Approximates the expected length of an N-dimensional standard normal vector, against which
    // update() compares the step-size path. For N = 1 it gives about 0.798.
    p.chi_n = std::sqrt(N) * (1 - 1 / (4 * N) + 1 / (21 * N * N));
    // The number of generations the TolFun test looks back over: 10 genes with lambda = 10 give 10
    // + 30 = 40.
    p.history_length = 10 + static_cast<std::uint64_t>(std::ceil(30 * N / static_cast<double>(lambda)));
    return p;
}

// The field order is the stored format. read() takes the values back in the same order, so a field
// added or moved here must be added or moved there too.
void Parameters::write(compact::Writer& w) const {
    w.u64(lambda);
    w.f64s(weights);
    w.f64(mu_eff);
    w.f64(c_sigma);
    w.f64(d_sigma);
    w.f64(c_c);
    w.f64(c1);
    w.f64(c_mu);
    w.f64(chi_n);
    w.u64(eigen_interval);
    w.u64(history_length);
}

compact::Decoded<Parameters> Parameters::read(compact::Reader& r) {
    Parameters p;
    VX_TRY(p.lambda, r.u64());
    VX_TRY(p.weights, r.f64s());
    VX_TRY(p.mu_eff, r.f64());
    VX_TRY(p.c_sigma, r.f64());
    VX_TRY(p.d_sigma, r.f64());
    VX_TRY(p.c_c, r.f64());
    VX_TRY(p.c1, r.f64());
    VX_TRY(p.c_mu, r.f64());
    VX_TRY(p.chi_n, r.f64());
    VX_TRY(p.eigen_interval, r.u64());
    VX_TRY(p.history_length, r.u64());
    return p;
}

// --- genomes ---------------------------------------------------------------

void write_genome(std::span<const genome::real::Range> bounds, std::span<const std::uint64_t> searched,
                  std::span<const double> x, genome::real::Reals& genome) {
    auto gene = [&](std::size_t g, double t) {
        const auto& b = bounds[g];
        // Maps a unit coordinate linearly onto the gene's range: t = 0.25 on [-5, 5] gives -2.5.
        // The clamp on the next line catches rounding that would land just outside a bound.
        const double v = (b.max - b.min) * t + b.min;
        return v < b.min ? b.min : (v > b.max ? b.max : v);
    };
    auto& genes = genome.genes;
    // When every gene is searched, position k in x is gene k, so the index list is not needed.
    // This relies on `searched` listing the genes in ascending order.
    if (searched.size() == genes.size()) {
        for (std::size_t i = 0; i < genes.size(); ++i) genes[i] = gene(i, x[i]);
        return;
    }
    // Fixed genes get their value first, then the searched ones are overwritten. With searched =
    // {0, 2} of three genes, x[1] goes to gene 2 and gene 1 keeps its lower bound.
    for (std::size_t i = 0; i < genes.size(); ++i) genes[i] = bounds[i].min;
    for (std::size_t k = 0; k < searched.size(); ++k) {
        const auto g = static_cast<std::size_t>(searched[k]);
        genes[g] = gene(g, x[k]);
    }
}

// --- runs and sampling -----------------------------------------------------

void Cmaes::random_mean(std::vector<double>& out) {
    out.resize(n());
    // Takes one draw per searched gene from the shared stream, so searched_ must be set before
    // this is called, and moving the call changes all later samples for the same seed.
    for (double& v : out) v = rng_.uniform();
}

void Cmaes::start_run(std::uint64_t lambda, std::vector<double> mean, double sigma) {
    const std::size_t dim = n();
    // Resets what belongs to one run and leaves the best individual, the generation and evaluation
    // totals and the restart bookkeeping alone. Strategy parameters are rebuilt because they
    // depend on lambda, which a restart may change.
    parameters_ = Parameters::make(dim, lambda, !full());
    mean_ = std::move(mean);
    // run_sigma_ keeps the starting step while sigma_ adapts; the TolX and TolUpSigma tests
    // measure against it.
    sigma_ = run_sigma_ = sigma;
    if (full()) {
        c_.assign(dim * dim, 0.0);
        for (std::size_t i = 0; i < dim; ++i) c_[i * dim + i] = 1.0;
        // Covariance, basis and axis lengths must describe the same matrix. The identity has
        // itself as eigenbasis and unit axis lengths, so no decomposition is needed before the
        // first sampling.
        b_ = c_;
    } else {
        c_.assign(dim, 1.0);
        b_.clear();
    }
    d_.assign(dim, 1.0);
    p_sigma_.assign(dim, 0.0);
    p_c_.assign(dim, 0.0);
    // Holds (1 - c_sigma)^(2g) after g generations, so it starts at 1 together with the zero path.
    sigma_path_decay_ = 1;
    run_generation_ = eigen_generation_ = 0;
    best_history_.clear();
    flat_history_.clear();
    criterion_.reset();
    run_evaluations_ = 0;
}

// The finished run's evaluations are charged before small_run_ changes below, or they would land
// in the wrong budget. The very first run counts as small, since small_run_ starts out true.
void Cmaes::restart() {
    (small_run_ ? small_evaluations_ : large_evaluations_) += run_evaluations_;
    ++restart_count_;
    std::uint64_t lambda;
    double sigma;
    const double lambda_def = static_cast<double>(population_size_);
    // BIPOP gives the next run to whichever kind has used fewer evaluations, and a tie goes to the
    // large kind. After a first run of 500 evaluations, 500 < 0 fails and a large run follows; if
    // that one uses 3000, small runs follow until their total reaches 3000.
    if (restarts_ == Restarts::Bipop && small_evaluations_ < large_evaluations_) {
        // The small population is lambda_def * (0.5 * large / lambda_def)^(u1^2), and squaring u1
        // favours sizes near the default. With a default of 10, a large population of 40 and u1 =
        // 0.5 this is 10 * 2^0.25 = 11.9, cut to 11.
        const double u1 = rng_.uniform();
        const double v =
            lambda_def * math::exp(math::ln(0.5 * static_cast<double>(large_population_) / lambda_def) * (u1 * u1));
        // The negated test also sends NaN to the minimum of 2. Values from 2^64 up are handled
        // before the cast, since converting a double that does not fit the integer type is
        // undefined.
        if (!(v >= 2.0)) lambda = 2;
        else if (v >= 18446744073709551616.0) lambda = UINT64_MAX;
        else lambda = static_cast<std::uint64_t>(v);
        const double u2 = rng_.uniform();
        // Equals initial_step_ * 10^(-2 * u2), so small runs start with between a hundredth and
        // the whole of the initial step; u2 = 0.5 gives a tenth.
        sigma = initial_step_ * math::exp(u2 * -2.0 * kLn10);
        small_run_ = true;
    } else {
        // Large runs double up to 1024 times the configured population, that is ten doublings, and
        // never past kMaxCount, which read() also enforces. A population of 10 goes 20, 40 and so
        // on to 10240 and then stays there.
        const std::uint64_t cap = population_size_ > UINT64_MAX / 1024 ? UINT64_MAX : 1024 * population_size_;
        large_population_ = std::min({saturating_double(large_population_), cap, kMaxCount});
        lambda = large_population_;
        sigma = initial_step_;
        small_run_ = false;
    }
    std::vector<double> mean;
    // A restart begins at a random point, even if the first run began at a given genome.
    random_mean(mean);
    start_run(lambda, std::move(mean), sigma);
}

void Cmaes::sample() {
    const std::size_t dim = n();
    const auto lambda = static_cast<std::size_t>(parameters_.lambda);
    // Scales the eigenvectors by the axis lengths once, so each attempt needs one matrix-vector
    // product, y = B D z, instead of two steps.
    if (full()) {
        bd_.resize(dim * dim);
        for (std::size_t r = 0; r < dim; ++r)
            for (std::size_t c = 0; c < dim; ++c) bd_[r * dim + c] = b_[r * dim + c] * d_[c];
    }
    samples_.resize(lambda);
    steps_.resize(lambda);
    z_.resize(dim);
    // A sample of many genes takes a while (a full row product per gene), so
    // the watch is asked by work done; a stopped sampling keeps the last
    // population and the ask is never told.
    interrupt::WorkMeter meter;
    for (std::size_t k = 0; k < lambda; ++k) {
        if (meter.stop_requested(1)) return;
        auto& x = samples_[k];
        auto& y = steps_[k];
        x.resize(dim, 0.0);
        y.resize(dim, 0.0);
        bool accepted = false;
        for (int attempt = 1; attempt <= kSampleAttempts && !accepted; ++attempt) {
            // Every deviate of an attempt is drawn, so the stream does not
            // depend on where the attempt fails; its genes are then formed in
            // order only up to the first one outside the box, except on the
            // last attempt, whose whole sample is pulled into the box.
            for (double& z : z_) z = rng_.normal();
            const bool last = attempt == kSampleAttempts;
            accepted = true;
            std::size_t formed = 0;
            // The loop ends after the first gene outside the box because accepted turns false; on
            // the last attempt it runs through, since the clamping below needs every coordinate.
            for (std::size_t r = 0; r < dim && (accepted || last); ++r, ++formed) {
                if (full()) {
                    const double* row = bd_.data() + r * dim;
                    double s = 0;
                    for (std::size_t c = 0; c < dim; ++c) s = s + row[c] * z_[c];
                    y[r] = s;
                } else {
                    y[r] = d_[r] * z_[r];
                }
                // y is kept without the step size because update() needs the raw steps for both
                // the mean and the covariance.
                x[r] = y[r] * sigma_ + mean_[r];
                if (!in_unit(x[r])) accepted = false;
            }
            // Charges the work done: a row product per formed gene in the full model, one
            // multiplication in the diagonal one, plus the dim deviates drawn.
            if (meter.stop_requested(formed * (full() ? dim : 1) + dim)) return;
        }
        if (!accepted) {
            // Past the last attempt the sample is pulled into the box and its
            // step made to agree with it.
            for (std::size_t i = 0; i < dim; ++i) x[i] = std::isnan(x[i]) ? mean_[i] : clamp_unit(x[i]);
            // Without this, update() would learn from a step that was not taken. With mean 0.9,
            // sigma 0.2 and y = 1, x = 1.1 is pulled to 1.0 and y becomes 0.5. A zero step size
            // would divide by zero, so y is then 0.
            for (std::size_t i = 0; i < dim; ++i) y[i] = sigma_ > 0 ? (x[i] - mean_[i]) / sigma_ : 0.0;
        }
    }
    auto& members = population_.individuals;
    const auto& bounds = real_.bounds();
    // With an unchanged lambda the individuals are reused, so their old fitness and age must be
    // cleared by hand. A restart with another lambda rebuilds the population.
    if (members.size() == lambda) {
        for (std::size_t k = 0; k < lambda; ++k) {
            write_genome(bounds, searched_, samples_[k], members[k].genome());
            members[k].fitness.reset();
            members[k].age = 0;
        }
    } else {
        members.clear();
        members.reserve(lambda);
        for (std::size_t k = 0; k < lambda; ++k) {
            Genome g{std::vector<double>(real_.size(), 0.0)};
            write_genome(bounds, searched_, samples_[k], g);
            members.emplace_back(std::move(g));
        }
    }
}

// --- ask and tell ----------------------------------------------------------

Candidates<Cmaes::Genome> Cmaes::ask() {
    // Asking again before a tell returns the same candidates and draws nothing.
    if (!asked_) {
        // The first ask skips sampling because build() already did it, and a rescoring ask skips
        // it because the present candidates are to be measured again.
        if (told_ && !rescoring_) {
            // Under Never and Stop the criterion stays set without a restart here; for Stop it is
            // what is_finished() reports.
            if (criterion_ && (restarts_ == Restarts::Ipop || restarts_ == Restarts::Bipop)) restart();
            sample();
        }
        indices_.resize(population_.size());
        for (std::size_t i = 0; i < indices_.size(); ++i) indices_[i] = i;
        asked_ = true;
    }
    return Candidates<Genome>(population_.individuals, indices_);
}

Result<void> Cmaes::reevaluate() {
    if (asked_) return std::unexpected(Error::reevaluation_out_of_turn());
    // Makes the next ask hand out the current population unchanged and sends the next tell to
    // rescore(). Refused while candidates are out, since their values are still owed.
    rescoring_ = told_;
    return {};
}

Result<void> Cmaes::tell(std::span<const fitness::Fitness> values) {
    // Both refusals come before any change, so a failed tell leaves the state as it was and can be
    // repeated with the right number of values.
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    if (values.size() != indices_.size()) return std::unexpected(Error::fitness_count(indices_.size(), values.size()));
    asked_ = false;
    evaluations_ += values.size();
    run_evaluations_ += values.size();
    for (std::size_t k = 0; k < values.size(); ++k) population_.individuals[indices_[k]].fitness = values[k];
    // Rescored values count as evaluations, but they do not advance the generation or feed the
    // model, which has already learned from these steps.
    if (rescoring_) {
        rescore();
        return {};
    }
    // The first tell closes generation 0, so the counter moves from the second one on.
    if (told_) ++generation_;

    bool changed = false;
    for (const auto& ind : population_.individuals) {
        if (!best_) {
            best_.emplace(ind);
            changed = true;
        } else if (fitness::better(key(ind), key(*best_), objective_)) {
            best_->clone_from(ind);
            changed = true;
        }
    }
    if (changed) best_generation_ = generation_;

    // The order matters: update() reads the ranking, and the criteria read the updated mean, step
    // size and axes. A ConditionCov set by refresh() inside update() is therefore in place before
    // the other tests and keeps them from running.
    rank();
    update();
    histories_and_criteria();
    told_ = true;
    return {};
}

// Stable best-first order of the candidates; ties broken by position keep
// the plain sort stable without the buffer a stable sort would allocate.
void Cmaes::rank() {
    const auto& members = population_.individuals;
    order_.resize(members.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
        auto o = fitness::rank_order(key(members[a]), key(members[b]), objective_);
        if (o != 0) return o < 0;
        return a < b;
    });
}

void Cmaes::update() {
    const std::size_t dim = n();
    const Parameters& p = parameters_;
    const std::size_t mu = p.weights.size();
    const double N = static_cast<double>(dim);

    // The weighted mean of the best mu steps. Weight k belongs to the candidate ranked k, hence
    // the lookup through order_.
    y_w_.assign(dim, 0.0);
    for (std::size_t k = 0; k < mu; ++k) {
        const auto& y = steps_[order_[k]];
        for (std::size_t i = 0; i < dim; ++i) y_w_[i] = y_w_[i] + p.weights[k] * y[i];
    }
    // Must run before sigma_ changes below, since these steps were sampled with the old one. The
    // clamp affects the mean alone; the paths use the unclamped y_w_.
    for (std::size_t i = 0; i < dim; ++i) mean_[i] = clamp_unit(y_w_[i] * sigma_ + mean_[i]);

    z_w_.resize(dim);
    // Computes z_w = B D^-1 B^T y_w, which removes the shape of the sampling distribution so that
    // path length can be compared with chi_n. It uses the axes of the last refresh, the same ones
    // sample() used.
    if (full()) {
        t_.resize(dim);
        for (std::size_t k = 0; k < dim; ++k) {
            double s = 0;
            for (std::size_t r = 0; r < dim; ++r) s = s + b_[r * dim + k] * y_w_[r];
            t_[k] = s / d_[k];
        }
        for (std::size_t r = 0; r < dim; ++r) {
            double s = 0;
            for (std::size_t k = 0; k < dim; ++k) s = s + b_[r * dim + k] * t_[k];
            z_w_[r] = s;
        }
    } else {
        for (std::size_t i = 0; i < dim; ++i) z_w_[i] = y_w_[i] / d_[i];
    }

    // Chosen so that (1 - c)^2 + c * (2 - c) = 1: under random selection the path keeps unit
    // variance per coordinate, and its length shows whether steps line up.
    const double path_scale = std::sqrt((2 - p.c_sigma) * p.c_sigma * p.mu_eff);
    double norm2 = 0;
    for (std::size_t i = 0; i < dim; ++i) {
        p_sigma_[i] = z_w_[i] * path_scale + p_sigma_[i] * (1 - p.c_sigma);
        norm2 = norm2 + p_sigma_[i] * p_sigma_[i];
    }
    const double norm = std::sqrt(norm2);
    sigma_path_decay_ = (1 - p.c_sigma) * (1 - p.c_sigma) * sigma_path_decay_;
    // Dividing by sqrt(1 - decay) corrects for the path starting at zero; with c_sigma = 0.5 the
    // first generation divides by sqrt(0.75). An unusually long path gives false, which stops p_c_
    // from taking in the new step while sigma is still growing fast.
    const bool h_sigma = norm / std::sqrt(1 - sigma_path_decay_) < (2 / (N + 1) + 1.4) * p.chi_n;

    const double a_c = h_sigma ? std::sqrt(p.mu_eff * (2 - p.c_c) * p.c_c) : 0.0;
    for (std::size_t i = 0; i < dim; ++i) p_c_[i] = y_w_[i] * a_c + p_c_[i] * (1 - p.c_c);

    // Makes up for the variance p_c_ loses when its update is held back. With c1 = 0.1, c_mu = 0.2
    // and c_c = 0.5 the old covariance keeps 0.7 normally and 0.775 when held back.
    const double delta = h_sigma ? 0.0 : (2 - p.c_c) * p.c_c;
    const double a = delta * p.c1 + 1 - p.c1 - p.c_mu;
    if (full()) {
        // Computes the lower triangle and copies each value across, so the matrix is symmetric to
        // the last bit. Computing both halves separately could round differently, and read() would
        // then refuse the stored state.
        for (std::size_t i = 0; i < dim; ++i)
            for (std::size_t j = 0; j <= i; ++j) {
                double s = 0;
                for (std::size_t k = 0; k < mu; ++k) {
                    const auto& y = steps_[order_[k]];
                    s = s + p.weights[k] * y[i] * y[j];
                }
                const double v = p.c_mu * s + (p_c_[i] * p.c1 * p_c_[j] + c_[i * dim + j] * a);
                c_[i * dim + j] = v;
                c_[j * dim + i] = v;
            }
    } else {
        for (std::size_t i = 0; i < dim; ++i) {
            double s = 0;
            for (std::size_t k = 0; k < mu; ++k) {
                const double y = steps_[order_[k]][i];
                s = s + p.weights[k] * (y * y);
            }
            c_[i] = p.c1 * p_c_[i] * p_c_[i] + c_[i] * a + p.c_mu * s;
        }
    }

    // A path as long as chi_n leaves the step unchanged; longer grows it, shorter shrinks it. The
    // exponent is capped at 1, so one generation multiplies the step by at most e.
    const double grown = sigma_ * math::exp(std::min(p.c_sigma / p.d_sigma * (norm / p.chi_n - 1), 1.0));
    sigma_ = grown >= min_step_ ? grown : min_step_;  // a NaN step falls back to the floor

    ++run_generation_;
    // Between refreshes b_ and d_ lag behind c_ on purpose. An interval of 3 refreshes at run
    // generations 3, 6 and 9.
    if (run_generation_ - eigen_generation_ >= p.eigen_interval) {
        eigen_generation_ = run_generation_;
        refresh();
    }
}

void Cmaes::refresh() {
    const std::size_t dim = n();
    linalg::eigen::Decomposition e;
    if (full()) e = linalg::eigen::eigen_transposed(c_, dim);
    else e.values = c_;
    double hi = -kLargest, lo = kLargest;
    for (double v : e.values) {
        if (std::isnan(v)) continue;
        hi = std::max(hi, v);
        lo = std::min(lo, v);
    }
    // Catches an eigenvalue that is not positive, or a ratio of largest to smallest above 1e14.
    // NaN eigenvalues were left out of the scan.
    if (!(lo > 0) || 1e14 * lo < hi) {
        criterion_ = Criterion::ConditionCov;
        const double gap = hi / 1e14 - lo;
        // Adding the ridge to the diagonal raises each eigenvalue by that amount and keeps the
        // eigenvectors, so the decomposition is corrected without being repeated. For hi = 1 and
        // lo = 1e-16 the gap is 9.9e-15, which lifts lo to 1e-14 and brings the ratio back to
        // about 1e14.
        const double ridge = (gap > 0 ? gap : 0.0) + kSmallestNormal;
        for (std::size_t i = 0; i < dim; ++i) {
            const std::size_t at = full() ? i * dim + i : i;
            c_[at] = c_[at] + ridge;
        }
        for (double& v : e.values) v = v + ridge;
    }
    // Leaves the eigenvectors as columns of b_, the layout that sample(), update() and the axis
    // test index.
    if (full()) linalg::eigen::transpose_into(e.vectors, dim, b_);
    for (std::size_t k = 0; k < dim; ++k) {
        const double v = e.values[k];
        d_[k] = v > 0 ? std::sqrt(v) : 0.0;
    }
}

void Cmaes::histories_and_criteria() {
    const auto& members = population_.individuals;
    const std::size_t lambda = members.size();
    const Fitness first = key(members[order_[0]]);
    // An infeasible or NaN best is recorded as empty, which blocks TolFun until that entry leaves
    // the window.
    best_history_.push_back(first.violation() == 0 && !std::isnan(first.value()) ? std::optional(first.value())
                                                                                 : std::nullopt);
    if (best_history_.size() > parameters_.history_length) best_history_.pop_front();

    // Compares the best with a candidate about a quarter down the ranking. For lambda = 10,
    // ceil(2.6) = 3 picks index 3, the fourth best; the minimum keeps the index inside a tiny
    // population.
    const auto quarter = static_cast<std::size_t>(std::ceil(0.25 * static_cast<double>(lambda) + 0.1));
    const Fitness other = key(members[order_[std::min(lambda, quarter + 1) - 1]]);
    const bool a_nan = std::isnan(first.value()), b_nan = std::isnan(other.value());
    const bool flat = (a_nan && b_nan) || (!a_nan && !b_nan && first.violation() == other.violation() &&
                                           fitness::detail::total_key(first.value()) ==
                                               fitness::detail::total_key(other.value()));
    flat_history_.push_back(flat);
    if (flat_history_.size() > n()) flat_history_.pop_front();

    if (!criterion_) criterion_ = first_criterion();
}

std::optional<Criterion> Cmaes::first_criterion() const {
    const std::size_t dim = n();
    const double sigma0 = run_sigma_;
    auto spread_below = [](auto first, auto last, auto value) {
        double hi = -kLargest, lo = kLargest;
        for (auto it = first; it != last; ++it) {
            hi = std::max(hi, value(*it));
            lo = std::min(lo, value(*it));
        }
        return hi - lo < 1e-12;
    };

    // TolFun needs a full window of usable bests within 1e-12 of each other, and the current
    // population must be just as tight, so a stalled best alone does not end a run that still sees
    // varied values.
    if (best_history_.size() == parameters_.history_length &&
        std::all_of(best_history_.begin(), best_history_.end(), [](const auto& v) { return v.has_value(); }) &&
        spread_below(best_history_.begin(), best_history_.end(), [](const auto& v) { return *v; })) {
        const auto& members = population_.individuals;
        const bool usable = std::all_of(members.begin(), members.end(), [](const Individual& m) {
            const Fitness f = key(m);
            return !std::isnan(f.value()) && f.violation() == 0;
        });
        if (usable && spread_below(members.begin(), members.end(),
                                   [](const Individual& m) { return m.fitness->value(); }))
            return Criterion::TolFun;
    }

    if (flat_history_.size() == dim) {
        const auto flats = static_cast<std::size_t>(std::count(flat_history_.begin(), flat_history_.end(), true));
        // More than a third of the last dim generations were flat: with 10 genes it takes 4.
        if (3 * flats > dim) return Criterion::EqualFunVals;
    }

    auto diagonal = [&](std::size_t i) { return full() ? c_[i * dim + i] : c_[i]; };
    // Both the path and the standard deviation must be negligible against the starting step in
    // every coordinate; one that still moves ends the loop and clears the flag.
    bool tol_x = true;
    for (std::size_t i = 0; i < dim && tol_x; ++i)
        tol_x = 1e-12 * sigma0 > std::fabs(p_c_[i]) * sigma_ && 1e-12 * sigma0 > std::sqrt(diagonal(i)) * sigma_;
    if (tol_x) return Criterion::TolX;

    double d_max = 0;
    for (double v : d_)
        if (v > d_max) d_max = v;
    // The longest axis has grown to more than 1000 times the starting step, which means the run is
    // diverging.
    if (d_max * sigma_ > 1000 * sigma0) return Criterion::TolUpSigma;

    // Tests one principal axis per generation, cycling through them. If a tenth of a standard
    // deviation along it changes no coordinate of the mean in floating point, the steps are below
    // the resolution of the numbers.
    const std::size_t axis = static_cast<std::size_t>(run_generation_ % dim);
    const double delta = 0.1 * sigma_ * d_[axis];
    bool no_effect = true;
    for (std::size_t r = 0; r < dim && no_effect; ++r) {
        const double along = full() ? b_[r * dim + axis] : (r == axis ? 1.0 : 0.0);
        no_effect = mean_[r] + along * delta == mean_[r];
    }
    if (no_effect) return Criterion::NoEffectAxis;

    // Here a single coordinate that no longer reacts to a fifth of its deviation is enough,
    // whereas the axis test needs all of them.
    for (std::size_t r = 0; r < dim; ++r)
        if (mean_[r] + 0.2 * sigma_ * std::sqrt(diagonal(r)) == mean_[r]) return Criterion::NoEffectCoord;
    return std::nullopt;
}

void Cmaes::rescore() {
    // The old best is dropped instead of compared, because its fitness came from before the
    // rescoring. The new best comes from the current population alone.
    best_.reset();
    for (const auto& ind : population_.individuals) {
        if (!best_) best_.emplace(ind);
        else if (fitness::better(key(ind), key(*best_), objective_)) best_->clone_from(ind);
    }
    best_generation_ = generation_;
    best_history_.clear();
    flat_history_.clear();
    // These two criteria rest on fitness values that have just been replaced. The others come from
    // the mean, step size and covariance, which rescoring leaves alone, so they stay.
    if (criterion_ == Criterion::TolFun || criterion_ == Criterion::EqualFunVals) criterion_.reset();
    rescoring_ = false;
}

// --- building --------------------------------------------------------------

Result<Cmaes> CmaesBuilder::build() && {
    if (real_.variable_genes().empty())
        return std::unexpected(Error::invalid_setting("real", "CMA-ES needs a gene with more than one value"));
    const std::uint64_t n = real_.variable_genes().size();
    // The default grows with the logarithm of the number of searched genes, with the fraction cut
    // off: 1 gene gives 4 samples, 10 genes give 4 + 6 = 10.
    const std::uint64_t lambda = population_size_
                                     ? *population_size_
                                     : 4 + static_cast<std::uint64_t>(3 * math::ln(static_cast<double>(n)));
    if (lambda <= 1)
        return std::unexpected(
            Error::invalid_setting("population_size", fmt::format("CMA-ES needs at least 2 samples, got {}", lambda)));
    if (lambda > kMaxCount)
        return std::unexpected(Error::invalid_setting(
            "population_size", fmt::format("must be at most {} (2^24), got {}", kMaxCount, lambda)));
    // Written as a negated condition so that NaN, which fails every comparison, is refused too;
    // min_step below uses the same form.
    if (!(initial_step_ > 0 && initial_step_ <= 1))
        return std::unexpected(Error::invalid_setting(
            "initial_step", "must be greater than 0 and at most 1, got " + text::plain(initial_step_)));
    if (!(min_step_ >= 0 && min_step_ <= initial_step_))
        return std::unexpected(Error::invalid_setting(
            "min_step", fmt::format("must be at least 0 and at most the initial step size {}, got {}",
                                    text::plain(initial_step_), text::plain(min_step_))));
    if (initial_genome_) VX_TRY_VOID(real_.validate(*initial_genome_));

    // The seed is kept in the state even when it comes from entropy, so such a run can be repeated
    // from seed().
    const std::uint64_t seed = seed_ ? *seed_ : rng::StreamRng::from_entropy().next_u64();
    Cmaes es(std::move(real_));
    // Must precede random_mean(), start_run() and sample(), which take the dimension from its
    // size. real_ has been moved from by now, so the code below reads es.real_.
    es.searched_ = es.real_.variable_genes();
    es.restarts_ = restarts_;
    es.covariance_ = covariance_;
    es.initial_step_ = initial_step_;
    es.min_step_ = min_step_;
    es.population_size_ = lambda;
    es.objective_ = objective_;
    es.seed_ = seed;
    es.rng_ = rng::StreamRng::seed_from_u64(seed);
    // The starting point for doubling, so the first large restart uses twice the configured
    // population.
    es.large_population_ = lambda;

    std::vector<double> mean;
    if (initial_genome_) {
        const auto& bounds = es.real_.bounds();
        for (std::uint64_t g : es.searched_) {
            const auto& b = bounds[static_cast<std::size_t>(g)];
            // The inverse of the mapping in write_genome(): gene value 0 on [-5, 5] becomes 0.5.
            // The width is not zero because searched genes hold more than one value.
            mean.push_back(clamp_unit((initial_genome_->genes[static_cast<std::size_t>(g)] - b.min) / (b.max - b.min)));
        }
    } else {
        es.random_mean(mean);
    }
    es.start_run(lambda, std::move(mean), initial_step_);
    es.sample();
    return es;
}

// --- stored form -----------------------------------------------------------

void Cmaes::write(compact::Writer& w) const {
    // The genome description comes first because read() needs it to construct the object before
    // filling in the rest. Optional fields are a tag followed by the value if present.
    real_.write(w);
    w.usize(searched_.size());
    for (auto g : searched_) w.u64(g);
    w.variant(static_cast<std::uint32_t>(restarts_));
    w.variant(static_cast<std::uint32_t>(covariance_));
    w.f64(initial_step_);
    w.f64(min_step_);
    w.u64(population_size_);
    fitness::write_objective(w, objective_);
    w.u64(seed_);
    rng_.write(w);
    parameters_.write(w);
    w.f64s(mean_);
    w.f64(sigma_);
    w.f64(run_sigma_);
    w.f64s(c_);
    w.f64s(b_);
    w.f64s(d_);
    w.f64s(p_sigma_);
    w.f64s(p_c_);
    w.f64(sigma_path_decay_);
    w.u64(run_generation_);
    w.u64(eigen_generation_);
    w.usize(samples_.size());
    for (const auto& x : samples_) w.f64s(x);
    w.usize(steps_.size());
    for (const auto& y : steps_) w.f64s(y);
    write_deque_optional(w, best_history_);
    w.usize(flat_history_.size());
    for (bool f : flat_history_) w.boolean(f);
    w.option_tag(criterion_.has_value());
    if (criterion_) w.variant(static_cast<std::uint32_t>(*criterion_));
    w.u64(restart_count_);
    w.u64(large_population_);
    w.u64(large_evaluations_);
    w.u64(small_evaluations_);
    w.boolean(small_run_);
    w.u64(run_evaluations_);
    population_.write(w);
    w.boolean(rescoring_);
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

compact::Decoded<Cmaes> Cmaes::read(compact::Reader& r) {
    auto counts = [](compact::Reader& in) { return in.u64(); };
    auto vectors = [](compact::Reader& in) { return in.f64s(); };
    VX_TRY(genome::real::Real real, genome::real::Real::read(r));
    Cmaes es(std::move(real));
    VX_TRY(es.searched_, r.sequence<std::uint64_t>(counts));
    // The counts 4, 2 and, further down, 7 are the numbers of enumerators in Restarts, Covariance
    // and Criterion. A new enumerator needs its count raised here, and its number must not disturb
    // existing ones.
    VX_TRY(std::uint32_t restarts, r.variant(4));
    es.restarts_ = static_cast<Restarts>(restarts);
    VX_TRY(std::uint32_t covariance, r.variant(2));
    es.covariance_ = static_cast<Covariance>(covariance);
    VX_TRY(es.initial_step_, r.f64());
    VX_TRY(es.min_step_, r.f64());
    VX_TRY(es.population_size_, r.u64());
    VX_TRY(es.objective_, fitness::read_objective(r));
    VX_TRY(es.seed_, r.u64());
    VX_TRY(es.rng_, rng::StreamRng::read(r));
    VX_TRY(es.parameters_, Parameters::read(r));
    VX_TRY(es.mean_, r.f64s());
    VX_TRY(es.sigma_, r.f64());
    VX_TRY(es.run_sigma_, r.f64());
    VX_TRY(es.c_, r.f64s());
    VX_TRY(es.b_, r.f64s());
    VX_TRY(es.d_, r.f64s());
    VX_TRY(es.p_sigma_, r.f64s());
    VX_TRY(es.p_c_, r.f64s());
    VX_TRY(es.sigma_path_decay_, r.f64());
    VX_TRY(es.run_generation_, r.u64());
    VX_TRY(es.eigen_generation_, r.u64());
    VX_TRY(es.samples_, r.sequence<std::vector<double>>(vectors));
    VX_TRY(es.steps_, r.sequence<std::vector<double>>(vectors));
    VX_TRY(auto best_history, r.sequence<std::optional<double>>([](compact::Reader& in) { return in.optional_f64(); }));
    es.best_history_.assign(best_history.begin(), best_history.end());
    VX_TRY(auto flat_history, r.sequence<bool>([](compact::Reader& in) { return in.boolean(); }));
    es.flat_history_.assign(flat_history.begin(), flat_history.end());
    VX_TRY(bool has_criterion, r.option_tag());
    if (has_criterion) {
        VX_TRY(std::uint32_t criterion, r.variant(7));
        es.criterion_ = static_cast<Criterion>(criterion);
    }
    VX_TRY(es.restart_count_, r.u64());
    VX_TRY(es.large_population_, r.u64());
    VX_TRY(es.large_evaluations_, r.u64());
    VX_TRY(es.small_evaluations_, r.u64());
    VX_TRY(es.small_run_, r.boolean());
    VX_TRY(es.run_evaluations_, r.u64());
    VX_TRY(es.population_, Population::read(r));
    VX_TRY(es.rescoring_, r.boolean());
    VX_TRY(es.told_, r.boolean());
    VX_TRY(es.asked_, r.boolean());
    VX_TRY(auto indices, r.sequence<std::uint64_t>(counts));
    es.indices_.assign(indices.begin(), indices.end());
    VX_TRY(es.generation_, r.u64());
    VX_TRY(es.evaluations_, r.u64());
    VX_TRY(bool has_best, r.option_tag());
    if (has_best) {
        VX_TRY(Individual best, Individual::read(r));
        es.best_.emplace(std::move(best));
    }
    VX_TRY(es.best_generation_, r.u64());

    // What later steps rely on; every state the writer makes passes.
    const std::size_t genes = es.real_.size();
    // The searched list must match what the genome description yields. Refusing an empty one also
    // keeps the modulo by dim in first_criterion() from dividing by zero.
    if (es.searched_.empty() || es.searched_ != es.real_.variable_genes()) return compact::reject();
    const std::size_t dim = es.n();
    const Parameters& p = es.parameters_;
    const std::uint64_t lambda = p.lambda;
    if (es.population_size_ < 2 || es.population_size_ > kMaxCount) return compact::reject();
    if (lambda < 2 || lambda > kMaxCount || p.weights.size() != lambda / 2) return compact::reject();
    if (es.large_population_ > kMaxCount) return compact::reject();
    if (es.mean_.size() != dim || es.d_.size() != dim || es.p_sigma_.size() != dim || es.p_c_.size() != dim)
        return compact::reject();
    if (es.full()) {
        if (es.c_.size() != dim * dim || es.b_.size() != dim * dim) return compact::reject();
        // Compares bit patterns, as update() mirrors exact copies; a NaN thus matches its own
        // copy, which == would refuse.
        for (std::size_t i = 0; i < dim; ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (std::bit_cast<std::uint64_t>(es.c_[i * dim + j]) != std::bit_cast<std::uint64_t>(es.c_[j * dim + i]))
                    return compact::reject();
    } else if (es.c_.size() != dim || !es.b_.empty()) {
        return compact::reject();
    }
    if (es.samples_.size() != lambda || es.steps_.size() != lambda || es.population_.size() != lambda)
        return compact::reject();
    for (std::size_t k = 0; k < lambda; ++k)
        if (es.samples_[k].size() != dim || es.steps_[k].size() != dim ||
            es.population_.individuals[k].genome().size() != genes)
            return compact::reject();
    // The histories drop one entry per generation and are tested for an exact length, so one
    // stored too long would stay too long and its criterion could not fire.
    if (es.best_history_.size() > p.history_length || es.flat_history_.size() > dim) return compact::reject();
    // tell() uses these positions directly as subscripts into the population.
    for (auto i : es.indices_)
        if (i >= lambda) return compact::reject();
    if (es.best_ && (!es.best_->fitness || es.best_->genome().size() != genes)) return compact::reject();
    if (es.best_generation_ > es.generation_) return compact::reject();
    return es;
}

}  // namespace varnexis::algorithm::cmaes
