/*
 * Builds the complete problem list by constructing every problem as a value, boxing it as a
 * DynProblem and appending it to one vector. Three add() calls run in sequence, one per family, so
 * the argument order in the source is the order callers see. Each call to all() makes fresh
 * objects that the returned vector owns.
 */
#include "problems/catalogue.hpp"

#include "problems/cec2006.hpp"
#include "problems/classic.hpp"
#include "problems/engineering.hpp"

namespace varnexis::problems {

namespace {

// The comma fold runs the push_back calls strictly left to right, which keeps the listing order.
template <class... P>
void add(std::vector<std::unique_ptr<DynProblem>>& out, P... problems) {
    (out.push_back(boxed(std::move(problems))), ...);
}

}  // namespace

std::vector<std::unique_ptr<DynProblem>> all() {
    namespace c = classic;
    namespace g = cec2006;
    namespace e = engineering;
    constexpr double t = g::kTolerance;
    std::vector<std::unique_ptr<DynProblem>> out;
    // 39 classic, 24 CEC 2006 and 8 engineering entries make 71; adjust this when the list
    // changes.
    out.reserve(71);
    add(out, c::Sphere(30), c::AxisParallelEllipsoid(30), c::Schwefel1_2(30), c::Rastrigin(30), c::Rosenbrock(30),
        c::Ackley(30), c::Griewank(30), c::Schwefel2_26(30), c::Levy(30), c::Zakharov(30), c::StyblinskiTang(30),
        c::Michalewicz(10), c::Himmelblau(), c::Branin(), c::GoldsteinPrice(), c::SixHumpCamel(), c::Hartmann3(),
        c::Hartmann6(), c::Shekel5(), c::Shekel7(), c::Shekel10(), c::Easom(), c::Eggholder(), c::SchafferF6(),
        c::Schwefel2_21(30), c::Schwefel2_22(30), c::DixonPrice(30), c::Trid(10), c::Powell(24), c::Beale(),
        c::Booth(), c::Matyas(), c::Bohachevsky1(), c::Bohachevsky2(), c::Bohachevsky3(), c::ThreeHumpCamel(),
        c::Langermann(), c::ShekelFoxholes(), c::Kowalik());
    // Problems that define equalities() are the ones given t.
    add(out, g::G01(), g::G02(), g::G03(t), g::G04(), g::G05(t), g::G06(), g::G07(), g::G08(), g::G09(), g::G10(),
        g::G11(t), g::G12(), g::G13(t), g::G14(t), g::G15(t), g::G16(), g::G17(t), g::G18(), g::G19(), g::G20(t),
        g::G21(t), g::G22(t), g::G23(t), g::G24());
    add(out, e::WeldedBeam(), e::WeldedBeamRagsdell(), e::PressureVessel(), e::TensionCompressionSpring(),
        e::SpeedReducer(), e::ThreeBarTruss(), e::CantileverBeam(), e::CarSideImpact());
    return out;
}

}  // namespace varnexis::problems
