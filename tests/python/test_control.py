import json
import threading

import numpy as np
import pytest

import varnexis._varnexis as vx

OUTSIDE = "the running algorithm can be changed only during its control call"

GENOMES = {
    "real": {"type": "real", "bounds": [[-2, 2]] * 3},
    "adaptive_real": {"type": "adaptive_real", "bounds": [[-2, 2]] * 3, "initial_step": 0.1},
    "integer": {"type": "integer", "bounds": [[-5, 5]] * 3},
    "binary": {"type": "binary", "length": 70},
    "permutation": {"type": "permutation", "length": 5},
}
MUTATIONS = {
    "real": {"type": "gaussian", "sigma": 0.2, "rate": 0.5},
    "adaptive_real": {"type": "self_adaptive"},
    "integer": {"type": "uniform", "count": 1},
    "binary": {"type": "bit_flip", "count": 1},
    "permutation": ["swap", 1],
}
CROSSOVERS = {"real": ["simulated_binary", 15], "permutation": ["order"]}


def ga(kind="real", **more):
    record = {"type": "ga", "population_size": 8, "seed": 5, "select": ["tournament", 2],
              "crossover": CROSSOVERS.get(kind, ["uniform"]), "mutate": MUTATIONS[kind],
              "crossover_rate": 0.9, "mutation_rate": 0.1}
    record.update(more)
    return record


def config(algorithm, generations=4, kind="real"):
    return json.dumps({"genome": GENOMES[kind], "algorithm": algorithm, "objectives": ["minimize"],
                       "stop": {"generations": generations}})


def sphere(x):
    return float(np.sum(np.asarray(x, dtype=float) ** 2))


def attempt(f):
    try:
        f()
        return "ok"
    except Exception as e:  # noqa: BLE001 - the test looks at every kind
        return f"{type(e).__name__}: {e}"


def test_get_set_and_refusals_inside_the_control_call():
    seen = []

    def control(running, generation, *rest):
        if generation > 0:
            return
        seen.append(running.get("crossover_rate"))
        seen.append(attempt(lambda: running.set("crossover_rate", "1.5")))
        seen.append(running.get("crossover_rate"))
        seen.append(attempt(lambda: running.get("select")))
        seen.append(attempt(lambda: running.set("mutate", "[\"swap\",1]")))
        seen.append(attempt(lambda: running.set("mutation_rate", 0.5)))
        running.set("mutation_rate", "1")
        seen.append(running.get("mutation_rate"))

    vx.run(config(ga(), 1), sphere, control=control)
    assert seen == [
        "0.9",
        "ValueError: invalid setting `crossover_rate`: must be between 0 and 1, got 1.5",
        "0.9",
        "ValueError: the algorithm has no setting `select` to control",
        "ValueError: the algorithm has no setting `mutate` to control",
        "TypeError: argument 'value' must be str, not float",
        "1.0",
    ]


def test_operator_records_in_the_configuration_form():
    outcomes = []

    def control(running, generation, *rest):
        if generation == 1:
            outcomes.append(attempt(lambda: running.set("select", json.dumps(["rank", 1.5]))))
            outcomes.append(attempt(lambda: running.set("crossover", json.dumps({"type": "blend", "alpha": 0.3}))))
            outcomes.append(attempt(lambda: running.set("mutation", json.dumps({"type": "polynomial", "eta": 20, "count": 1}))))
            outcomes.append(attempt(lambda: running.set("crossover", json.dumps(["order"]))))
            outcomes.append(attempt(lambda: running.set("select", "{\"type\":\"tournament\"}")))

    result = vx.run(config(ga(), 3), sphere, control=control)
    assert result["generations"] == 3
    assert outcomes[:3] == ["ok"] * 3
    assert outcomes[3].startswith("ValueError: ") and "order" in outcomes[3].lower()
    assert outcomes[4] == "ValueError: invalid setting `select`: missing field `size`"


def history_of(mutation_rate_at=None, start_rate=0.1):
    history = []

    def on_generation(g, e, s, best, genome, snapshot):
        history.append((g, e, best, snapshot.genomes().tobytes()))
        return True

    def control(running, g, *rest):
        if mutation_rate_at is not None and g == mutation_rate_at:
            running.set("mutation_rate", "0.8")

    vx.run(config(ga(mutation_rate=start_rate), 6), sphere, on_generation=on_generation, control=control)
    return history


def test_a_rate_raised_mid_run_continues_as_a_run_that_had_it():
    steered = history_of(mutation_rate_at=2)
    plain = history_of()
    assert steered[:3] == plain[:3]
    # The new rate breeds from the next generation on.
    assert steered[3:] != plain[3:]


def test_settings_changed_through_the_handle_survive_a_checkpoint(tmp_path):
    # The checkpoint holds the changed rate: stopping after the change and
    # resuming gives the run that was never interrupted.
    path = str(tmp_path / "steered.ckpt")

    def control(running, g, *rest):
        if g == 2:
            running.set("mutation_rate", "0.8")

    whole = vx.run(config(ga(), 12), sphere, control=control)
    vx.run(config(ga(), 6), sphere, control=control, checkpoint=path, checkpoint_every=3)
    resumed = vx.run(config(ga(), 12), sphere, resume=path)
    assert resumed["best_genome"].tobytes() == whole["best_genome"].tobytes()
    for key in ("best_fitness", "evaluations", "generations"):
        assert resumed[key] == whole[key]
    plain = vx.run(config(ga(), 12), sphere)
    assert plain["best_genome"].tobytes() != whole["best_genome"].tobytes()


def test_island_names_reach_one_island():
    outcomes = []

    def control(running, g, *rest):
        if g == 0:
            running.set("2/mutation_rate", "0.5")
            outcomes.append([running.get(f"{i}/mutation_rate") for i in range(3)])
            outcomes.append(attempt(lambda: running.get("3/mutation_rate")))
            outcomes.append(attempt(lambda: running.get("mutation_rate")))
            outcomes.append(attempt(lambda: running.set("0/mutation_rate", "2")))

    islands = {"type": "islands", "islands": [ga(), ga(), ga()]}
    vx.run(config(islands, 2), sphere, control=control)
    assert outcomes == [
        ["0.1", "0.1", "0.5"],
        "ValueError: no island 3 of the 3",
        "ValueError: the algorithm has no setting `mutation_rate` to control",
        "ValueError: invalid setting `mutation_rate`: must be between 0 and 1, got 2",
    ]


def test_local_search_neighbors_and_neighbor():
    outcomes = []
    evaluations = []

    def control(running, g, e, *rest):
        evaluations.append(e)
        if g == 1:
            outcomes.append(running.get("neighbors"))
            outcomes.append(attempt(lambda: running.set("neighbors", "0")))
            outcomes.append(attempt(lambda: running.set("neighbors", "2.5")))
            running.set("neighbors", "5")
            running.set("neighbor", json.dumps({"type": "gaussian", "sigma": 0.5, "count": 1}))
            outcomes.append(attempt(lambda: running.get("neighbor")))

    search = {"type": "local_search", "seed": 3, "neighbors": 2, "neighbor": MUTATIONS["real"]}
    vx.run(config(search, 3), sphere, control=control)
    assert outcomes[0] == "2"
    assert outcomes[1] == "ValueError: invalid setting `neighbors`: must be at least 1"
    assert outcomes[2].startswith("ValueError: invalid setting `neighbors`: invalid type: floating point `2.5`")
    assert outcomes[3] == "ValueError: the algorithm has no setting `neighbor` to control"
    assert evaluations[3] - evaluations[2] == 5


def test_reevaluation_evaluates_the_kept_population_again():
    controls, observed = [], []

    def on_generation(g, e, s, best, genome, snapshot):
        observed.append((g, e, snapshot.genomes().tolist()))
        return True

    def control(running, g, e, *rest):
        controls.append(g)
        if g == 1:
            running.reevaluate()

    calls = [0]

    def counting(x):
        calls[0] += 1
        return sphere(x) + calls[0]  # a re-evaluation sees a new value

    vx.run(config(ga(), 3), counting, on_generation=on_generation, control=control)
    assert controls == [0, 1, 2, 3]
    assert [o[0] for o in observed] == [0, 1, 1, 2, 3]
    assert observed[2][1] - observed[1][1] == 8
    assert observed[2][2] == observed[1][2]


def test_the_handle_is_dead_outside_its_call_and_rejects_bad_points():
    kept, points = [], []

    def on_generation(*args):
        if kept:
            points.append(attempt(lambda: kept[0].get("crossover_rate")))
        return True

    def control(running, *args):
        kept.append(running)
        points.append(attempt(lambda: running.acquisition([[0.0, 0.0, 0.0]])))
        points.append(attempt(lambda: running.acquisition(np.zeros((2, 3), dtype=">f8"))))
        points.append(attempt(lambda: running.acquisition(np.zeros((3, 2)).T)))
        points.append(attempt(lambda: running.feasibility(np.zeros((4, 6))[:, ::2])))
        points.append(running.model())

    vx.run(config(ga(), 1), sphere, on_generation=on_generation, control=control)
    assert points[:5] == [
        "TypeError: argument 'points' must be a 2-D float64 NumPy array, got list",
        "TypeError: argument 'points' must be a 2-D float64 NumPy array, got dtype >f8",
        "ValueError: the algorithm has no acquisition function",
        "ValueError: the algorithm has no model of the constraints",
        None,
    ]
    assert points[5] == f"RuntimeError: {OUTSIDE}"
    assert all(k is kept[0] for k in kept)
    for use in (lambda r: r.get("x"), lambda r: r.set("x", "1"), lambda r: r.reevaluate(), lambda r: r.model(),
                lambda r: r.acquisition(np.zeros((1, 3))), lambda r: r.feasibility(np.zeros((1, 3)))):
        with pytest.raises(RuntimeError, match=OUTSIDE):
            use(kept[0])
    with pytest.raises(TypeError):
        vx.Running()


def test_threads_share_the_handle_one_call_at_a_time():
    def control(running, g, *rest):
        if g != 1:
            return
        errors = []

        def worker():
            for _ in range(50):
                try:
                    running.set("mutation_rate", "0.3")
                    running.get("mutation_rate")
                except Exception as e:  # noqa: BLE001
                    errors.append(e)

        threads = [threading.Thread(target=worker) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not errors

    vx.run(config(ga(), 2), sphere, control=control)


@pytest.mark.parametrize("kind, dtype, width", [
    ("real", "float64", 3), ("adaptive_real", "float64", 3), ("integer", "int64", 3),
    ("binary", "bool", 70), ("permutation", "int64", 5),
])
def test_snapshot_rows_by_genome_kind(kind, dtype, width):
    snapshots, evaluated = [], []

    def fitness(x):
        evaluated.append(np.array(x, copy=True))
        return sphere(x)

    def on_generation(g, e, s, best, genome, snapshot):
        snapshots.append(snapshot)
        return True

    vx.run(config(ga(kind), 2, kind), fitness, on_generation=on_generation)
    first = snapshots[0]
    genomes = first.genomes()
    assert str(genomes.dtype) == dtype and genomes.shape == (8, width)
    # The first generation is the initial population, evaluated in population order.
    assert [row.tolist() for row in genomes] == [x.tolist() for x in evaluated[:8]]
    assert first.values().tolist() == [sphere(x) for x in evaluated[:8]]
    assert first.violations().tolist() == [0.0] * 8
    if kind == "permutation":
        assert all(sorted(row) == list(range(5)) for row in genomes.tolist())
    # Kept after the run, a snapshot shows the same arrays; each call makes new ones.
    assert np.array_equal(first.genomes(), genomes) and first.values() is not first.values()


def test_invalid_solutions_show_nan_scores_and_violations():
    snapshots = []

    def fitness(x):
        return float("nan") if x[0] > 0 else (1.0, 0.5)

    def on_generation(*args):
        snapshots.append(args[5])
        return True

    vx.run(config(ga(), 1), fitness, on_generation=on_generation)
    s = snapshots[0]
    positive = s.genomes()[:, 0] > 0
    assert np.isnan(s.values()[positive]).all() and np.isnan(s.violations()[positive]).all()
    assert (s.values()[~positive] == 1.0).all() and (s.violations()[~positive] == 0.5).all()
    assert vx.Snapshot.genomes.__text_signature__ == "($self)"
