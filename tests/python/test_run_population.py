"""`run` with the real-vector population methods: differential evolution (alone
and as islands), the evolution strategy, CMA-ES, particle swarm, OpenEs and
Nelder-Mead: each improves on the sphere, the defaults the binding fills in,
and the set-up errors in the order they are checked."""
import copy
import json

import numpy as np
import pytest

import varnexis._varnexis as vx

GENOME = {"type": "real", "bounds": [[-5, 5]] * 4}
ONE_OBJECTIVE = ("this algorithm optimizes one objective, not {}; use Nsga2, Nsga3, Spea2, Moead or SmsEmoa "
                 "for several")


def de(**extra):
    return {"type": "de", "population_size": 12, "seed": 1, **extra}


METHODS = {
    "de": de(),
    "de_l_shade": {"type": "de", "l_shade": 600, "seed": 1},
    "de_islands": {"type": "islands", "interval": 3, "seed": 2, "islands": [de(), de(seed=2), de(seed=3)]},
    "es": {"type": "es", "parents": 3, "offspring": 12, "seed": 1},
    "es_plus_dominant": {"type": "es", "parents": 3, "offspring": 12, "recombination": "dominant",
                         "selection": "plus", "step_sizes": "one", "seed": 1},
    "cmaes": {"type": "cmaes", "seed": 1},
    "cmaes_diagonal": {"type": "cmaes", "covariance": "diagonal", "restarts": "ipop", "seed": 1},
    "pso": {"type": "pso", "population_size": 12, "seed": 1},
    "pso_ring": {"type": "pso", "population_size": 12, "ring": 2, "seed": 1},
    "open_es": {"type": "open_es", "population_size": 12, "sigma": 0.3, "seed": 1,
                "optimizer": {"type": "adam", "learning_rate": 0.3, "beta1": 0.9, "beta2": 0.999}},
    "open_es_sgd": {"type": "open_es", "population_size": 12, "sigma": 0.3, "evaluate_mean": True, "seed": 1,
                    "optimizer": {"type": "sgd", "learning_rate": 0.05, "momentum": 0.5}},
    "nelder_mead": {"type": "nelder_mead", "seed": 1},
    "nelder_mead_standard": {"type": "nelder_mead", "coefficients": "standard", "initial_genome": [4, 4, 4, 4],
                             "speculative": True},
}


def config(algorithm, generations=30, genome=GENOME, objectives=("minimize",)):
    return json.dumps({"genome": copy.deepcopy(genome), "algorithm": algorithm, "objectives": list(objectives),
                       "stop": {"generations": generations}})


def sphere(x):
    return float(np.sum(np.asarray(x, dtype=np.float64) ** 2))


def first_generation(algorithm, genome=GENOME, **kwargs):
    """The snapshot and evaluations of generation 0."""
    seen = []

    def on_generation(g, e, s, best, genome_, snapshot):
        seen.append((e, snapshot))
        return False

    vx.run(config(algorithm, genome=genome), sphere, on_generation=on_generation, **kwargs)
    return seen[0]


@pytest.mark.parametrize("name", sorted(METHODS))
def test_each_method_improves_on_the_sphere(name):
    calls, firsts = [], []

    def fitness(x):
        calls.append(np.array(x, copy=True))
        return sphere(x)

    def on_generation(g, e, s, best, genome, snapshot):
        if g == 0:
            firsts.append(best)
        return True

    result = vx.run(config(METHODS[name]), fitness, on_generation=on_generation)
    assert result["evaluations"] == len(calls) and result["generations"] <= 30
    assert result["best_fitness"] == min(sphere(x) for x in calls)
    assert result["best_fitness"] == sphere(result["best_genome"])
    assert result["best_genome"].shape == (4,) and np.all(np.abs(result["best_genome"]) <= 5)
    assert result["best_fitness"] < firsts[0] / 4
    # A seeded run is reproducible.
    again = vx.run(config(METHODS[name]), sphere)
    assert again["best_genome"].tobytes() == result["best_genome"].tobytes()


def test_maximizing_climbs():
    result = vx.run(config(METHODS["pso"], objectives=("maximize",)), lambda x: -sphere(x))
    assert result["best_fitness"] > -1.0


TEN_GENES = {"type": "real", "bounds": [[-1, 1]] * 10}


@pytest.mark.parametrize("algorithm, genome, size", [
    ({"type": "de"}, GENOME, 100),
    ({"type": "de"}, TEN_GENES, 100),
    ({"type": "de", "l_shade": 10000}, TEN_GENES, 180),
    ({"type": "de", "l_shade": 10000}, {"type": "real", "bounds": [[0, 1]]}, 18),
    ({"type": "de", "l_shade": 10000, "population_size": 30}, GENOME, 30),
    # CMA-ES: 4 + floor(3 ln n) samples; Nelder-Mead: a simplex of n + 1 points.
    ({"type": "cmaes"}, GENOME, 8),
    ({"type": "cmaes"}, TEN_GENES, 10),
    ({"type": "nelder_mead"}, GENOME, 5),
    ({"type": "es", "parents": 2, "offspring": 7}, GENOME, 2),
    ({"type": "open_es", "population_size": 6}, GENOME, 6),
])
def test_default_population_sizes(algorithm, genome, size):
    evaluations, snapshot = first_generation(algorithm, genome)
    assert snapshot.genomes().shape == (size, len(genome["bounds"]))
    assert evaluations >= size


def settings_read(algorithm, names, genome=GENOME):
    read = []

    def control(running, g, *rest):
        if g == 0:
            read.extend(running.get(name) for name in names)

    vx.run(config(algorithm, 1, genome=genome), sphere, control=control)
    return read


@pytest.mark.parametrize("algorithm, names, expected", [
    ({"type": "de"}, ["strategy", "control"], ['{"archive":1.0,"max_p":0.2}', '{"memory":100}']),
    ({"type": "de", "l_shade": 10000}, ["strategy", "control"], ['{"archive":2.6,"p":0.11}', '{"memory":6}']),
    ({"type": "de", "strategy": "rand1", "control": {"f": 0.5, "cr": 0.9}}, ["strategy", "control"],
     ['"rand1"', '{"cr":0.9,"f":0.5}']),
    ({"type": "pso", "population_size": 4}, ["inertia", "acceleration"], ["0.7298", "[1.49618,1.49618]"]),
    ({"type": "open_es", "population_size": 4}, ["sigma", "learning_rate"], ["0.02", "0.01"]),
    ({"type": "open_es", "population_size": 4, "optimizer": {"type": "sgd", "learning_rate": 0.2, "momentum": 0.1}},
     ["learning_rate"], ["0.2"]),
])
def test_defaults_as_the_control_handle_reads_them(algorithm, names, expected):
    assert settings_read(algorithm, names) == expected


def test_l_shade_shrinks_the_population_and_classic_de_does_not():
    def sizes(algorithm):
        rows = []

        def on_generation(g, e, s, best, genome, snapshot):
            rows.append(snapshot.genomes().shape[0])
            return True

        vx.run(config(algorithm, 12, genome=TEN_GENES), sphere, on_generation=on_generation)
        return rows

    shrinking = sizes({"type": "de", "l_shade": 2000, "seed": 1})
    assert shrinking[0] == 180 and shrinking[-1] < 180
    assert shrinking == sorted(shrinking, reverse=True)
    assert set(sizes({"type": "de", "seed": 1})) == {100}


def test_nelder_mead_absolute_step_wins_over_the_relative_one():
    # A relative step of 5 would be refused; the absolute step sets the simplex.
    _, snapshot = first_generation({"type": "nelder_mead", "initial_genome": [0, 0, 0, 0], "initial_step": 5,
                                    "initial_step_absolute": 0.5})
    assert snapshot.genomes().tolist() == [[0, 0, 0, 0]] + [[0.5 if i == j else 0 for i in range(4)]
                                                            for j in range(4)]
    # Without either, each gene moves by a tenth of its range (here 10 wide).
    _, snapshot = first_generation({"type": "nelder_mead", "initial_genome": [0, 0, 0, 0]})
    assert snapshot.genomes()[1].tolist() == [1, 0, 0, 0]


@pytest.mark.parametrize("algorithm", [
    de(), METHODS["de_islands"], METHODS["es"], {"type": "cmaes"}, {"type": "pso"},
    {"type": "open_es", "population_size": 4}, {"type": "nelder_mead"},
], ids=lambda a: a["type"])
@pytest.mark.parametrize("objectives", [(), ("minimize", "maximize")], ids=len)
def test_each_method_optimizes_one_objective(algorithm, objectives):
    with pytest.raises(ValueError) as info:
        vx.run(config(algorithm, objectives=objectives), sphere)
    assert str(info.value) == ONE_OBJECTIVE.format(len(objectives))


@pytest.mark.parametrize("algorithm, message", [
    # start points that do not fit the genome
    ({"type": "open_es", "population_size": 4, "initial_mean": [0, 0, 0]},
     "invalid setting `initial_mean`: expected 4 genes, got 3"),
    ({"type": "nelder_mead", "initial_genome": [0, 0]}, "invalid setting `initial_genome`: expected 4 genes, got 2"),
    ({"type": "open_es", "population_size": 3}, "invalid setting `population_size`: must be even and at least 2 "
                                                "(mirrored pairs), got 3"),
    ({"type": "open_es", "population_size": 4, "sigma": 0}, "invalid setting `sigma`: must be greater than 0 and "
                                                            "finite, got 0"),
    ({"type": "open_es", "population_size": 4, "optimizer": {"type": "sgd", "learning_rate": 0, "momentum": 0}},
     "invalid setting `optimizer`: the learning rate must be greater than 0 and finite, got 0"),
    # DE: the profile's checks and the translated key names
    ({"type": "de", "population_size": 3}, "invalid setting `population_size`: differential evolution needs at "
                                           "least 4 individuals, got 3"),
    ({"type": "de", "l_shade": 0}, "invalid setting `l_shade`: the minimum size must be between 4 and the "
                                   "population size 72, and the evaluations at least 1; got 4 and 0"),
    ({"type": "de", "strategy": {"p": 0, "archive": 1}},
     "invalid setting `strategy.p`: must be greater than 0 and at most 1, got 0"),
    ({"type": "de", "control": {"c": 2}}, "invalid setting `control.c`: must be greater than 0 and at most 1, got 2"),
    # ES, CMA-ES, PSO
    ({"type": "es", "parents": 3, "offspring": 12, "rho": 4},
     "invalid setting `rho`: must be between 1 and the 3 parents, got 4"),
    ({"type": "es", "parents": 0, "offspring": 12}, "invalid setting `parents`: must be at least 1"),
    ({"type": "cmaes", "min_step": 0.5}, "invalid setting `min_step`: must be at least 0 and at most the initial "
                                         "step size 0.3, got 0.5"),
    ({"type": "cmaes", "initial_step": 2}, "invalid setting `initial_step`: must be greater than 0 and at most 1, "
                                           "got 2"),
    # the swarm's size has no default
    ({"type": "pso"}, "`population_size` is needed"),
    ({"type": "pso", "population_size": 1}, "invalid setting `population_size`: a swarm needs at least 2 particles, "
                                            "got 1"),
    ({"type": "pso", "population_size": 4, "ring": 0}, "invalid setting `ring`: a ring needs at least 1 neighbor"),
    # DE islands: members first, then the island settings
    ({"type": "islands", "islands": [de()]}, "invalid setting `islands`: at least 2 islands, got 1"),
    ({"type": "islands", "islands": [de(), de(population_size=2), de(population_size=1)]},
     "invalid setting `population_size`: differential evolution needs at least 4 individuals, got 2"),
    ({"type": "islands", "islands": [de(), de()], "migrants": 0}, "invalid setting `migrants`: at least 1"),
    ({"type": "islands", "islands": [de(), de(population_size=20)], "topology": "isolated", "interval": 0,
      "migrants": 0}, None),
])
def test_set_up_errors(algorithm, message):
    genome = {"type": "real", "bounds": [[-5, 5]] * 4}
    if message is None:
        assert vx.run(config(algorithm, 2, genome=genome), sphere)["generations"] == 2
        return
    with pytest.raises(ValueError) as info:
        vx.run(config(algorithm, genome=genome), sphere)
    assert str(info.value) == message

