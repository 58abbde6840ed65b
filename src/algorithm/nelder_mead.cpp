/*
 * Searches a bounded real space with a Nelder-Mead simplex, driven from outside: ask hands out
 * points and tell takes their values. step_ is the state carried between them: ask builds the
 * points it calls for, tell stores the values through indices_, and decide then replaces the worst
 * vertex, plans one follow-up point or calls for a shrink. Vertices are sorted best first whenever
 * an iteration ends, and decide and accept rely on that. In speculative mode the reflection goes
 * out together with its three possible follow-ups, which saves a round. Restarts begin a fresh
 * simplex but keep best_.
 */
#include "algorithm/nelder_mead.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "float_text.hpp"

namespace varnexis::algorithm::nelder_mead {

namespace {

// An unevaluated point counts as an invalid value: it ties with a NaN and
// loses to every number.
fitness::Fitness scored(const Individual& m) noexcept {
    return m.fitness ? *m.fitness : fitness::Fitness::invalid();
}

bool better(const Individual& a, const Individual& b, fitness::Objective objective) noexcept {
    return fitness::better(scored(a), scored(b), objective);
}

// A missing fitness counts as NaN here, in line with scored.
bool nan_value(const Individual& m) noexcept { return !m.fitness || std::isnan(m.fitness->value()); }

// NaN fails both comparisons and comes back unchanged; a number outside the range becomes the
// bound it crossed.
double clamp_keep_nan(double x, const genome::Range<double>& range) noexcept {
    if (x < range.min) return range.min;
    if (x > range.max) return range.max;
    return x;
}

Error invalid(std::string_view setting, std::string reason) {
    return Error::invalid_setting(setting, std::move(reason));
}

}  // namespace

// --- settings ---------------------------------------------------------------

Coefficients::Custom Coefficients::resolve(std::size_t n) const noexcept {
    if (const auto* c = std::get_if<Custom>(&v_)) return *c;
    // The adaptive formulas need n of at least 2: n = 1 would give a shrink of 0, and n = 0 would
    // divide by zero.
    if (std::holds_alternative<Standard>(v_) || n < 2) return Custom{1.0, 2.0, 0.5, 0.5};
    const double d = static_cast<double>(n);
    // n = 10 gives 1, 1.2, 0.7 and 0.9, while n = 2 gives the same numbers as the standard set.
    // More genes mean shorter expansions and milder contraction and shrinking.
    return Custom{1.0, 1.0 + 2.0 / d, 0.75 - 1.0 / (2.0 * d), 1.0 - 1.0 / d};
}

void Coefficients::write(compact::Writer& w) const {
    // The stored number is the alternative's position in the variant, and read takes 0 as
    // Adaptive, 1 as Standard and 2 as Custom. Reordering the alternatives would change the
    // meaning of stored data.
    w.variant(static_cast<std::uint32_t>(v_.index()));
    if (const auto* c = std::get_if<Custom>(&v_)) {
        w.f64(c->reflection);
        w.f64(c->expansion);
        w.f64(c->contraction);
        w.f64(c->shrink);
    }
}

compact::Decoded<Coefficients> Coefficients::read(compact::Reader& r) {
    VX_TRY(std::uint32_t index, r.variant(3));
    if (index == 0) return Coefficients(Adaptive{});
    if (index == 1) return Coefficients(Standard{});
    Custom c{};
    VX_TRY(c.reflection, r.f64());
    VX_TRY(c.expansion, r.f64());
    VX_TRY(c.contraction, r.f64());
    VX_TRY(c.shrink, r.f64());
    return Coefficients(c);
}

// Vertex 0 is x itself and vertex i differs from it only in gene genes[i - 1], so m genes give m +
// 1 vertices that span every listed direction. genes and scales are paired by index.
std::vector<Individual> simplex_around(const genome::real::Real& real, std::span<const std::uint64_t> genes,
                                       std::span<const double> scales, const genome::real::Reals& x) {
    std::vector<Individual> vertices;
    const std::size_t m = std::min(genes.size(), scales.size());
    vertices.reserve(m + 1);
    vertices.emplace_back(x);
    for (std::size_t i = 1; i <= m; ++i) {
        genome::real::Reals v = x;
        const std::size_t g = static_cast<std::size_t>(genes[i - 1]);
        const double s = scales[i - 1];
        const auto& b = real.bound(g);
        const double xg = x.genes[g];
        // A step goes up if it fits, else down, else to the farther bound, so the vertex stays in
        // range without collapsing onto x. In a range of 0 to 10, x = 9.5 with step 1 gives 8.5; x
        // = 4 with step 8 fits neither way and gives 10.
        if (xg + s <= b.max) v.genes[g] = xg + s;
        else if (xg - s >= b.min) v.genes[g] = xg - s;
        else v.genes[g] = xg - b.min <= b.max - xg ? b.max : b.min;
        vertices.emplace_back(std::move(v));
    }
    return vertices;
}

// --- building -----------------------------------------------------------------

Result<NelderMead> NelderMeadBuilder::build() && {
    if (real_.variable_genes().empty())
        return std::unexpected(invalid("real", "Nelder-Mead needs a gene with more than one value"));
    if (const auto* c = std::get_if<Coefficients::Custom>(&coefficients_.variant())) {
        // Stated as what must hold, so a NaN in any coefficient fails it. Reflection needs no
        // finiteness test of its own because it must lie below a finite expansion.
        const bool ok = c->expansion > c->reflection && c->reflection > 0 && c->expansion > 1 &&
                        c->contraction > 0 && c->contraction < 1 && c->shrink > 0 && c->shrink < 1 &&
                        std::isfinite(c->expansion);
        if (!ok)
            return std::unexpected(invalid(
                "coefficients",
                fmt::format("need reflection > 0, finite expansion > 1 and > reflection, and contraction and "
                            "shrink between 0 and 1 (exclusive); got {}, {}, {} and {}",
                            text::plain(c->reflection), text::plain(c->expansion), text::plain(c->contraction),
                            text::plain(c->shrink))));
    }
    VX_TRY_VOID(local::check_restarts(restarts_));
    if (const auto* a = std::get_if<InitialStep::Absolute>(&initial_step_.variant())) {
        if (!(a->length > 0) || !std::isfinite(a->length))
            return std::unexpected(
                invalid("initial_step_absolute", "must be positive and finite, got " + text::plain(a->length)));
    } else {
        const double s = std::get<InitialStep::Relative>(initial_step_.variant()).fraction;
        // The negated form also rejects NaN, which a test for s <= 0 or s > 1 would let through.
        if (!(s > 0 && s <= 1))
            return std::unexpected(
                invalid("initial_step", "must be greater than 0 and at most 1, got " + text::plain(s)));
    }
    if (!(tolerance_ > 0 && tolerance_ < 1))
        return std::unexpected(
            invalid("tolerance", "must be greater than 0 and smaller than 1, got " + text::plain(tolerance_)));
    // This has to come before real_ and initial_genome_ are moved from below.
    if (initial_genome_) VX_TRY_VOID(real_.validate(*initial_genome_));

    NelderMead nm(std::move(real_));
    nm.genes_ = nm.real_.variable_genes();
    nm.scales_.reserve(nm.genes_.size());
    for (auto g : nm.genes_) {
        if (const auto* a = std::get_if<InitialStep::Absolute>(&initial_step_.variant())) {
            nm.scales_.push_back(a->length);
        } else {
            const auto& b = nm.real_.bound(static_cast<std::size_t>(g));
            // scales_[i] belongs to genes_[i]. A range of -5 to 5 with a fraction of 0.1 gives a
            // step of 1.
            nm.scales_.push_back((b.max - b.min) * std::get<InitialStep::Relative>(initial_step_.variant()).fraction);
        }
    }
    // A drawn seed is kept in seed_ just like a given one, so the run's random stream can be
    // recreated from it.
    nm.seed_ = seed_ ? *seed_ : rng::StreamRng::from_entropy().next_u64();
    nm.rng_ = rng::StreamRng::seed_from_u64(nm.seed_);
    // The generator is used here only when no start was given; later restarts draw from the same
    // rng_, so its seeding must come first.
    genome::real::Reals start = initial_genome_ ? std::move(*initial_genome_) : nm.real_.random_genome(nm.rng_);
    nm.simplex_.individuals = simplex_around(nm.real_, nm.genes_, nm.scales_, start);
    nm.coefficients_ = coefficients_;
    // The count is that of the variable genes, not real_.size(), so fixed genes do not influence
    // the adaptive coefficients.
    const auto resolved = coefficients_.resolve(nm.genes_.size());
    nm.reflection_ = resolved.reflection;
    nm.expansion_ = resolved.expansion;
    nm.contraction_ = resolved.contraction;
    nm.shrink_ = resolved.shrink;
    nm.tolerance_ = tolerance_;
    nm.restarts_ = restarts_;
    nm.speculative_ = speculative_;
    nm.objective_ = objective_;
    return nm;
}

// --- geometry -----------------------------------------------------------------

// Over all vertices but the worst, every gene of the representation.
void NelderMead::centroid() {
    const auto& v = simplex_.individuals;
    const std::size_t n = v.size() - 1;
    const double d = static_cast<double>(n);
    centroid_.assign(real_.size(), 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        const auto& x = v[j].genome().genes;
        // Dividing each term before adding keeps the sum within the size of the largest
        // coordinate, where a plain sum of large genes could overflow to infinity.
        for (std::size_t k = 0; k < centroid_.size() && k < x.size(); ++k) centroid_[k] += x[k] / d;
    }
}

// The returned genome may still hold an old point or be empty, so the caller must set its length
// and overwrite every gene.
NelderMead::Genome NelderMead::take_buffer() {
    if (spares_.empty()) return Genome{};
    Genome g = std::move(spares_.back());
    spares_.pop_back();
    return g;
}

// Moves the genomes of the list into spares_ for take_buffer; those beyond the cap are dropped by
// the clear. The list is empty afterwards.
void NelderMead::recycle(std::vector<Individual>& list) {
    // A few more than one iteration's trial points is all that is ever needed.
    const std::size_t keep = simplex_.size() + 4;
    for (auto& m : list)
        if (spares_.size() < keep) spares_.push_back(std::move(m).into_genome());
    list.clear();
}

// Places a point on the line from the worst vertex through the centroid, at f times their distance
// beyond the centroid; a negative f falls on the worst vertex's side. With centroid 2 and worst 1,
// f = 1 gives 3 and f = -0.5 gives 1.5. If the upper bound is 2.5, the 3 is mirrored to 2.
// centroid() must have run for the current simplex.
Individual NelderMead::along(double f) {
    const auto& w = simplex_.individuals.back().genome().genes;
    genome::real::Reals p = take_buffer();
    p.genes.resize(centroid_.size());
    for (std::size_t k = 0; k < centroid_.size(); ++k) {
        const auto& b = real_.bound(k);
        const double c = centroid_[k];
        const double wk = k < w.size() ? w[k] : c;
        double v = (c - wk) * f + c;
        // Mirroring keeps the step's length where clamping would pile points
        // up on the bound.
        if (v > b.max) v = b.max - (v - b.max);
        else if (v < b.min) v = (b.min - v) + b.min;
        // A mirrored value can overshoot the opposite bound: in a range of 0 to 1, 2.5 mirrors to
        // -0.5 and is clamped to 0. NaN is tested first because clamp would pass it through.
        p.genes[k] = std::isnan(v) ? b.min : std::clamp(v, b.min, b.max);
    }
    return Individual(std::move(p));
}

// Adds a copy of each vertex but the best, pulled towards the best by shrink_: a gene at 6 with
// the best at 2 and a shrink of 0.5 moves to 4. Trial j stands for vertex j + 1, a pairing tell
// uses to put the points back.
void NelderMead::push_shrink_points() {
    const auto& v = simplex_.individuals;
    const auto& best = v[0].genome().genes;
    for (std::size_t j = 1; j < v.size(); ++j) {
        genome::real::Reals p = take_buffer();
        p.assign_from(v[j].genome());
        for (std::size_t k = 0; k < p.genes.size() && k < best.size() && k < real_.size(); ++k)
            p.genes[k] = clamp_keep_nan((p.genes[k] - best[k]) * shrink_ + best[k], real_.bound(k));
        trials_.emplace_back(std::move(p));
    }
}

// Gives the largest distance of any vertex from vertex 0 along one variable gene, measured in that
// gene's initial step. With a step of 0.5, a gap of 0.01 counts as 0.02, so one tolerance serves
// genes of very different ranges.
double NelderMead::size() const noexcept {
    const auto& v = simplex_.individuals;
    if (v.size() <= 1) return 0.0;
    const auto& b = v[0].genome().genes;
    const std::size_t m = std::min(genes_.size(), scales_.size());
    double largest = 0.0;
    for (std::size_t j = 1; j < v.size(); ++j) {
        const auto& x = v[j].genome().genes;
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t g = static_cast<std::size_t>(genes_[i]);
            if (g >= x.size() || g >= b.size()) continue;
            const double t = std::fabs(x[g] - b[g]) / scales_[i];
            if (t > largest) largest = t;  // a NaN term never counts
        }
    }
    return largest;
}

// --- ask ------------------------------------------------------------------------

void NelderMead::count_indices(std::size_t n) {
    indices_.resize(n);
    for (std::size_t i = 0; i < n; ++i) indices_[i] = i;
}

// Builds the points for the current step and marks them as handed out. Asking again before tell
// returns the same points, without drawing random numbers or moving the search.
Candidates<NelderMead::Genome> NelderMead::ask() {
    if (asked_) return view();
    indices_.clear();
    if (reevaluating_) {
        count_indices(simplex_.size());
    } else {
        switch (step_) {
            case Step::Start:
                // Once a simplex has been told, reaching Start means a restart: a random point
                // replaces the start and a new simplex is built around it. On the first ask the
                // simplex made by the builder is used as it is.
                if (told_) {
                    ++restart_count_;
                    genome::real::Reals start;
                    start.genes.reserve(real_.size());
                    for (const auto& b : real_.bounds()) start.genes.push_back(genome::real::random_in(b, rng_));
                    simplex_.individuals = simplex_around(real_, genes_, scales_, start);
                    converged_ = false;
                    trials_.clear();
                }
                count_indices(simplex_.size());
                break;
            case Step::Reflect:
                recycle(trials_);
                centroid();
                trials_.push_back(along(reflection_));
                if (speculative_) {
                    // The order is fixed: decide looks for the expansion in slot 1, the outside
                    // contraction in slot 2 and the inside contraction in slot 3.
                    trials_.push_back(along(reflection_ * expansion_));
                    trials_.push_back(along(reflection_ * contraction_));
                    trials_.push_back(along(-contraction_));
                }
                count_indices(trials_.size());
                break;
            case Step::Expand:
            case Step::ContractOutside:
            case Step::ContractInside: {
                // The simplex has not changed since the reflection, so this gives the same
                // centroid again. It is recomputed because centroid_ is not part of the stored
                // form and would be missing after a read.
                centroid();
                const double f = step_ == Step::Expand            ? reflection_ * expansion_
                                 : step_ == Step::ContractOutside ? reflection_ * contraction_
                                                                  : -contraction_;
                // Keeps the scored reflection in slot 0, which decide compares again, and drops
                // anything after it. The empty individual is just the fill value that resize asks
                // for. Only slot 1 is then handed out.
                trials_.resize(1, Individual(Genome{}));
                trials_.push_back(along(f));
                indices_.push_back(1);
                break;
            }
            case Step::Shrink:
                recycle(trials_);
                push_shrink_points();
                count_indices(trials_.size());
                break;
        }
    }
    asked_ = true;
    return view();
}

// --- tell -----------------------------------------------------------------------

void NelderMead::track(const Individual& c) {
    // A tie keeps the earlier point. The first point is taken even if it is NaN, and the first
    // number after it replaces it.
    if (best_ && !better(c, *best_, objective_)) return;
    if (best_) best_->clone_from(c);
    else best_.emplace(c);
    best_generation_ = generation_;
}

// Takes one value for each point handed out, in the same order. Both errors return before anything
// changes, so after a wrong count the same points are still waiting for their values.
Result<void> NelderMead::tell(std::span<const fitness::Fitness> values) {
    if (!asked_) return std::unexpected(Error::tell_without_ask());
    if (values.size() != indices_.size()) return std::unexpected(Error::fitness_count(indices_.size(), values.size()));

    asked_ = false;
    evaluations_ += values.size();
    recycle(discarded_);
    if (reevaluating_) {
        rescore(values);
        return {};
    }
    // The first tell leaves the generation as it was, and a re-evaluation returns above without
    // advancing it.
    if (told_) ++generation_;

    if (step_ == Step::Start) {
        auto& v = simplex_.individuals;
        for (std::size_t i = 0; i < std::min(values.size(), v.size()); ++i) v[i].fitness = values[i];
        told_ = true;
        for (const auto& vertex : v) track(vertex);
        simplex_.sort_best_first(objective_);
        end_iteration();
        return {};
    }

    // Values go through indices_ because a follow-up round hands out slot 1 alone: its single
    // value belongs to trials_[1], not to the reflection in slot 0.
    for (std::size_t i = 0; i < values.size(); ++i) trials_[indices_[i]].fitness = values[i];
    for (std::size_t i : indices_) track(trials_[i]);
    // Vertex 0 keeps its place and its value in a shrink, so n + 1 vertices cost n evaluations.
    // The new points can beat it or each other, hence the full sort.
    if (step_ == Step::Shrink) {
        auto& v = simplex_.individuals;
        // The old vertices end up in the trial list, whose buffers are reused.
        for (std::size_t j = 0; j < trials_.size() && j + 1 < v.size(); ++j) std::swap(v[j + 1], trials_[j]);
        recycle(trials_);
        simplex_.sort_best_first(objective_);
        ++iterations_;
        end_iteration();
        return {};
    }
    decide();
    return {};
}

// Chooses the move from the reflection's rank and carries it out if the point it needs has a
// value. Without speculation it runs twice for such a move: first to plan the follow-up, then,
// with the same simplex and reflection, to reach the same plan and judge the new point.
void NelderMead::decide() {
    const auto& v = simplex_.individuals;
    const std::size_t n = v.size() - 1;
    const Individual& r = trials_[0];
    const Individual& b = v[0];
    // With one variable gene the second worst vertex is also the best, so the plain acceptance
    // below cannot occur.
    const Individual& s = v[n - 1];
    const Individual& w = v[n];

    Step planned;
    std::size_t k;
    // A NaN reflection says nothing about the far side, so the search contracts towards the worst
    // vertex's side.
    if (nan_value(r)) {
        planned = Step::ContractInside;
        k = 3;
    } else if (better(r, b, objective_)) {
        planned = Step::Expand;
        k = 1;
    } else if (better(r, s, objective_)) {
        accept(0);
        return;
    } else if (better(r, w, objective_)) {
        planned = Step::ContractOutside;
        k = 2;
    } else {
        planned = Step::ContractInside;
        k = 3;
    }
    // Slots 2 and 3 exist only in speculative mode; otherwise the single follow-up is in slot 1
    // whatever its kind.
    if (!speculative_) k = 1;
    if (k >= trials_.size() || !trials_[k].fitness) {
        // The follow-up point is not evaluated yet: the next ask makes it.
        step_ = planned;
        return;
    }
    const Individual& p = trials_[k];
    switch (planned) {
        case Step::Expand:
            // The reflection already beat the best vertex, so it is taken if the expansion fails
            // to improve on it. accept moves the individuals these references point to, so nothing
            // may use them after the call.
            accept(!nan_value(p) && better(p, r, objective_) ? k : 0);
            return;
        case Step::ContractOutside:
            // A tie with the reflection is enough here, whereas the inside contraction below must
            // strictly beat the worst vertex unless that vertex is NaN.
            if (!nan_value(p) && !better(r, p, objective_)) accept(k);
            else shrink_next();
            return;
        default:
            if (nan_value(p)) shrink_next();
            else if (nan_value(w) || better(p, w, objective_)) accept(k);
            else shrink_next();
            return;
    }
}

// No trial point is kept in the simplex, but track has already seen each scored one, so a good
// value is not lost from best_.
void NelderMead::shrink_next() {
    for (auto& t : trials_) discarded_.push_back(std::move(t));
    trials_.clear();
    step_ = Step::Shrink;
}

// Replaces the worst vertex with trial k and ends the iteration. The other trials wait in
// discarded_ until the next tell recycles their buffers.
void NelderMead::accept(std::size_t k) {
    Individual point = std::move(trials_[k]);
    for (std::size_t i = 0; i < trials_.size(); ++i)
        if (i != k) discarded_.push_back(std::move(trials_[i]));
    trials_.clear();
    auto& v = simplex_.individuals;
    // The worst vertex is last, so its genome can be reused and the vertex popped before the
    // search for the new position, which needs the rest still sorted.
    if (spares_.size() < v.size() + 4) spares_.push_back(std::move(v.back()).into_genome());
    v.pop_back();
    // The simplex is sorted, so the point goes after every vertex it does not
    // beat; a tie lands after the vertices it ties with.
    auto at = std::partition_point(v.begin(), v.end(),
                                   [&](const Individual& vertex) { return !better(point, vertex, objective_); });
    // When minimising, a point of 3 put into 1, 3, 5 gives 1, 3, 3, 5 with the new one second of
    // the equals.
    v.insert(at, std::move(point));
    ++iterations_;
    end_iteration();
}

void NelderMead::end_iteration() {
    step_ = Step::Reflect;
    converged_ = size() <= tolerance_;
    // While restarts remain, converged_ stays true until the next ask builds the new simplex. With
    // none left the step remains Reflect, so further asks go on refining the same simplex.
    if (converged_ && restart_count_ < restarts_.limit()) step_ = Step::Start;
}

// Replaces the vertices' values and restarts the ranking from them. best_ becomes the best current
// vertex even if the former best came from an earlier simplex.
void NelderMead::rescore(std::span<const fitness::Fitness> values) {
    auto& v = simplex_.individuals;
    for (std::size_t i = 0; i < std::min(values.size(), v.size()); ++i) v[i].fitness = values[i];
    simplex_.sort_best_first(objective_);
    // The values may have changed for good, so the old best is not comparable.
    if (!v.empty()) {
        if (best_) best_->clone_from(v[0]);
        else best_.emplace(v[0]);
    }
    best_generation_ = generation_;
    // Pending trials were planned from the old values and cannot be compared with the new ones, so
    // the iteration begins again from a reflection. A planned restart is left in place.
    trials_.clear();
    if (step_ != Step::Start) step_ = Step::Reflect;
    reevaluating_ = false;
}

Result<void> NelderMead::reevaluate() {
    // Allowed only between a tell and the next ask, since outstanding points would otherwise
    // receive values meant for the vertices.
    if (asked_) return std::unexpected(Error::reevaluation_out_of_turn());
    // Before the first simplex is told there is nothing to score again.
    reevaluating_ = told_;
    return {};
}

// --- stored form ----------------------------------------------------------------

namespace {

void write_individuals(compact::Writer& w, std::span<const Individual> list) {
    w.usize(list.size());
    for (const auto& m : list) m.write(w);
}

compact::Decoded<std::vector<Individual>> read_individuals(compact::Reader& r) {
    return r.sequence<Individual>([](compact::Reader& in) { return Individual::read(in); });
}

}  // namespace

// The fields have no names in the stored form, so read must take them in exactly this order.
// centroid_ and spares_ are left out: the first is recomputed before use and the second only saves
// allocations.
void NelderMead::write(compact::Writer& w) const {
    real_.write(w);
    w.usize(genes_.size());
    for (auto g : genes_) w.u64(g);
    coefficients_.write(w);
    w.f64(reflection_);
    w.f64(expansion_);
    w.f64(contraction_);
    w.f64(shrink_);
    w.f64s(scales_);
    w.f64(tolerance_);
    restarts_.write(w);
    w.boolean(speculative_);
    fitness::write_objective(w, objective_);
    w.u64(seed_);
    rng_.write(w);
    simplex_.write(w);
    // The step is stored by its enumerator's number, so reordering Step would change what stored
    // searches mean.
    w.variant(static_cast<std::uint32_t>(step_));
    write_individuals(w, trials_);
    write_individuals(w, discarded_);
    w.boolean(converged_);
    w.u64(restart_count_);
    w.u64(iterations_);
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

// Rebuilds a search field by field, then checks that the parts agree with each other, since each
// can decode correctly and still not fit the rest.
compact::Decoded<NelderMead> NelderMead::read(compact::Reader& r) {
    auto u64s = [](compact::Reader& in) { return in.sequence<std::uint64_t>([](compact::Reader& e) { return e.u64(); }); };
    VX_TRY(Representation real, Representation::read(r));
    NelderMead nm(std::move(real));
    VX_TRY(nm.genes_, u64s(r));
    VX_TRY(nm.coefficients_, Coefficients::read(r));
    VX_TRY(nm.reflection_, r.f64());
    VX_TRY(nm.expansion_, r.f64());
    VX_TRY(nm.contraction_, r.f64());
    VX_TRY(nm.shrink_, r.f64());
    VX_TRY(nm.scales_, r.f64s());
    VX_TRY(nm.tolerance_, r.f64());
    VX_TRY(nm.restarts_, local::Restarts::read(r));
    VX_TRY(nm.speculative_, r.boolean());
    VX_TRY(nm.objective_, fitness::read_objective(r));
    VX_TRY(nm.seed_, r.u64());
    VX_TRY(nm.rng_, rng::StreamRng::read(r));
    VX_TRY(nm.simplex_, Population::read(r));
    VX_TRY(std::uint32_t step, r.variant(6));
    nm.step_ = static_cast<Step>(step);
    VX_TRY(nm.trials_, read_individuals(r));
    VX_TRY(nm.discarded_, read_individuals(r));
    VX_TRY(nm.converged_, r.boolean());
    VX_TRY(nm.restart_count_, r.u64());
    VX_TRY(nm.iterations_, r.u64());
    VX_TRY(nm.reevaluating_, r.boolean());
    VX_TRY(nm.told_, r.boolean());
    VX_TRY(nm.asked_, r.boolean());
    VX_TRY(auto indices, u64s(r));
    nm.indices_.assign(indices.begin(), indices.end());
    VX_TRY(nm.generation_, r.u64());
    VX_TRY(nm.evaluations_, r.u64());
    VX_TRY(bool has_best, r.option_tag());
    if (has_best) {
        VX_TRY(Individual best, Individual::read(r));
        nm.best_.emplace(std::move(best));
    }
    VX_TRY(nm.best_generation_, r.u64());

    // Every genome must have as many genes as the representation. Two vertices are the minimum
    // because centroid divides by the vertex count less one and decide reads the second worst.
    const std::size_t n = nm.real_.size();
    auto fits = [n](const Individual& m) { return m.genome().size() == n; };
    auto all_fit = [&](const std::vector<Individual>& list) { return std::all_of(list.begin(), list.end(), fits); };
    if (nm.simplex_.size() < 2 || !all_fit(nm.simplex_.individuals) || !all_fit(nm.trials_) ||
        !all_fit(nm.discarded_) || (nm.best_ && !fits(*nm.best_)))
        return compact::reject();
    // Each entry is used directly as an index into the bounds and genomes when a restart builds
    // its simplex.
    for (auto g : nm.genes_)
        if (g >= n) return compact::reject();
    const bool follow_up =
        nm.step_ == Step::Expand || nm.step_ == Step::ContractOutside || nm.step_ == Step::ContractInside;
    // A follow-up is judged against the reflection, which must therefore already be in slot 0.
    if (follow_up && nm.trials_.empty()) return compact::reject();
    if (nm.asked_) {
        const auto& pool = nm.handed();
        // tell uses these indices without a check of its own when it stores trial values.
        for (auto i : nm.indices_)
            if (i >= pool.size()) return compact::reject();
        // An empty index list would pass the loop above, and a tell with no values would then have
        // decide read a reflection that is not there.
        if (!nm.reevaluating_ && nm.step_ == Step::Reflect && nm.trials_.empty()) return compact::reject();
    }
    return nm;
}

}  // namespace varnexis::algorithm::nelder_mead
