"""`run` end to end: every vector genome kind through the genetic algorithm,
islands and local search, the fitness modes, the callbacks, Ctrl-C, and the
configuration and option errors in the order they are checked."""
import _thread
import copy
import ctypes
import json
import os
import signal
import threading
import time

import numpy as np
import pytest

import varnexis._varnexis as vx

KEYS = ["best_genome", "best_fitness", "violation", "generations", "evaluations", "seconds", "stop_reason"]

TOURNAMENT = {"type": "tournament", "size": 2}

# Per genome kind: the genome record, the GA's crossover and mutation, and
# the array dtype the fitness receives.
KINDS = {
    "real": ({"type": "real", "bounds": [[-5, 5]] * 4}, {"type": "simulated_binary", "eta": 15},
             {"type": "gaussian", "sigma": 0.3, "rate": 0.5}, np.float64),
    "integer": ({"type": "integer", "bounds": [[-10, 10]] * 4}, {"type": "uniform"},
                {"type": "uniform", "rate": 0.5}, np.int64),
    "binary": ({"type": "binary", "length": 70}, {"type": "point", "points": 2},
               {"type": "bit_flip", "rate": 0.02}, np.bool_),
    "permutation": ({"type": "permutation", "length": 6}, {"type": "order"}, {"type": "swap", "count": 1},
                    np.int64),
    "adaptive_real": ({"type": "adaptive_real", "bounds": [[-5, 5]] * 4, "initial_step": 0.1},
                      {"type": "uniform"}, {"type": "self_adaptive"}, np.float64),
}


def ga(kind, population=10, seed=3, **extra):
    genome, crossover, mutate, _ = copy.deepcopy(KINDS[kind])
    algorithm = {"type": "ga", "population_size": population, "seed": seed, "select": TOURNAMENT,
                 "crossover": crossover, "mutate": mutate, **extra}
    return {"genome": genome, "algorithm": algorithm, "objectives": ["minimize"], "stop": {"generations": 5}}


def text(config):
    return json.dumps(config)


def score(x):
    return float(np.sum(np.asarray(x, dtype=np.float64) ** 2))


# ---------------------------------------------------------------- results

@pytest.mark.parametrize("kind", sorted(KINDS))
def test_ga_on_every_kind_returns_every_key_and_passes_the_kind_s_arrays(kind):
    genome, _, _, dtype = KINDS[kind]
    seen = []

    def fitness(x):
        seen.append(x)
        return score(x)

    result = vx.run(text(ga(kind)), fitness)
    assert list(result) == KEYS
    genes = len(genome["bounds"]) if "bounds" in genome else genome["length"]
    for x in seen + [result["best_genome"]]:
        assert isinstance(x, np.ndarray) and x.dtype == dtype and x.shape == (genes,)
    if kind == "permutation":
        assert sorted(result["best_genome"].tolist()) == list(range(genes))
    assert result["generations"] == 5 and result["stop_reason"] == "generations"
    assert result["evaluations"] == len(seen)
    assert result["best_fitness"] == min(score(x) for x in seen)
    assert result["violation"] == 0.0 and result["seconds"] >= 0.0


def test_a_seeded_run_is_reproducible_and_the_seed_matters():
    config = ga("real", population=12)
    first = vx.run(text(config), score)
    again = vx.run(text(config), score)
    np.testing.assert_array_equal(first["best_genome"], again["best_genome"])
    assert first["best_fitness"] == again["best_fitness"]
    config["algorithm"]["seed"] = 4
    other = vx.run(text(config), score)
    assert other["best_fitness"] != first["best_fitness"]


def test_maximize_and_the_fitness_result_forms():
    config = ga("real")
    config["objectives"] = ["maximize"]
    # A (value, violation) pair is accepted; the best is feasible and largest.
    result = vx.run(text(config), lambda x: (score(x), 0.0))
    assert result["best_fitness"] > 0 and result["violation"] == 0.0


def test_a_nan_best_reports_none_and_nan_violation():
    result = vx.run(text(ga("real")), lambda x: float("nan"))
    assert result["best_fitness"] is None
    assert np.isnan(result["violation"])


def test_batch_passes_one_2d_array_per_generation():
    calls = []

    def fitness(xs):
        calls.append(xs.shape)
        return np.array([score(x) for x in xs]), None

    config = ga("real", population=8)
    batch = vx.run(text(config), fitness, batch=True)
    assert calls[0] == (8, 4) and len(calls) == 6
    assert all(len(shape) == 2 and shape[1] == 4 for shape in calls)
    single = vx.run(text(config), score)
    assert batch["best_fitness"] == single["best_fitness"]


def test_parallel_gives_the_sequential_result():
    threads = set()

    def fitness(x):
        threads.add(threading.get_ident())
        return score(x)

    config = ga("real", population=16)
    config["stop"] = {"generations": 10}
    sequential = vx.run(text(config), score)
    parallel = vx.run(text(config), fitness, parallel=True)
    for key in ["best_fitness", "generations", "evaluations"]:
        assert parallel[key] == sequential[key]
    np.testing.assert_array_equal(parallel["best_genome"], sequential["best_genome"])


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2 and os.environ.get("VARNEXIS_NUM_THREADS", "") in ("", "1"),
                    reason="the pool has one thread")
def test_parallel_calls_that_become_long_spread_over_the_pool_again():
    # Short calls run on few pool threads; once they take long, later
    # generations must share them out again instead of staying on one thread.
    generation = [0]
    threads_of = {}

    def fitness(x):
        if generation[0] >= 3:
            time.sleep(0.002)
        threads_of.setdefault(generation[0], set()).add(threading.get_ident())
        return score(x)

    def on_generation(g, *_):
        generation[0] = g + 1
        return True

    config = ga("real", population=16)
    config["stop"] = {"generations": 7}
    parallel = vx.run(text(config), fitness, parallel=True, on_generation=on_generation)
    assert max(len(threads_of[g]) for g in (5, 6, 7)) > 1
    assert parallel["best_fitness"] == vx.run(text(config), score)["best_fitness"]


def thread_states():
    api = ctypes.pythonapi
    api.PyInterpreterState_Main.restype = ctypes.c_void_p
    api.PyInterpreterState_ThreadHead.restype = ctypes.c_void_p
    api.PyInterpreterState_ThreadHead.argtypes = [ctypes.c_void_p]
    api.PyThreadState_Next.restype = ctypes.c_void_p
    api.PyThreadState_Next.argtypes = [ctypes.c_void_p]
    count, state = 0, api.PyInterpreterState_ThreadHead(api.PyInterpreterState_Main())
    while state:
        count, state = count + 1, api.PyThreadState_Next(state)
    return count


def test_parallel_runs_keep_one_thread_state_per_pool_thread():
    before = thread_states()
    config = ga("real", population=16)
    for _ in range(5):
        vx.run(text(config), lambda x: time.sleep(0.0005) or score(x), parallel=True)
    pool = int(os.environ.get("VARNEXIS_NUM_THREADS") or 0) or len(os.sched_getaffinity(0))
    # The pool's own threads each keep one, whatever the number of calls and runs.
    assert thread_states() - before <= pool


@pytest.mark.parametrize("parallel", [False, True])
def test_runs_from_several_python_threads_at_once_match_their_sequential_results(parallel):
    configs = [ga(kind, seed=s) for kind in ("real", "binary", "permutation") for s in (1, 2)]
    expected = [vx.run(text(c), score)["best_fitness"] for c in configs]
    got = [None] * len(configs)

    def one(i):
        got[i] = vx.run(text(configs[i]), score, parallel=parallel)["best_fitness"]

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(configs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == expected


def test_parallel_breeding_and_numpy_bool_arguments_are_accepted():
    config = ga("binary", parallel_breeding=True)
    result = vx.run(text(config), score, batch=np.bool_(False), parallel=np.bool_(True))
    assert result["stop_reason"] == "generations"


# ---------------------------------------------------------------- callbacks

def test_on_generation_sees_generation_zero_then_each_generation():
    seen = []

    def on_generation(generation, evaluations, seconds, best, genome, snapshot):
        seen.append((generation, evaluations, best))
        assert isinstance(seconds, float) and isinstance(genome, np.ndarray)
        return True

    result = vx.run(text(ga("real", population=6)), score, on_generation=on_generation)
    assert [g for g, _, _ in seen] == [0, 1, 2, 3, 4, 5]
    assert seen[0][1] == 6
    assert seen[-1][1] == result["evaluations"] and seen[-1][2] == result["best_fitness"]


def test_on_generation_false_aborts_and_none_is_a_type_error():
    calls = []
    result = vx.run(text(ga("integer")), score, on_generation=lambda *a: calls.append(a) or len(calls) < 3)
    assert result["stop_reason"] == "aborted" and result["generations"] == 2
    with pytest.raises(TypeError):
        vx.run(text(ga("integer")), score, on_generation=lambda *a: None)


class Boom(Exception):
    pass


@pytest.mark.parametrize("mode", ["single", "batch", "parallel", "on_generation"])
def test_a_python_exception_is_raised_unchanged(mode):
    raised = Boom("no")
    count = [0]

    def fitness(x):
        count[0] += 1
        if count[0] == (3 if mode == "batch" else 15):
            raise raised
        return (np.array([score(r) for r in x]), None) if mode == "batch" else score(x)

    def on_generation(*args):
        if args[0] == 2:
            raise raised
        return True

    kwargs = {"batch": mode == "batch", "parallel": mode == "parallel"}
    if mode == "on_generation":
        fitness, kwargs = score, {"on_generation": on_generation}
    with pytest.raises(Boom) as info:
        vx.run(text(ga("real")), fitness, **kwargs)
    assert info.value is raised


def test_an_exception_on_a_worker_thread_is_raised_unchanged():
    raised = Boom("worker")
    main = threading.get_ident()

    def fitness(x):
        if threading.get_ident() != main:
            raise raised
        return score(x)

    config = ga("real", population=64)
    with pytest.raises(Boom) as info:
        vx.run(text(config), fitness, parallel=True)
    assert info.value is raised


@pytest.mark.parametrize("interrupt", ["interrupt_main", "raise_signal"])
def test_a_pending_ctrl_c_stops_the_run_promptly(interrupt, python_handles_sigint):
    calls = [0]

    def fitness(x):
        calls[0] += 1
        if calls[0] == 3:
            if interrupt == "interrupt_main":
                _thread.interrupt_main()
            else:
                signal.raise_signal(signal.SIGINT)
        return score(x)

    config = ga("real")
    config["stop"] = {"generations": 1_000_000}
    with pytest.raises(KeyboardInterrupt):
        vx.run(text(config), fitness)
    assert calls[0] <= 40


# ---------------------------------------------------------------- the other families

@pytest.mark.parametrize("kind", sorted(KINDS))
def test_islands_of_genetic_algorithms_run_on_every_kind(kind):
    members = [ga(kind, population=6, seed=s)["algorithm"] for s in (1, 2, 3)]
    members[1]["population_size"] = 8
    config = ga(kind)
    config["algorithm"] = {"type": "islands", "islands": members, "interval": 2, "migrants": 1, "seed": 9}
    result = vx.run(text(config), score)
    assert list(result) == KEYS
    assert result["generations"] == 5
    # The first generation evaluates every island's whole population.
    assert result["evaluations"] >= 6 + 8 + 6
    again = vx.run(text(config), score)
    assert again["best_fitness"] == result["best_fitness"]


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_local_search_runs_on_every_kind(kind):
    _, _, mutate, dtype = KINDS[kind]
    config = ga(kind)
    config["algorithm"] = {"type": "local_search", "neighbor": mutate, "neighbors": 3, "seed": 5,
                           "acceptance": {"type": "annealing", "initial_temperature": 1.0, "cooling": 0.9},
                           "restart": [3, 1]}
    config["stop"] = {"evaluations": 40}
    result = vx.run(text(config), score)
    assert result["best_genome"].dtype == dtype
    assert result["evaluations"] >= 40 and result["stop_reason"] == "evaluations"


def test_local_search_defaults_ask_one_neighbour_per_step():
    config = ga("real")
    config["algorithm"] = {"type": "local_search", "neighbor": KINDS["real"][2], "seed": 1}
    result = vx.run(text(config), score)
    assert result["evaluations"] == 1 + 5


def test_ga_defaults_breed_a_generational_population_with_elitism_one():
    config = ga("real", population=10)
    result = vx.run(text(config), score)
    # 10 first, then 9 children a generation (one elite kept).
    assert result["evaluations"] == 10 + 5 * 9
    config["algorithm"]["scheme"] = {"type": "steady_state", "replacements": 2}
    assert vx.run(text(config), score)["evaluations"] == 10 + 5 * 2


# ---------------------------------------------------------------- errors

GOOD = text(ga("real"))


@pytest.mark.parametrize("config, message", [
    (GOOD[:-1] + ', "extra": 1}', "invalid setting `extra`: unknown field `extra`"),
    (GOOD + " x", "trailing characters at line 1 column"),
])
def test_configuration_reading_errors(config, message):
    with pytest.raises(ValueError) as info:
        vx.run(config, score)
    assert str(info.value).startswith(message)


def modified(change, kind="real"):
    config = ga(kind)
    change(config)
    return text(config)


def set_path(config, path, value):
    node = config
    for key in path[:-1]:
        node = node[key]
    node[path[-1]] = value


def with_(path, value, kind="real"):
    return modified(lambda c: set_path(c, path, value), kind)


def algorithm(record, kind="real", objectives=("minimize",)):
    def change(c):
        c["algorithm"] = record
        c["objectives"] = list(objectives)
    return modified(change, kind)


GA_REAL = ga("real")["algorithm"]
LOCAL = {"type": "local_search", "neighbor": {"type": "gaussian", "sigma": 0.1, "rate": 0.5}}
BAD_SELECT = {"type": "truncation", "fraction": 2.0}
BAD_CROSSOVER = {"type": "order"}


@pytest.mark.parametrize("config, message", [
    # stop settings
    (with_(["stop"], {}), "a run needs a stop condition: generations, evaluations, target, time or stagnation"),
    (with_(["stop"], {"generations": 3, "stagnation": 0}), "`stagnation` must be at least 1 generation"),
    (with_(["stop"], {"seconds": -1.5}),
     "`time` of -1.5 seconds: cannot convert float seconds to Duration: value is negative"),
    # representations, reported before the algorithm is looked at
    (with_(["genome"], {"type": "real", "bounds": []}),
     "invalid setting `Real.bounds`: a real-valued genome needs at least 1 gene"),
    (modified(lambda c: (set_path(c, ["genome"], {"type": "binary", "length": 0}),
                         set_path(c, ["algorithm"], {"type": "cmaes"}))),
     "invalid setting `Binary.length`: a binary genome needs at least 1 bit"),
    (with_(["genome"], {"type": "permutation", "length": 0}, "permutation"),
     "invalid setting `Permutation.length`: a permutation needs at least 1 gene"),
    (with_(["genome"], {"type": "integer", "bounds": [[0, 1], [3, 2]]}, "integer"),
     "invalid setting `Integer.bounds`: the range of gene 1 is empty: 3..=2"),
    (with_(["genome", "initial_step"], 0.0, "adaptive_real"),
     "invalid setting `AdaptiveReal.initial_step`: must be positive and finite, got 0"),
    (with_(["genome", "initial_step"], -2.5, "adaptive_real"),
     "invalid setting `AdaptiveReal.initial_step`: must be positive and finite, got -2.5"),
    # the genetic algorithm: initial_genomes first, then the operators, then the objectives, then build
    (modified(lambda c: (set_path(c, ["algorithm", "initial_genomes"], []),
                         set_path(c, ["algorithm", "select"], BAD_SELECT)), "permutation"),
     "initial_genomes are the trees of a vx.gp.Gp genome"),
    (modified(lambda c: (set_path(c, ["algorithm", "select"], BAD_SELECT),
                         set_path(c, ["objectives"], ["minimize", "minimize"]))),
     "invalid setting `Truncation.fraction`: must be greater than 0 and at most 1, got 2"),
    (with_(["algorithm", "crossover"], BAD_CROSSOVER),
     "OrderCrossover doesn't work with real genomes; use SimulatedBinaryCrossover, BlendCrossover, "
     "ArithmeticCrossover, UniformCrossover, PointCrossover or NoCrossover"),
    (with_(["algorithm", "crossover"], {"type": "simulated_binary", "eta": 1}, "binary"),
     "SimulatedBinaryCrossover doesn't work with binary genomes; use UniformCrossover, PointCrossover or "
     "NoCrossover"),
    (with_(["objectives"], ["minimize", "maximize"]),
     "this algorithm optimizes one objective, not 2; use Nsga2, Nsga3, Spea2, Moead or SmsEmoa for several"),
    (with_(["objectives"], []),
     "this algorithm optimizes one objective, not 0; use Nsga2, Nsga3, Spea2, Moead or SmsEmoa for several"),
    (with_(["algorithm", "population_size"], 0), "invalid setting `population_size`: must be at least 1"),
    (with_(["algorithm", "scheme"], {"type": "mu_comma_lambda", "lambda": 0}),
     "invalid setting `scheme`: offspring must be at least the population size 10, got 0"),
    (with_(["algorithm", "scheme"], {"type": "generational", "elitism": 10}),
     "invalid setting `scheme`: elitism must be less than the population size 10, got 10"),
    # local search: the move first, then the objectives, then build
    (algorithm({"type": "local_search", "neighbor": {"type": "swap", "count": 1}}, objectives=("minimize", "minimize")),
     "SwapMutation doesn't work with real genomes; use PolynomialMutation, GaussianMutation or UniformMutation"),
    (algorithm(LOCAL, objectives=()),
     "this algorithm optimizes one objective, not 0; use Nsga2, Nsga3, Spea2, Moead or SmsEmoa for several"),
    (algorithm({**LOCAL, "neighbors": 0}), "invalid setting `neighbors`: must be at least 1"),
    (algorithm({**LOCAL, "acceptance": {"type": "tabu", "tenure": 0}}),
     "invalid setting `Tabu.tenure`: must be at least 1"),
    (algorithm({**LOCAL, "acceptance": {"type": "annealing", "initial_temperature": 1, "cooling": 0}}),
     "invalid setting `Annealing.cooling`: must be greater than 0 and at most 1, got 0"),
    # islands: members first, then the island settings
    (algorithm({"type": "islands", "islands": []}), "invalid setting `islands`: at least 2 islands, got 0"),
    (algorithm({"type": "islands", "islands": [GA_REAL]}), "invalid setting `islands`: at least 2 islands, got 1"),
    (algorithm({"type": "islands", "islands": [GA_REAL, {**GA_REAL, "population_size": 0}]}),
     "invalid setting `population_size`: must be at least 1"),
    (algorithm({"type": "islands", "islands": [GA_REAL, GA_REAL], "interval": 0}),
     "invalid setting `interval`: at least 1 generation"),
    (algorithm({"type": "islands", "islands": [GA_REAL, GA_REAL], "migrants": 0}),
     "invalid setting `migrants`: at least 1"),
    (algorithm({"type": "islands", "islands": [GA_REAL, {**GA_REAL, "mutate": {"type": "swap", "count": 1}}]}),
     "SwapMutation doesn't work with real genomes; use PolynomialMutation, GaussianMutation or UniformMutation"),
    (algorithm({"type": "islands", "islands": [GA_REAL, LOCAL]}), "the islands are all Ga or all De"),
    (algorithm({"type": "islands", "islands": [GA_REAL, {"type": "de"}]}), "the islands are all Ga or all De"),
    (algorithm({"type": "islands", "islands": [ga("binary")["algorithm"], {"type": "de"}]}, "binary"),
     "De needs a Real genome"),
    (algorithm({"type": "islands", "islands": [ga("binary")["algorithm"], LOCAL]}, "binary"),
     "the islands are all Ga or all De"),
    (algorithm({"type": "islands", "islands": [GA_REAL, GA_REAL]}, objectives=("minimize", "minimize")),
     "this algorithm optimizes one objective, not 2; use Nsga2, Nsga3, Spea2, Moead or SmsEmoa for several"),
    # kinds a genome cannot run
    (algorithm({"type": "de"}, "binary"), "De needs a Real genome"),
    (algorithm({"type": "open_es", "population_size": 4}, "permutation"), "OpenEs needs a Real genome"),
    (algorithm({"type": "nelder_mead"}, "integer"), "NelderMead needs a Real genome"),
    (algorithm({"type": "bo"}, "binary"), "Bo needs a Real or an Integer genome"),
    (algorithm({"type": "neat"}), "Neat evolves its own networks: it takes no genome"),
    (algorithm({"type": "neat"}, "adaptive_real"), "Neat evolves its own networks: it takes no genome"),
    (algorithm({"type": "continuation", "algorithm": {"type": "cmaes"}, "stages": 2}),
     "Continuation wraps a gradient method: FirstOrder, Lbfgsb or Mma"),
    # the multi-objective hand-over: operators, then the objective count
    (algorithm({"type": "nsga2", "population_size": 8, "variation": {"crossover": BAD_CROSSOVER, "mutate": {"type": "gaussian", "sigma": 0.1, "rate": 0.5}}},
               objectives=("minimize",) * 7),
     "OrderCrossover doesn't work with real genomes; use SimulatedBinaryCrossover, BlendCrossover, "
     "ArithmeticCrossover, UniformCrossover, PointCrossover or NoCrossover"),
    (algorithm({"type": "nsga2", "population_size": 8, "variation": {"crossover": {"type": "uniform"}, "mutate": {"type": "uniform", "rate": 0.5}}},
               "integer"), "multi-objective algorithms take 2 to 6 objectives, not 1"),
    # what this build does not have yet
    (algorithm({"type": "lbfgsb"}, "integer"), "Lbfgsb needs a Real genome"),
    (algorithm({"type": "bo"}, "integer", objectives=("minimize", "minimize")),
     "this algorithm optimizes one objective, not 2; use Nsga2, Nsga3, Spea2, Moead or SmsEmoa for several"),
    (algorithm({"type": "spea2", "population_size": 1, "variation": {"crossover": {"type": "uniform"}, "mutate": {"type": "uniform", "rate": 0.5}}},
               "integer", objectives=("minimize", "minimize")),
     "invalid setting `population_size`: SPEA2 needs at least 2 individuals, got 1"),
    (with_(["genome"], {"type": "network", "inputs": 2, "outputs": 1}), "a network genome is Neat's: use vx.Neat"),
])
def test_configuration_errors_in_the_order_of_the_checks(config, message):
    with pytest.raises(ValueError) as info:
        vx.run(config, score)
    assert str(info.value) == message


def test_option_errors_in_order(tmp_path):
    missing = tmp_path / "missing.ckpt"
    # A malformed configuration is reported before the checkpoint pairing.
    with pytest.raises(ValueError, match="^invalid setting"):
        vx.run("{", score, checkpoint=str(tmp_path / "c"))
    for kwargs in [{"checkpoint": str(tmp_path / "c")}, {"checkpoint_every": 3}]:
        with pytest.raises(ValueError) as info:
            vx.run(GOOD, score, resume=str(missing), **kwargs)
        assert str(info.value) == "checkpoint and checkpoint_every go together"
    # The resume file is read before the problem is looked at; the system's
    # error reads without the path.
    with pytest.raises(FileNotFoundError) as info:
        vx.run(GOOD, score, resume=missing, problem='{"type": "sphere"}')
    assert (str(info.value), info.value.errno) == ("No such file or directory (os error 2)", 2)
    with pytest.raises(IsADirectoryError) as info:
        vx.run(GOOD, score, resume=tmp_path)
    assert str(info.value) == "Is a directory (os error 21)"
    with pytest.raises(ValueError) as info:
        vx.run(GOOD, score, problem='{"type": "sphere"}')
    assert str(info.value) == "invalid problem `.`: data did not match any variant of untagged enum Config"
    with pytest.raises(ValueError) as info:
        vx.run(GOOD, score, constraints=2**24 + 1, gradient=score)
    assert str(info.value) == "invalid setting `constraints`: must be at most 16777216 (2^24), got 16777217"
    with pytest.raises(ValueError, match="combined_gradient=True.*four-part tuple"):
        vx.run(GOOD, score, gradient=score, constraints=1)


def test_a_readable_resume_file_and_checkpoint_options_are_accepted(tmp_path):
    result = vx.run(GOOD, score, checkpoint=tmp_path / "c", checkpoint_every=2)
    assert result["generations"] == 5
    # A readable resume file is read whole and then judged as a checkpoint.
    resume = tmp_path / "r"
    resume.write_bytes(b"\x00anything")
    with pytest.raises(ValueError, match="^can't resume from .*: checkpoint: not a varnexis checkpoint$"):
        vx.run(GOOD, score, checkpoint=tmp_path / "c", checkpoint_every=2, resume=resume)


@pytest.mark.parametrize("kwargs, param, error", [
    ({"config": 1}, "config", TypeError),
    ({"batch": 1}, "batch", TypeError),
    ({"constraints": None}, "constraints", TypeError),
    ({"constraints": -1}, "constraints", OverflowError),
    ({"checkpoint_every": -1, "checkpoint": "c"}, "checkpoint_every", OverflowError),
    ({"problem": b"{}"}, "problem", TypeError),
    ({"resume": 3.5}, "resume", TypeError),
])
def test_argument_conversion_errors_name_the_parameter(kwargs, param, error):
    arguments = {"config": GOOD, "fitness": score, **kwargs}
    with pytest.raises(error) as info:
        vx.run(**arguments)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_calling_errors_read_as_the_interpreter_s():
    with pytest.raises(TypeError, match=r"^run\(\) missing 1 required positional argument: 'fitness'$"):
        vx.run(GOOD)
    with pytest.raises(TypeError, match=r"^run\(\) got an unexpected keyword argument 'seed'$"):
        vx.run(GOOD, score, seed=1)
    with pytest.raises(TypeError, match=r"^run\(\) takes from 2 to 15 positional arguments but 16 were given$"):
        vx.run(GOOD, score, *([None] * 14))


def test_the_record_is_not_changed_by_building_twice():
    # A Tarpeian selection builds once per island from the same record.
    member = copy.deepcopy(GA_REAL)
    member["select"] = {"type": "tarpeian", "select": TOURNAMENT, "rate": 0.1}
    config = algorithm({"type": "islands", "islands": [member, member], "seed": 1})
    assert vx.run(config, score)["generations"] == 5
