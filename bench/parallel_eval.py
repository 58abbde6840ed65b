"""Parallel fitness evaluation against a plain thread pool.

Two fitness kinds that release the interpreter while they work: the inverse
of a 150 x 150 matrix (single-threaded linear algebra) and a NumPy ufunc
chain that needs no linear algebra library. For each, a genetic algorithm of
population 64 runs with `parallel=True` and without; its speed-up is set
against that of `concurrent.futures.ThreadPoolExecutor` of the same size
mapping the same fitness over the same number of arrays, generation by
generation, against a plain loop. Goal: the run's speed-up >= 0.9 x the
thread pool's.

Then the fixed cost of a parallel generation: population 20, a trivial
fitness, parallel against sequential per generation. Goal: <= 4 x.

The process keeps to the first --threads cores of its affinity mask (or the
cores of --cpus), and the pool is sized to match; the executor runs on the
same cores. Rounds are interleaved; minimum and median are printed. On a
shared machine the speed-ups are noisy: compare the ratio, and rerun.

    python bench/parallel_eval.py [--threads 8] [--cpus 0-7] [--rounds 5]
"""
import argparse
import os
import sys


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return cpus


parser = argparse.ArgumentParser()
parser.add_argument("--threads", type=int, default=8)
parser.add_argument("--cpus", type=str, default=None, help="cores to run on, e.g. 0-7 (default: the first --threads allowed)")
parser.add_argument("--rounds", type=int, default=5)
parser.add_argument("--generations", type=int, default=15, help="generations of the two heavy fitness runs")
parser.add_argument("--fixed-generations", type=int, default=2000, help="generations of the trivial fitness run")
parser.add_argument("--only", choices=["inverse", "ufuncs", "fixed"], action="append")
ARGS = parser.parse_args()

CPUS = parse_cpus(ARGS.cpus) if ARGS.cpus else set(sorted(os.sched_getaffinity(0))[: ARGS.threads])
os.sched_setaffinity(0, CPUS)
# Before NumPy and the module load: one linear algebra thread per call, and a
# pool of the asked size.
for name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[name] = "1"
os.environ["VARNEXIS_NUM_THREADS"] = str(ARGS.threads)

import json  # noqa: E402
import statistics  # noqa: E402
import time  # noqa: E402
from concurrent.futures import ThreadPoolExecutor  # noqa: E402

import numpy as np  # noqa: E402

from varnexis import _varnexis as vx  # noqa: E402

GENES = 4

MATRIX = np.random.default_rng(7).standard_normal((150, 150)) + 150.0 * np.eye(150)
UFUNC_BASE = np.linspace(0.0, 10.0, 60_000)


def inverse(x):
    return float(np.linalg.inv(MATRIX + x[0] * np.eye(150))[0, 0])


def ufuncs(x):
    v = UFUNC_BASE * x[0] + x[1]
    return float(np.sum(np.sqrt(np.abs(np.sin(v) * np.exp(-0.1 * v) + np.cos(v * x[2])))))


def trivial(x):
    return float(x[0])


def config(population, generations):
    return json.dumps({
        "genome": {"type": "real", "bounds": [[-1.0, 1.0]] * GENES},
        "algorithm": {
            "type": "ga",
            "population_size": population,
            "seed": 3,
            "select": {"type": "tournament", "size": 2},
            "crossover": {"type": "uniform"},
            "mutate": {"type": "uniform", "rate": 0.2},
        },
        "objectives": ["minimize"],
        "stop": {"generations": generations},
    })


def time_run(text, fitness, parallel):
    start = time.perf_counter()
    result = vx.run(text, fitness, parallel=parallel)
    return time.perf_counter() - start, result


def generations_of_arrays(calls, population):
    rng = np.random.default_rng(5)
    arrays = [rng.uniform(-1.0, 1.0, GENES) for _ in range(population)]
    full, rest = divmod(calls, population)
    return [arrays] * full + ([arrays[:rest]] if rest else [])


def time_loop(fitness, generations):
    start = time.perf_counter()
    for arrays in generations:
        [fitness(a.copy()) for a in arrays]
    return time.perf_counter() - start


def time_executor(executor, fitness, generations):
    start = time.perf_counter()
    for arrays in generations:
        list(executor.map(lambda a: fitness(a.copy()), arrays))
    return time.perf_counter() - start


def summary(values):
    return f"min {min(values):8.4f}  median {statistics.median(values):8.4f}"


def speedup_against_pool(name, fitness, executor):
    text = config(64, ARGS.generations)
    _, first = time_run(text, fitness, True)  # warm-up
    calls = first["evaluations"]
    gens = generations_of_arrays(calls, 64)
    time_executor(executor, fitness, gens)
    times = {"run sequential": [], "run parallel": [], "loop": [], "thread pool": []}
    mismatch = False
    for _ in range(ARGS.rounds):
        t, seq = time_run(text, fitness, False)
        times["run sequential"].append(t)
        times["loop"].append(time_loop(fitness, gens))
        t, par = time_run(text, fitness, True)
        times["run parallel"].append(t)
        times["thread pool"].append(time_executor(executor, fitness, gens))
        mismatch |= seq["best_fitness"] != par["best_fitness"] or seq["evaluations"] != par["evaluations"]
    print(f"{name}: {calls} calls per run, {ARGS.rounds} rounds (seconds)")
    for key, values in times.items():
        print(f"  {key:15s} {summary(values)}")
    ours = [s / p for s, p in zip(times["run sequential"], times["run parallel"])]
    pool = [s / p for s, p in zip(times["loop"], times["thread pool"])]
    best_ours = min(times["run sequential"]) / min(times["run parallel"])
    best_pool = min(times["loop"]) / min(times["thread pool"])
    print(f"  speed-up: run {best_ours:.2f} (median {statistics.median(ours):.2f}), "
          f"thread pool {best_pool:.2f} (median {statistics.median(pool):.2f})")
    print(f"  ratio of speed-ups, run / thread pool: {best_ours / best_pool:.3f} from minima, "
          f"{statistics.median([o / p for o, p in zip(ours, pool)]):.3f} median of rounds   (goal >= 0.9)")
    print(f"  time of the thread pool / time of the parallel run: "
          f"{min(times['thread pool']) / min(times['run parallel']):.3f} from minima")
    if mismatch:
        print("  WARNING: sequential and parallel runs gave different results")


def fixed_cost():
    text = config(20, ARGS.fixed_generations)
    time_run(text, trivial, True)
    seq_times, par_times = [], []
    for _ in range(ARGS.rounds):
        t, seq = time_run(text, trivial, False)
        seq_times.append(t)
        t, par = time_run(text, trivial, True)
        par_times.append(t)
    g = ARGS.fixed_generations
    print(f"fixed cost: population 20, trivial fitness, {g} generations, {ARGS.rounds} rounds")
    print(f"  sequential  min {min(seq_times) / g * 1e6:8.1f} us/generation  median {statistics.median(seq_times) / g * 1e6:8.1f}")
    print(f"  parallel    min {min(par_times) / g * 1e6:8.1f} us/generation  median {statistics.median(par_times) / g * 1e6:8.1f}")
    ratios = [p / s for p, s in zip(par_times, seq_times)]
    print(f"  ratio parallel / sequential: {min(par_times) / min(seq_times):.2f} from minima, "
          f"{statistics.median(ratios):.2f} median of rounds   (goal <= 4)")


def main():
    only = set(ARGS.only or ["inverse", "ufuncs", "fixed"])
    print(f"cores {sorted(CPUS)}, pool threads {ARGS.threads}, python {sys.version.split()[0]}")
    with ThreadPoolExecutor(ARGS.threads) as executor:
        if "inverse" in only:
            speedup_against_pool("150 x 150 matrix inverse", inverse, executor)
        if "ufuncs" in only:
            speedup_against_pool("ufunc chain", ufuncs, executor)
    if "fixed" in only:
        fixed_cost()


if __name__ == "__main__":
    main()
