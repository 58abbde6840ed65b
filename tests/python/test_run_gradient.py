"""`run` with the gradient methods (first-order descent, L-BFGS-B, MMA) and
with a continuation over them: each method reaching the optimum of a smooth
box-bounded problem from a separate gradient, a combined one and finite
differences; MMA with a constraint; the set-up defaults and refusals; the
stage callables and the "stages" list; the settings behind the control
handle; and runs resumed from a checkpoint."""
import copy
import json

import numpy as np
import pytest

import varnexis._varnexis as vx

ONE_OBJECTIVE = ("this algorithm optimizes one objective, not {}; use Nsga2, Nsga3, Spea2, Moead or SmsEmoa "
                 "for several")
DIFFERENCE_STEP = 'difference_step needs gradients="forward" or "central"'
NO_SETTING = "the algorithm has no setting `{}` to control"

BOX = {"type": "real", "bounds": [[-1, 1], [-1, 1], [-1, 1]]}
# The last coordinate of the optimum lies outside the box: the bound is active.
CENTRE = np.array([0.3, -0.2, 1.5])
BEST = np.array([0.3, -0.2, 1.0])

FIRST_ORDER = {"type": "first_order", "step": {"type": "gradient", "learning_rate": 0.2}, "seed": 1}
LBFGSB = {"type": "lbfgsb", "seed": 1}
MMA = {"type": "mma", "seed": 1}


def config(algorithm, generations=200, genome=BOX, objectives=("minimize",)):
    return json.dumps({"genome": genome, "algorithm": algorithm, "objectives": list(objectives),
                       "stop": {"generations": generations}})


def bowl(x):
    return float(np.sum((np.asarray(x) - CENTRE) ** 2))


def bowl_gradient(x):
    return 2.0 * (np.asarray(x) - CENTRE)


def bowl_combined(x):
    return bowl(x), bowl_gradient(x)


def bowl_batch(xs):
    return np.array([bowl(x) for x in xs]), None


def bowl_batch_gradient(xs):
    return np.array([bowl_gradient(x) for x in xs])


def bowl_batch_combined(xs):
    return np.array([bowl(x) for x in xs]), bowl_batch_gradient(xs)


# (fitness, run keywords, the source the method resolves)
SOURCES = {
    "separate": (bowl, {"gradient": bowl_gradient}, "supplied"),
    "combined": (bowl_combined, {"combined_gradient": True}, "supplied"),
    "batch_separate": (bowl_batch, {"batch": True, "gradient": bowl_batch_gradient}, "supplied"),
    "batch_combined": (bowl_batch_combined, {"batch": True, "combined_gradient": True}, "supplied"),
    "parallel_combined": (bowl_combined, {"combined_gradient": True, "parallel": True}, "supplied"),
    "forward": (bowl, {}, "forward"),
    "central": (bowl, {}, "central"),
}


def with_source(algorithm, source):
    if source in ("forward", "central"):
        return {**algorithm, "gradients": source}
    return algorithm


def settings_at_end(names):
    seen = {}

    def control(running, generation, *rest):
        seen.update({name: running.get(name) for name in names})

    return seen, control


@pytest.mark.parametrize("source", sorted(SOURCES))
@pytest.mark.parametrize("algorithm", [FIRST_ORDER, LBFGSB], ids=["first_order", "lbfgsb"])
def test_each_source_reaches_the_bounded_optimum(algorithm, source):
    fitness, keywords, resolved = SOURCES[source]
    seen, control = settings_at_end(["gradients"])
    result = vx.run(config(with_source(algorithm, source)), fitness, control=control, **keywords)
    assert result["best_genome"].dtype == np.float64
    np.testing.assert_allclose(result["best_genome"], BEST, atol=1e-4)
    assert result["best_fitness"] == pytest.approx(0.25, abs=1e-6)
    assert result["stop_reason"] == "converged"
    assert json.loads(seen["gradients"]) == resolved


@pytest.mark.parametrize("source", ["separate", "combined"])
def test_mma_reaches_the_bounded_optimum(source):
    fitness, keywords, _ = SOURCES[source]
    # The globally convergent variant converges; plain MMA comes near.
    result = vx.run(config({**MMA, "method": "gcmma"}), fitness, **keywords)
    np.testing.assert_allclose(result["best_genome"], BEST, atol=1e-4)
    assert result["stop_reason"] == "converged"
    plain = vx.run(config(MMA), fitness, **keywords)
    np.testing.assert_allclose(plain["best_genome"], BEST, atol=0.02)


def test_mma_needs_a_supplied_gradient():
    with pytest.raises(ValueError) as info:
        vx.run(config(MMA), bowl)
    assert str(info.value).startswith("invalid setting `fitness`: MMA needs the gradient of the score")


def test_mma_keeps_to_a_constraint():
    # x0 + x1 >= 1, written g(x) = 1 - x0 - x1 <= 0; the constrained optimum
    # moves both genes up by the same amount.
    def fitness(x):
        x = np.asarray(x)
        return bowl(x), bowl_gradient(x), np.array([1.0 - x[0] - x[1]]), np.array([[-1.0, -1.0, 0.0]])

    seen, control = settings_at_end(["multipliers", "converged", "kkt_residual"])
    result = vx.run(config(MMA), fitness, combined_gradient=True, constraints=1, control=control)
    np.testing.assert_allclose(result["best_genome"], [0.75, 0.25, 1.0], atol=1e-4)
    assert result["violation"] == pytest.approx(0.0, abs=1e-8)
    multipliers = json.loads(seen["multipliers"])
    # The active constraint carries the gradient's pull: 2 * (0.75 - 0.3).
    assert multipliers == [pytest.approx(0.9, abs=1e-3)]
    assert json.loads(seen["converged"]) in ("kkt", "step")


def test_maximising_climbs_instead():
    def hill(x):
        return -bowl(x), -bowl_gradient(x)

    result = vx.run(config(LBFGSB, objectives=("maximize",)), hill, combined_gradient=True)
    np.testing.assert_allclose(result["best_genome"], BEST, atol=1e-4)
    assert result["best_fitness"] == pytest.approx(-0.25, abs=1e-6)


DEFAULTS = [
    ({"type": "first_order", "step": {"type": "adam"}}, {"learning_rate": 0.001, "multiplier": 1.0,
                                                         "gradients": "forward", "steps": 0, "restart_count": 0}),
    ({"type": "lbfgsb"}, {"memory": 10, "gradients": "forward", "pairs": 0}),
    ({"type": "lbfgsb", "gradients": "central"}, {"gradients": "central"}),
    ({"type": "mma"}, {"iterations": 0, "multipliers": []}),
]


@pytest.mark.parametrize("algorithm, expected", DEFAULTS)
def test_defaults_as_the_control_handle_reads_them_before_the_first_step(algorithm, expected):
    seen = {}

    def control(running, generation, *rest):
        if generation == 0 and not seen:
            seen.update({name: json.loads(running.get(name)) for name in expected})

    fitness, keywords = (bowl_combined, {"combined_gradient": True}) if algorithm["type"] == "mma" else (bowl, {})
    vx.run(config(algorithm, generations=1), fitness, control=control, **keywords)
    assert seen == expected


SET_UP_ERRORS = [
    ({**LBFGSB, "gradients": "supplied", "difference_step": 1e-6}, {}, DIFFERENCE_STEP),
    ({**LBFGSB, "difference_step": 1e-6}, {}, DIFFERENCE_STEP),
    ({**FIRST_ORDER, "gradients": "auto", "difference_step": 1e-6}, {}, DIFFERENCE_STEP),
    # the objective count is checked first
    ({**LBFGSB, "difference_step": 1e-6}, {"objectives": ("minimize", "minimize")}, ONE_OBJECTIVE.format(2)),
    (MMA, {"objectives": ()}, ONE_OBJECTIVE.format(0)),
    ({"type": "continuation", "algorithm": FIRST_ORDER, "stages": 2}, {"objectives": ("minimize",) * 3},
     ONE_OBJECTIVE.format(3)),
    ({**FIRST_ORDER, "initial_genome": [0.0, 0.0]}, {},
     "invalid setting `initial_genome`: "),
    ({**MMA, "initial_genome": [0.0, 0.0, 5.0]}, {}, "invalid setting `initial_genome`: "),
    ({"type": "continuation", "algorithm": {"type": "cmaes"}, "stages": 2}, {},
     "Continuation wraps a gradient method: FirstOrder, Lbfgsb or Mma"),
    ({"type": "continuation", "algorithm": FIRST_ORDER, "stages": 0}, {},
     "invalid setting `stages`: must be at least 1, got 0"),
    ({"type": "continuation", "algorithm": FIRST_ORDER, "stages": 2, "generations": 0}, {},
     "invalid setting `generations`: a stage's budget must be at least 1 generation, got 0"),
    # L-BFGS-B's own key, not another algorithm's setting of the same name
    ({**LBFGSB, "memory": 0}, {}, "invalid setting `memory`: must be at least 1 correction pair, got 0"),
    ({"type": "continuation", "algorithm": {**LBFGSB, "memory": 0}, "stages": 2}, {},
     "invalid setting `memory`: must be at least 1 correction pair, got 0"),
    ({**LBFGSB, "max_line_search": 0}, {}, "invalid setting `max_line_search`: must be at least 1 trial, got 0"),
    # one round of central differences over this many genes: 23,173 genomes of 11,586 genes
    ({**LBFGSB, "gradients": "central"}, {"genome": {"type": "real", "bounds": [[-1, 1]] * 11_586}},
     "invalid setting `gradients`: finite differences in 11586 genes would ask 23173 genomes of 11586 genes "
     "each round, 268482378 values, above the 268435456 allowed"),
]


@pytest.mark.parametrize("algorithm, options, message", SET_UP_ERRORS)
def test_set_up_refusals_come_before_any_evaluation(algorithm, options, message):
    calls = []

    def fitness(x):
        calls.append(1)
        return bowl(x)

    with pytest.raises(ValueError) as info:
        vx.run(config(algorithm, **options), fitness, on_stage=lambda i: None)
    assert str(info.value).startswith(message)
    if message.endswith(": "):
        assert len(str(info.value)) > len(message)
    assert calls == []


@pytest.mark.parametrize("gradient, text", [
    (lambda x: list(bowl_gradient(x)), "'list' object is not an instance of 'ndarray'"),
    (lambda x: bowl_gradient(x).astype(np.float32), "'ndarray' object is not an instance of 'ndarray'"),
    (lambda x: bowl_gradient(x)[None, :], "'ndarray' object is not an instance of 'ndarray'"),
    (lambda x: None, "'None' is not an instance of 'ndarray'"),
])
def test_a_gradient_that_is_not_a_1d_float64_array_is_refused(gradient, text):
    with pytest.raises(TypeError) as info:
        vx.run(config(LBFGSB), lambda x: (bowl(x), gradient(x)), combined_gradient=True)
    assert str(info.value) == text


def test_a_difference_step_goes_with_finite_differences():
    result = vx.run(config({**LBFGSB, "gradients": "central", "difference_step": 1e-4}), bowl)
    np.testing.assert_allclose(result["best_genome"], BEST, atol=1e-4)


# ---- continuation

def staged(inner=FIRST_ORDER, stages=3, generations=4, **extra):
    return {"type": "continuation", "algorithm": inner, "stages": stages, "generations": generations, **extra}


def test_every_stage_is_announced_and_reported_in_order():
    events = []
    points = []

    def finished(stage, point):
        events.append(("finished", stage["index"]))
        points.append(point)
        point[:] = 99.0  # a copy: changing it must not change the run
        return False

    result = vx.run(config(staged()), bowl_combined, combined_gradient=True,
                    on_stage=lambda i: events.append(("stage", i)), on_stage_finished=finished)
    assert events == [("stage", 0), ("finished", 0), ("stage", 1), ("finished", 1), ("stage", 2), ("finished", 2)]
    assert result["stop_reason"] == "converged"
    assert list(result) == ["best_genome", "best_fitness", "violation", "generations", "evaluations", "seconds",
                            "stop_reason", "stages"]
    stages = result["stages"]
    assert [s["index"] for s in stages] == [0, 1, 2]
    assert all(s["end"] == "generations" and s["generations"] == 4 for s in stages)
    assert [list(s) for s in stages] == [["index", "generations", "evaluations", "best_fitness", "end"]] * 3
    assert sum(s["evaluations"] for s in stages) == result["evaluations"]
    # Descent only improves on this bowl, so each stage ends lower.
    assert stages[0]["best_fitness"] > stages[1]["best_fitness"] > stages[2]["best_fitness"]
    assert all(p.dtype == np.float64 and p.shape == (3,) for p in points)
    assert np.all(result["best_genome"] <= 1.0)


def test_a_stage_that_converges_ends_finished():
    # Without a budget a stage lasts until the method converges.
    result = vx.run(config(staged(LBFGSB, stages=2, generations=None)), bowl_combined,
                    combined_gradient=True, on_stage=lambda i: None)
    assert [s["end"] for s in result["stages"]] == ["finished", "finished"]
    assert result["stages"][1]["best_fitness"] == pytest.approx(0.25, abs=1e-6)


def test_the_stage_callable_can_change_the_problem():
    # Each stage moves the centre; the method starts from the last stage's point.
    centres = [np.array([0.0, 0.0, 0.0]), np.array([0.5, 0.5, 0.5])]
    current = {"c": centres[0]}

    def fitness(x):
        d = np.asarray(x) - current["c"]
        return float(d @ d), 2.0 * d

    def on_stage(i):
        current["c"] = centres[i]

    result = vx.run(config(staged(LBFGSB, stages=2, generations=None)), fitness, combined_gradient=True,
                    on_stage=on_stage)
    np.testing.assert_allclose(result["best_genome"], centres[1], atol=1e-4)


def test_on_stage_is_required():
    with pytest.raises(ValueError) as info:
        vx.run(config(staged()), bowl, on_stage_finished=lambda s, p: None)
    assert str(info.value) == "a Continuation needs on_stage"


class StageError(Exception):
    pass


def raise_at(index):
    def callback(*args):
        if (args[0] if isinstance(args[0], int) else args[0]["index"]) == index:
            raise StageError(index)
    return callback


def test_on_stage_raising_at_the_start_ends_the_run_before_any_evaluation():
    calls = []

    def fitness(x):
        calls.append(1)
        return bowl(x)

    with pytest.raises(StageError):
        vx.run(config(staged({**FIRST_ORDER, "gradients": "forward"})), fitness, on_stage=raise_at(0))
    assert calls == []


@pytest.mark.parametrize("index, announced", [(0, [0]), (2, [0, 1, 2])])
def test_on_stage_finished_raising_wins_over_the_result(index, announced):
    seen = []
    with pytest.raises(StageError) as info:
        vx.run(config(staged()), bowl_combined, combined_gradient=True, on_stage=seen.append,
               on_stage_finished=raise_at(index))
    assert info.value.args == (index,)
    # After a failed report no further stage starts.
    assert seen == announced


def test_a_stage_exception_wins_over_a_fitness_exception():
    def fitness(x):
        raise RuntimeError("fitness")

    with pytest.raises(StageError):
        vx.run(config(staged()), fitness, combined_gradient=True, on_stage=raise_at(0))


# ---- settings behind the control handle

def settings_case(algorithm, actions, fitness=bowl_combined, keywords=None, generation=2):
    """Runs `actions(running)` once at `generation` and returns what it gave."""
    out = {}

    def control(running, g, *rest):
        if g == generation and not out:
            out["value"] = actions(running)

    vx.run(config(algorithm, generations=generation + 2), fitness, control=control,
           on_stage=lambda i: None, **(keywords if keywords is not None else {"combined_gradient": True}))
    return out["value"]


def attempt(running, name, value):
    try:
        running.set(name, value)
        return None
    except ValueError as e:
        return str(e)


FIRST_ORDER_SETS = [
    ("multiplier", "0.5", None),
    ("multiplier", "0", "invalid setting `multiplier`: must be greater than 0 and finite, got 0"),
    ("multiplier", "-1.5", "invalid setting `multiplier`: must be greater than 0 and finite, got -1.5"),
    ("learning_rate", "0.05", None),
    ("learning_rate", "-1", "invalid setting `step`: the learning rate must be greater than 0 and finite, got -1"),
    ("learning_rate", "[1]", "invalid setting `learning_rate`: "),
    ("steps", "1", NO_SETTING.format("steps")),
    ("gradient", "[0, 0, 0]", NO_SETTING.format("gradient")),
    ("nonsense", "not json", NO_SETTING.format("nonsense")),
]


@pytest.mark.parametrize("name, text, refusal", FIRST_ORDER_SETS)
def test_first_order_settings(name, text, refusal):
    def actions(running):
        before = running.get(name) if name in ("multiplier", "learning_rate") else None
        got = attempt(running, name, text)
        after = running.get(name) if before is not None else None
        return got, before, after

    got, before, after = settings_case(FIRST_ORDER, actions)
    if refusal is None:
        assert got is None and json.loads(after) == json.loads(text)
    else:
        assert got.startswith(refusal)
        assert before == after


def test_first_order_reads():
    def actions(running):
        return {n: json.loads(running.get(n)) for n in
                ("steps", "iterations", "converged", "gradients", "gradient", "gradient_norm", "multiplier")}

    got = settings_case(FIRST_ORDER, actions)
    assert got["multiplier"] == 1.0 and got["converged"] is None and got["gradients"] == "supplied"
    assert got["steps"] == got["iterations"] >= 1
    assert len(got["gradient"]) == 3
    # The largest component among the genes free to move: one held at its
    # bound does not count.
    assert 0 < got["gradient_norm"] <= np.max(np.abs(got["gradient"]))


def test_the_multiplier_scales_the_steps():
    # A multiplier of 0.5 makes every later step the one of half the rate.
    def run(algorithm, multiplier):
        def control(running, g, *rest):
            if g == 0 and multiplier is not None:
                running.set("multiplier", multiplier)
        return vx.run(config(algorithm, generations=5), bowl_combined, combined_gradient=True, control=control)

    half = {**FIRST_ORDER, "step": {"type": "gradient", "learning_rate": 0.1}}
    assert run(FIRST_ORDER, "0.5")["best_genome"].tobytes() == run(half, None)["best_genome"].tobytes()


def test_lbfgsb_memory_keeps_the_newest_pairs():
    # Rosenbrock takes long enough to fill a memory of 10 with 7 pairs.
    def rosenbrock(x):
        x = np.asarray(x)
        value = float(np.sum(100.0 * (x[1:] - x[:-1] ** 2) ** 2 + (1 - x[:-1]) ** 2))
        g = np.zeros_like(x)
        g[:-1] = -400.0 * x[:-1] * (x[1:] - x[:-1] ** 2) - 2.0 * (1 - x[:-1])
        g[1:] += 200.0 * (x[1:] - x[:-1] ** 2)
        return value, g

    out = {}

    def control(running, g, *rest):
        if json.loads(running.get("pairs")) == 7 and "before" not in out:
            out["before"] = json.loads(running.get("memory"))
            out["refusals"] = [attempt(running, "memory", t) for t in ("0", "2.5", "-1")]
            out["set"] = attempt(running, "memory", "3")
            out["after"] = (json.loads(running.get("memory")), json.loads(running.get("pairs")))
            out["read"] = {n: json.loads(running.get(n)) for n in
                           ("iterations", "skipped_pairs", "memory_resets", "restart_count", "projected_gradient",
                            "stencil_evaluations", "gradient_evaluations", "converged", "gradients")}
            out["write_only_memory"] = attempt(running, "pairs", "1")

    genome = {"type": "real", "bounds": [[-2, 2]] * 5}
    vx.run(config({**LBFGSB, "initial_genome": [-1.2, 1, -1.2, 1, -1.2]}, generations=300, genome=genome),
           rosenbrock, combined_gradient=True, control=control)
    assert out["before"] == 10
    assert out["refusals"][0] == "invalid setting `memory`: must be at least 1 correction pair, got 0"
    assert all(r.startswith("invalid setting `memory`: ") for r in out["refusals"][1:])
    assert out["set"] is None and out["after"] == (3, 3)
    read = out["read"]
    assert read["iterations"] >= 7 and read["converged"] is None and read["gradients"] == "supplied"
    assert read["stencil_evaluations"] == 0 and read["gradient_evaluations"] >= 8
    assert read["projected_gradient"] > 0
    assert out["write_only_memory"] == NO_SETTING.format("pairs")


@pytest.mark.parametrize("algorithm, keywords", [
    (LBFGSB, {"combined_gradient": True}),
    (LBFGSB, {"gradient": lambda x: rosenbrock_combined(x)[1]}),
    ({**LBFGSB, "gradients": "forward"}, {}),
    (staged(LBFGSB, stages=2, generations=20), {"combined_gradient": True}),
], ids=["combined", "separate", "forward", "continuation"])
def test_lbfgsb_reevaluation_forgets_the_curvature_of_the_old_objective(algorithm, keywords):
    out = []

    def control(running, g, *rest):
        if g == 5:
            pairs = json.loads(running.get("pairs"))
            running.reevaluate()
            running.reevaluate()  # a second call finds nothing more to forget
            out.append((pairs, json.loads(running.get("pairs")), json.loads(running.get("memory_resets"))))

    combined = "combined_gradient" in keywords
    fitness = rosenbrock_combined if combined else (lambda x: rosenbrock_combined(x)[0])
    start = {"initial_genome": START}
    algorithm = {**algorithm, "algorithm": {**algorithm["algorithm"], **start}} if "stages" in algorithm else \
        {**algorithm, **start}
    vx.run(config(algorithm, generations=8, genome=ROSEN), fitness, control=control, on_stage=lambda i: None,
           **keywords)
    (before, after, resets), = out
    assert before > 0 and (after, resets) == (0, 1)

    def actions(running):
        names = ("converged", "iterations", "inner_iterations", "multipliers", "kkt_residual")
        read = {n: json.loads(running.get(n)) for n in names}
        return read, [attempt(running, n, "1") for n in names + ("move_limit",)]

    read, refusals = settings_case(MMA, actions)
    assert read["iterations"] >= 1 and read["multipliers"] == [] and read["converged"] is None
    assert refusals == [NO_SETTING.format(n) for n in ("converged", "iterations", "inner_iterations",
                                                       "multipliers", "kkt_residual", "move_limit")]


@pytest.mark.parametrize("inner", [FIRST_ORDER, LBFGSB, MMA], ids=["first_order", "lbfgsb", "mma"])
def test_a_continuation_shows_its_stage_and_passes_the_rest_on(inner):
    out = []

    def control(running, g, *rest):
        out.append((g, json.loads(running.get("stage")), json.loads(running.get("iterations"))))
        if g == 1:
            out.append(attempt(running, "stage", "1"))
            out.append(attempt(running, "multiplier", "0.5"))

    vx.run(config(staged(inner, stages=2, generations=3), generations=6), bowl_combined, combined_gradient=True,
           on_stage=lambda i: None, control=control)
    stages = [entry[1] for entry in out if isinstance(entry, tuple)]
    assert stages[0] == 0 and stages[-1] == 1 and sorted(stages) == stages
    assert out[2] == NO_SETTING.format("stage")
    # Only first-order descent has a multiplier.
    assert out[3] == (None if inner is FIRST_ORDER else NO_SETTING.format("multiplier"))


# ---- checkpoints

def rosenbrock_combined(x):
    x = np.asarray(x)
    value = float(np.sum(100.0 * (x[1:] - x[:-1] ** 2) ** 2 + (1 - x[:-1]) ** 2))
    g = np.zeros_like(x)
    g[:-1] = -400.0 * x[:-1] * (x[1:] - x[:-1] ** 2) - 2.0 * (1 - x[:-1])
    g[1:] += 200.0 * (x[1:] - x[:-1] ** 2)
    return value, g


ROSEN = {"type": "real", "bounds": [[-2, 2]] * 4}
START = [-1.2, 1.0, -1.2, 1.0]
RESUMABLE = {
    "first_order": ({**FIRST_ORDER, "step": {"type": "adam", "learning_rate": 0.05}, "initial_genome": START}, True),
    "first_order_fd": ({**FIRST_ORDER, "step": {"type": "momentum", "learning_rate": 1e-3, "momentum": 0.9},
                        "gradients": "central", "initial_genome": START}, False),
    "lbfgsb": ({**LBFGSB, "initial_genome": START}, True),
    "lbfgsb_fd": ({**LBFGSB, "gradients": "forward", "initial_genome": START}, False),
    "mma": ({**MMA, "initial_genome": START}, True),
    "gcmma": ({**MMA, "method": "gcmma", "initial_genome": START}, True),
    "continuation": (staged({**FIRST_ORDER, "step": {"type": "adam", "learning_rate": 0.05},
                             "initial_genome": START}, stages=4, generations=4, keep="point"), True),
    "continuation_mma": (staged({**MMA, "initial_genome": START}, stages=3, generations=5), True),
    "continuation_lbfgsb": (staged({**LBFGSB, "initial_genome": START}, stages=3, generations=3), True),
}


@pytest.mark.parametrize("name", sorted(RESUMABLE))
def test_a_resumed_run_ends_exactly_like_an_uninterrupted_one(name, tmp_path):
    algorithm, supplied = RESUMABLE[name]
    fitness = rosenbrock_combined if supplied else (lambda x: rosenbrock_combined(x)[0])
    keywords = {"combined_gradient": True} if supplied else {}
    path = str(tmp_path / "run.ckpt")
    announced = []
    stopped = vx.run(config(algorithm, generations=6, genome=ROSEN), fitness, checkpoint=path, checkpoint_every=4,
                     on_stage=lambda i: None, **keywords)
    assert stopped["generations"] == 6 and stopped["stop_reason"] == "generations"
    resumed = vx.run(config(algorithm, generations=12, genome=ROSEN), fitness, resume=path,
                     on_stage=announced.append, **keywords)
    whole = vx.run(config(algorithm, generations=12, genome=ROSEN), fitness, on_stage=lambda i: None, **keywords)
    assert resumed["best_genome"].tobytes() == whole["best_genome"].tobytes()
    for key in ("best_fitness", "evaluations", "generations", "stop_reason"):
        assert resumed[key] == whole[key], key
    if "stages" in whole:
        assert resumed["stages"] == whole["stages"]
        # The resumed run starts by announcing the stage it was saved in.
        assert announced[0] == stopped["stages"][-1]["index"] + 1 if stopped["stages"] else announced[0] == 0
