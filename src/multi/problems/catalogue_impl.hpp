// The definitions behind catalogue.hpp, instantiated by one source file per
// objective count so that the heavy problem templates build in parallel.
#pragma once

#include <utility>

#include "multi/problems/catalogue.hpp"
#include "multi/problems/dtlz.hpp"
#include "multi/problems/dtlz_variants.hpp"
#include "multi/problems/wfg.hpp"
#include "multi/problems/zdt.hpp"

namespace varnexis::multi::problems {

template <std::size_t N>
void append_zdt(Catalogue<N>& out) {
    if (auto b = try_boxed<N>(zdt::Zdt1(30))) out.push_back(std::move(b));
    if (auto b = try_boxed<N>(zdt::Zdt2(30))) out.push_back(std::move(b));
    if (auto b = try_boxed<N>(zdt::Zdt3(30))) out.push_back(std::move(b));
    if (auto b = try_boxed<N>(zdt::Zdt4(10))) out.push_back(std::move(b));
    if (auto b = try_boxed<N>(zdt::Zdt6(10))) out.push_back(std::move(b));
}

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

}  // namespace varnexis::multi::problems
