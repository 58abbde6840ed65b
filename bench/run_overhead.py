"""What a run costs beyond the fitness calls themselves.

A genetic algorithm of population 100 runs 1000 generations on 10 real genes
with a trivial Python fitness; the same number of fitness calls is then made
from a plain Python loop over ready-made arrays. The ratio of the two times
is printed (goal: at most 1.3). The operators are the cheap uniform ones, so
that the figure measures the run's machinery (breeding bookkeeping, the
array of each genome, the call and the conversion of its result) rather
than the arithmetic of a costlier crossover. Each side is timed several
times and the fastest kept, so that a busy machine disturbs the figure less.
A third line shows a loop that also makes each genome's array, the part of
the overhead that every fitness call through NumPy pays.

    python bench/run_overhead.py [--repeat N]
"""
import argparse
import json
import time

import numpy as np

from varnexis import _varnexis as vx

GENES = 10
CONFIG = {
    "genome": {"type": "real", "bounds": [[-1.0, 1.0]] * GENES},
    "algorithm": {
        "type": "ga",
        "population_size": 100,
        "seed": 1,
        "select": {"type": "tournament", "size": 2},
        "crossover": {"type": "uniform"},
        "mutate": {"type": "uniform", "rate": 0.1},
    },
    "objectives": ["minimize"],
    "stop": {"generations": 1000},
}


def fitness(x):
    return x[0]


def time_run():
    start = time.perf_counter()
    result = vx.run(json.dumps(CONFIG), fitness)
    return time.perf_counter() - start, result["evaluations"]


def time_loop(calls):
    genomes = [np.random.default_rng(i).uniform(-1.0, 1.0, GENES) for i in range(100)]
    start = time.perf_counter()
    for i in range(calls):
        fitness(genomes[i % 100])
    return time.perf_counter() - start


def time_loop_with_arrays(calls):
    genomes = [np.random.default_rng(i).uniform(-1.0, 1.0, GENES) for i in range(100)]
    start = time.perf_counter()
    for i in range(calls):
        fitness(genomes[i % 100].copy())
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    repeat = parser.parse_args().repeat
    runs = [time_run() for _ in range(repeat)]
    calls = runs[0][1]
    run_seconds = min(t for t, _ in runs)
    loop_seconds = min(time_loop(calls) for _ in range(repeat))
    arrays_seconds = min(time_loop_with_arrays(calls) for _ in range(repeat))
    ratio = run_seconds / loop_seconds
    print(f"fitness calls per run: {calls}")
    print(f"run:         {run_seconds:.4f} s ({run_seconds / calls * 1e6:.2f} us per call)")
    print(f"plain loop:  {loop_seconds:.4f} s ({loop_seconds / calls * 1e6:.2f} us per call)")
    print(f"loop making each array: {arrays_seconds:.4f} s ({arrays_seconds / calls * 1e6:.2f} us per call)")
    print(f"ratio run / loop: {ratio:.2f} (goal <= 1.3)")


if __name__ == "__main__":
    main()
