// The body of `build<N>`, instantiated by one source file per objective
// count so that the problem templates compile in parallel.
#pragma once

#include "problems/build.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include "multi/problems/cdtlz.hpp"
#include "multi/problems/classic.hpp"
#include "multi/problems/ctp.hpp"
#include "multi/problems/dtlz.hpp"
#include "multi/problems/dtlz_variants.hpp"
#include "multi/problems/engineering.hpp"
#include "multi/problems/mw.hpp"
#include "multi/problems/wfg.hpp"
#include "multi/problems/zdt.hpp"

namespace varnexis_py::problems {

namespace mp = varnexis::multi::problems;

// ZDT5 behind the bit-string interface.
class BinaryBoxed final : public BinaryMultiProblem<2> {
public:
    // Takes the problem by value and moves it in, so the box owns its problem and nothing outside
    // needs to outlive it.
    explicit BinaryBoxed(mp::zdt::Zdt5 problem) : problem_(std::move(problem)) {}

    std::string_view name() const override { return problem_.name(); }
    std::uint64_t binary() const override { return problem_.bits(); }
    // The problem's own result passes through to_scores<2>, which puts it in the form the fitness
    // bridge reads. The bits go on unchecked: bit_rows is where an array's column count is
    // compared with the expected number.
    varnexis::multi::scores::Scores<2> evaluate(const Bits& genome) const override {
        return mp::to_scores<2>(problem_.evaluate(genome));
    }
    std::string_view reference() const override { return problem_.reference(); }
    std::optional<std::string_view> reference_url() const override { return problem_.reference_url(); }
    // Zero here and the empty list from constraints() state the same fact, so change the two
    // together.
    std::uint64_t constraint_count() const override { return 0; }
    varnexis::problems::Constraints constraints(const Bits&) const override { return {}; }
    std::optional<mp::Front<2>> optimal_front(std::uint64_t points) const override {
        return problem_.optimal_front(points);
    }
    std::optional<mp::Point<2>> ideal_point() const override { return problem_.ideal_point(); }
    std::optional<mp::Point<2>> nadir_point() const override { return problem_.nadir_point(); }

private:
    mp::zdt::Zdt5 problem_;
};

namespace build_detail {

// A problem of fixed objective count K for N objectives; callers never ask
// for another count than the description's.
template <std::size_t N, class P>
MultiNative<N> fixed(P problem) {
    // The switch in build<N> compiles its cases for each N, so build<3> also contains
    // fixed<3>(Zdt1). A wrong count can therefore show only at run time, as an empty box, and
    // cannot be a compile error.
    auto boxed = mp::try_boxed<N>(std::move(problem));
    if (!boxed) varnexis::internal_error("the number of objectives is the problem's");
    // The first member holds a real-gene problem and the second a bit-string one. Exactly one is
    // set, and callers choose their path by testing which.
    return {std::move(boxed), nullptr};
}

// For problems that are themselves templates over N: the type already has the right count, so no
// test follows the boxing as it does in fixed.
template <std::size_t N, class P>
MultiNative<N> scaled(P problem) {
    return {mp::boxed<N>(std::move(problem)), nullptr};
}

// Builds a problem from its position count k and distance count l. `even` is passed on to the
// check and is true for Wfg2 and Wfg3 alone.
template <std::size_t N, template <std::size_t> class W>
MultiNative<N> wfg(const MultiConfig& c, bool even) {
    // The default is 2 * (N - 1), except that two objectives get 4 where the formula would give 2.
    // So N = 2 and N = 3 both give 4, N = 4 gives 6 and N = 6 gives 10, each a multiple of N - 1.
    const std::uint64_t k = c.position.value_or(N == 2 ? 4 : 2 * (N - 1));
    // Unlike the position, the distance has no default here, so the description must have supplied
    // it.
    const std::uint64_t l = *c.distance;
    // Must stay ahead of the constructor call, so that the sizes are judged before a problem is
    // made from them.
    mp::wfg::check<N>(W<N>::kName, k, l, even);
    return scaled<N>(W<N>(k, l));
}

}  // namespace build_detail

// Picks the problem class by kind, for an N that must be the description's objective count. Fields
// read with `*` have no default and must be set for that kind, while those read with value_or or
// tested first may be absent.
template <std::size_t N>
MultiNative<N> build(const MultiConfig& c) {
    using namespace build_detail;
    using K = MultiKind;
    namespace dtlz = mp::dtlz;
    namespace dv = mp::dtlz_variants;
    namespace cd = mp::cdtlz;
    // Default variable counts that grow with the objectives: for N = 3 they are 7 and 12. A count
    // given in the description replaces either one.
    const std::uint64_t v4 = c.variables.value_or(N + 4), v9 = c.variables.value_or(N + 9);
    // Tests whether a factor was given, not its value, so an explicit 0.0 still reaches
    // with_factor. Without one the problem stays as constructed.
    auto factor = [&]<class P>(P problem) { return c.factor ? problem.with_factor(*c.factor) : problem; };
    // There is no default label, which lets a compiler warn when a new kind has no case.
    switch (c.kind) {
        case K::Zdt1: return fixed<N>(mp::zdt::Zdt1(*c.variables));
        case K::Zdt2: return fixed<N>(mp::zdt::Zdt2(*c.variables));
        case K::Zdt3: return fixed<N>(mp::zdt::Zdt3(*c.variables));
        case K::Zdt4: return fixed<N>(mp::zdt::Zdt4(*c.variables));
        case K::Zdt6: return fixed<N>(mp::zdt::Zdt6(*c.variables));
        case K::Zdt5:
            // Must be `if constexpr`: BinaryBoxed implements the two-objective interface only, so
            // its pointer would not convert to the result for another N, and a plain `if` would
            // have to compile for those too.
            if constexpr (N == 2) {
                return {nullptr, std::make_unique<BinaryBoxed>(mp::zdt::Zdt5(*c.first_bits, *c.substrings))};
            } else {
                // Relies on internal_error not returning, since control would otherwise run on
                // into the Dtlz1 case.
                varnexis::internal_error("the number of objectives is the problem's");
            }
        case K::Dtlz1: return scaled<N>(dtlz::Dtlz1<N>(v4));
        case K::Dtlz2: return scaled<N>(dtlz::Dtlz2<N>(v9));
        case K::Dtlz3: return scaled<N>(dtlz::Dtlz3<N>(v9));
        case K::Dtlz4: return scaled<N>(dtlz::Dtlz4<N>(v9));
        case K::Dtlz5: return scaled<N>(dtlz::Dtlz5<N>(v9));
        case K::Dtlz6: return scaled<N>(dtlz::Dtlz6<N>(v9));
        // Has a larger default than its neighbours: 22 variables for N = 3.
        case K::Dtlz7: return scaled<N>(dtlz::Dtlz7<N>(c.variables.value_or(N + 19)));
        case K::ConvexDtlz2: return scaled<N>(dv::ConvexDtlz2<N>(v9));
        case K::ScaledDtlz1: return scaled<N>(factor(dv::ScaledDtlz1<N>(v4)));
        case K::ScaledDtlz2: return scaled<N>(factor(dv::ScaledDtlz2<N>(v9)));
        case K::InvertedDtlz1: return scaled<N>(dv::InvertedDtlz1<N>(v4));
        case K::Wfg1: return wfg<N, mp::wfg::Wfg1>(c, false);
        case K::Wfg2: return wfg<N, mp::wfg::Wfg2>(c, true);
        case K::Wfg3: return wfg<N, mp::wfg::Wfg3>(c, true);
        case K::Wfg4: return wfg<N, mp::wfg::Wfg4>(c, false);
        case K::Wfg5: return wfg<N, mp::wfg::Wfg5>(c, false);
        case K::Wfg6: return wfg<N, mp::wfg::Wfg6>(c, false);
        case K::Wfg7: return wfg<N, mp::wfg::Wfg7>(c, false);
        case K::Wfg8: return wfg<N, mp::wfg::Wfg8>(c, false);
        case K::Wfg9: return wfg<N, mp::wfg::Wfg9>(c, false);
        case K::Schaffer1: return fixed<N>(mp::classic::Schaffer1());
        case K::Schaffer2: return fixed<N>(mp::classic::Schaffer2());
        case K::FonsecaFleming: return fixed<N>(mp::classic::FonsecaFleming(*c.variables));
        case K::Kursawe: return fixed<N>(mp::classic::Kursawe(*c.variables));
        case K::Poloni: return fixed<N>(mp::classic::Poloni());
        case K::Viennet1: return fixed<N>(mp::classic::Viennet1());
        case K::Viennet2: return fixed<N>(mp::classic::Viennet2());
        case K::Viennet3: return fixed<N>(mp::classic::Viennet3());
        case K::TwoBarTruss: return fixed<N>(mp::engineering::TwoBarTruss());
        // The Multi prefix of some kinds is dropped in the class name. This WeldedBeam is the one
        // in mp::engineering, not the single-objective kind of the same name.
        case K::MultiWeldedBeam: return fixed<N>(mp::engineering::WeldedBeam());
        case K::DiscBrake: return fixed<N>(mp::engineering::DiscBrake());
        case K::MultiSpeedReducer: return fixed<N>(mp::engineering::SpeedReducer());
        case K::FourBarTruss: return fixed<N>(mp::engineering::FourBarTruss());
        case K::MultiCarSideImpact: return fixed<N>(mp::engineering::CarSideImpact());
        case K::RocketInjector: return fixed<N>(mp::engineering::RocketInjector());
        case K::VehicleCrashworthiness: return fixed<N>(mp::engineering::VehicleCrashworthiness());
        case K::MarineDesign: return fixed<N>(mp::engineering::MarineDesign());
        case K::WaterResourcePlanning: return fixed<N>(mp::engineering::WaterResourcePlanning());
        case K::Bnh: return fixed<N>(mp::classic::Bnh());
        case K::Srn: return fixed<N>(mp::classic::Srn());
        case K::Tnk: return fixed<N>(mp::classic::Tnk());
        case K::Osy: return fixed<N>(mp::classic::Osy());
        case K::Constr: return fixed<N>(mp::classic::Constr());
        case K::Ctp1: return fixed<N>(mp::ctp::Ctp1());
        case K::Ctp2: return fixed<N>(mp::ctp::Ctp2());
        case K::Ctp3: return fixed<N>(mp::ctp::Ctp3());
        case K::Ctp4: return fixed<N>(mp::ctp::Ctp4());
        case K::Ctp5: return fixed<N>(mp::ctp::Ctp5());
        case K::Ctp6: return fixed<N>(mp::ctp::Ctp6());
        case K::Ctp7: return fixed<N>(mp::ctp::Ctp7());
        case K::Ctp8: return fixed<N>(mp::ctp::Ctp8());
        case K::C1Dtlz1: return scaled<N>(cd::C1Dtlz1<N>(v4));
        case K::C1Dtlz3:
            // As with the factor, a radius counts as given whatever its value. Both arms yield the
            // same type, so one call to scaled serves them.
            return scaled<N>(c.radius ? cd::C1Dtlz3<N>::with_radius(v9, *c.radius) : cd::C1Dtlz3<N>(v9));
        case K::C2Dtlz2:
            return scaled<N>(c.radius ? cd::C2Dtlz2<N>::with_radius(v9, *c.radius) : cd::C2Dtlz2<N>(v9));
        case K::ConvexC2Dtlz2:
            return scaled<N>(c.radius ? cd::ConvexC2Dtlz2<N>::with_radius(v9, *c.radius) : cd::ConvexC2Dtlz2<N>(v9));
        case K::C3Dtlz1: return scaled<N>(cd::C3Dtlz1<N>(v4));
        // Defaults to N + 4 variables where Dtlz4 takes N + 9: 7 against 12 for N = 3.
        case K::C3Dtlz4: return scaled<N>(cd::C3Dtlz4<N>(v4));
        case K::Mw1: return fixed<N>(mp::mw::Mw1(*c.variables));
        case K::Mw2: return fixed<N>(mp::mw::Mw2(*c.variables));
        case K::Mw3: return fixed<N>(mp::mw::Mw3(*c.variables));
        case K::Mw5: return fixed<N>(mp::mw::Mw5(*c.variables));
        case K::Mw6: return fixed<N>(mp::mw::Mw6(*c.variables));
        case K::Mw7: return fixed<N>(mp::mw::Mw7(*c.variables));
        case K::Mw9: return fixed<N>(mp::mw::Mw9(*c.variables));
        case K::Mw10: return fixed<N>(mp::mw::Mw10(*c.variables));
        case K::Mw11: return fixed<N>(mp::mw::Mw11(*c.variables));
        case K::Mw12: return fixed<N>(mp::mw::Mw12(*c.variables));
        case K::Mw13: return fixed<N>(mp::mw::Mw13(*c.variables));
        // These last three are templates over N and so go through scaled, with N + 12 variables by
        // default (15 for N = 3). The other Mw kinds have a fixed count and need their variables
        // given.
        case K::Mw4: return scaled<N>(mp::mw::Mw4<N>(c.variables.value_or(N + 12)));
        case K::Mw8: return scaled<N>(mp::mw::Mw8<N>(c.variables.value_or(N + 12)));
        case K::Mw14: return scaled<N>(mp::mw::Mw14<N>(c.variables.value_or(N + 12)));
    }
    // Reached only when the kind holds a number outside the enumerators, which its 8-bit type
    // allows, for instance after a conversion from a tag.
    varnexis::internal_error("a multi-objective kind");
}

}  // namespace varnexis_py::problems
