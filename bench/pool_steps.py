"""Native steps that run on the worker pool, timed, with a digest of each result.

Four steps whose parallel loops are the pool's own, with no Python fitness in
them: NSGA-II scoring a built-in problem in parallel (ZDT1, 30 variables,
population 100, 150 generations); a genetic algorithm breeding in parallel
(population 400, 30 genes, 150 generations, a built-in problem scored on the
engine's thread); Bayesian optimisation, whose acquisition search and model
fit use the pool (4 genes, 12 proposals after 10 start points); and a Gaussian
process fitted from 16 starts on 120 points. Each is seeded: the digest must
not change between builds or thread counts, only the times may.

The process keeps to the first --threads cores of its affinity mask, and the
pool is sized to match. Minimum and median of the rounds are printed; to
compare two builds, run this script against each on the same cores.

    python bench/pool_steps.py [--threads 4] [--rounds 5]
"""
import argparse
import hashlib
import os
import sys

parser = argparse.ArgumentParser()
parser.add_argument("--threads", type=int, default=4)
parser.add_argument("--rounds", type=int, default=5)
ARGS = parser.parse_args()


CPUS = set(sorted(os.sched_getaffinity(0))[: ARGS.threads])
os.sched_setaffinity(0, CPUS)
for name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[name] = "1"
os.environ["VARNEXIS_NUM_THREADS"] = str(ARGS.threads)

import json  # noqa: E402
import statistics  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

from varnexis import _varnexis as vx  # noqa: E402


def unused(x):
    raise AssertionError("the built-in problem scores every genome")


def digest(*parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(np.ascontiguousarray(p).tobytes() if isinstance(p, np.ndarray) else repr(p).encode())
    return h.hexdigest()[:16]


def nsga2_native():
    config = json.dumps({
        "genome": {"type": "real", "bounds": [[0.0, 1.0]] * 30},
        "algorithm": {"type": "nsga2", "population_size": 100, "seed": 1,
                      "variation": {"crossover": {"type": "simulated_binary", "eta": 15},
                                    "mutate": {"type": "polynomial", "eta": 20, "rate": 1.0 / 30}}},
        "objectives": ["minimize", "minimize"], "stop": {"generations": 150}})
    r = vx.run(config, unused, problem='{"type": "zdt1", "variables": 30}', parallel=True)
    return digest(r["front_objectives"], *r["front_genomes"])


def ga_breeding():
    config = json.dumps({
        "genome": {"type": "real", "bounds": [[-5.0, 5.0]] * 30},
        "algorithm": {"type": "ga", "population_size": 400, "seed": 2, "parallel_breeding": True,
                      "select": {"type": "tournament", "size": 3},
                      "crossover": {"type": "simulated_binary", "eta": 15},
                      "mutate": {"type": "polynomial", "eta": 20, "rate": 0.05}},
        "objectives": ["minimize"], "stop": {"generations": 150}})
    r = vx.run(config, unused, problem='{"type": "rastrigin", "dimensions": 30}')
    return digest(r["best_fitness"], r["best_genome"], r["evaluations"])


def bo_search():
    config = json.dumps({
        "genome": {"type": "real", "bounds": [[-2.0, 2.0]] * 4},
        "algorithm": {"type": "bo", "seed": 3, "initial_points": 10, "raw_samples": 4096,
                      "acquisition_starts": 16, "hyperparameter_starts": 8},
        "objectives": ["minimize"], "stop": {"generations": 12}})
    r = vx.run(config, lambda x: float(np.sum((x - 0.3) ** 2) + np.sin(5 * x[0])))
    return digest(r["best_fitness"], r["best_genome"], r["evaluations"])


POINTS = np.random.default_rng(4).random((120, 3))
VALUES = np.sin(4 * POINTS[:, 0]) + POINTS[:, 1] * POINTS[:, 2]


def gp_fit():
    model = vx.GaussianProcess(json.dumps({"bounds": [[0, 1]] * 3, "kernel": "matern52",
                                           "noise": {"type": "fixed", "variance": 1e-6},
                                           "starts": 16, "seed": 5}), POINTS, VALUES)
    return digest(model.hyperparameters, model.log_marginal_likelihood)


STEPS = {"NSGA-II, native problem in parallel": nsga2_native, "GA, parallel breeding": ga_breeding,
         "BO, acquisition search and fit": bo_search, "GaussianProcess, 16-start fit": gp_fit}


def main():
    print(f"cores {sorted(CPUS)}, pool threads {ARGS.threads}, python {sys.version.split()[0]}")
    for name, step in STEPS.items():
        step()  # warm-up
        times, digests = [], set()
        for _ in range(ARGS.rounds):
            start = time.perf_counter()
            digests.add(step())
            times.append(time.perf_counter() - start)
        mark = digests.pop() if len(digests) == 1 else f"DIFFERENT DIGESTS {sorted(digests)}"
        print(f"  {name:38s} min {min(times) * 1e3:9.1f} ms  median {statistics.median(times) * 1e3:9.1f} ms  "
              f"digest {mark}")


if __name__ == "__main__":
    main()
