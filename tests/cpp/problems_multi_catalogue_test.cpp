/*
 * Checks which problems a catalogue lists for each objective count, in what order, and with which
 * default sizes. One helper assembles a partial catalogue from the append functions, and mp::all
 * supplies the complete one. Both are walked entry by entry: each problem is evaluated at the
 * middle of its ranges, and its front, where one is known, is compared with its ideal and nadir
 * points. The expected name lists are built by joining shared pieces, so their order is part of
 * what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "multi/problems/catalogue.hpp"

namespace mp = varnexis::multi::problems;
using varnexis::genome::real::Reals;

namespace {

// The twenty names that append_scalable contributes, in order. The same list is expected for 2, 3
// and 6 objectives.
const std::vector<std::string> kScalable{
    "DTLZ1", "DTLZ2",        "DTLZ3",        "DTLZ4",        "DTLZ5",          "DTLZ6", "DTLZ7",
    "Convex DTLZ2", "Scaled DTLZ1", "Scaled DTLZ2", "Inverted DTLZ1", "WFG1", "WFG2",  "WFG3",
    "WFG4",  "WFG5",         "WFG6",         "WFG7",         "WFG8",           "WFG9"};

template <std::size_t N>
std::vector<std::string> names(const mp::Catalogue<N>& c) {
    std::vector<std::string> out;
    for (const auto& p : c) out.emplace_back(p->name());
    return out;
}

// The order of the two append calls fixes the positions that later tests index. The first adds
// five entries for two objectives and none for three or six, so it can be called without a
// condition.
template <std::size_t N>
mp::Catalogue<N> catalogue() {
    mp::Catalogue<N> c;
    mp::append_zdt<N>(c);
    mp::append_scalable<N>(c);
    return c;
}

// Every entry: a genome at the middle of its ranges evaluates, and its front
// lies between its ideal and nadir points, which it reaches.
template <std::size_t N>
void check_entries(std::size_t expected_fronts) {
    const auto c = catalogue<N>();
    std::size_t fronts = 0;
    for (const auto& p : c) {
        SCOPED_TRACE(std::string(p->name()) + " N=" + std::to_string(N));
        const auto real = p->real();
        Reals mid;
        // The midpoint is taken as min plus half the width, so for a range of -1 to 3 it is -1 + 4
        // / 2 = 1.
        for (const auto& b : real.bounds()) mid.genes.push_back(b.min + (b.max - b.min) / 2);
        // Read after mid has been filled, since growing that vector allocates too and would be
        // blamed on the evaluation.
        const auto before = varnexis::test_support::allocations_on_this_thread();
        EXPECT_FALSE(p->evaluate(mid).is_failed());
        // Only the WFG problems keep a working copy of the genome.
        if (!p->name().starts_with("WFG")) {
            EXPECT_EQ(varnexis::test_support::allocations_on_this_thread(), before);
        }
        EXPECT_EQ(p->constraint_count(), 0u);
        EXPECT_TRUE(p->reference_url().has_value());
        EXPECT_FALSE(p->reference().empty());

        const auto front = p->optimal_front(30);
        // A problem without a known front skips the remaining checks and is left out of the count
        // compared at the end.
        if (!front) continue;
        ++fronts;
        EXPECT_GE(front->size(), 30u);
        // A request for 0 points gives a present but empty front, not a missing one.
        EXPECT_EQ(p->optimal_front(0), std::vector<mp::Point<N>>{});
        const auto ideal = p->ideal_point();
        const auto nadir = p->nadir_point();
        ASSERT_TRUE(ideal && nadir);
        // Both corners start from the first point, which relies on the front having at least one,
        // and then widen to the smallest and largest value per objective.
        mp::Point<N> lo = front->front(), hi = front->front();
        for (const auto& f : *front)
            for (std::size_t m = 0; m < N; ++m) {
                lo[m] = std::min(lo[m], f[m]);
                hi[m] = std::max(hi[m], f[m]);
            }
        for (std::size_t m = 0; m < N; ++m) {
            EXPECT_GE(lo[m], (*ideal)[m] - 1e-9) << m;
            EXPECT_LE(hi[m], (*nadir)[m] + 1e-9) << m;
            // Every sampled front reaches its ideal and nadir points.
            EXPECT_NEAR(lo[m], (*ideal)[m], 1e-9) << m;
            // The nadir tolerance grows with the coordinate: a nadir of 1000 allows 1.001e-6,
            // while one of 0 still allows 1e-9.
            EXPECT_NEAR(hi[m], (*nadir)[m], 1e-9 * (*nadir)[m] + 1e-9) << m;
        }
    }
    // Without this count a front that went missing would be skipped silently and the test would
    // still pass.
    EXPECT_EQ(fronts, expected_fronts);
}

TEST(MultiCatalogue, NamesInOrder) {
    auto two = names(catalogue<2>());
    std::vector<std::string> want{"ZDT1", "ZDT2", "ZDT3", "ZDT4", "ZDT6"};
    want.insert(want.end(), kScalable.begin(), kScalable.end());
    EXPECT_EQ(two, want);
    EXPECT_EQ(names(catalogue<3>()), kScalable);
    EXPECT_EQ(names(catalogue<6>()), kScalable);
    // A set drops repeated names, so equal sizes mean that the names are unique.
    EXPECT_EQ(std::set<std::string>(two.begin(), two.end()).size(), two.size());
}

TEST(MultiCatalogue, Defaults) {
    const auto c4 = catalogue<4>();
    // Covers the first eleven entries, up to Inverted DTLZ1. With M objectives and k distance
    // variables the DTLZ size is M - 1 + k, so for M = 4 the values are 3 + 5 = 8, 3 + 10 = 13 and
    // 3 + 20 = 23.
    const std::vector<std::size_t> sizes{8, 13, 13, 13, 13, 13, 23, 13, 8, 13, 8};
    for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(c4[i]->real().size(), sizes[i]) << i;
    // The last entry is WFG9, whose default size is 24, 26 and 30 variables for 2, 4 and 6
    // objectives.
    EXPECT_EQ(c4.back()->real().size(), 26u);
    EXPECT_EQ(catalogue<2>().back()->real().size(), 24u);
    EXPECT_EQ(catalogue<6>().back()->real().size(), 30u);
    EXPECT_EQ(catalogue<2>()[3]->real().size(), 10u);
}

TEST(MultiCatalogue, EntriesEvaluateAndFrontsFitTheirPoints) {
    // With two objectives all 25 entries have a front. With three it is 19 of 20, and from four on
    // 17 of 20.
    check_entries<2>(25);
    check_entries<3>(19);
    check_entries<4>(17);
    check_entries<5>(17);
    check_entries<6>(17);
}

// The whole catalogue: every objective count in order, with its defaults.
template <std::size_t N>
std::vector<std::string> full_names() {
    return names(mp::all<N>());
}

// The first list is taken by value and extended, so a list passed by name, such as kScalable,
// keeps its contents for the next use.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each expected list has three parts: problems that exist only for that objective count, the
// scalable ones, and the constrained DTLZ variants. The longer tail applies to 3 and 5 objectives,
// the shorter one to 2, 4 and 6.
TEST(MultiCatalogue, FullCatalogueNamesPerObjectiveCount) {
    const std::vector<std::string> tail3{"C1-DTLZ1", "C1-DTLZ3", "C2-DTLZ2", "convex C2-DTLZ2", "C3-DTLZ1", "C3-DTLZ4"};
    const std::vector<std::string> tail4{"C1-DTLZ1", "C2-DTLZ2", "C3-DTLZ1", "C3-DTLZ4"};
    // MW4, MW8 and MW14 appear for every tested objective count, which is why the two-objective
    // list skips from MW3 to MW5 and from MW7 to MW9.
    const auto scalable = joined(kScalable, {"MW4", "MW8", "MW14"});
    const std::vector<std::string> two{
        "ZDT1",  "ZDT2",  "ZDT3",  "ZDT4",  "ZDT6", "SCH1", "SCH2", "FON",  "KUR",  "POL",  "BNH",  "SRN",
        "TNK",   "OSY",   "CONSTR", "CTP1", "CTP2", "CTP3", "CTP4", "CTP5", "CTP6", "CTP7", "CTP8", "MW1",
        "MW2",   "MW3",   "MW5",   "MW6",   "MW7",  "MW9",  "MW10", "MW11", "MW12", "MW13", "TwoBarTruss",
        "WeldedBeam", "DiscBrake", "SpeedReducer", "FourBarTruss"};
    EXPECT_EQ(full_names<2>(), joined(joined(two, scalable), tail4));
    const std::vector<std::string> three{"VNT1", "VNT2", "VNT3", "CarSideImpact", "RocketInjector",
                                         "VehicleCrashworthiness", "MarineDesign"};
    EXPECT_EQ(full_names<3>(), joined(joined(three, scalable), tail3));
    EXPECT_EQ(full_names<4>(), joined(scalable, tail4));
    EXPECT_EQ(full_names<5>(), joined(joined({"WaterResourcePlanning"}, scalable), tail3));
    EXPECT_EQ(full_names<6>(), joined(scalable, tail4));
    // The totals follow from the parts: 39 + 23 + 4 = 66 here, and 7 + 23 + 6 = 36 for three
    // objectives.
    EXPECT_EQ(full_names<2>().size(), 66u);
    EXPECT_EQ(full_names<3>().size(), 36u);
    EXPECT_EQ(full_names<4>().size(), 27u);
    EXPECT_EQ(full_names<5>().size(), 30u);
    EXPECT_EQ(full_names<6>().size(), 27u);
}

// name -> variables, constraint count.
template <std::size_t N>
std::map<std::string, std::pair<std::size_t, std::uint64_t>> defaults() {
    std::map<std::string, std::pair<std::size_t, std::uint64_t>> out;
    for (const auto& p : mp::all<N>()) out[std::string(p->name())] = {p->real().size(), p->constraint_count()};
    return out;
}

TEST(MultiCatalogue, FullCatalogueDefaults) {
    using D = std::pair<std::size_t, std::uint64_t>;
    const auto two = defaults<2>();
    const std::vector<std::pair<std::string, D>> want2{
        {"FON", {3, 0}},   {"KUR", {3, 0}},    {"SCH1", {1, 0}},   {"OSY", {6, 6}},          {"CTP1", {2, 2}},
        {"CTP8", {2, 2}},  {"CTP5", {2, 1}},   {"MW1", {15, 1}},   {"MW11", {15, 4}},        {"MW4", {14, 1}},
        {"MW14", {14, 1}}, {"SpeedReducer", {7, 11}}, {"FourBarTruss", {4, 0}}, {"C1-DTLZ1", {6, 1}},
        {"C2-DTLZ2", {11, 1}}, {"C3-DTLZ1", {6, 2}}, {"C3-DTLZ4", {6, 2}}};
    // The lookup with at throws when a name is missing, so a renamed problem fails the test where
    // operator[] would have inserted a default entry.
    for (const auto& [name, d] : want2) EXPECT_EQ(two.at(name), d) << name;
    const auto five = defaults<5>();
    EXPECT_EQ(five.at("WaterResourcePlanning"), (D{3, 7}));
    EXPECT_EQ(five.at("MW8"), (D{17, 1}));
    EXPECT_EQ(five.at("C1-DTLZ3"), (D{14, 1}));
    // C3-DTLZ4 has as many constraints as objectives: 5 here and 2 in the two-objective table.
    EXPECT_EQ(five.at("C3-DTLZ4"), (D{9, 5}));
    EXPECT_EQ(defaults<3>().at("MarineDesign"), (D{6, 9}));
}

// Every entry evaluates at the middle of its box, and a known front lies in
// the box of its ideal and nadir points where it has both.
template <std::size_t N>
void check_full() {
    for (const auto& p : mp::all<N>()) {
        SCOPED_TRACE(std::string(p->name()) + " N=" + std::to_string(N));
        const auto real = p->real();
        Reals mid;
        for (const auto& b : real.bounds()) mid.genes.push_back(b.min + (b.max - b.min) / 2);
        const auto s = p->evaluate(mid);
        EXPECT_FALSE(s.is_failed());
        // The declared count has to match the inequalities actually returned, since callers may
        // size their buffers from it.
        EXPECT_EQ(p->constraints(mid).inequalities.size(), p->constraint_count());
        EXPECT_FALSE(p->reference().empty());
        const auto front = p->optimal_front(12);
        const auto ideal = p->ideal_point();
        const auto nadir = p->nadir_point();
        if (!front || !ideal || !nadir) continue;
        EXPECT_GE(front->size(), 12u);
        for (const auto& f : *front)
            for (std::size_t m = 0; m < N; ++m) {
                // The slack scales with the corner points but never drops below 1e-9. For an ideal
                // of 0 and a nadir of 1 it is 2e-9. Unlike check_entries, this test does not
                // require the front to reach its corners.
                const double slack = 1e-9 * (1 + std::fabs((*nadir)[m]) + std::fabs((*ideal)[m]));
                EXPECT_GE(f[m], (*ideal)[m] - slack) << m;
                EXPECT_LE(f[m], (*nadir)[m] + slack) << m;
            }
    }
}

TEST(MultiCatalogue, FullCatalogueEntriesEvaluate) {
    check_full<2>();
    check_full<3>();
    check_full<4>();
    check_full<5>();
    check_full<6>();
}

}  // namespace
