"""A process that has done parallel work and then idles uses no CPU to speak
of, even when the pool has more threads than the process has CPUs; and
parallel work there still gives the sequential result. Each case runs in a
child process held to one CPU, under a timeout."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

CHILD = r"""
import json, os, sys, time
os.sched_setaffinity(0, {int(sys.argv[1])})
import varnexis._varnexis as vx

def ga(**extra):
    return json.dumps({
        "genome": {"type": "real", "bounds": [[-1.0, 1.0]] * 3},
        "algorithm": {"type": "ga", "population_size": 16, "seed": 5,
                      "select": {"type": "tournament", "size": 2}, "crossover": {"type": "uniform"},
                      "mutate": {"type": "uniform", "rate": 0.2}, **extra},
        "objectives": ["minimize"], "stop": {"generations": 3}})

def fitness(x):
    return float(x[0] * x[0] + x[1])

kind = sys.argv[2]
if kind == "run":
    result = vx.run(ga(), fitness, parallel=True)
else:  # the pool's own loop, without a Python fitness on it
    result = vx.run(ga(parallel_breeding=True), fitness)
result = [result["best_fitness"], result["evaluations"], list(result["best_genome"])]
if sys.argv[3] == "reference":
    print(json.dumps({"result": result}))
    sys.exit(0)
time.sleep(0.2)  # the pool's threads go to sleep
before = os.times()
time.sleep(1.0)
after = os.times()
used = (after.user - before.user) + (after.system - before.system)
print(json.dumps({"result": result, "cpu_seconds": used}))
"""


def report(cpu, kind, pool, what):
    env = dict(os.environ, VARNEXIS_NUM_THREADS=str(pool))
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), str(cpu), kind, what], env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("kind", ["run", "breeding"])
@pytest.mark.parametrize("pool", [2, 4])
def test_an_idle_process_on_one_cpu_uses_no_cpu_after_parallel_work(kind, pool):
    cpu = max(os.sched_getaffinity(0))
    got = report(cpu, kind, pool, "idle")
    # Without a pool every map runs on its caller.
    assert got["result"] == report(cpu, kind, 1, "reference")["result"]
    assert got["cpu_seconds"] < 0.05, f"{got['cpu_seconds']:.2f} CPU-s used in an idle second"
