// The definitions behind catalogue.hpp, instantiated by one source file per
// objective count so that the heavy problem templates build in parallel.
#pragma once

#include <utility>

#include "multi/problems/catalogue.hpp"
#include "multi/problems/cdtlz.hpp"
#include "multi/problems/classic.hpp"
#include "multi/problems/ctp.hpp"
#include "multi/problems/dtlz.hpp"
#include "multi/problems/dtlz_variants.hpp"
#include "multi/problems/engineering.hpp"
#include "multi/problems/mw.hpp"
#include "multi/problems/wfg.hpp"
#include "multi/problems/zdt.hpp"

namespace varnexis::multi::problems {

// These calls compile for every N: try_boxed gives an empty result when a problem's objective
// count is not N, so the tests leave out unchanged.
template <std::size_t N>
void append_zdt(Catalogue<N>& out) {
    if (auto b = try_boxed<N>(zdt::Zdt1(30))) out.push_back(std::move(b));
    if (auto b = try_boxed<N>(zdt::Zdt2(30))) out.push_back(std::move(b));
    if (auto b = try_boxed<N>(zdt::Zdt3(30))) out.push_back(std::move(b));
    if (auto b = try_boxed<N>(zdt::Zdt4(10))) out.push_back(std::move(b));
    if (auto b = try_boxed<N>(zdt::Zdt6(10))) out.push_back(std::move(b));
}

// These problems are templates on N, so boxed needs no test. The DTLZ variable counts grow with N
// to keep the distance variables, those beyond the first N - 1, constant: N + 4 leaves 5, N + 9
// leaves 10 and N + 19 leaves 20. For N = 3 that means 7, 12 and 22 variables.
template <std::size_t N>
void append_scalable(Catalogue<N>& out) {
    out.push_back(boxed<N>(dtlz::Dtlz1<N>(N + 4)));
    out.push_back(boxed<N>(dtlz::Dtlz2<N>(N + 9)));
    out.push_back(boxed<N>(dtlz::Dtlz3<N>(N + 9)));
    out.push_back(boxed<N>(dtlz::Dtlz4<N>(N + 9)));
    out.push_back(boxed<N>(dtlz::Dtlz5<N>(N + 9)));
    out.push_back(boxed<N>(dtlz::Dtlz6<N>(N + 9)));
    out.push_back(boxed<N>(dtlz::Dtlz7<N>(N + 19)));
    out.push_back(boxed<N>(dtlz_variants::ConvexDtlz2<N>(N + 9)));
    out.push_back(boxed<N>(dtlz_variants::ScaledDtlz1<N>(N + 4)));
    out.push_back(boxed<N>(dtlz_variants::ScaledDtlz2<N>(N + 9)));
    out.push_back(boxed<N>(dtlz_variants::InvertedDtlz1<N>(N + 4)));
    // WFG needs k divisible by N - 1, which holds for 4 at N = 2 or 3 and for 2 (N - 1) beyond;
    // WFG2 and WFG3 also need an even l. At N = 5, k is 8 and each problem has 28 variables.
    const std::uint64_t k = wfg_positions(N), l = kWfgDistances;
    out.push_back(boxed<N>(wfg::Wfg1<N>(k, l)));
    out.push_back(boxed<N>(wfg::Wfg2<N>(k, l)));
    out.push_back(boxed<N>(wfg::Wfg3<N>(k, l)));
    out.push_back(boxed<N>(wfg::Wfg4<N>(k, l)));
    out.push_back(boxed<N>(wfg::Wfg5<N>(k, l)));
    out.push_back(boxed<N>(wfg::Wfg6<N>(k, l)));
    out.push_back(boxed<N>(wfg::Wfg7<N>(k, l)));
    out.push_back(boxed<N>(wfg::Wfg8<N>(k, l)));
    out.push_back(boxed<N>(wfg::Wfg9<N>(k, l)));
}

namespace catalogue_detail {

// The comma fold runs the lambda once per argument from left to right, so the argument order
// becomes the catalogue order. The lambda is there because an if statement cannot stand in a fold
// expression directly.
template <std::size_t N, class... P>
void append_fixed(Catalogue<N>& out, P... problems) {
    (
        [&] {
            if (auto b = try_boxed<N>(std::move(problems))) out.push_back(std::move(b));
        }(),
        ...);
}

}  // namespace catalogue_detail

template <std::size_t N>
Catalogue<N> all() {
    Catalogue<N> out;
    append_zdt<N>(out);
    // The two- and three-objective lists never meet, so one sequence keeps
    // the order of each.
    catalogue_detail::append_fixed<N>(out, classic::Schaffer1(), classic::Schaffer2(), classic::FonsecaFleming(3),
                                      classic::Kursawe(3), classic::Poloni(), classic::Viennet1(),
                                      classic::Viennet2(), classic::Viennet3(), classic::Bnh(), classic::Srn(),
                                      classic::Tnk(), classic::Osy(), classic::Constr());
    catalogue_detail::append_fixed<N>(out, ctp::Ctp1(), ctp::Ctp2(), ctp::Ctp3(), ctp::Ctp4(), ctp::Ctp5(),
                                      ctp::Ctp6(), ctp::Ctp7(), ctp::Ctp8());
    // MW4, MW8 and MW14 are absent from this list because they scale with N and are appended after
    // the DTLZ and WFG problems.
    if constexpr (N == 2) {
        catalogue_detail::append_fixed<N>(out, mw::Mw1(15), mw::Mw2(15), mw::Mw3(15), mw::Mw5(15), mw::Mw6(15),
                                          mw::Mw7(15), mw::Mw9(15), mw::Mw10(15), mw::Mw11(15), mw::Mw12(15),
                                          mw::Mw13(15));
    }
    // Passing the whole list for every N is fine, as each problem is kept or dropped on its own.
    catalogue_detail::append_fixed<N>(
        out, engineering::TwoBarTruss(), engineering::WeldedBeam(), engineering::DiscBrake(),
        engineering::SpeedReducer(), engineering::FourBarTruss(), engineering::CarSideImpact(),
        engineering::RocketInjector(), engineering::VehicleCrashworthiness(), engineering::MarineDesign(),
        engineering::WaterResourcePlanning());
    append_scalable<N>(out);
    // With N + 12 variables these have 14 at N = 2, one fewer than the fixed MW problems above.
    out.push_back(boxed<N>(mw::Mw4<N>(N + 12)));
    out.push_back(boxed<N>(mw::Mw8<N>(N + 12)));
    out.push_back(boxed<N>(mw::Mw14<N>(N + 12)));
    // Adds six problems for N = 3 and 5, but four for 2, 4 and 6, where C1-DTLZ3 and convex
    // C2-DTLZ2 have no standard radius. The loop keeps the temporary vector alive, so its elements
    // can be moved out.
    for (auto& p : cdtlz::all<N>()) out.push_back(std::move(p));
    return out;
}

}  // namespace varnexis::multi::problems
