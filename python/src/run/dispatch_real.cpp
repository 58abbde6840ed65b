// The branch of real genomes: the genetic algorithm, its islands and local
// search run with the real-vector operators, and the real-vector population
// methods (differential evolution also as islands), Bayesian optimisation and
// the gradient methods, alone or in a continuation, run with their own
// builders.
#include "run/dispatch_impl.hpp"
#include "run/bo.hpp"
#include "run/gradient.hpp"
#include "run/population.hpp"

namespace varnexis_py::run {

namespace {

// Islands whose members are all differential evolution (an empty list too)
// are the differential-evolution island model, not the genetic algorithm's.
bool all_de(const std::vector<config::Algorithm>& members) {
    // One member of another kind sends the whole list down the genetic algorithm's island path,
    // where ga_members refuses a De record. De beside Ga therefore ends in "the islands are all Ga
    // or all De", whichever comes first.
    for (const auto& m : members)
        if (!std::holds_alternative<config::De>(m.kind)) return false;
    return true;
}

}  // namespace

// Tests the record's kind branch by branch and returns from the one that matches, so the genome is
// moved out at most once.
Reply real_algorithm(GenomeOr<RealKind::Rep> genome, config::Algorithm algorithm, Context& context) {
    // Must stay first: the branches below dereference the genome without testing it again.
    if (!genome) return failed(std::move(genome.error()));
    auto& kind = algorithm.kind;
    if (auto* ga = std::get_if<config::Ga>(&kind)) return run_ga<RealKind>(std::move(*genome), *ga, context);
    if (auto* islands = std::get_if<config::Algorithm::Islands>(&kind)) {
        if (all_de(islands->islands)) return run_de_islands(std::move(*genome), std::move(*islands), context);
        return run_ga_islands<RealKind>(std::move(*genome), std::move(*islands), context);
    }
    if (auto* de = std::get_if<config::De>(&kind)) return run_de(std::move(*genome), *de, context);
    if (auto* es = std::get_if<config::Es>(&kind)) return run_es(std::move(*genome), *es, context);
    if (auto* cmaes = std::get_if<config::Cmaes>(&kind)) return run_cmaes(std::move(*genome), *cmaes, context);
    if (auto* pso = std::get_if<config::Pso>(&kind)) return run_pso(std::move(*genome), *pso, context);
    if (auto* open_es = std::get_if<config::OpenEs>(&kind)) return run_open_es(std::move(*genome), *open_es, context);
    if (auto* nm = std::get_if<config::NelderMead>(&kind)) return run_nelder_mead(std::move(*genome), *nm, context);
    // Takes the whole GenomeOr, not the representation inside it, as the integer branch's call
    // does.
    if (auto* bo = std::get_if<config::Bo>(&kind)) return run_bo(std::move(genome), *bo, context);
    if (auto* local = std::get_if<config::Algorithm::LocalSearch>(&kind))
        return run_local_search<RealKind>(std::move(*genome), *local, context);
    // Receives the genome by reference and moves from it only for a multi-objective record. For
    // other records it returns nothing and leaves the genome intact for the gradient and
    // continuation branches below.
    if (auto reply = multi_record<RealKind>(*genome, algorithm, context)) return std::move(*reply);
    if (std::holds_alternative<config::Neat>(kind)) return failed(std::string(kNeatTakesNoGenome));
    if (std::holds_alternative<config::FirstOrder>(kind) || std::holds_alternative<config::Lbfgsb>(kind) ||
        std::holds_alternative<config::Mma>(kind)) {
        auto built = gradient_method(*genome, algorithm, context);
        if (!built) return failed(std::move(built.error()));
        if (auto* m = std::get_if<varnexis::algorithm::first_order::FirstOrder>(&*built))
            return run_first_order(std::move(*m), context);
        if (auto* m = std::get_if<varnexis::algorithm::lbfgsb::Lbfgsb>(&*built)) return run_lbfgsb(std::move(*m), context);
        // The alternative left after the two tests. std::get throws if the variant holds something
        // else, so a further gradient method needs its own test above.
        return run_mma(std::get<varnexis::algorithm::mma::Mma>(std::move(*built)), context);
    }
    if (auto* continuation = std::get_if<config::Continuation>(&kind))
        return run_continuation(std::move(*genome), *continuation, context);
    return failed(not_available(kind_word(algorithm)));
}

// This and the two functions below are defined once, here, and the units of the other genome kinds
// link to them.
std::string not_available(std::string_view algorithm_word) {
    return fmt::format("the `{}` algorithm is not available in this build", algorithm_word);
}

std::string objective_count_message(std::size_t count) {
    // The range is also written in multi_objective's check and in VARNEXIS_RUN_MULTI_COUNTS, so
    // all three change together. A count of 7 fails that check and ends the message with "not 7".
    return fmt::format("multi-objective algorithms take 2 to 6 objectives, not {}", count);
}

std::string_view kind_word(const config::Algorithm& algorithm) {
    // The variant's index picks the table row, so the rows of kinds must keep the order of the
    // variant's alternatives, or messages would name the wrong algorithm.
    return config::algorithm_spec.kinds[algorithm.kind.index()].word;
}

}  // namespace varnexis_py::run
