"""The fixed cost of a short parallel generation on CPUs that other work shares.

A genetic algorithm of 16 genomes on 3 real genes with a trivial fitness
(`float(x[0])`) runs 2,000 generations with `parallel=True` and without, in
a process held to k CPUs on each of which another process runs a busy loop
(`while True: pass`, pinned to that CPU). The pool has k threads; on one CPU
it has 2 and then 4, more threads than CPUs. Printed: microseconds per
generation of each run (minimum and median of the rounds) and the ratio
parallel / sequential. Goal: a short parallel generation costs no more there
than it does where the watcher sleeps through it after the pool's own short
spin; the sequential figure moves with the busy loops' share of each CPU, so
compare builds side by side (--python) rather than against a fixed ratio.

Each shape runs in a child process of its own (the pool's size is fixed on
first use), pinned to its CPUs; sequential and parallel rounds alternate.
With several --python interpreters (each with its own build of the module)
the builds alternate shape by shape under the same busy loops, so their
figures can be set side by side. The busy loops end with this script, on
every way out of it; they also die with it if it is killed.

    python bench/busy_cpus.py [--cpus 10-14] [--counts 1,2,5] [--rounds 5]
                              [--python PY ...] [--quiet]
"""
import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import time


def parse_cpus(text):
    cpus = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.extend(range(int(lo), int(hi or lo) + 1))
    return cpus


GENERATIONS = 2000

CONFIG = json.dumps({
    "genome": {"type": "real", "bounds": [[-1.0, 1.0]] * 3},
    "algorithm": {
        "type": "ga",
        "population_size": 16,
        "seed": 3,
        "select": {"type": "tournament", "size": 2},
        "crossover": {"type": "uniform"},
        "mutate": {"type": "uniform", "rate": 0.2},
    },
    "objectives": ["minimize"],
    "stop": {"generations": GENERATIONS},
})


def child(cpus, pool, rounds):
    """Runs one shape; prints one JSON line of seconds per run."""
    os.sched_setaffinity(0, cpus)
    os.environ["VARNEXIS_NUM_THREADS"] = str(pool)
    from varnexis import _varnexis as vx

    def trivial(x):
        return float(x[0])

    def timed(parallel):
        start = time.perf_counter()
        result = vx.run(CONFIG, trivial, parallel=parallel)
        return time.perf_counter() - start, result

    timed(True)  # starts the pool
    seq, par = [], []
    same = True
    for _ in range(rounds):
        t, a = timed(False)
        seq.append(t)
        t, b = timed(True)
        par.append(t)
        same &= a["best_fitness"] == b["best_fitness"] and a["evaluations"] == b["evaluations"]
    print(json.dumps({"sequential": seq, "parallel": par, "same": same}), flush=True)


# A busy loop that dies with its parent: PR_SET_PDEATHSIG, then a check that
# the parent did not end before it was set.
BUSY = """
import ctypes, os, signal, sys
ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)
if os.getppid() != int(sys.argv[2]):
    sys.exit(0)
os.sched_setaffinity(0, {int(sys.argv[1])})
print("ready", flush=True)
while True:
    pass
"""


class BusyLoops:
    def __init__(self, cpus):
        self.cpus = cpus
        self.procs = []

    def __enter__(self):
        try:
            for cpu in self.cpus:
                p = subprocess.Popen([sys.executable, "-c", BUSY, str(cpu), str(os.getpid())],
                                     stdout=subprocess.PIPE, text=True)
                self.procs.append(p)
            for p in self.procs:
                if p.stdout.readline().strip() != "ready":
                    raise RuntimeError("a busy loop did not start")
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()
            p.stdout.close()
        self.procs = []

    def __exit__(self, *exc):
        self.stop()


def run_shape(python, cpus, pool, rounds):
    script = os.path.abspath(__file__)
    arguments = [python, script, "--child", ",".join(map(str, cpus)), "--pool", str(pool),
                 "--rounds", str(rounds)]
    proc = subprocess.Popen(arguments, stdout=subprocess.PIPE, text=True)
    try:
        out, _ = proc.communicate()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if proc.returncode != 0:
        raise RuntimeError(f"{python} failed on {cpus} with a pool of {pool} (exit {proc.returncode})")
    return json.loads(out.strip().splitlines()[-1])


def us(values):
    return [v / GENERATIONS * 1e6 for v in values]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpus", help="the CPUs to measure on, e.g. 10-14; each shape takes the first k "
                        "(default: the first CPUs of the affinity mask)")
    parser.add_argument("--counts", default="1,2,5", help="how many CPUs each shape has")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--python", action="append", help="an interpreter with a build of the module (repeatable)")
    parser.add_argument("--quiet", action="store_true", help="no busy loops: the same shapes on quiet CPUs")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--pool", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(set(parse_cpus(args.child)), args.pool, args.rounds)
        return

    counts = [int(c) for c in args.counts.split(",")]
    cpus = parse_cpus(args.cpus) if args.cpus else sorted(os.sched_getaffinity(0))[: max(counts)]
    if max(counts) > len(cpus):
        parser.error(f"--counts asks for {max(counts)} CPUs, --cpus has {len(cpus)}")
    pythons = args.python or [sys.executable]
    shapes = [(cpus[:k], pool) for k in counts for pool in ([2, 4] if k == 1 else [k])]
    # A SIGTERM or SIGHUP ends the script through its `finally` clauses too.
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, lambda signum, frame: sys.exit(128 + signum))

    loops = [] if args.quiet else sorted(set(c for shape, _ in shapes for c in shape))
    print(f"busy loops on CPUs {loops or 'none'}; {GENERATIONS} generations of 16 genomes, "
          f"{args.rounds} rounds; microseconds per generation")
    with BusyLoops(loops):
        for shape, pool in shapes:
            print(f"CPUs {shape}, pool of {pool}:")
            for python in pythons:
                r = run_shape(python, shape, pool, args.rounds)
                seq, par = us(r["sequential"]), us(r["parallel"])
                ratios = [p / s for p, s in zip(par, seq)]
                print(f"  {python}\n"
                      f"    sequential min {min(seq):7.1f} median {statistics.median(seq):7.1f}   "
                      f"parallel min {min(par):7.1f} median {statistics.median(par):7.1f}   "
                      f"ratio {min(par) / min(seq):5.2f} from minima, {statistics.median(ratios):5.2f} median"
                      + ("" if r["same"] else "   WARNING: results differ"), flush=True)


if __name__ == "__main__":
    main()
