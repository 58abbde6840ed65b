// Parallel breeding through the binding's operator objects: the genetic
// algorithm built from configuration records breeds the same children on one
// thread and on many (and the thread sanitizer build checks the sharing).
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include "algorithm/ga_impl.hpp"
#include "config/frame.hpp"
#include "config/operators.hpp"
#include "operators/crossover.hpp"
#include "operators/mutate.hpp"
#include "operators/select.hpp"

using namespace varnexis;
namespace cfg = varnexis_py::config;
namespace ops = varnexis_py::operators;

namespace {

template <class T>
T record(std::string_view json) {
    auto r = cfg::read_from_text<T>(json);
    if (!r) ADD_FAILURE() << json;
    return std::move(*r);
}

// Runs eight generations that maximise the number of ones in 40 bits and returns the written
// state, so that two runs can be compared byte by byte.
std::vector<std::uint8_t> bred(std::uint64_t seed) {
    auto rep = genome::binary::Binary::make(40).value();
    auto select = ops::AnySelect::make(record<cfg::Select>(R"({"type":"tournament","size":3})")).value();
    auto cross = ops::ListCrossover::make(record<cfg::Crossover>(R"({"type":"uniform"})"), "binary").value();
    auto flip = ops::bit_flip(record<cfg::Mutate>(R"({"type":"bit_flip","rate":0.05})")).value();
    auto ga = algorithm::ga::GaBuilder(rep, select, cross, flip)
                  .population_size(30)
                  .parallel(true)
                  .seed(seed)
                  .objective(fitness::Objective::Maximize)
                  .build()
                  .value();
    for (int gen = 0; gen < 8; ++gen) {
        auto c = ga.ask();
        // One value for each candidate, in the order in which ask hands them out.
        std::vector<fitness::Fitness> values;
        for (const auto& bits : c) {
            double ones = 0;
            for (std::uint64_t i = 0; i < bits.len(); ++i) ones += bits.get(i) ? 1 : 0;
            values.push_back(fitness::Fitness::try_new(ones).value());
        }
        EXPECT_TRUE(ga.tell(values));
    }
    compact::Writer w;
    ga.write(w);
    return std::move(w).take();
}

}  // namespace

TEST(OperatorObjects, ParallelBreedingDoesNotDependOnThreads) {
    auto many = bred(3);
    std::vector<std::uint8_t> one;
    // An arena with one slot keeps the breeding inside execute on a single thread, while the first
    // run used the default scheduler. Both have seed 3, so a child that depended on the thread
    // breeding it would change the bytes.
    tbb::task_arena single(1);
    single.execute([&] { one = bred(3); });
    EXPECT_EQ(one, many);
    // Another seed must give other bytes; otherwise the equality above would also hold for a state
    // that ignores the breeding.
    EXPECT_NE(bred(4), many);
}
