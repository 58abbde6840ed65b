// A hand-written breeding loop over every vector genome kind: seeded runs must
// repeat bit for bit, not depend on the number of threads breeding from derived
// streams, and continue identically after a save and restore of their state.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <vector>

#include "engine/info.hpp"
#include "genome/adaptive.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "operator/crossover.hpp"
#include "operator/mutate.hpp"
#include "operator/permutation.hpp"
#include "operator/tournament.hpp"
#include "pool.hpp"
#include "population.hpp"

using namespace varnexis;
namespace g = varnexis::genome;
namespace op = varnexis::operators;

namespace {

// A cheap, kind-independent score: the genome hash folded into [0, 1).
template <class G>
double score(const G& genome) {
    // Dropping 11 of the 64 bits leaves 53, which a double holds exactly. Scaling by 2^-53 gives
    // at most 1 - 2^-53, so the score never reaches 1.
    return static_cast<double>(engine::info::genome_hash(genome) >> 11) * 0x1p-53;
}

// The loop's changing state is the population, the random stream and the generation number. These
// three are what save() writes and restore() brings back; the representation and the operators
// stay fixed during a run.
template <class Rep, class Cx, class Mu>
struct Loop {
    using G = typename Rep::Genome;
    Rep rep;
    Cx cx;
    Mu mu;
    population::Population<G> pop;
    // A placeholder, since start() reseeds the stream before the first draw.
    rng::StreamRng rng = rng::StreamRng::seed_from_u64(0);
    std::uint64_t generation = 0;

    void start(std::uint64_t seed, std::size_t size) {
        rng = rng::StreamRng::seed_from_u64(seed);
        for (std::size_t i = 0; i < size; ++i) pop.individuals.emplace_back(rep.random_genome(rng));
        evaluate();
    }
    // Only individuals without a fitness are scored, so survivors keep theirs and a second call
    // changes nothing.
    void evaluate() {
        for (auto& ind : pop.individuals)
            if (!ind.fitness) ind.fitness = fitness::Fitness::try_new(score(ind.genome())).value();
    }
    // One generation: parents chosen on the loop's stream, pairs bred in
    // parallel, pair i drawing from derive(i) of this generation's stream.
    void step() {
        auto parents = op::select::Tournament{2}.select(pop.individuals, true, pop.individuals.size(), rng);
        std::size_t pairs = parents.size() / 2;
        // The slots exist before the parallel part, so each pair writes its own two elements and
        // the vector never grows while threads use it.
        std::vector<individual::Individual<G>> children(2 * pairs, individual::Individual<G>(G{}));
        auto gen = rng.derive(0).derive(generation);
        pool::for_each_index(pairs, [&](std::size_t i) {
            // The pair's stream depends on the generation and on i, not on which thread runs it or
            // when. A shared stream would make the children depend on scheduling.
            auto s = gen.derive(i);
            // Parents are copied because the operators change genomes in place, and one individual
            // may be a parent in several pairs at once.
            G a = pop.individuals[parents[2 * i]].genome();
            G b = pop.individuals[parents[2 * i + 1]].genome();
            cx(rep, a, b, s);
            mu.mutate(rep, a, s);
            mu.mutate(rep, b, s);
            children[2 * i] = individual::Individual<G>(std::move(a));
            children[2 * i + 1] = individual::Individual<G>(std::move(b));
        });
        for (auto& c : children) pop.individuals.push_back(std::move(c));
        evaluate();
        // The count undoes the additions: 12 parents plus 12 children minus 2 * 6 keeps 12.
        pop.keep_best(pop.individuals.size() - 2 * pairs, fitness::Objective::Minimize);
        // The number is advanced after its use as a stream key, so that the next generation
        // derives different streams.
        ++generation;
    }
    std::vector<std::uint8_t> save() const {
        compact::Writer w;
        pop.write(w);
        rng.write(w);
        w.u64(generation);
        return std::move(w).take();
    }
    void restore(const std::vector<std::uint8_t>& bytes) {
        // Fields are read in the order save() wrote them: population, stream, generation. A change
        // in one method needs the same change in the other.
        compact::Reader r(bytes);
        pop = population::Population<G>::read(r).value();
        rng = rng::StreamRng::read(r).value();
        generation = r.u64().value();
    }
    std::vector<std::uint8_t> run(std::uint64_t seed, int generations, int save_at = -1) {
        pop.individuals.clear();
        // Clearing the population and the generation makes one object reusable; without it a
        // second run would start from the first one's survivors.
        generation = 0;
        start(seed, 12);
        for (int k = 0; k < generations; ++k) {
            if (k == save_at) {
                auto bytes = save();
                pop.individuals.clear();
                // The population and the stream are deliberately spoiled, so the run can match
                // only if restore() really brings them back from the bytes.
                rng = rng::StreamRng::seed_from_u64(999);
                restore(bytes);
            }
            step();
        }
        return save();
    }
};

// The list crossover of the list genomes: a uniform exchange of genes.
struct Uniform {
    template <class Rep, class G>
    void operator()(const Rep&, G& a, G& b, rng::StreamRng& s) const {
        g::swap_uniform(a, b, s, 0.5);
    }
};
template <class C>
struct Core {
    // Adapts an operator with a crossover() method to the plain call that Loop makes.
    C c;
    template <class Rep, class G>
    void operator()(const Rep& rep, G& a, G& b, rng::StreamRng& s) const {
        c.crossover(rep, a, b, s);
    }
};

template <class L>
void check_loop(L loop) {
    // Runs are compared by their saved bytes, which cover the population, the stream and the
    // generation, not just the best score.
    auto first = loop.run(7, 6);
    EXPECT_EQ(loop.run(7, 6), first) << "a seeded run repeats";
    std::vector<std::uint8_t> single;
    // An arena with a concurrency of one confines the parallel loop to a single thread.
    tbb::task_arena one(1);
    one.execute([&] { single = loop.run(7, 6); });
    EXPECT_EQ(single, first) << "one thread breeds the same children";
    // With save_at = 3 the state is saved and restored after three generations, before the fourth;
    // the default -1 never equals k.
    EXPECT_EQ(loop.run(7, 6, 3), first) << "a restored run continues identically";
    EXPECT_NE(loop.run(8, 6), first);
}

}  // namespace

TEST(BreedingLoop, EveryVectorKind) {
    auto real = g::real::Real::make({{-5.0, 5.0}, {-1.0, 1.0}, {0.0, 3.0}}).value();
    check_loop(Loop<g::real::Real, Core<op::crossover::SimulatedBinaryCrossover>, op::mutate::GaussianMutation>{
        real, {op::crossover::SimulatedBinaryCrossover{15.0}}, op::mutate::GaussianMutation::per_gene(0.5, 0.3).value(), {}});
    check_loop(Loop<g::integer::Integer, Uniform, op::mutate::UniformMutation>{
        g::integer::Integer::make({{-3, 3}, {0, 9}, {5, 6}}).value(), {},
        op::mutate::UniformMutation{op::mutate::Mode::count(1)}, {}});
    // 70 bits span two 64-bit words, so the run covers the partly used last word as well.
    check_loop(Loop<g::binary::Binary, Uniform, op::mutate::BitFlip>{
        g::binary::Binary::make(70).value(), {}, op::mutate::BitFlip{op::mutate::Mode::rate(rng::Chance::make(0.05))}, {}});
    check_loop(Loop<g::permutation::Permutation, Core<op::permutation::OrderCrossover>, op::mutate::SwapMutation>{
        g::permutation::Permutation::make(9).value(), {}, op::mutate::SwapMutation{2}, {}});
    check_loop(Loop<g::adaptive::AdaptiveReal, Uniform, op::mutate::SelfAdaptiveMutation>{
        g::adaptive::AdaptiveReal::make(real, 0.5).value(), {}, op::mutate::SelfAdaptiveMutation{std::nullopt, 1e-12}, {}});
}
