#include "run/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "args.hpp"
#include "checkpoint/checkpoints.hpp"
#include "config/run.hpp"
#include "errors.hpp"
#include "failure.hpp"
#include "float_text.hpp"
#include "genome/adaptive.hpp"
#include "guard.hpp"
#include "genome/binary.hpp"
#include "genome/integer.hpp"
#include "genome/permutation.hpp"
#include "genome/real.hpp"
#include "problems/run_problem.hpp"
#include "read_failure.hpp"
#include "run/context.hpp"
#include "run/dispatch.hpp"
#include "run/tree_run.hpp"
#include "stack.hpp"
#include "tasks/tasks.hpp"
#include "trees/gp.hpp"
#include "tree_problems/tree_fitness.hpp"

namespace varnexis_py::run {
namespace {

namespace genome = varnexis::genome;

// Counts from outside that size memory are capped like every other.
constexpr std::uint64_t kMaxCount = std::uint64_t{1} << 24;

// The arguments of one call, converted.
struct Arguments {
    std::string config;
    py::Ref fitness;
    bool batch = false;
    bool parallel = false;
    py::Ref on_generation;
    std::optional<std::string> problem;
    py::Ref control;
    std::optional<std::filesystem::path> checkpoint;
    std::optional<std::uint64_t> checkpoint_every;
    std::optional<std::filesystem::path> resume;
    py::Ref gradient;
    bool combined_gradient = false;
    std::uint64_t constraints = 0;
    py::Ref on_stage;
    py::Ref on_stage_finished;
};

constexpr args::Param kParams[] = {
    {"config", true},         {"fitness", true},           {"batch", false},      {"parallel", false},
    {"on_generation", false}, {"problem", false},          {"control", false},    {"checkpoint", false},
    {"checkpoint_every", false}, {"resume", false},        {"gradient", false},   {"combined_gradient", false},
    {"constraints", false},   {"on_stage", false},         {"on_stage_finished", false},
};
constexpr args::Signature kSignature{"run", kParams};

bool any_object(PyObject* object, py::Ref& out) {
    out = py::Ref::borrow(object);
    return true;
}

// Converts in parameter order; absent optional parameters keep their defaults.
bool convert(PyObject* const (&slots)[15], Arguments& a) {
    auto present = [](PyObject* slot) { return slot != nullptr; };
    return args::convert("config", slots[0], a.config, args::to_str) &&
           args::convert("fitness", slots[1], a.fitness, any_object) &&
           (!present(slots[2]) || args::convert("batch", slots[2], a.batch, args::to_bool)) &&
           (!present(slots[3]) || args::convert("parallel", slots[3], a.parallel, args::to_bool)) &&
           (!present(slots[4]) || args::convert("on_generation", slots[4], a.on_generation, args::to_object)) &&
           args::convert("problem", slots[5], a.problem, args::to_str) &&
           (!present(slots[6]) || args::convert("control", slots[6], a.control, args::to_object)) &&
           args::convert("checkpoint", slots[7], a.checkpoint, args::to_path) &&
           args::convert("checkpoint_every", slots[8], a.checkpoint_every, args::to_u64) &&
           args::convert("resume", slots[9], a.resume, args::to_path) &&
           (!present(slots[10]) || args::convert("gradient", slots[10], a.gradient, args::to_object)) &&
           (!present(slots[11]) ||
            args::convert("combined_gradient", slots[11], a.combined_gradient, args::to_bool)) &&
           (!present(slots[12]) || args::convert("constraints", slots[12], a.constraints, args::to_u64)) &&
           (!present(slots[13]) || args::convert("on_stage", slots[13], a.on_stage, args::to_object)) &&
           (!present(slots[14]) ||
            args::convert("on_stage_finished", slots[14], a.on_stage_finished, args::to_object));
}

// The whole file, or the OSError subclass of the system's error (the
// interpreter picks FileNotFoundError, PermissionError, ... from errno;
// MemoryError when memory runs out). The text is the system's description and
// the number, without the path; `errno` is still set on the exception. Only a
// regular file is read, and no further than the size it had when opened: a
// device or a FIFO could block, or never end, and is refused as an OSError
// that names the path. A directory reads as the system reports it.
std::optional<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& path) {
    auto fail = [](int error) -> std::optional<std::vector<std::uint8_t>> {
        const std::string text = varnexis::checkpoint::os_error(error);
        if (error == ENOMEM) {
            py::raise(PyExc_MemoryError, std::string_view(text));
            return std::nullopt;
        }
        // Made with (errno, text) only to learn the subclass: that form would
        // put "[Errno n]" before the text.
        py::Ref probe = py::Ref::steal(PyObject_CallFunction(PyExc_OSError, "is", error, ""));
        if (!probe) return std::nullopt;
        PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(probe.get()));
        py::Ref exception =
            py::Ref::steal(PyObject_CallFunction(type, "s#", text.data(), static_cast<Py_ssize_t>(text.size())));
        if (!exception) return std::nullopt;
        py::Ref number = py::Ref::steal(PyLong_FromLong(error));
        if (!number || PyObject_SetAttrString(exception.get(), "errno", number.get()) < 0) return std::nullopt;
        PyErr_SetObject(type, exception.get());
        return std::nullopt;
    };
    constexpr int kNotRegular = -1;
    std::vector<std::uint8_t> content;
    int error = 0;
    // A huge file on a slow disk takes a while: Ctrl-C ends the read.
    guard::InterruptWatch interrupts;
    {
        // Other Python threads may run while the file is read.
        py::Detached detached;
        // The kind is looked at before the open, so that no device is opened
        // at all, and again on the open descriptor, which is what is read:
        // the name may have been pointed elsewhere in between. A FIFO opens
        // without waiting for a writer.
        auto kind = [](const struct stat& st) {
            return S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
        };
        struct stat st;
        int fd = -1;
        if (::stat(path.c_str(), &st) != 0) {
            error = errno;
        } else if ((error = kind(st)) == 0) {
            do {
                fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) error = errno;
            else if (::fstat(fd, &st) != 0) error = errno;
            else error = kind(st);
        }
        if (error == 0) {
            const auto size = static_cast<std::size_t>(st.st_size);
            try {
                content.reserve(size);
            } catch (const std::bad_alloc&) {
                error = ENOMEM;
            } catch (const std::length_error&) {
                error = ENOMEM;
            }
            // Read in blocks up to the size found at the open: bytes the file
            // gained since are not part of it.
            constexpr std::size_t kBlock = std::size_t{1} << 20;
            while (error == 0 && content.size() < size && !interrupts.stop_requested()) {
                const std::size_t have = content.size();
                content.resize(have + std::min(kBlock, size - have));
                const ssize_t got = ::read(fd, content.data() + have, content.size() - have);
                content.resize(have + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
                if (got < 0) {
                    if (errno == EINTR) continue;
                    error = errno;
                } else if (got == 0) {
                    break;  // the file shrank
                }
            }
        }
        if (fd >= 0) ::close(fd);
    }
    if (interrupts.raise_if_stopped()) return std::nullopt;
    if (error == kNotRegular) {
        py::raise(PyExc_OSError, "can't resume from {}: not a regular file",
                  varnexis::checkpoint::lossy_utf8(path.string()));
        return std::nullopt;
    }
    if (error != 0) return fail(error);
    return content;
}

template <class T>
Reply refused(T&& message) {
    std::string text(std::forward<T>(message));
    // A configuration or description that could not be read for want of stack.
    if (stack::reading_stopped(text)) return std::unexpected(Failure::current());
    return std::unexpected(Failure::message(std::move(text)));
}

// Builds the representation of a list genome; its failure becomes the
// message the path reports, worded with the representation's name.
template <class R>
GenomeOr<R> representation(varnexis::Result<R> built, std::string_view name) {
    if (!built) return std::unexpected(errors::message(built.error(), name));
    return std::move(*built);
}

Reply dispatch(config::Genome genome, config::Algorithm algorithm, Context& context) {
    using G = config::Genome;
    if (auto* binary = std::get_if<G::Binary>(&genome.kind))
        return with_operators(representation(genome::binary::Binary::make(binary->length), "Binary"),
                              std::move(algorithm), context);
    if (auto* integer = std::get_if<G::Integer>(&genome.kind))
        return with_operators(representation(genome::integer::Integer::make(integer->bounds), "Integer"),
                              std::move(algorithm), context);
    if (auto* real = std::get_if<G::Real>(&genome.kind))
        return real_algorithm(representation(genome::real::Real::make(real->bounds), "Real"), std::move(algorithm),
                              context);
    if (auto* permutation = std::get_if<G::Permutation>(&genome.kind))
        return with_operators(representation(genome::permutation::Permutation::make(permutation->length),
                                             "Permutation"),
                              std::move(algorithm), context);
    if (auto* adaptive = std::get_if<G::AdaptiveReal>(&genome.kind)) {
        auto real = representation(genome::real::Real::make(adaptive->bounds), "Real");
        GenomeOr<genome::adaptive::AdaptiveReal> rep = std::unexpected(std::string());
        if (!real) {
            rep = std::unexpected(std::move(real.error()));
        } else if (!(adaptive->initial_step > 0.0) || !std::isfinite(adaptive->initial_step)) {
            rep = std::unexpected(
                fmt::format("invalid setting `AdaptiveReal.initial_step`: must be positive and finite, got {}",
                            varnexis::text::plain(adaptive->initial_step)));
        } else {
            rep = representation(genome::adaptive::AdaptiveReal::make(std::move(*real), adaptive->initial_step),
                                 "AdaptiveReal");
        }
        return with_operators(std::move(rep), std::move(algorithm), context);
    }
    if (auto* network = std::get_if<G::Network>(&genome.kind))
        return neat_algorithm(network->inputs, network->outputs, std::move(algorithm), context);
    const auto& gp = std::get<config::Boxed<config::Gp>>(genome.kind);
    // Every tree object and snapshot of the run shares the genome's set.
    context.fitness.primitives = gp->primitives;
    return tree_algorithm(trees::build_gp(*gp), std::move(algorithm), context);
}

// A Ctrl-C noticed inside a long native step (a model fit, a search) ends
// the run as one noticed between generations does: it becomes the run's
// error, the run stops after the current generation and saves no checkpoint.
class RunInterrupts final : public guard::InterruptWatch {
public:
    explicit RunInterrupts(fitness::Shared& shared) noexcept : shared_(&shared) { shared.interrupts = this; }
    ~RunInterrupts() override { shared_->interrupts = nullptr; }

protected:
    void keep(py::Ref exception) override { shared_->fail(std::move(exception)); }

private:
    fitness::Shared* shared_;
};

// The steps of a run, in order; the first failure ends it. Called attached.
Reply run(Arguments a) {
    // Reading the configuration.
    auto record = config::read_with_path(a.config);
    if (!record) return refused(record.error().text());
    // The settings text that checkpoints carry: the same configuration read
    // generically, without its stop conditions, in one canonical form.
    auto settings = config::settings_text(a.config);
    if (!settings) return refused(settings.error().text());

    if (a.checkpoint.has_value() != a.checkpoint_every.has_value())
        return refused("checkpoint and checkpoint_every go together");
    // A checkpoint path that the first save could not replace safely is
    // refused before the run does any work, with the save's own error.
    if (a.checkpoint)
        if (auto usable = varnexis::checkpoint::check_target(a.checkpoint->string()); !usable)
            return std::unexpected(errors::engine_error(usable.error()));

    checkpoint::Checkpoints checkpoints;
    checkpoints.settings = std::move(*settings);
    if (a.resume) {
        auto content = read_whole(*a.resume);
        if (!content) return std::unexpected(Failure::current());
        checkpoints.resume_from = checkpoint::Checkpoints::Resume{a.resume->string(), std::move(*content)};
    }
    if (a.checkpoint) {
        checkpoints.path = a.checkpoint->string();
        checkpoints.every = *a.checkpoint_every;
    }

    // A balancing task or a built-in test problem scores the genomes natively.
    std::shared_ptr<const fitness::NativeScore> native;
    problems::RunProblem problem;
    if (a.problem) {
        if (tasks::describes_balance(*a.problem)) {
            auto balance = tasks::balance_for_run(*a.problem, *record);
            if (!balance) return refused(std::move(balance.error()));
            native = std::move(*balance);
        } else {
            auto described = problems::for_run(*a.problem, *record);
            if (!described) return refused(std::move(described.error()));
            problem = std::move(*described);
        }
    }

    // A regression or Boolean problem object scores trees natively.
    auto tree_fitness = tree_problems::TreeFitness::from_object(a.fitness.get());
    if (tree_fitness && !std::holds_alternative<config::Boxed<config::Gp>>(record->genome.kind))
        return refused("a fitness of trees needs a vx.gp.Gp genome");

    if (a.constraints > kMaxCount)
        return refused(fmt::format("invalid setting `constraints`: must be at most {} (2^24), got {}", kMaxCount,
                                   a.constraints));
    // A separate gradient callable gives the gradient of the value only; the
    // constraints' values and Jacobian can come only with the value itself.
    if (a.gradient && a.constraints > 0)
        return refused(
            "a separate `gradient` callable can't give the values and the Jacobian of the constraints: with "
            "`constraints` > 0, pass combined_gradient=True and return the four-part tuple (value, gradient, "
            "constraint values, Jacobian) from the fitness");

    // A given gradient callable wins over `combined_gradient`.
    fitness::Gradient gradient = a.gradient           ? fitness::Gradient::separate(std::move(a.gradient))
                                 : a.combined_gradient ? fitness::Gradient::combined()
                                                       : fitness::Gradient::absent();
    Context context(record->stop, std::move(a.fitness), std::move(gradient), a.batch, a.parallel,
                    std::move(a.on_generation));
    context.fitness.constraints = static_cast<std::size_t>(a.constraints);
    context.objectives.reserve(record->objectives.size());
    for (config::Objective o : record->objectives)
        context.objectives.push_back(o == config::Objective::Minimize ? varnexis::fitness::Objective::Minimize
                                                                      : varnexis::fitness::Objective::Maximize);
    context.checkpoints = std::move(checkpoints);
    context.native = std::move(native);
    context.problem = std::move(problem.single);
    context.integer_problem = std::move(problem.integer);
    context.multi_problem = std::move(problem.multi);
    if (tree_fitness)
        context.tree_fitness = std::make_shared<const tree_problems::TreeFitness>(std::move(*tree_fitness));
    context.control = std::move(a.control);
    context.on_stage = std::move(a.on_stage);
    context.on_stage_finished = std::move(a.on_stage_finished);
    RunInterrupts interrupts(context.fitness);

    Reply reply = dispatch(std::move(record->genome), std::move(record->algorithm), context);
    // A Ctrl-C wins over whatever the step it stopped left behind (a short
    // population, a refused read) when no driver has reported it yet. A run
    // stopped from outside (started by a fitness call of an interrupted run)
    // may have recorded nothing: it ends with a KeyboardInterrupt of its own.
    if (interrupts.stopped()) {
        if (py::Ref stored = context.fitness.take_error()) return std::unexpected(Failure::python(std::move(stored)));
        if (!interrupts.stopped_here()) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            return std::unexpected(Failure::current());
        }
    }
    return reply;
    // The context, with every Python reference it holds, goes here, attached.
}

PyObject* run_function(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
    // A run started by a fitness function of another run, and so on.
    if (!stack::has_room_for_run()) return nullptr;
    PyObject* slots[15];
    if (!args::parse(kSignature, argv, nargs, kwnames, slots)) return nullptr;
    Arguments arguments;
    if (!convert(slots, arguments)) return nullptr;
    Reply reply = run(std::move(arguments));
    if (!reply) return std::move(reply.error()).raise();
    return reply->release();
}

}  // namespace

PyMethodDef run_method = {
    "run",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guard::guarded<run_function>)),
    METH_FASTCALL | METH_KEYWORDS,
    "run(config, fitness, batch=False, parallel=False, on_generation=None, problem=None, control=None, "
    "checkpoint=None, checkpoint_every=None, resume=None, gradient=None, combined_gradient=False, constraints=0, "
    "on_stage=None, on_stage_finished=None)\n--\n\n"
    "Runs one optimisation and returns its result as a dict.\n\n"
    "`config` is the JSON run configuration written by the Python package. `fitness` is called with a genome or, "
    "with `batch`, with a whole generation of genomes, and with `parallel` from several threads at once. With "
    "`problem`, a test problem of the library's catalogues described in JSON is evaluated natively, and `fitness` "
    "and `batch` are not used.\n\n"
    "`on_generation` is called after every generation with the generation, the evaluations, the seconds and the "
    "best fitness (or the size of the front), and returns False to stop the run. `control`, for a "
    "single-objective algorithm, is called once per generation after it (after the last one too, and not after a "
    "re-evaluation) with a Running handle and the same arguments as `on_generation`.\n\n"
    "With `checkpoint` the run saves a checkpoint every `checkpoint_every` generations and when it stops; with "
    "`resume` it continues from a checkpoint saved with the same settings.\n\n"
    "With `combined_gradient` and `constraints` m > 0 the fitness returns a tuple of the value, the gradient, the "
    "values of the m inequality constraints g_i(x) <= 0 and their Jacobian (float64 arrays), for MMA.\n\n"
    "For a continuation, `on_stage` gets each stage's index as it starts (and the current one when the run "
    "starts) and `on_stage_finished` a dict of what each stage did and its last point.",
};

}  // namespace varnexis_py::run
