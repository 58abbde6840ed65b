"""The control handle on the real-vector population methods: the names each
method knows, the value forms, every refusal with its message, and changes
that take effect from the next generation."""
import json

import numpy as np
import pytest

import varnexis._varnexis as vx

GENOME = {"type": "real", "bounds": [[-2, 2]] * 3}


def config(algorithm, generations=2):
    return json.dumps({"genome": GENOME, "algorithm": algorithm, "objectives": ["minimize"],
                       "stop": {"generations": generations}})


def sphere(x):
    return float(np.sum(np.asarray(x, dtype=float) ** 2))


def no(name):
    return f"ValueError: the algorithm has no setting `{name}` to control"


def bad(name, reason):
    return f"ValueError: invalid setting `{name}`: {reason}"


def replay(algorithm, steps):
    """Runs `steps` ((op, name[, value])) in the first control call; each gives
    the text read, "ok" or the exception."""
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

    vx.run(config(algorithm), sphere, control=control)
    return outcomes


DE = {"type": "de", "population_size": 40, "seed": 1, "strategy": {"p": 0.1, "archive": 2.6},
      "control": {"f": 0.5, "cr": 0.9}}
PSO = {"type": "pso", "population_size": 8, "seed": 1}
OPEN_ES = {"type": "open_es", "population_size": 8, "seed": 1}

CASES = {
    "de": (DE, [
        ("get", "strategy", '{"archive":2.6,"p":0.1}'),
        ("get", "control", '{"cr":0.9,"f":0.5}'),
        ("set", "strategy", '{"p": 1.5, "archive": 1}', bad("strategy.p", "must be greater than 0 and at most 1, got 1.5")),
        ("set", "strategy", '{"p": 0.1, "archive": -1}', bad("strategy.archive", "must be 0 or more and finite, got -1")),
        ("set", "strategy", '{"max_p": 0, "archive": 1}', bad("strategy.max_p", "must be greater than 0 and at most 1, got 0")),
        ("set", "strategy", '"best2"', bad("strategy", "data did not match any variant of untagged enum DeStrategy")),
        ("get", "strategy", '{"archive":2.6,"p":0.1}'),
        ("set", "strategy", '{"max_p": 0.3, "archive": 0}', "ok"),
        ("get", "strategy", '{"archive":0.0,"max_p":0.3}'),
        ("set", "strategy", ' "best1" ', "ok"),
        ("get", "strategy", '"best1"'),
        ("set", "control", '{"min_f": 0.9, "max_f": 0.5, "cr": 0.9}',
         bad("control.f", "must be 0 < min_f <= max_f <= 2, got 0.9 and 0.5")),
        ("set", "control", '{"f": 2.5, "cr": 0.5}', bad("control.f", "must be greater than 0 and at most 2, got 2.5")),
        ("set", "control", '{"f": 0.5, "cr": 1.5}', bad("control.cr", "must be between 0 and 1, got 1.5")),
        ("set", "control", '{"c": 0}', bad("control.c", "must be greater than 0 and at most 1, got 0")),
        ("set", "control", '{"memory": 0}', bad("control.memory", "must be at least 1")),
        ("set", "control", '{"memory": 16777217}', bad("control.memory", "must be at most 16777216 (2^24), got 16777217")),
        ("set", "control", '{"f": 0.5}', bad("control", "data did not match any variant of untagged enum DeControl")),
        ("get", "control", '{"cr":0.9,"f":0.5}'),
        ("set", "control", '{"min_f": 0.1, "max_f": 0.9, "cr": 0.5}', "ok"),
        ("get", "control", '{"cr":0.5,"max_f":0.9,"min_f":0.1}'),
        ("set", "control", '{"c": 0.1}', "ok"),
        ("get", "control", '{"c":0.1}'),
        ("set", "control", '{"memory": 8}', "ok"),
        ("get", "control", '{"memory":8}'),
        ("get", "f", no("f")),
        ("set", "Strategy", "not json", no("Strategy")),
    ]),
    "de_islands": ({"type": "islands", "islands": [DE, DE, DE]}, [
        ("get", "2/strategy", '{"archive":2.6,"p":0.1}'),
        ("set", "1/strategy", '"rand1"', "ok"),
        ("get", "1/strategy", '"rand1"'),
        ("get", "0/strategy", '{"archive":2.6,"p":0.1}'),
        ("set", "0/control", '{"f": 3, "cr": 0.5}', bad("control.f", "must be greater than 0 and at most 2, got 3")),
        ("get", "3/control", "ValueError: no island 3 of the 3"),
        ("get", "strategy", no("strategy")),
        ("get", "0/sigma", no("sigma")),
    ]),
    "es": ({"type": "es", "parents": 2, "offspring": 6, "seed": 1}, [
        ("get", "sigma", no("sigma")),
        ("set", "parents", "not json", no("parents")),
    ]),
    "cmaes": ({"type": "cmaes", "seed": 1}, [
        ("get", "population_size", no("population_size")),
        ("set", "sigma", "0.5", no("sigma")),
    ]),
    "pso": (PSO, [
        ("get", "inertia", "0.7298"),
        ("get", "acceleration", "[1.49618,1.49618]"),
        ("set", "acceleration", "[-0.5, 1]", bad("acceleration", "must be 0 or more and finite, got -0.5 and 1")),
        ("set", "inertia", "-1", bad("inertia", "must be 0 or more and finite, got -1")),
        ("set", "inertia", "-0.0", "ok"),
        ("get", "inertia", "-0.0"),
        ("set", "acceleration", "[2, 1.5]", "ok"),
        ("get", "acceleration", "[2.0,1.5]"),
        ("get", "Inertia", no("Inertia")),
    ]),
    "open_es": (OPEN_ES, [
        ("get", "sigma", "0.02"),
        ("get", "learning_rate", "0.01"),
        ("set", "learning_rate", "0", bad("optimizer", "the learning rate must be greater than 0 and finite, got 0")),
        ("set", "sigma", "0", bad("sigma", "must be greater than 0 and finite, got 0")),
        ("set", "sigma", "0.5", "ok"),
        ("set", "learning_rate", "0.25", "ok"),
        ("get", "sigma", "0.5"),
        ("get", "learning_rate", "0.25"),
        ("get", "optimizer", no("optimizer")),
    ]),
    "nelder_mead": ({"type": "nelder_mead", "seed": 1}, [
        ("get", "converged", "false"),
        ("get", "restart_count", "0"),
        ("set", "iterations", "3", no("iterations")),
        ("set", "size", "1", no("size")),
        ("get", "tolerance", no("tolerance")),
    ]),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_settings_table(name):
    algorithm, steps = CASES[name]
    assert replay(algorithm, [step[:-1] for step in steps]) == [step[-1] for step in steps]


@pytest.mark.parametrize("text, start", [
    ("[2.0]", "invalid length 1, expected a tuple of size 2"),
    ("[1, 2, 3]", "invalid length 3"),
    ('{"c1": 2}', "invalid type: map"),
    ("[1, 2] x", "trailing characters"),
])
def test_acceleration_takes_exactly_two_numbers(text, start):
    outcome, after = replay(PSO, [("set", "acceleration", text), ("get", "acceleration")])
    assert outcome.startswith(bad("acceleration", start))
    assert after == "[1.49618,1.49618]"


def test_nelder_mead_state_follows_the_simplex_to_convergence():
    reads = []

    def control(running, g, *rest):
        reads.append((float(running.get("size")), int(running.get("iterations")), running.get("converged")))

    result = vx.run(config({"type": "nelder_mead", "seed": 1}, 5000), sphere, control=control)
    assert result["stop_reason"] == "converged" and result["generations"] < 5000
    sizes, iterations, converged = zip(*reads)
    assert converged[0] == "false" and converged[-1] == "true"
    assert sizes[-1] < sizes[0] and iterations[-1] > iterations[0]


def test_a_change_on_one_island_leaves_the_others_alone():
    # Isolated islands: changing 1/strategy changes island 1's run only.
    def histories(change):
        seen = []

        def on_generation(g, e, s, best, genome, snapshot):
            seen.append(snapshot.values().tolist())
            return True

        def control(running, g, *rest):
            if g == 1 and change:
                running.set("1/strategy", '"best1"')

        islands = {"type": "islands", "islands": [DE, DE], "topology": "isolated", "seed": 1}
        vx.run(config(islands, 5), sphere, on_generation=on_generation, control=control)
        return seen

    steered, plain = histories(True), histories(False)
    assert [v[:40] for v in steered] == [v[:40] for v in plain]
    assert steered[:2] == plain[:2] and steered[2:] != plain[2:]


@pytest.mark.parametrize("algorithm, name, value", [
    (PSO, "inertia", "0.1"),
    (OPEN_ES, "sigma", "0.5"),
    (DE, "control", '{"f": 1.5, "cr": 0.1}'),
], ids=["pso", "open_es", "de"])
def test_a_change_takes_effect_from_the_next_generation(algorithm, name, value):
    def history(change):
        seen = []

        def on_generation(g, e, s, best, genome, snapshot):
            seen.append(snapshot.genomes().tobytes())
            return True

        def control(running, g, *rest):
            if g == 2 and change:
                running.set(name, value)

        vx.run(config(algorithm, 5), sphere, on_generation=on_generation, control=control)
        return seen

    steered, plain = history(True), history(False)
    assert steered[:3] == plain[:3] and steered[3:] != plain[3:]
