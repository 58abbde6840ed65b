// The NEAT run path, compiled here only: the "neat" record into the builder,
// the algorithm into the single-objective driver with network genomes.
#include "control/neat.hpp"
#include "errors.hpp"
#include "fitness/single_impl.hpp"
#include "neat/neat.hpp"
#include "run/dispatch_impl.hpp"
#include "run/generational.hpp"

namespace varnexis_py::fitness {
// Explicit instantiation emits the member definitions from single_impl.hpp for network genomes in
// this unit.
template class Single<varnexis::neat::network::Network>;
}  // namespace varnexis_py::fitness

namespace varnexis_py::run {

namespace core_neat = varnexis::neat;

// The algorithm is taken by value and record points into it, so the pointer and the reference r
// stay valid until the function returns.
Reply neat_algorithm(std::uint64_t inputs, std::uint64_t outputs, config::Algorithm algorithm, Context& context) {
    auto* record = std::get_if<config::Neat>(&algorithm.kind);
    if (record == nullptr) return failed("a network genome is Neat's: use vx.Neat");
    core_neat::NeatBuilder builder(inputs, outputs);
    auto objective = context.single_objective();
    if (!objective) return failed(std::move(objective.error()));
    builder.objective(*objective);
    const config::Neat& r = *record;
    // From here on, an unset field means its setter isn't called and the builder keeps its own
    // default. The tests ask whether a value is present, not what it is, so a seed of 0 is still
    // passed on.
    if (r.population_size) builder.population_size(*r.population_size);
    if (r.compatibility) {
        const auto& c = *r.compatibility;
        // The entries are passed by position, here and in the array settings below, so the
        // configuration's order and the builder's parameter order must change together.
        builder.compatibility(c[0], c[1], c[2], c[3]);
    }
    if (r.weight_mutation) builder.weight_mutation((*r.weight_mutation)[0], (*r.weight_mutation)[1]);
    if (r.weight_deviations) builder.weight_deviations((*r.weight_deviations)[0], (*r.weight_deviations)[1]);
    if (r.structural_mutation) builder.structural_mutation((*r.structural_mutation)[0], (*r.structural_mutation)[1]);
    if (r.reproduction) builder.reproduction((*r.reproduction)[0], (*r.reproduction)[1], (*r.reproduction)[2]);
    if (r.selection) builder.selection(r.selection->first, r.selection->second);
    if (r.stagnation) builder.stagnation(*r.stagnation);
    // The configuration's activation words are in the core's order.
    if (r.activation) builder.activation(static_cast<varnexis::nn::Activation>(*r.activation));
    // Tests presence, not truth: a given false still reaches the builder.
    if (r.feed_forward) builder.feed_forward(*r.feed_forward);
    // Two-way choice: a given value other than Unconnected becomes FullyConnected. The sharing
    // setting below works alike, with Normalized as the fallback.
    if (r.initial)
        builder.initial(*r.initial == config::NeatInitial::Unconnected ? core_neat::Initial::Unconnected
                                                                       : core_neat::Initial::FullyConnected);
    if (r.sharing)
        builder.sharing(*r.sharing == config::NeatSharing::Raw ? core_neat::Sharing::Raw
                                                               : core_neat::Sharing::Normalized);
    if (r.seed) builder.seed(*r.seed);
    // Building consumes the builder, so every setter has to come before this line. A refusal by
    // the builder becomes the reply's message, and nothing has run by then.
    auto neat = std::move(builder).build();
    if (!neat) return failed(errors::message(neat.error()));
    return generational(std::move(*neat), control::NeatSettings{}, context);
}

}  // namespace varnexis_py::run
