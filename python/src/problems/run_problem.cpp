/*
 * Matches a described problem against a run's configuration and returns it in the form the run
 * evaluates. The text is parsed into a single-objective, integer or multi-objective problem, and
 * each branch checks the objectives first and the genome after, stopping at the first message. The
 * first two kinds are handed on as built. A multi-objective one is built once for its check, and
 * what the run receives is a copy of the description that builds the problem for the algorithm's N
 * when asked.
 */
#include "problems/run_problem.hpp"

#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "problems/build.hpp"
#include "run/objectives.hpp"

namespace varnexis_py::problems {
namespace {

using GenomeKinds = config::Genome;
using Message = std::optional<std::string>;

// Accepts plain and adaptive real genomes alike and returns nullopt when the genome fits. Only the
// number of bounds is compared with the dimensions; their values are not.
Message real_genome(std::string_view name, std::size_t dimensions, const config::Genome& genome) {
    std::size_t genes = 0;
    if (const auto* r = std::get_if<GenomeKinds::Real>(&genome.kind)) genes = r->bounds.size();
    else if (const auto* a = std::get_if<GenomeKinds::AdaptiveReal>(&genome.kind)) genes = a->bounds.size();
    else return fmt::format("{} needs a Real genome", name);
    if (genes != dimensions) return fmt::format("{} has {} dimensions, but the genome has {} genes", name, dimensions, genes);
    return std::nullopt;
}

// The checks shared by the two single-objective forms, before the genome's.
Message one_objective(std::string_view name, const config::Run& run) {
    // Has to come before the next test, which reads objectives[0] and needs the list not to be
    // empty.
    if (run.objectives.size() != 1) return fmt::format("{} has one objective: use a single-objective algorithm", name);
    if (run.objectives[0] != config::Objective::Minimize)
        return fmt::format("{} minimizes its objective: pass objective=\"minimize\" (the problem's objective)", name);
    return std::nullopt;
}

// Answers for both genome types although its problem has only one of them. The overload without a
// problem behind it returns failed scores instead of following a null pointer.
template <std::size_t N>
class Built final : public fitness::NativeScores<N> {
public:
    explicit Built(MultiNative<N> problem) : problem_(std::move(problem)) {}

    varnexis::multi::scores::Scores<N> scores(const Reals& genome) const override {
        if (!problem_.real) return varnexis::multi::scores::Scores<N>::failed();
        return problem_.real->evaluate(genome);
    }
    varnexis::multi::scores::Scores<N> scores(const Bits& genome) const override {
        if (!problem_.binary) return varnexis::multi::scores::Scores<N>::failed();
        return problem_.binary->evaluate(genome);
    }

private:
    MultiNative<N> problem_;
};

// Keeps its own copy of the description, and each call of a build function makes a new problem
// from it.
class Described final : public fitness::NativeMulti {
public:
    explicit Described(MultiConfig config) : config_(std::move(config)) {}

private:
    template <std::size_t N>
    std::unique_ptr<const fitness::NativeScores<N>> made() const {
        return std::make_unique<const Built<N>>(problems::build<N>(config_));
    }
    // A virtual function cannot be a template, so each count from 2 to 6 has its own override.
    // Supporting another count needs one here and an instantiation of build<N>.
    std::unique_ptr<const fitness::NativeScores<2>> build2() const override { return made<2>(); }
    std::unique_ptr<const fitness::NativeScores<3>> build3() const override { return made<3>(); }
    std::unique_ptr<const fitness::NativeScores<4>> build4() const override { return made<4>(); }
    std::unique_ptr<const fitness::NativeScores<5>> build5() const override { return made<5>(); }
    std::unique_ptr<const fitness::NativeScores<6>> build6() const override { return made<6>(); }

    MultiConfig config_;
};

// The problem is built for the check and dropped; the run builds it again
// once its algorithm is built for N.
struct MultiCheck {
    // Both are references, so a MultiCheck must not outlive the call it is made for.
    const MultiConfig& config;
    const config::Run& run;

    template <std::size_t N>
    Message with() && {
        const MultiNative<N> problem = build<N>(config);
        const std::string_view name = problem.name();
        const std::size_t count = run.objectives.size();
        // Zero or one objective means the wrong sort of algorithm and gets its own advice. Any
        // other mismatch, such as 3 against a problem of 2, names both counts.
        if (count <= 1) return fmt::format("{} has {} objectives: use a multi-objective algorithm", name, N);
        if (count != N) return fmt::format("{} has {} objectives, but the algorithm has {}", name, N, count);
        for (config::Objective o : run.objectives)
            if (o != config::Objective::Minimize) return fmt::format("{} minimizes its objectives", name);
        // With no bit-string problem the real one must be set, so `real` is used here without a
        // test of its own.
        if (!problem.binary) return real_genome(name, problem.real->real().bounds().size(), run.genome);
        const auto* binary = std::get_if<GenomeKinds::Binary>(&run.genome.kind);
        if (!binary) return fmt::format("{} needs a Binary genome", name);
        const std::uint64_t bits = problem.binary->binary();
        if (binary->length != bits) return fmt::format("{} has {} bits, but the genome has {}", name, bits, binary->length);
        return std::nullopt;
    }
};

}  // namespace

std::expected<RunProblem, std::string> for_run(std::string_view text, const config::Run& run) {
    auto problem = parse(text);
    if (!problem) return std::unexpected(std::move(problem.error()));
    RunProblem out;
    if (problem->single) {
        const auto& p = *problem->single;
        if (auto refused = one_objective(p.name(), run)) return std::unexpected(std::move(*refused));
        if (auto refused = real_genome(p.name(), p.real().bounds().size(), run.genome))
            return std::unexpected(std::move(*refused));
        out.single = std::move(problem->single);
        return out;
    }
    if (problem->integer) {
        const auto& p = *problem->integer;
        if (auto refused = one_objective(p.name(), run)) return std::unexpected(std::move(*refused));
        const auto* integer = std::get_if<GenomeKinds::Integer>(&run.genome.kind);
        if (!integer) return std::unexpected(fmt::format("{} needs an Integer genome", p.name()));
        // The integer genome is compared by its number of genes only, as the real one is.
        const std::size_t dimensions = p.integer().bounds().size();
        if (integer->bounds.size() != dimensions)
            return std::unexpected(fmt::format("{} has {} dimensions, but the genome has {} genes", p.name(),
                                               dimensions, integer->bounds.size()));
        out.integer = std::move(problem->integer);
        return out;
    }
    // The two branches above have returned, so the parsed problem must be the multi-objective one.
    const MultiConfig& config = *problem->multi;
    // Turns the count known at run time into the template argument N of MultiCheck::with. The
    // result is either that function's message or an UnsupportedCount.
    auto checked = run::with_objectives(config.objectives_count(), MultiCheck{config, run});
    // Test this first: std::get<Message> below throws if the variant holds the unsupported count.
    if (auto* unsupported = std::get_if<run::UnsupportedCount>(&checked))
        return std::unexpected(fmt::format("problems take 2 to 6 objectives, not {}", unsupported->count));
    if (auto& refused = std::get<Message>(checked)) return std::unexpected(std::move(*refused));
    // `config` refers into the local `problem`, so Described has to copy it to remain valid after
    // the return.
    out.multi = std::make_shared<const Described>(config);
    return out;
}

}  // namespace varnexis_py::problems
