"""What a run costs beyond the fitness calls themselves.

A genetic algorithm of population 100 runs 1000 generations on 10 real genes
with a one-genome Python fitness `float(np.dot(x, x))`; a plain Python loop
then makes the same number of calls, once on a new array per call (what the
run hands the fitness: the baseline of the goal) and once on ready arrays.
The batch form of the same run is timed too. The operators are the cheap
uniform ones, so that the figure measures the run's machinery (breeding
bookkeeping, each genome's array, the call and the conversion of its result)
rather than the arithmetic of a costlier crossover.

The process is pinned to one core, the measurements are interleaved round by
round, and the minimum and median of the rounds are printed, so that a busy
machine disturbs the ratio less. Goal: run / loop on new arrays <= 1.3.

    python bench/run_overhead.py [--rounds N] [--generations G] [--core C]
"""
import argparse
import json
import os
import statistics
import time

import numpy as np

from varnexis import _varnexis as vx

GENES = 10
POPULATION = 100


def config(generations):
    return json.dumps({
        "genome": {"type": "real", "bounds": [[-1.0, 1.0]] * GENES},
        "algorithm": {
            "type": "ga",
            "population_size": POPULATION,
            "seed": 1,
            "select": {"type": "tournament", "size": 2},
            "crossover": {"type": "uniform"},
            "mutate": {"type": "uniform", "rate": 0.1},
        },
        "objectives": ["minimize"],
        "stop": {"generations": generations},
    })


def fitness(x):
    return float(np.dot(x, x))


def batch_fitness(xs):
    return np.einsum("ij,ij->i", xs, xs), None


def time_run(text, batch=False):
    start = time.perf_counter()
    result = vx.run(text, batch_fitness if batch else fitness, batch=batch)
    return time.perf_counter() - start, result["evaluations"]


def time_loop(genomes, calls, copy):
    n = len(genomes)
    start = time.perf_counter()
    if copy:
        for i in range(calls):
            fitness(genomes[i % n].copy())
    else:
        for i in range(calls):
            fitness(genomes[i % n])
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--generations", type=int, default=1000)
    parser.add_argument("--core", type=int, default=None, help="the core to pin to (default: the last allowed)")
    args = parser.parse_args()
    allowed = sorted(os.sched_getaffinity(0))
    core = args.core if args.core is not None else allowed[-1]
    os.sched_setaffinity(0, {core})

    text = config(args.generations)
    genomes = [np.random.default_rng(i).uniform(-1.0, 1.0, GENES) for i in range(POPULATION)]
    _, calls = time_run(text)  # warm-up, and the number of calls to match
    samples = {"run": [], "batch run": [], "loop, new arrays": [], "loop, ready arrays": []}
    for _ in range(args.rounds):
        samples["run"].append(time_run(text)[0])
        samples["loop, new arrays"].append(time_loop(genomes, calls, copy=True))
        samples["batch run"].append(time_run(text, batch=True)[0])
        samples["loop, ready arrays"].append(time_loop(genomes, calls, copy=False))

    print(f"pinned to core {core}; {calls} fitness calls per run; {args.rounds} interleaved rounds")
    for name, times in samples.items():
        lo, med = min(times), statistics.median(times)
        print(f"{name:20s} min {lo / calls * 1e6:6.3f} us/call   median {med / calls * 1e6:6.3f} us/call")
    base = samples["loop, new arrays"]
    for name in ("run", "batch run"):
        ratios = [r / b for r, b in zip(samples[name], base)]
        print(f"ratio {name} / loop on new arrays: min-of-mins {min(samples[name]) / min(base):.3f}, "
              f"median of rounds {statistics.median(ratios):.3f}" + ("   (goal <= 1.3)" if name == "run" else ""))


if __name__ == "__main__":
    main()
