/*
 * Walks the whole problem catalogue through its common interface. One test pins the names by
 * position together with the number of entries; the other looks entries up by name and checks gene
 * counts, optima and the constraint counts they advertise. A new, removed or moved entry therefore
 * needs a matching change in the name list and the count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "problems/catalogue.hpp"

namespace vp = varnexis::problems;
using varnexis::genome::real::Reals;

TEST(Catalogue, ListsEveryProblemOnceInItsOrder) {
    const std::vector<std::string_view> names = {
        "Sphere", "AxisParallelEllipsoid", "Schwefel1_2", "Rastrigin", "Rosenbrock", "Ackley", "Griewank",
        "Schwefel2_26", "Levy", "Zakharov", "StyblinskiTang", "Michalewicz", "Himmelblau", "Branin",
        "GoldsteinPrice", "SixHumpCamel", "Hartmann3", "Hartmann6", "Shekel5", "Shekel7", "Shekel10", "Easom",
        "Eggholder", "SchafferF6", "Schwefel2_21", "Schwefel2_22", "DixonPrice", "Trid", "Powell", "Beale", "Booth",
        "Matyas", "Bohachevsky1", "Bohachevsky2", "Bohachevsky3", "ThreeHumpCamel", "Langermann", "ShekelFoxholes",
        "Kowalik", "G01", "G02", "G03", "G04", "G05", "G06", "G07", "G08", "G09", "G10", "G11", "G12", "G13", "G14",
        "G15", "G16", "G17", "G18", "G19", "G20", "G21", "G22", "G23", "G24", "WeldedBeam", "WeldedBeamRagsdell",
        "PressureVessel", "TensionCompressionSpring", "SpeedReducer", "ThreeBarTruss", "CantileverBeam",
        "CarSideImpact"};
    auto all = vp::all();
    // Stops the test on a wrong count, since the loop would otherwise read names past its end.
    ASSERT_EQ(all.size(), 71u);
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]->name(), names[i]) << "entry " << i;
        // insert reports false when the name is already there, which is how a repeated entry
        // shows.
        EXPECT_TRUE(seen.insert(all[i]->name()).second) << all[i]->name();
        EXPECT_TRUE(all[i]->objective()) << all[i]->name();
    }
    EXPECT_EQ(seen.count("GearTrain"), 0u);
}

TEST(Catalogue, EntriesCarryTheirSettings) {
    std::map<std::string_view, std::size_t> sized = {{"Michalewicz", 10}, {"Trid", 10}, {"Powell", 24}};
    for (auto name : {"Sphere", "AxisParallelEllipsoid", "Schwefel1_2", "Rastrigin", "Rosenbrock", "Ackley",
                      "Griewank", "Schwefel2_26", "Levy", "Zakharov", "StyblinskiTang", "Schwefel2_21",
                      "Schwefel2_22", "DixonPrice"})
        sized[name] = 30;
    auto all = vp::all();
    for (const auto& p : all) {
        std::string_view name = p->name();
        SCOPED_TRACE(std::string(name));
        std::size_t genes = p->real().size();
        // Entries missing from the map get no size check of their own, but their solutions must
        // still match their gene count.
        if (auto it = sized.find(name); it != sized.end()) {
            EXPECT_EQ(genes, it->second);
        }

        // Every entry has an optimum, and it evaluates to a valid fitness: for
        // the equality-constrained ones this holds only at the tolerance 0.0001.
        auto o = p->optimum();
        ASSERT_TRUE(o);
        for (const auto& x : o->solutions) {
            EXPECT_EQ(x.size(), genes);
            EXPECT_TRUE(p->evaluate(x).is_valid());
        }
        // The constraint counts taken on the all-zero genome agree with what
        // the entry hands out: nothing from problems with equalities.
        auto c = p->constraints(Reals{std::vector<double>(genes, 0.0)});
        if (!c.equalities.empty()) {
            // Zero holds even if inequalities exist beside the equalities, as in G05 with two and
            // three.
            EXPECT_EQ(p->provides().constraints, 0u);
        } else {
            EXPECT_EQ(p->provides().constraints, c.inequalities.size());
        }
    }
}
