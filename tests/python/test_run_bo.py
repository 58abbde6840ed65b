"""`run` with Bayesian optimisation over real boxes and integer lattices: the
defaults the binding leaves to the optimiser, every acquisition, noise and
kernel choice finding the optimum's region, the initial genomes of both kinds,
the set-up errors in the order they are checked, and the surrogate and
settings reached through the control handle."""
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import varnexis._varnexis as vx

ONE_OBJECTIVE = ("this algorithm optimizes one objective, not {}; use Nsga2, Nsga3, Spea2, Moead or SmsEmoa "
                 "for several")
NO_MODEL_YET = "no model yet: the first point after the initial design has its" + " " * 29 + "model"

REAL_1D = {"type": "real", "bounds": [[-1, 1]]}
REAL_2D = {"type": "real", "bounds": [[-1, 1], [-1, 1]]}
INTEGER_2D = {"type": "integer", "bounds": [[-10, 10], [-10, 10]]}
# Smaller searches than the defaults keep each proposal quick; the defaults
# themselves run once below.
FAST = {"raw_samples": 200, "acquisition_starts": 4, "hyperparameter_starts": 2, "seed": 7}


def config(algorithm, genome=REAL_2D, generations=12, objectives=("minimize",)):
    return json.dumps({"genome": genome, "algorithm": algorithm, "objectives": list(objectives),
                       "stop": {"generations": generations}})


def real_bowl(x):
    x = np.asarray(x, dtype=np.float64)
    return float(np.sum((x - np.resize([0.3, -0.2], len(x))) ** 2))


def lattice_bowl(x):
    x = np.asarray(x, dtype=np.float64)
    return float(np.sum((x - np.array([3.0, -2.0])) ** 2))


CHOICES = {
    "expected_improvement": {"acquisition": {"type": "expected_improvement"}},
    "log_expected_improvement": {"acquisition": {"type": "log_expected_improvement"}},
    "probability_of_improvement": {"acquisition": {"type": "probability_of_improvement", "xi": 0.01}},
    "upper_confidence_bound": {"acquisition": {"type": "upper_confidence_bound", "beta": 2.0}},
    "learned_noise": {"noise": {"type": "learned", "min": 1e-6}},
    "fixed_noise": {"noise": {"type": "fixed", "variance": 1e-4}},
    "squared_exponential": {"kernel": "squared_exponential"},
    "log_output": {"output": "log"},
    "batch_liar": {"batch": 2, "fantasy": "liar-mean"},
}


@pytest.mark.parametrize("name", sorted(CHOICES))
@pytest.mark.parametrize("genome", [REAL_1D, REAL_2D], ids=["1d", "2d"])
def test_every_choice_finds_the_region_of_the_optimum(name, genome):
    result = vx.run(config({"type": "bo", **FAST, **CHOICES[name]}, genome), real_bowl)
    target = np.array([0.3, -0.2])[: len(genome["bounds"])]
    assert result["best_genome"].dtype == np.float64
    assert np.max(np.abs(result["best_genome"] - target)) < 0.25, result["best_genome"]
    assert result["best_fitness"] == pytest.approx(real_bowl(result["best_genome"]))
    assert result["stop_reason"] == "generations"


def test_integer_genes_find_the_lattice_optimum():
    result = vx.run(config({"type": "bo", **FAST}, INTEGER_2D, generations=20), lattice_bowl)
    assert result["best_genome"].dtype == np.int64
    assert list(result["best_genome"]) == [3, -2]
    assert result["best_fitness"] == 0.0
    assert list(result) == ["best_genome", "best_fitness", "violation", "generations", "evaluations", "seconds",
                            "stop_reason"]


def read_settings(algorithm, genome=REAL_2D, names=("batch", "fantasy", "acquisition", "initial_points",
                                                    "constraints")):
    seen = {}

    def control(running, g, *rest):
        if g == 0:
            seen.update({name: running.get(name) for name in names})

    vx.run(config(algorithm, genome, generations=1), real_bowl if genome is not INTEGER_2D else lattice_bowl,
           control=control)
    return seen


@pytest.mark.parametrize("genome", [REAL_2D, INTEGER_2D], ids=["real", "integer"])
def test_a_record_without_keys_takes_the_optimisers_defaults(genome):
    assert read_settings({"type": "bo"}, genome) == {
        "batch": "1", "fantasy": '"believer"', "acquisition": '{"type":"log_expected_improvement"}',
        "initial_points": "6", "constraints": "0"}
    # The defaults propose a whole initial design, then one point a generation.
    result = vx.run(config({"type": "bo", "seed": 1}, genome, generations=3),
                    real_bowl if genome is REAL_2D else lattice_bowl)
    assert result["evaluations"] == 6 + 3


def test_the_record_reaches_the_optimiser():
    got = read_settings({"type": "bo", **FAST, "initial_points": 4, "batch": 3, "fantasy": "liar-max",
                         "acquisition": {"type": "upper_confidence_bound", "beta": 0.5}})
    assert got == {"batch": "3", "fantasy": '"liar-max"', "acquisition": '{"beta":0.5,"type":"upper_confidence_bound"}',
                   "initial_points": "4", "constraints": "0"}


def first_evaluated(algorithm, genome, fitness):
    seen = []

    def recorded(x):
        seen.append(np.asarray(x).tolist())
        return fitness(x)

    vx.run(config(algorithm, genome, generations=1), recorded)
    return seen


def test_initial_genomes_open_the_design():
    real = first_evaluated({"type": "bo", **FAST, "initial_genomes": [[0.5, 0.5], [-0.25, 1.0]]}, REAL_2D, real_bowl)
    assert real[:2] == [[0.5, 0.5], [-0.25, 1.0]] and len(real) == 6 + 1
    lattice = first_evaluated({"type": "bo", **FAST, "initial_genomes": [[1.0, -3.0], [9, 10]]}, INTEGER_2D,
                              lattice_bowl)
    assert lattice[:2] == [[1, -3], [9, 10]] and len(lattice) == 6 + 1


@pytest.mark.parametrize("config_text, message", [
    # the representation first, even when the record fails its own checks too
    (config({"type": "bo", "batch": 0}, {"type": "integer", "bounds": [[5, 1]]}),
     "invalid setting `Integer.bounds`: "),
    (config({"type": "bo", "batch": 0}, {"type": "real", "bounds": []}), "invalid setting `Real.bounds`: "),
    # then the objective count
    (config({"type": "bo", "batch": 0}, objectives=("minimize", "maximize")), ONE_OBJECTIVE.format(2)),
    (config({"type": "bo"}, INTEGER_2D, objectives=("minimize", "maximize")), ONE_OBJECTIVE.format(2)),
    (config({"type": "bo"}, objectives=()), ONE_OBJECTIVE.format(0)),
    # then the integer conversion of the initial genomes, row by row
    (config({"type": "bo", "batch": 0, "initial_genomes": [[1, 2], [2.5, 1]]}, INTEGER_2D),
     "the initial genomes of an Integer genome are whole numbers, not 2.5"),
    (config({"type": "bo", "initial_genomes": [[9007199254740994.0, 1]]}, INTEGER_2D),
     "the initial genomes of an Integer genome are whole numbers, not 9007199254740994"),
    (config({"type": "bo", "initial_genomes": [[-1e300, 1]]}, INTEGER_2D),
     "the initial genomes of an Integer genome are whole numbers, not -1" + "0" * 300),
    # 2^53 itself is whole; the lattice then refuses it as a genome
    (config({"type": "bo", "initial_genomes": [[9007199254740992.0, 1]]}, INTEGER_2D),
     "invalid setting `initial_genomes`: "),
    # the optimiser's own checks, a genome that does not fit under `initial_genomes`
    (config({"type": "bo", "initial_genomes": [[0.5, 0.5, 0.5]]}), "invalid setting `initial_genomes`: "),
    (config({"type": "bo", "initial_genomes": [[1, 2, 3]]}, INTEGER_2D), "invalid setting `initial_genomes`: "),
    (config({"type": "bo", "initial_genomes": [[3, 0.5]]}), "invalid setting `initial_genomes`: "),
    (config({"type": "bo", "batch": 0}), "invalid setting `batch`: must be at least 1, got 0"),
    (config({"type": "bo", "batch": 0}, INTEGER_2D), "invalid setting `batch`: must be at least 1, got 0"),
    (config({"type": "bo", "raw_samples": 0}), "invalid setting `raw_samples`: must be at least 1, got 0"),
    (config({"type": "bo", "acquisition": {"type": "probability_of_improvement", "xi": -1}}),
     "invalid setting `acquisition`: xi must be finite and at least 0, got -1"),
])
def test_set_up_errors_in_the_order_of_the_checks(config_text, message):
    with pytest.raises(ValueError) as info:
        vx.run(config_text, real_bowl)
    assert str(info.value).startswith(message), str(info.value)
    if not message.endswith(": "):
        assert str(info.value) == message


# Run in a child: before the box was measured, the start design of a box
# holding fewer genomes than it redrew its repeats for ever. The run stops
# after the design; the child reports the distinct genomes (bit for bit) that
# the fitness saw and whether a second run with the same seed saw the same.
BUILDING = textwrap.dedent("""
    import json, sys
    import numpy as np
    import varnexis._varnexis as vx
    def design():
        seen = []
        def fitness(x):
            seen.append(np.asarray(x, dtype=np.float64).tobytes())
            return float(np.sum(x))
        vx.run(sys.argv[1], fitness, on_generation=lambda *args: False)
        return seen
    try:
        first = design()
        print(json.dumps(["ran", len(first), len(set(first)), design() == first]))
    except ValueError as e:
        print(json.dumps(["ValueError", str(e)]))
""")

TOO_FEW = "invalid setting `initial_points`: at most the {} genomes of the box, got {}"
THREE_FLOATS = [0.9999999999999999, 1.0000000000000002]  # 1 - 2^-53, 1 and 1 + 2^-52


# (bounds, initial_points or None for the default 2·d + 2, initial genomes,
# seed, outcome). A range that holds zero holds -0.0 and 0.0, which no draw
# reaches; redraws that run out on a box of just enough genomes leave the rest
# to the box's own genomes.
@pytest.mark.parametrize("bounds, points, given, seed, outcome", [
    ([[0, 5e-324]], None, [], 7, ["ValueError", TOO_FEW.format(3, 4)]),
    ([[1, 1.0000000000000002]], None, [], 7, ["ValueError", TOO_FEW.format(2, 4)]),
    ([[1, 1.0000000000000002]], 3, [], 7, ["ValueError", TOO_FEW.format(2, 3)]),
    ([[-0.0, 5e-324]], 4, [], 7, ["ValueError", TOO_FEW.format(3, 4)]),
    ([[1, 1.0000000000000002], [7, 7], [1, 1.0000000000000002]], None, [], 7, ["ValueError", TOO_FEW.format(4, 6)]),
    ([[1, 1.0000000000000002]], 2, [], 7, ["ran", 2, 2, True]),
    ([[0, 1e-323]], None, [], 7, ["ran", 4, 4, True]),
    ([[-0.0, 5e-324]], 3, [], 7, ["ran", 3, 3, True]),
    ([[-5e-324, 5e-324]], None, [], 7, ["ran", 4, 4, True]),
    ([[-5e-324, 5e-324]], 4, [[-5e-324], [-0.0], [0.0], [5e-324]], 7, ["ran", 4, 4, True]),
    ([[1, 1.0000000000000002], [7, 7], [0, 5e-324]], None, [], 7, ["ran", 6, 6, True]),
    ([THREE_FLOATS] * 5, 243, [], 2, ["ran", 243, 243, True]),
    ([THREE_FLOATS] * 7, 2187, [], 1, ["ran", 2187, 2187, True]),
], ids=["denormal", "one_ulp", "three_of_two", "four_of_three_with_both_zeros", "product", "exactly_two",
        "two_denormals_and_both_zeros", "minus_zero_to_a_denormal", "both_zeros", "all_four_given", "exactly_six",
        "five_genes_of_three_floats", "seven_genes_of_three_floats"])
def test_a_design_is_refused_only_when_the_box_holds_fewer_genomes(bounds, points, given, seed, outcome):
    algorithm = {"type": "bo", **FAST, "seed": seed, "initial_genomes": given}
    if points is not None:
        algorithm["initial_points"] = points
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.run([sys.executable, "-c", BUILDING,
                            config(algorithm, {"type": "real", "bounds": bounds}, generations=3)],
                           capture_output=True, text=True, env=env, timeout=60)
    assert child.returncode == 0, child.stderr[-2000:]
    assert json.loads(child.stdout) == outcome


def test_an_invalid_initial_genome_keeps_the_optimisers_reason():
    with pytest.raises(ValueError) as info:
        vx.run(config({"type": "bo", "initial_genomes": [[0.5, 0.5, 0.5]]}), real_bowl)
    assert str(info.value) == "invalid setting `initial_genomes`: expected 2 genes, got 3"


def test_an_outcome_without_a_best_reports_none_and_nan():
    result = vx.run(config({"type": "bo", **FAST}, generations=2), lambda x: float("nan"))
    assert result["best_fitness"] is None
    assert np.isnan(result["violation"])


# ---------------------------------------------------------------- the handle


def surrogate_calls(genome, fitness, generations=8, **kwargs):
    """What the handle gives in each control call: the model, its predictions,
    and the acquisition and feasibility at the gene values of the best point."""
    calls = []
    genes = len(genome["bounds"])

    def control(running, g, *rest):
        model = running.model()
        points = np.zeros((2, genes))
        row = {"generation": g, "model": model}
        for name in ("acquisition", "feasibility"):
            try:
                row[name] = getattr(running, name)(points)
            except ValueError as e:
                row[name] = str(e)
        row["empty"] = running.acquisition(np.zeros((0, genes)))
        if model is not None:
            row["prediction"] = model.predict(points)
        calls.append(row)

    vx.run(config({"type": "bo", **FAST}, genome, generations=generations), fitness, control=control, **kwargs)
    return calls


@pytest.mark.parametrize("genome, fitness", [(REAL_2D, real_bowl), (INTEGER_2D, lattice_bowl)],
                         ids=["real", "integer"])
def test_the_model_of_a_running_optimisation_is_a_usable_gaussian_process(genome, fitness):
    calls = surrogate_calls(genome, fitness)
    # The initial design is chosen without a model.
    first = calls[0]
    assert first["model"] is None
    assert first["acquisition"] == NO_MODEL_YET and first["feasibility"] == NO_MODEL_YET
    assert first["empty"].shape == (0,) and first["empty"].dtype == np.float64
    later = calls[-1]
    model = later["model"]
    assert isinstance(model, vx.GaussianProcess)
    assert model.genes == 2 and model.kernel == "matern52"
    # The model saw the design and every proposal before the last one.
    assert 6 <= len(model) <= 6 + len(calls)
    means, variances = later["prediction"]
    assert means.shape == variances.shape == (2,)
    assert np.all(np.isfinite(means)) and np.all(variances >= 0)
    assert later["acquisition"].shape == (2,) and np.all(np.isfinite(later["acquisition"]))
    # Without constraints every point is feasible.
    assert list(later["feasibility"]) == [1.0, 1.0]
    # Each call hands out a copy of its own.
    assert calls[-2]["model"] is not model


def test_points_of_the_wrong_width_are_refused_before_anything_is_evaluated():
    outcomes = []

    def control(running, g, *rest):
        if g != 0:
            return
        for points in (np.zeros((4, 2)), np.zeros((0, 2))):
            for name in ("acquisition", "feasibility"):
                try:
                    getattr(running, name)(points)
                except ValueError as e:
                    outcomes.append(str(e))

    vx.run(config({"type": "bo", **FAST}, {"type": "real", "bounds": [[-1, 1]] * 3}, generations=1), real_bowl,
           control=control)
    assert outcomes == ["points is a point per row, a value per gene of the genome's 3, not of shape (4, 2)"] * 2 + [
        "points is a point per row, a value per gene of the genome's 3, not of shape (0, 2)"] * 2


def test_reevaluation_hands_out_every_evaluated_point_again():
    evaluations = []

    def control(running, g, *rest):
        if g == 2:
            running.reevaluate()
            running.reevaluate()

    def fitness(x):
        evaluations.append(tuple(np.asarray(x)))
        return real_bowl(x)

    result = vx.run(config({"type": "bo", **FAST}, generations=4), fitness, control=control)
    # The next iteration evaluates the 8 points held, without counting as a
    # generation; generations 3 and 4 then propose again.
    assert result["generations"] == 4
    assert result["evaluations"] == 6 + 1 + 1 + 8 + 1 + 1
    assert sorted(evaluations[8:16]) == sorted(evaluations[:8])


def no(name):
    return f"ValueError: the algorithm has no setting `{name}` to control"


def bad(name, reason):
    return f"ValueError: invalid setting `{name}`: {reason}"


SETTINGS = [
    ("get", "batch", "1"),
    ("set", "batch", "0", bad("batch", "must be at least 1, got 0")),
    ("set", "batch", "16777217", bad("batch", "must be at most 16777216 (2^24), got 16777217")),
    ("set", "batch", "16777216", "ok"),
    ("get", "batch", "16777216"),
    ("set", "batch", " 2 ", "ok"),
    ("get", "batch", "2"),
    ("get", "fantasy", '"believer"'),
    ("set", "fantasy", '"liar-mean"', "ok"),
    ("get", "fantasy", '"liar-mean"'),
    ("get", "acquisition", '{"type":"log_expected_improvement"}'),
    ("set", "acquisition", '{"type": "upper_confidence_bound", "beta": 2}', "ok"),
    ("get", "acquisition", '{"beta":2.0,"type":"upper_confidence_bound"}'),
    ("set", "acquisition", '{"type": "probability_of_improvement", "xi": -0.0}', "ok"),
    ("get", "acquisition", '{"type":"probability_of_improvement","xi":-0.0}'),
    ("set", "acquisition", '{"type": "probability_of_improvement", "xi": -0.5}',
     bad("acquisition", "xi must be finite and at least 0, got -0.5")),
    ("set", "acquisition", '{"type": "upper_confidence_bound", "beta": -1}',
     bad("acquisition", "beta must be finite and at least 0, got -1")),
    ("set", "acquisition", '{"type": "expected_improvement", "xi": 3}', "ok"),
    ("get", "acquisition", '{"type":"expected_improvement"}'),
    ("get", "constraints", "0"),
    ("get", "initial_points", "6"),
    ("set", "initial_points", "3", no("initial_points")),
    ("set", "constraints", "1", no("constraints")),
    ("get", "Batch", no("Batch")),
    ("set", "kernel", "not json", no("kernel")),
]
# The reader's own error texts: only the setting they come under is fixed.
READER_ERRORS = [
    ("set", "batch", "-1"),
    ("set", "batch", "1.5"),
    ("set", "batch", "[1]"),
    ("set", "fantasy", '"liar"'),
    ("set", "fantasy", "believer"),
    ("set", "acquisition", '{"type": "probability_of_improvement"}'),
    ("set", "acquisition", '{"type": "expected_improvement"} x'),
]


def replay(steps, genome=REAL_2D, fitness=real_bowl, constraints=0):
    outcomes = []

    def control(running, g, *rest):
        if g != 0:
            return
        for op, name, *value in steps:
            try:
                got = running.get(name) if op == "get" else running.set(name, value[0])
                outcomes.append("ok" if got is None else got)
            except Exception as e:  # noqa: BLE001 - the table names the kind
                outcomes.append(f"{type(e).__name__}: {e}")

    vx.run(config({"type": "bo", **FAST}, genome, generations=1), fitness, control=control, constraints=constraints)
    return outcomes


@pytest.mark.parametrize("genome, fitness", [(REAL_2D, real_bowl), (INTEGER_2D, lattice_bowl)],
                         ids=["real", "integer"])
def test_settings_table(genome, fitness):
    assert replay([s[:-1] for s in SETTINGS], genome, fitness) == [s[-1] for s in SETTINGS]


def test_value_texts_the_reader_refuses_name_their_setting():
    for (op, name, text), got in zip(READER_ERRORS, replay(READER_ERRORS)):
        assert got.startswith(f"ValueError: invalid setting `{name}`: "), (text, got)


def test_changes_take_effect_from_the_next_generation():
    evaluations = []

    def control(running, g, *rest):
        evaluations.append(e_of[0])
        if g == 1:
            running.set("batch", "3")

    e_of = [0]

    def fitness(x):
        e_of[0] += 1
        return real_bowl(x)

    vx.run(config({"type": "bo", **FAST}, generations=4), fitness, control=control)
    # 6 design points, one proposal, then three a generation.
    assert evaluations == [6, 7, 10, 13, 16]


def test_constraints_are_modelled_and_refuse_the_upper_confidence_bound():
    def fitness(x):
        x = np.asarray(x)
        # Feasible where x0 <= 0: the best feasible point is (0, -0.2).
        return real_bowl(x), np.array([x[0], -1.0])

    steps = [("get", "constraints"), ("set", "acquisition", '{"type": "upper_confidence_bound", "beta": 2}'),
             ("get", "acquisition")]
    assert replay(steps, fitness=fitness, constraints=2) == [
        "2",
        bad("acquisition", "the fitness function gives 2 constraints, and Bayesian optimization with constraints "
            "weighs the expected improvement (or its logarithm, or the probability of improvement) by the "
            "probability of feasibility: the upper confidence bound can't be weighed so"),
        '{"type":"log_expected_improvement"}']
    feasibility = []

    def control(running, g, *rest):
        if running.model() is not None:
            feasibility.append(running.feasibility(np.array([[-0.8, 0.0], [0.8, 0.0]])))

    result = vx.run(config({"type": "bo", **FAST}, generations=12), fitness, control=control, constraints=2)
    assert result["violation"] == 0.0 and result["best_genome"][0] <= 0.0
    assert np.max(np.abs(result["best_genome"] - [0.0, -0.2])) < 0.3
    low, high = feasibility[-1]
    assert 0.0 <= high < 0.5 < low <= 1.0
