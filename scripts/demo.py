"""A short demonstration of the installed module: a genetic algorithm
minimising the Rastrigin function, written in Python, over five real genes."""
import json
import math

import numpy as np

from varnexis import _varnexis as vx


def rastrigin(x):
    return float(10 * len(x) + np.sum(x * x - 10 * np.cos(2 * math.pi * x)))


config = {
    "genome": {"type": "real", "bounds": [[-5.12, 5.12]] * 5},
    "algorithm": {
        "type": "ga",
        "population_size": 60,
        "seed": 42,
        "select": {"type": "tournament", "size": 3},
        "crossover": {"type": "simulated_binary", "eta": 15},
        "mutate": {"type": "polynomial", "eta": 20, "rate": 0.2},
        "scheme": {"type": "generational", "elitism": 2},
    },
    "objectives": ["minimize"],
    "stop": {"generations": 200, "target": 1e-6},
}


def report(generation, evaluations, seconds, best, genome, snapshot):
    if generation % 50 == 0:
        print(f"  generation {generation:4d}: {evaluations:6d} evaluations, best {best:.6g}")
    return True


print("varnexis", vx.__version__)
print("a genetic algorithm on the 5-gene Rastrigin function (minimum 0 at the origin):")
result = vx.run(json.dumps(config), rastrigin, on_generation=report)
print("best genome:", np.array2string(result["best_genome"], precision=4))
print(f"best fitness: {result['best_fitness']:.6g}")
print(f"{result['generations']} generations, {result['evaluations']} evaluations, "
      f"{result['seconds']:.3f} s, stopped by {result['stop_reason']!r}")
