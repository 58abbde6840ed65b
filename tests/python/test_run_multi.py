"""Multi-objective runs end to end: NSGA-II and NSGA-III on every vector genome
kind, SPEA2, SMS-EMOA and MOEA/D, the forms a fitness may return for several objectives, the result's
front rows, the generation callback, checkpoints, and `das_dennis`."""
import _thread
import copy
import json
import math

import numpy as np
import pytest

import varnexis._varnexis as vx

KEYS = ["front_genomes", "front_objectives", "front_violations", "generations", "evaluations", "seconds",
        "stop_reason"]

# Per genome kind: the genome record, its crossover and mutation, and the
# dtype of the front's genomes.
KINDS = {
    "real": ({"type": "real", "bounds": [[0, 1]] * 4}, {"type": "simulated_binary", "eta": 15},
             {"type": "gaussian", "sigma": 0.2, "rate": 0.5}, np.float64),
    "integer": ({"type": "integer", "bounds": [[-10, 10]] * 4}, {"type": "uniform"},
                {"type": "uniform", "rate": 0.5}, np.int64),
    "binary": ({"type": "binary", "length": 20}, {"type": "point", "points": 2},
               {"type": "bit_flip", "rate": 0.05}, np.bool_),
    "permutation": ({"type": "permutation", "length": 6}, {"type": "order"}, {"type": "swap", "count": 1},
                    np.int64),
    "adaptive_real": ({"type": "adaptive_real", "bounds": [[0, 1]] * 4, "initial_step": 0.1},
                      {"type": "uniform"}, {"type": "self_adaptive"}, np.float64),
}


def variation(kind, **extra):
    _, crossover, mutate, _ = KINDS[kind]
    return {"crossover": copy.deepcopy(crossover), "mutate": copy.deepcopy(mutate), **extra}


def nsga2(kind="real", population=12, seed=3, **extra):
    return {"type": "nsga2", "population_size": population, "seed": seed, "variation": variation(kind), **extra}


def nsga3(kind="real", objectives=3, divisions=4, seed=3, **extra):
    return {"type": "nsga3", "reference_directions": vx.das_dennis(objectives, divisions).tolist(), "seed": seed,
            "variation": variation(kind), **extra}


def spea2(kind="real", population=12, seed=3, **extra):
    return {"type": "spea2", "population_size": population, "seed": seed, "variation": variation(kind), **extra}


def sms_emoa(kind="real", population=12, seed=3, **extra):
    return {"type": "sms_emoa", "population_size": population, "seed": seed, "variation": variation(kind), **extra}


def moead(kind="real", divisions=11, seed=3, **extra):
    return {"type": "moead", "weights": vx.das_dennis(2, divisions).tolist(), "seed": seed,
            "variation": variation(kind), **extra}


def config(algorithm, kind="real", objectives=2, generations=5, senses=None):
    return json.dumps({"genome": copy.deepcopy(KINDS[kind][0]), "algorithm": algorithm,
                       "objectives": senses or ["minimize"] * objectives, "stop": {"generations": generations}})


def two(x):
    """A front along which the two objectives trade: the mean against one minus the mean."""
    m = float(np.mean(np.asarray(x, dtype=np.float64)))
    return [m, (1.0 - m) ** 2]


def three(x):
    x = np.asarray(x, dtype=np.float64)
    return [float(x[0]), float(x[1]), float(2.0 - x[0] - x[1] + np.sum(x[2:] ** 2))]


# ---------------------------------------------------------------- results

@pytest.mark.parametrize("kind", sorted(KINDS))
def test_nsga2_on_every_kind_returns_the_front_with_its_rows(kind):
    genome, _, _, dtype = KINDS[kind]
    seen = []

    def fitness(x):
        seen.append(x.copy())
        return two(x)

    result = vx.run(config(nsga2(kind), kind), fitness)
    assert list(result) == KEYS
    genes = len(genome["bounds"]) if "bounds" in genome else genome["length"]
    front, rows, violations = result["front_genomes"], result["front_objectives"], result["front_violations"]
    assert front.dtype == dtype and front.ndim == 2 and front.shape[1] == genes
    assert rows.dtype == np.float64 and rows.shape == (len(front), 2) and rows.flags.c_contiguous
    assert violations.dtype == np.float64 and violations.shape == (len(front),)
    assert len(front) >= 1 and np.all(violations == 0.0)
    # Row k belongs to genome k.
    for genes_k, row in zip(front, rows):
        assert row.tolist() == two(genes_k)
    # The front is non-dominated among everything evaluated.
    everything = np.array([two(x) for x in seen])
    for row in rows:
        assert not np.any(np.all(everything <= row, axis=1) & np.any(everything < row, axis=1))
    assert result["generations"] == 5 and result["stop_reason"] == "generations"
    assert result["evaluations"] == len(seen) and result["seconds"] >= 0.0


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_nsga3_on_every_kind_runs_three_objectives(kind):
    genome = KINDS[kind][0]
    result = vx.run(config(nsga3(kind), kind, objectives=3), lambda x: three(np.asarray(x, dtype=float) / 10.0))
    assert list(result) == KEYS
    assert result["front_objectives"].shape == (len(result["front_genomes"]), 3)
    assert result["generations"] == 5
    for genes_k, row in zip(result["front_genomes"], result["front_objectives"]):
        assert row.tolist() == three(np.asarray(genes_k, dtype=float) / 10.0)


def test_nsga3_takes_its_population_from_the_directions_unless_given():
    counted = []

    def fitness(x):
        counted.append(1)
        return three(x)

    vx.run(config(nsga3(divisions=4), objectives=3, generations=0), fitness)
    assert len(counted) == 15  # das_dennis(3, 4) has 15 points
    counted.clear()
    vx.run(config(nsga3(divisions=4, population_size=20), objectives=3, generations=0), fitness)
    assert len(counted) == 20


@pytest.mark.parametrize("n", [2, 4, 6])
def test_every_objective_count_gives_rows_of_its_width(n):
    result = vx.run(config(nsga2(), objectives=n, generations=2),
                    lambda x: [float(x[i % 4]) * (i + 1) for i in range(n)])
    assert result["front_objectives"].shape[1] == n


def test_the_senses_decide_which_end_is_the_front():
    # Both objectives are the mean: one point dominates, at the low end or the high end.
    def same(x):
        m = float(np.mean(x))
        return [m, m]

    low = vx.run(config(nsga2(), generations=15), same)["front_objectives"]
    high = vx.run(config(nsga2(), generations=15, senses=["maximize", "maximize"]), same)["front_objectives"]
    assert low.max() < 0.3 and high.min() > 0.7
    # Mixed senses: the mean maximised against the mean minimised keeps a spread front.
    mixed = vx.run(config(nsga2(), generations=5, senses=["maximize", "minimize"]), same)["front_objectives"]
    assert len(mixed) > 1


def test_a_seeded_run_is_reproducible():
    a = vx.run(config(nsga2(seed=11)), two)
    b = vx.run(config(nsga2(seed=11)), two)
    assert a["front_genomes"].tobytes() == b["front_genomes"].tobytes()
    assert a["front_objectives"].tobytes() == b["front_objectives"].tobytes()


def test_batch_parallel_and_one_by_one_runs_agree():
    def batch(x):
        return np.array([two(row) for row in x]), None

    plain = vx.run(config(nsga2()), two)
    for result in (vx.run(config(nsga2()), batch, batch=True), vx.run(config(nsga2()), two, parallel=True)):
        assert result["front_objectives"].tobytes() == plain["front_objectives"].tobytes()
        assert result["evaluations"] == plain["evaluations"]


def test_violations_reach_the_front_rows():
    # Feasible only for a mean below 0.5; infeasible genomes carry their excess.
    def fitness(x):
        m = float(np.mean(x))
        return two(x), max(0.0, m - 0.5)

    result = vx.run(config(nsga2(population=16), generations=10), fitness)
    assert np.all(result["front_violations"] == 0.0)
    assert np.all(result["front_objectives"][:, 0] <= 0.5)

    def batch(x):
        return np.array([two(row) for row in x]), np.array([max(0.0, float(np.mean(row)) - 0.5) for row in x])

    assert vx.run(config(nsga2(population=16), generations=10), batch, batch=True)["front_objectives"].tobytes() == \
        result["front_objectives"].tobytes()


def test_nan_and_none_make_failed_solutions_and_the_run_goes_on():
    calls = []

    def fitness(x):
        calls.append(1)
        if len(calls) % 3 == 0:
            return None
        if len(calls) % 3 == 1:
            return [math.nan, 1.0]
        return two(x)

    result = vx.run(config(nsga2()), fitness)
    assert result["stop_reason"] == "generations"
    assert not np.isnan(result["front_objectives"]).any()


# ---------------------------------------------------------------- fitness returns

FORMS = "a multi-objective fitness function returns a sequence of {} numbers, None (an invalid solution) or a tuple " \
        "(scores, constraint violation), not {}"
PAIR = "a multi-objective fitness function's tuple is (scores, constraint violation), the violation a number, not {}"


@pytest.mark.parametrize("returned, n, error, message", [
    ((1.0, 2.0), 3, ValueError, "the fitness function returned 2 scores, for 3 objectives"),
    ([1.0, 2.0, 3.0, 4.0], 3, ValueError, "the fitness function returned 4 scores, for 3 objectives"),
    (([1.0, 2.0], None), 2, TypeError, PAIR.format("(list, NoneType)")),
    (("a", "b"), 2, TypeError, PAIR.format("(str, str)")),
    (({}, 0.0), 2, TypeError, FORMS.format(2, "dict")),
    ([[1.0, 2.0], 0.5], 2, TypeError, FORMS.format(2, "list")),
    ("ab", 2, TypeError, FORMS.format(2, "str")),
    (1.5, 2, TypeError, FORMS.format(2, "float")),
    ((None, 0.5), 2, TypeError, FORMS.format(2, "NoneType")),
    ([10 ** 400, 1.0], 2, OverflowError, None),
    (([math.nan, math.nan], -1.0), 2, ValueError, "invalid fitness: a constraint violation can't be negative, got -1"),
    (([1.0, 2.0], -math.inf), 2, ValueError,
     "invalid fitness: a constraint violation can't be negative, got -inf"),
])
def test_a_bad_return_is_raised_after_the_run(returned, n, error, message):
    with pytest.raises(error) as e:
        vx.run(config(nsga2(), objectives=n), lambda x: returned)
    if message is not None:
        assert str(e.value) == message
    if error is TypeError and "returns a sequence" in message:
        assert isinstance(e.value.__cause__, TypeError)


class Lying:
    """A sequence of ones, endless unless `items` is given, whose `__len__`
    returns `length` or, when that is an exception class, raises it."""

    def __init__(self, length, items=None):
        self.length = length
        self.items = items

    def __getitem__(self, i):
        if self.items is not None and i >= self.items:
            raise IndexError(i)
        return 1.0

    def __len__(self):
        if isinstance(self.length, type):
            raise self.length("no length")
        return self.length


@pytest.mark.parametrize("parallel", [False, True])
@pytest.mark.parametrize("length, items, scores", [
    # A length that fails, whatever the failure, is no length: the items are
    # read, and one past the objectives is the count.
    (-1, None, 3),
    (2 ** 63, None, 3),
    (TypeError, None, 3),
    (RuntimeError, None, 3),
    (NotImplementedError, None, 3),
    (RuntimeError, 2, None),
    (-1, 2, None),
    # A length Python accepts is the count, however far it is from the items.
    (2 ** 62, None, 4611686018427387904),
])
def test_a_sequence_whose_length_fails_or_lies_is_read_no_further_than_one_item_past_the_objectives(
        length, items, scores, parallel):
    fitness = lambda x: Lying(length, items)  # noqa: E731
    if scores is None:
        result = vx.run(config(nsga2(), objectives=2, generations=1), fitness, parallel=parallel)
        assert result["front_objectives"][0].tolist() == [1.0, 1.0]
        return
    with pytest.raises(ValueError) as e:
        vx.run(config(nsga2(), objectives=2), fitness, parallel=parallel)
    assert str(e.value) == f"the fitness function returned {scores} scores, for 2 objectives"


@pytest.mark.parametrize("parallel", [False, True])
def test_a_ctrl_c_inside_a_length_is_not_taken_for_a_missing_length(parallel):
    with pytest.raises(KeyboardInterrupt):
        vx.run(config(nsga2(), objectives=2), lambda x: Lying(KeyboardInterrupt, 2), parallel=parallel)


@pytest.mark.parametrize("returned", [
    [1.0, 2.0], (1.0, 2.0), np.array([1.0, 2.0]), [1, True], (np.float32(1.0), np.float32(2.0)), (-1.0, 4.0),
    ([1.0, 2.0], 0.5), (np.array([1.0, 2.0]), 1), ([-0.0, 2.0], -0.0), ([math.inf, -math.inf], math.inf),
])
def test_the_accepted_returns(returned):
    result = vx.run(config(nsga2(), generations=1), lambda x: returned)
    assert result["stop_reason"] == "generations"
    row = result["front_objectives"][0]
    expected = returned[0] if isinstance(returned, tuple) and not np.isscalar(returned[0]) else returned
    assert row.tolist() == [float(v) for v in expected]
    # A stored -0.0 is +0.0.
    assert all(math.copysign(1.0, v) == 1.0 for v in row if v == 0.0)


def arrays(rows, columns, dtype=np.float64):
    return np.zeros((rows, columns), dtype=dtype)


NDARRAY = "'{}' object is not an instance of 'ndarray'"


@pytest.mark.parametrize("make, error, message", [
    (lambda k: arrays(k, 2), TypeError, "'ndarray' object is not an instance of 'tuple'"),
    (lambda k: None, TypeError, "'None' is not an instance of 'tuple'"),
    (lambda k: (arrays(k, 2), None, None), ValueError, "expected tuple of length 2, but got tuple of length 3"),
    (lambda k: (arrays(k, 2, np.float32), None), TypeError, NDARRAY.format("ndarray")),
    (lambda k: ([[0.0, 0.0]] * k, None), TypeError, NDARRAY.format("list")),
    (lambda k: (arrays(k, 2), [0.0] * k), TypeError, NDARRAY.format("list")),
    (lambda k: (arrays(k + 1, 2), None), ValueError, "the batch fitness function returned 13 scores for 12 genomes"),
    (lambda k: (arrays(k, 3), None), ValueError,
     "the batch fitness function returned 3 scores per genome, for 2 objectives"),
    (lambda k: (arrays(k + 1, 3), None), ValueError, "the batch fitness function returned 13 scores for 12 genomes"),
    (lambda k: (arrays(k, 2), np.zeros(k - 1)), ValueError,
     "the batch fitness function returned 11 scores for 12 genomes"),
])
def test_a_bad_batch_return_is_raised_after_the_run(make, error, message):
    with pytest.raises(error) as e:
        vx.run(config(nsga2()), lambda x: make(len(x)), batch=True)
    assert str(e.value) == message


def test_a_batch_reads_any_layout_and_a_nan_fails_only_its_genome():
    seen = {}

    def fitness(x):
        scores = np.array([two(row) for row in x])
        if "first" not in seen:
            seen["first"] = scores.copy()
            scores[2] = math.nan
        return np.asfortranarray(scores.T[::-1].T[:, ::-1]), None

    result = vx.run(config(nsga2(), generations=0), fitness, batch=True)
    assert result["stop_reason"] == "generations"
    assert len(result["front_genomes"]) > 0
    for genes_k, row in zip(result["front_genomes"], result["front_objectives"]):
        assert row.tolist() == two(genes_k)

    def negative(x):
        v = np.zeros(len(x))
        v[2] = -1.0
        return np.array([two(row) for row in x]), v

    with pytest.raises(ValueError, match="^invalid fitness: a constraint violation can't be negative, got -1$"):
        vx.run(config(nsga2()), negative, batch=True)


def test_the_fitness_s_own_exception_is_raised_unchanged():
    boom = RuntimeError("boom")

    def fitness(x):
        raise boom

    with pytest.raises(RuntimeError) as e:
        vx.run(config(nsga2()), fitness)
    assert e.value is boom


def hypervolume(rows, reference=(2.0, 2.0)):
    """The area two minimised objectives dominate up to `reference`."""
    area, top = 0.0, reference[1]
    for f0, f1 in sorted(map(tuple, rows)):
        if f1 < top:
            area += (reference[0] - f0) * (top - f1)
            top = f1
    return area


FRONTS = {"spea2": spea2, "sms_emoa": sms_emoa, "moead": moead}


@pytest.mark.parametrize("name", sorted(FRONTS))
def test_the_other_algorithms_widen_the_front_of_a_python_problem(name):
    def front(generations):
        result = vx.run(config(FRONTS[name](), generations=generations), two)
        assert list(result) == KEYS and result["generations"] == generations
        for genes, row in zip(result["front_genomes"], result["front_objectives"]):
            assert row.tolist() == two(genes)
        return hypervolume(result["front_objectives"])

    assert front(25) > front(1)


@pytest.mark.parametrize("plain, spelled", [
    (sms_emoa(), sms_emoa(offspring=12)),
    (sms_emoa(), {**sms_emoa(), "offspring": None}),
    (moead(), moead(decomposition={"type": "tchebycheff"})),
    (moead(), moead(neighbors=20, neighbor_mating=0.9, max_replacements=2,
                    variation=variation("real", crossover_rate=1.0, mutation_rate=1.0))),
])
def test_absent_settings_take_their_defaults(plain, spelled):
    a, b = (vx.run(config(algorithm, generations=4), two) for algorithm in (plain, spelled))
    for key in ("front_genomes", "front_objectives", "evaluations"):
        assert np.array_equal(a[key], b[key]), key


def test_moead_takes_more_neighbors_than_weights_and_a_pbi_theta_of_0():
    for algorithm in (moead(divisions=2, neighbors=50), moead(decomposition={"type": "pbi", "theta": 0})):
        assert vx.run(config(algorithm, generations=2), two)["generations"] == 2


# ---------------------------------------------------------------- set-up errors

@pytest.mark.parametrize("algorithm, n, message", [
    (nsga2(), 1, "multi-objective algorithms take 2 to 6 objectives, not 1"),
    (nsga2(), 7, "multi-objective algorithms take 2 to 6 objectives, not 7"),
    (nsga3(objectives=2), 1, "multi-objective algorithms take 2 to 6 objectives, not 1"),
    (nsga3(objectives=2), 7, "multi-objective algorithms take 2 to 6 objectives, not 7"),
    (nsga2(population=1), 2, "invalid setting `population_size`: NSGA-II needs at least 2 individuals, got 1"),
    (nsga2(population=1, initial_genomes=[]), 2, "initial_genomes are the trees of a vx.gp.Gp genome"),
    ({**nsga2(), "variation": variation("real", crossover_rate=1.5)}, 2,
     "invalid setting `crossover_rate`: must be between 0 and 1, got 1.5"),
    ({**nsga3(objectives=3), "reference_directions": [[0.5, 0.5, 0.0], [1.0, 0.0], [1.0, 0.0, 0.0, 0.0]]}, 3,
     "each row of `reference_directions` has a value per objective, 3, not 2"),
    ({**nsga3(objectives=2), "reference_directions": []}, 2,
     "invalid setting `reference_directions`: at least 1 reference direction is needed"),
    (nsga3(objectives=2, divisions=0), 2,
     "invalid setting `reference_directions`: at least 1 reference direction is needed"),
    (spea2(), 7, "multi-objective algorithms take 2 to 6 objectives, not 7"),
    (spea2(population=1), 2, "invalid setting `population_size`: SPEA2 needs at least 2 individuals, got 1"),
    (spea2(population=2 ** 24 + 1), 2,
     "invalid setting `population_size`: must be at most 16777216 (2^24), got 16777217"),
    ({**spea2(), "variation": variation("real", mutation_rate=-0.5)}, 2,
     "invalid setting `mutation_rate`: must be between 0 and 1, got -0.5"),
    ({**spea2(), "variation": {**variation("real", mutation_rate=0), "crossover": {"type": "none"}}}, 2,
     "invalid setting `mutation_rate`: mutation_rate is 0 and the crossover doesn't recombine (NoCrossover), "
     "so every child would be a copy of a parent"),
    (sms_emoa(population=1), 2, "invalid setting `population_size`: SMS-EMOA needs at least 2 individuals, got 1"),
    (sms_emoa(offspring=0), 2, "invalid setting `offspring`: must be at least 1"),
    (sms_emoa(offspring=2 ** 24 + 1), 2, "invalid setting `offspring`: must be at most 16777216 (2^24), got 16777217"),
    ({**moead(), "weights": [[1, 0, 0], [0, 1, 0]], "variation": variation("real", eliminate_duplicates=True)}, 2,
     "each row of `weights` has a value per objective, 2, not 3"),
    ({**moead(), "variation": variation("real", eliminate_duplicates=False)}, 2,
     "Moead has no eliminate_duplicates: it replaces its neighbors one child at a time"),
    ({**moead(), "weights": [[1, 0]]}, 2, "invalid setting `weights`: MOEA/D needs at least 2 weight vectors, got 1"),
    (moead(neighbors=1), 2, "invalid setting `neighbors`: at least 2, got 1"),
    (moead(max_replacements=0), 2, "invalid setting `max_replacements`: must be at least 1"),
    (moead(decomposition={"type": "pbi", "theta": -1}), 2,
     "invalid setting `Pbi.theta`: must be 0 or more and finite, got -1"),
    (moead(), 7, "multi-objective algorithms take 2 to 6 objectives, not 7"),
])
def test_set_up_errors(algorithm, n, message):
    with pytest.raises(ValueError) as e:
        vx.run(config(algorithm, objectives=n), lambda x: [0.0] * n)
    assert str(e.value) == message


def test_a_target_is_refused_and_nothing_is_evaluated():
    calls = []
    cfg = json.loads(config(nsga2()))
    cfg["stop"] = {"target": 1.0, "stagnation": 0}
    with pytest.raises(ValueError, match="^`target` needs a single objective$"):
        vx.run(json.dumps(cfg), lambda x: calls.append(1) or two(x))
    assert calls == []


# ---------------------------------------------------------------- on_generation

def test_on_generation_gets_the_generation_s_state():
    calls = []

    def on_generation(generation, evaluations, seconds, front_size, population, front):
        calls.append((generation, evaluations, seconds, front_size, population, front))
        return True

    result = vx.run(config(nsga2(population=10), generations=3), two, on_generation=on_generation)
    assert [c[0] for c in calls] == [0, 1, 2, 3]
    assert calls[-1][1] == result["evaluations"]
    for generation, evaluations, seconds, front_size, population, front in calls:
        assert isinstance(seconds, float) and seconds >= 0.0
        assert front.genomes() is None
        assert front.values().shape == (front_size, 2) and front.violations().shape == (front_size,)
        assert population.genomes().shape == (10, 4) and population.values().shape == (10, 2)
        for genes_k, row in zip(population.genomes(), population.values()):
            assert row.tolist() == two(genes_k)
    # The last front is the result's.
    assert calls[-1][5].values().tobytes() == result["front_objectives"].tobytes()


@pytest.mark.parametrize("returned, error, message", [
    (None, TypeError, "'None' is not an instance of 'bool'"),
    (1, TypeError, "'int' object is not an instance of 'bool'"),
])
def test_on_generation_must_return_a_bool(returned, error, message):
    with pytest.raises(error) as e:
        vx.run(config(nsga2()), two, on_generation=lambda *a: returned)
    assert str(e.value) == message


def test_on_generation_returning_false_aborts_even_in_the_last_generation():
    calls = []

    def on_generation(generation, *rest):
        calls.append(generation)
        return np.bool_(generation < 2)

    result = vx.run(config(nsga2(), generations=2), two, on_generation=on_generation)
    assert calls == [0, 1, 2] and result["stop_reason"] == "aborted" and result["generations"] == 2


def test_a_pending_ctrl_c_stops_the_run(python_handles_sigint):
    calls = [0]

    def fitness(x):
        calls[0] += 1
        if calls[0] == 3:
            _thread.interrupt_main()
        return two(x)

    cfg = json.loads(config(nsga2()))
    cfg["stop"] = {"generations": 1_000_000}
    with pytest.raises(KeyboardInterrupt):
        vx.run(json.dumps(cfg), fitness, on_generation=lambda *a: True)
    assert calls[0] <= 40


# ---------------------------------------------------------------- checkpoints

RESUMABLE = {
    **{f"nsga2_{kind}": (nsga2(kind), kind, 2) for kind in KINDS},
    **{f"nsga3_{kind}": (nsga3(kind), kind, 3) for kind in ("real", "permutation", "binary")},
    **{f"spea2_{kind}": (spea2(kind), kind, 2) for kind in ("real", "permutation", "integer")},
    "spea2_adaptive_real_3": (spea2("adaptive_real"), "adaptive_real", 3),
    **{f"sms_emoa_{kind}": (sms_emoa(kind, offspring=5), kind, 2) for kind in ("real", "binary")},
    "sms_emoa_permutation_3": (sms_emoa("permutation"), "permutation", 3),
    **{f"moead_{kind}": (moead(kind), kind, 2) for kind in ("real", "integer", "permutation")},
    "moead_adaptive_real_3": ({**moead("adaptive_real"), "weights": vx.das_dennis(3, 4).tolist(),
                               "decomposition": {"type": "pbi", "theta": 5}}, "adaptive_real", 3),
}


@pytest.mark.parametrize("name", sorted(RESUMABLE))
def test_stop_at_6_and_resume_to_12_equals_an_uninterrupted_run(name, tmp_path):
    algorithm, kind, n = RESUMABLE[name]
    fitness = (lambda x: two(np.asarray(x, dtype=float) / 10.0)) if n == 2 else \
        (lambda x: three(np.asarray(x, dtype=float) / 10.0))
    path = str(tmp_path / "run.ckpt")
    stopped = vx.run(config(algorithm, kind, n, generations=6), fitness, checkpoint=path, checkpoint_every=3)
    assert stopped["generations"] == 6
    resumed = vx.run(config(algorithm, kind, n, generations=12), fitness, resume=path)
    whole = vx.run(config(algorithm, kind, n, generations=12), fitness)
    for key in ("front_genomes", "front_objectives", "front_violations"):
        assert resumed[key].tobytes() == whole[key].tobytes(), key
    assert (resumed["generations"], resumed["evaluations"]) == (whole["generations"], whole["evaluations"])


def test_a_checkpoint_of_another_objective_count_is_refused(tmp_path):
    path = str(tmp_path / "run.ckpt")
    vx.run(config(nsga2(), objectives=2, generations=2), two, checkpoint=path, checkpoint_every=1)
    with pytest.raises(ValueError, match="was saved by a run with other settings"):
        vx.run(config(nsga2(), objectives=3, generations=4), lambda x: three(x), resume=path)


# ---------------------------------------------------------------- das_dennis

def test_das_dennis_points():
    points = vx.das_dennis(2, 3)
    assert points.dtype == np.float64 and points.shape == (4, 2)
    assert sorted(map(tuple, points.tolist())) == [(0.0, 1.0), (1 / 3, 2 / 3), (2 / 3, 1 / 3), (1.0, 0.0)]
    three_d = vx.das_dennis(objectives=3, divisions=4)
    assert three_d.shape == (15, 3) and np.allclose(three_d.sum(axis=1), 1.0) and np.all(three_d >= 0)
    assert vx.das_dennis(3, 0).shape == (0, 3)
    assert vx.das_dennis(6, 1).shape == (6, 6)


@pytest.mark.parametrize("args, error, message", [
    ((7, 1), ValueError, "das_dennis takes 2 to 6 objectives, not 7"),
    ((1, 1), ValueError, "das_dennis takes 2 to 6 objectives, not 1"),
    ((6, 100), ValueError, "das_dennis(6, 100) would have 96560646 points, more than 2^24"),
    ((2, 2 ** 64 - 1), ValueError, "das_dennis(2, 18446744073709551615) would have 18446744073709551616 points, "
                                   "more than 2^24"),
])
def test_das_dennis_refusals(args, error, message):
    with pytest.raises(error) as e:
        vx.das_dennis(*args)
    assert str(e.value) == message


def test_das_dennis_counts_before_it_makes_anything():
    # C(d + 1, 1) = d + 1 points for two objectives: one past 2^24 is refused.
    with pytest.raises(ValueError, match="^das_dennis\\(2, 16777216\\) would have 16777217 points"):
        vx.das_dennis(2, 2 ** 24)


def test_das_dennis_argument_errors_name_the_parameter():
    with pytest.raises(TypeError) as e:
        vx.das_dennis("3", 4)
    assert "while processing 'objectives'" in getattr(e.value, "__notes__", [])
