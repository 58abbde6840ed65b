/*
 * Builds, applies, stores and restores the crossovers of list, real and permutation genomes. Each
 * make turns a configuration record into one variant alternative or enum value, or into a message
 * for the user; crossover later dispatches on that choice. write puts the index of the choice
 * first and its fields after it, and read takes them back in the same order, so reordering
 * alternatives changes the stored format. The objects hold no scratch memory: cut lists live in a
 * per-thread slot.
 */
#include "operators/crossover.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "float_text.hpp"
#include "operator/permutation.hpp"

namespace varnexis_py::operators {

namespace compact = varnexis::compact;
using varnexis::Error;

namespace detail {

namespace {
// One slot per thread lets threads share a const crossover object without a lock on the cut list.
thread_local varnexis::rng::SmallIndices t_cuts;
}

// Both exchange overloads call this before they draw or swap. Segments are computed from the first
// genome's length alone, so a shorter second genome would be handed ranges past its end.
void check_lengths(std::size_t a, std::size_t b) {
    if (a != b) varnexis::internal_error("genomes of different lengths");
}

// Leaves an empty list in the slot, so a nested call on the same thread gets its own list. If the
// borrower throws before return_cuts, the slot stays empty and remains usable.
varnexis::rng::SmallIndices take_cuts() noexcept { return std::exchange(t_cuts, varnexis::rng::SmallIndices{}); }
void return_cuts(varnexis::rng::SmallIndices&& cuts) noexcept { t_cuts = std::move(cuts); }

}  // namespace detail

namespace {

// How messages name the configuration's crossover kinds, by kind index.
constexpr std::array<std::string_view, 12> kDisplayNames{
    "UniformCrossover", "PointCrossover", "NoCrossover", "SimulatedBinaryCrossover",
    "BlendCrossover", "ArithmeticCrossover", "OrderCrossover", "PartiallyMappedCrossover",
    "CycleCrossover", "EdgeRecombinationCrossover", "SubtreeCrossover", "OnePointCrossover",
};

constexpr std::string_view kListAccepted = "UniformCrossover, PointCrossover or NoCrossover";
constexpr std::string_view kRealAccepted =
    "SimulatedBinaryCrossover, BlendCrossover, ArithmeticCrossover, UniformCrossover, PointCrossover or NoCrossover";
constexpr std::string_view kOrderAccepted =
    "OrderCrossover, PartiallyMappedCrossover, CycleCrossover, EdgeRecombinationCrossover or NoCrossover";

// No upper limit is needed, because point_segments caps the cuts at one less than the gene count:
// 10 points on 4 genes make 3 cuts, which swap genes 1 and 3.
varnexis::Result<PointExchange> checked_points(std::uint64_t points) {
    if (points < 1) return std::unexpected(Error::invalid_setting("crossover_points", "must be at least 1"));
    return PointExchange{points};
}

// The distribution index of simulated binary crossover and the widening of
// blend crossover share one rule.
varnexis::Result<double> checked_spread(std::string_view setting, double value) {
    // The condition is negated as a whole so that NaN, which fails every ordered comparison, is
    // refused too; isfinite then stops positive infinity.
    if (!(value >= 0.0 && std::isfinite(value)))
        return std::unexpected(
            Error::invalid_setting(setting, "must be 0 or more and finite, got " + varnexis::text::plain(value)));
    return value;
}

std::unexpected<std::string> unsuited(const config::Crossover& crossover, std::string_view genome,
                                      std::string_view accepted) {
    // The index selects the name, so kDisplayNames must follow the order of the configuration's
    // variant. Index 6 with real genomes, for example, begins the message "OrderCrossover doesn't
    // work with real genomes".
    return doesnt_work(kDisplayNames[crossover.kind.index()], genome, accepted);
}

}  // namespace

// ---- ListCrossover

Built<ListCrossover> ListCrossover::make(config::Crossover crossover, std::string_view genome) {
    using C = config::Crossover;
    // The configuration supplies no probability here; each gene position is swapped with an even
    // chance.
    if (std::holds_alternative<C::Uniform>(crossover.kind)) return ListCrossover(Uniform{0.5});
    if (const auto* p = std::get_if<C::Point>(&crossover.kind)) {
        auto checked = checked_points(p->points);
        if (!checked) return worded(checked.error());
        return ListCrossover(*checked);
    }
    if (std::holds_alternative<C::None>(crossover.kind)) return ListCrossover(NoCrossover{});
    // Only this refusal uses the genome word; the object built is the same for all list genomes.
    return unsuited(crossover, genome, kListAccepted);
}

namespace {

// The three variants the list and real objects share, at the same indices.
void write_exchange(compact::Writer& w, const UniformExchange& u) { w.f64(u.probability); }
void write_exchange(compact::Writer& w, const PointExchange& p) { w.u64(p.points); }
// The index alone stores this kind, so both readers return it without reading further.
void write_exchange(compact::Writer&, const NoCrossover&) {}

}  // namespace

void ListCrossover::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(v_.index()));
    std::visit([&](const auto& x) { write_exchange(w, x); }, v_);
}

compact::Decoded<ListCrossover> ListCrossover::read(compact::Reader& r) {
    // The 3 is the number of alternatives. The default branch stands for index 2 and relies on the
    // reader to refuse larger values.
    VX_TRY(std::uint32_t index, r.variant(3));
    switch (index) {
        case 0: {
            VX_TRY(double probability, r.f64());
            return ListCrossover(Uniform{probability});
        }
        case 1: {
            // A stored point count of 0 is kept: it exchanges nothing.
            VX_TRY(std::uint64_t points, r.u64());
            return ListCrossover(Point{points});
        }
        default: return ListCrossover(NoCrossover{});
    }
}

// ---- RealCrossover

Built<RealCrossover> RealCrossover::make(config::Crossover crossover) {
    using C = config::Crossover;
    const auto& kind = crossover.kind;
    if (std::holds_alternative<C::Uniform>(kind)) return RealCrossover(Uniform{0.5});
    if (const auto* p = std::get_if<C::Point>(&kind)) {
        auto checked = checked_points(p->points);
        if (!checked) return worded(checked.error());
        return RealCrossover(*checked);
    }
    if (std::holds_alternative<C::None>(kind)) return RealCrossover(NoCrossover{});
    if (const auto* s = std::get_if<C::SimulatedBinary>(&kind)) {
        // The setting name travels inside the error, and worded turns that error into the user's
        // message.
        auto eta = checked_spread("sbx_eta", s->eta);
        if (!eta) return worded(eta.error());
        return RealCrossover(SimulatedBinary{*eta});
    }
    if (const auto* b = std::get_if<C::Blend>(&kind)) {
        auto alpha = checked_spread("blend_alpha", b->alpha);
        if (!alpha) return worded(alpha.error());
        return RealCrossover(Blend{*alpha});
    }
    // The optional weight starts empty, a state that operator== tells apart from every set weight.
    if (std::holds_alternative<C::Arithmetic>(kind)) return RealCrossover(Arithmetic{std::nullopt});
    return unsuited(crossover, "real", kRealAccepted);
}

void RealCrossover::crossover(const varnexis::genome::real::Real& rep, varnexis::genome::real::Reals& a,
                              varnexis::genome::real::Reals& b, varnexis::rng::StreamRng& rng) const {
    std::visit(
        [&](const auto& x) {
            using X = std::remove_cvref_t<decltype(x)>;
            // The two exchange structs have no crossover method, so the choice must be made at
            // compile time. NoCrossover matches neither branch: the parents stay as they are and
            // nothing is drawn.
            if constexpr (std::is_same_v<X, Uniform> || std::is_same_v<X, Point>)
                detail::exchange(x, a, b, rng);
            else if constexpr (!std::is_same_v<X, NoCrossover>)
                x.crossover(rep, a, b, rng);
        },
        v_);
}

bool RealCrossover::recombines() const noexcept {
    if (std::holds_alternative<NoCrossover>(v_)) return false;
    // Arithmetic crossover answers for itself, so holding an operator other than NoCrossover does
    // not by itself settle the result.
    if (const auto* a = std::get_if<Arithmetic>(&v_)) return a->recombines();
    return true;
}

void RealCrossover::write(compact::Writer& w) const {
    w.variant(static_cast<std::uint32_t>(v_.index()));
    std::visit(
        [&](const auto& x) {
            using X = std::remove_cvref_t<decltype(x)>;
            // The first three alternatives share the list writer; the others write their own
            // fields. For indices 3 and 4, read expects exactly one double after the index.
            if constexpr (std::is_same_v<X, Uniform> || std::is_same_v<X, Point> || std::is_same_v<X, NoCrossover>)
                write_exchange(w, x);
            else
                x.write(w);
        },
        v_);
}

compact::Decoded<RealCrossover> RealCrossover::read(compact::Reader& r) {
    VX_TRY(std::uint32_t index, r.variant(6));
    switch (index) {
        case 0: {
            VX_TRY(double probability, r.f64());
            return RealCrossover(Uniform{probability});
        }
        case 1: {
            // A count of 0 is accepted here although make refuses it; point_segments then returns
            // before drawing.
            VX_TRY(std::uint64_t points, r.u64());
            return RealCrossover(Point{points});
        }
        case 2: return RealCrossover(NoCrossover{});
        case 3: {
            VX_TRY(double eta, r.f64());
            // A stored NaN or -1 is rejected instead of becoming an operator. recheck drops the
            // worded error, so the setting name given here reaches nobody.
            VX_TRY(double checked, recheck(checked_spread("sbx_eta", eta)));
            return RealCrossover(SimulatedBinary{checked});
        }
        case 4: {
            VX_TRY(double alpha, r.f64());
            VX_TRY(double checked, recheck(checked_spread("blend_alpha", alpha)));
            return RealCrossover(Blend{checked});
        }
        // Index 5, whose fields the arithmetic operator reads itself.
        default: {
            VX_TRY(Arithmetic arithmetic, Arithmetic::read(r));
            return RealCrossover(arithmetic);
        }
    }
}

bool operator==(const RealCrossover& a, const RealCrossover& b) noexcept {
    // Equal indices are what make the std::get below succeed; a mismatch would throw inside a
    // noexcept function and end the program.
    if (a.v_.index() != b.v_.index()) return false;
    // Floats compare by their bits, so a stored NaN weight equals itself.
    return std::visit(
        [&](const auto& x) {
            using X = std::remove_cvref_t<decltype(x)>;
            const X& y = std::get<X>(b.v_);
            // Comparing bits also makes 0.0 and -0.0 differ, though checked_spread lets both
            // through.
            if constexpr (std::is_same_v<X, RealCrossover::SimulatedBinary>)
                return std::bit_cast<std::uint64_t>(x.eta) == std::bit_cast<std::uint64_t>(y.eta);
            else if constexpr (std::is_same_v<X, RealCrossover::Blend>)
                return std::bit_cast<std::uint64_t>(x.alpha) == std::bit_cast<std::uint64_t>(y.alpha);
            else if constexpr (std::is_same_v<X, RealCrossover::Arithmetic>)
                return x.weight.has_value() == y.weight.has_value() &&
                       (!x.weight || std::bit_cast<std::uint64_t>(*x.weight) == std::bit_cast<std::uint64_t>(*y.weight));
            else
                return x == y;
        },
        a.v_);
}

// ---- OrderCrossovers

Built<OrderCrossovers> OrderCrossovers::make(config::Crossover crossover) {
    using C = config::Crossover;
    // These kinds carry no settings, so an enum value is enough and the only possible failure is
    // an unsuited kind.
    const auto& kind = crossover.kind;
    if (std::holds_alternative<C::Order>(kind)) return OrderCrossovers(Kind::Order);
    if (std::holds_alternative<C::PartiallyMapped>(kind)) return OrderCrossovers(Kind::PartiallyMapped);
    if (std::holds_alternative<C::Cycle>(kind)) return OrderCrossovers(Kind::Cycle);
    if (std::holds_alternative<C::EdgeRecombination>(kind)) return OrderCrossovers(Kind::EdgeRecombination);
    if (std::holds_alternative<C::None>(kind)) return OrderCrossovers(Kind::NoCrossover);
    return unsuited(crossover, "permutation", kOrderAccepted);
}

void OrderCrossovers::crossover(const varnexis::genome::permutation::Permutation& rep,
                                varnexis::genome::permutation::Order& a, varnexis::genome::permutation::Order& b,
                                varnexis::rng::StreamRng& rng) const {
    namespace perm = varnexis::operators::permutation;
    // The operators are built afresh for each call, so nothing carries over between pairs except
    // the state of the generator. NoCrossover leaves both orders and the generator untouched.
    switch (kind_) {
        case Kind::Order: perm::OrderCrossover{}.crossover(rep, a, b, rng); return;
        case Kind::PartiallyMapped: perm::PartiallyMappedCrossover{}.crossover(rep, a, b, rng); return;
        case Kind::Cycle: perm::CycleCrossover{}.crossover(rep, a, b, rng); return;
        case Kind::EdgeRecombination: perm::EdgeRecombinationCrossover{}.crossover(rep, a, b, rng); return;
        case Kind::NoCrossover: return;
    }
}

// The enum value is the whole record. NoCrossover is 4 here but index 2 in the list and real
// objects, so their records are not interchangeable.
void OrderCrossovers::write(compact::Writer& w) const { w.variant(static_cast<std::uint32_t>(kind_)); }

compact::Decoded<OrderCrossovers> OrderCrossovers::read(compact::Reader& r) {
    VX_TRY(std::uint32_t index, r.variant(5));
    // The cast relies on the reader keeping the index below 5, the number of enumerators. A new
    // kind must raise that count and go at the end of the enum, or stored values change meaning.
    return OrderCrossovers(static_cast<Kind>(index));
}

}  // namespace varnexis_py::operators
