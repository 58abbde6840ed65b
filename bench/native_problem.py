"""A built-in problem scored natively against the same problem through Python.

NSGA-II (population 100, 250 generations) runs on ZDT1 with 30 variables
twice per round: once with `problem=` so that every genome is scored in C++
without the interpreter, once with a batch Python fitness that computes ZDT1
with NumPy over the whole generation. The rounds alternate the two sides so
that a busy machine disturbs both alike; the minimum and the median of each
side and their ratio (Python over native) are printed. Both runs are seeded
and give the same front, which is checked, so the figure compares like with
like.

    python bench/native_problem.py [--rounds N]
"""
import argparse
import json
import os
import statistics
import time

import numpy as np

from varnexis import _varnexis as vx

VARIABLES = 30
PROBLEM = json.dumps({"type": "zdt1", "variables": VARIABLES})
CONFIG = json.dumps({
    "genome": {"type": "real", "bounds": [[0.0, 1.0]] * VARIABLES},
    "algorithm": {
        "type": "nsga2",
        "population_size": 100,
        "seed": 1,
        "variation": {"crossover": {"type": "simulated_binary", "eta": 15},
                      "mutate": {"type": "polynomial", "eta": 20, "rate": 1.0 / VARIABLES}},
    },
    "objectives": ["minimize", "minimize"],
    "stop": {"generations": 250},
})


def zdt1_batch(genomes):
    """ZDT1 over a generation, in the problem's order of operations."""
    f1 = genomes[:, 0]
    # cumsum adds left to right, as the problem does; np.sum would pair terms.
    g = (np.cumsum(genomes[:, 1:], axis=1)[:, -1] / (VARIABLES - 1)) * 9.0 + 1.0
    return np.stack([f1, (1.0 - np.sqrt(f1 / g)) * g], axis=1), None


def unused(genome):
    raise AssertionError("the native run does not call Python")


def timed(run):
    start = time.perf_counter()
    result = run()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    rounds = parser.parse_args().rounds
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})  # single-threaded: one core

    native, python = [], []
    for _ in range(rounds):
        t, a = timed(lambda: vx.run(CONFIG, unused, problem=PROBLEM))
        native.append(t)
        t, b = timed(lambda: vx.run(CONFIG, zdt1_batch, batch=True))
        python.append(t)
    same = a["front_objectives"].tobytes() == b["front_objectives"].tobytes()

    print(f"NSGA-II on ZDT1 ({VARIABLES} variables), population 100, 250 generations, {rounds} interleaved rounds")
    print(f"native problem:        min {min(native):.4f} s   median {statistics.median(native):.4f} s")
    print(f"batch Python fitness:  min {min(python):.4f} s   median {statistics.median(python):.4f} s")
    print(f"ratio Python / native: min {min(python) / min(native):.2f}   "
          f"median {statistics.median(python) / statistics.median(native):.2f}")
    print(f"same front: {same}")


if __name__ == "__main__":
    main()
