#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "multi/problems/catalogue.hpp"

namespace mp = varnexis::multi::problems;
using varnexis::genome::real::Reals;

namespace {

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
        for (const auto& b : real.bounds()) mid.genes.push_back(b.min + (b.max - b.min) / 2);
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
        if (!front) continue;
        ++fronts;
        EXPECT_GE(front->size(), 30u);
        EXPECT_EQ(p->optimal_front(0), std::vector<mp::Point<N>>{});
        const auto ideal = p->ideal_point();
        const auto nadir = p->nadir_point();
        ASSERT_TRUE(ideal && nadir);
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
            EXPECT_NEAR(hi[m], (*nadir)[m], 1e-9 * (*nadir)[m] + 1e-9) << m;
        }
    }
    EXPECT_EQ(fronts, expected_fronts);
}

TEST(MultiCatalogue, NamesInOrder) {
    auto two = names(catalogue<2>());
    std::vector<std::string> want{"ZDT1", "ZDT2", "ZDT3", "ZDT4", "ZDT6"};
    want.insert(want.end(), kScalable.begin(), kScalable.end());
    EXPECT_EQ(two, want);
    EXPECT_EQ(names(catalogue<3>()), kScalable);
    EXPECT_EQ(names(catalogue<6>()), kScalable);
    EXPECT_EQ(std::set<std::string>(two.begin(), two.end()).size(), two.size());
}

TEST(MultiCatalogue, Defaults) {
    const auto c4 = catalogue<4>();
    const std::vector<std::size_t> sizes{8, 13, 13, 13, 13, 13, 23, 13, 8, 13, 8};
    for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(c4[i]->real().size(), sizes[i]) << i;
    EXPECT_EQ(c4.back()->real().size(), 26u);
    EXPECT_EQ(catalogue<2>().back()->real().size(), 24u);
    EXPECT_EQ(catalogue<6>().back()->real().size(), 30u);
    EXPECT_EQ(catalogue<2>()[3]->real().size(), 10u);
}

TEST(MultiCatalogue, EntriesEvaluateAndFrontsFitTheirPoints) {
    check_entries<2>(25);
    check_entries<3>(19);
    check_entries<4>(17);
    check_entries<5>(17);
    check_entries<6>(17);
}

}  // namespace
