"""Parallel runs whose fitness runs parallel work of its own: every case ends,
gives what the same runs give made sequentially, and Ctrl-C ends it. Each case
runs in a child process under a timeout, so a hang fails instead of stalling
the suite."""
import contextlib
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

PRELUDE = r"""
import json, signal, sys, threading, time
import numpy as np
import varnexis._varnexis as vx

signal.signal(signal.SIGINT, signal.default_int_handler)

def ga(population, generations, seed, **extra):
    return json.dumps({
        "genome": {"type": "real", "bounds": [[-1.0, 1.0]] * 3},
        "algorithm": {"type": "ga", "population_size": population, "seed": seed,
                      "select": {"type": "tournament", "size": 2}, "crossover": {"type": "uniform"},
                      "mutate": {"type": "uniform", "rate": 0.3}, **extra},
        "objectives": ["minimize"], "stop": {"generations": generations}})

def bo(seed):
    return json.dumps({
        "genome": {"type": "real", "bounds": [[-1.0, 1.0]] * 2},
        "algorithm": {"type": "bo", "seed": seed, "initial_points": 3, "raw_samples": 64,
                      "acquisition_starts": 2, "hyperparameter_starts": 2},
        "objectives": ["minimize"], "stop": {"generations": 2}})

def nsga2(population, generations, seed):
    return json.dumps({
        "genome": {"type": "real", "bounds": [[-1.0, 1.0]] * 3},
        "algorithm": {"type": "nsga2", "population_size": population, "seed": seed,
                      "variation": {"crossover": {"type": "simulated_binary", "eta": 15},
                                    "mutate": {"type": "gaussian", "sigma": 0.2, "rate": 0.5}}},
        "objectives": ["minimize", "minimize"], "stop": {"generations": generations}})

def sphere(x):
    return float(np.sum(x * x))

def seed_of(x):
    return 1 + int(abs(float(x[0])) * 1e6) % 1000

def nested(x, parallel):
    return vx.run(ga(6, 3, seed_of(x)), sphere, parallel=parallel)["best_fitness"] + float(x[1])

# Nested runs whose engines use the pool for native steps of their own,
# whatever their `parallel` switch.
NATIVE = {
    "breeding": lambda x, parallel: vx.run(ga(6, 3, seed_of(x), parallel_breeding=True), sphere,
                                           parallel=parallel)["best_fitness"],
    "bo": lambda x, parallel: vx.run(bo(seed_of(x)), sphere, parallel=parallel)["best_fitness"],
    "problem": lambda x, parallel: vx.run(ga(6, 3, seed_of(x)), sphere, problem='{"type": "sphere", "dimensions": 3}',
                                          parallel=parallel)["best_fitness"],
}

# Runs `work` on a thread of its own and joins it, as a fitness that puts a
# timeout on its work through a thread pool does.
def joined(work):
    out = []
    t = threading.Thread(target=lambda: out.append(work()))
    t.start()
    t.join()
    return out[0]

def two_outer_runs(fitness):
    results = [None] * 2
    def outer(k):
        r = vx.run(ga(12, 2, 20 + k), fitness, parallel=parallel)
        results[k] = [r["best_fitness"], list(r["best_genome"])]
    threads = [threading.Thread(target=outer, args=(k,)) for k in range(2)]
    for t in threads: t.start()
    for t in threads: t.join()
    print(json.dumps(results))
"""

# What one child does with `parallel` standing for both levels' switch; it
# prints one JSON line of results.
CASES = {
    "direct": """
        r = vx.run(ga(16, 2, 5), lambda x: nested(x, parallel), parallel=parallel)
        print(json.dumps([r["best_fitness"], list(r["best_genome"]), r["evaluations"]]))
    """,
    # The fitness runs the nested run on a thread of its own and joins it.
    "joined_thread": """
        def fitness(x):
            out = []
            t = threading.Thread(target=lambda: out.append(nested(x, parallel)))
            t.start()
            t.join()
            return out[0]
        r = vx.run(ga(16, 2, 5), fitness, parallel=parallel)
        print(json.dumps([r["best_fitness"], list(r["best_genome"]), r["evaluations"]]))
    """,
    # Three threads, each with an outer run of its own.
    "several_outer_runs": """
        results = [None] * 3
        def outer(k):
            r = vx.run(ga(12, 2, 10 + k), lambda x: nested(x, parallel), parallel=parallel)
            results[k] = [r["best_fitness"], list(r["best_genome"])]
        threads = [threading.Thread(target=outer, args=(k,)) for k in range(3)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(json.dumps(results))
    """,
    # Two outer runs at once; each fitness call joins a thread whose run uses
    # the pool natively.
    **{f"joined_{kind}": f"""
        two_outer_runs(lambda x: joined(lambda: NATIVE[{kind!r}](x, parallel)) + float(x[1]))
    """ for kind in ("breeding", "bo", "problem")},
    # Two levels of runs on joined threads, each with parallel breeding.
    "joined_two_deep": """
        def inner(x):
            return joined(lambda: NATIVE["breeding"](x, parallel)) + float(x[2])
        def middle(x):
            return joined(lambda: vx.run(ga(6, 2, seed_of(x), parallel_breeding=True), inner,
                                         parallel=parallel)["best_fitness"])
        r = vx.run(ga(8, 2, 5), middle, parallel=parallel)
        print(json.dumps([r["best_fitness"], list(r["best_genome"]), r["evaluations"]]))
    """,
    "multi_objective_outer": """
        def fitness(x):
            return [nested(x, parallel), float(x[1] - x[2])]
        r = vx.run(nsga2(12, 2, 7), fitness, parallel=parallel)
        print(json.dumps([r["front_objectives"].tolist(), [list(map(float, g)) for g in r["front_genomes"]]]))
    """,
}


def child(body, threads, *args, **kwargs):
    env = dict(os.environ)
    env.pop("VARNEXIS_NUM_THREADS", None)
    if threads is not None:
        env["VARNEXIS_NUM_THREADS"] = str(threads)
    env["OPENBLAS_NUM_THREADS"] = "1"
    return subprocess.Popen([sys.executable, "-c", PRELUDE + textwrap.dedent(body), *args], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


@contextlib.contextmanager
def watched_child(body, threads):
    """A child for a test that talks to it; killed after two minutes, so a
    hang fails the test instead of stalling the suite."""
    proc = child(body, threads)
    killer = threading.Timer(120, proc.kill)
    killer.start()
    try:
        yield proc
    finally:
        killer.cancel()
        proc.kill()
        proc.communicate()


def output(proc, what, timeout=120):
    """What a child printed, parsed; the test fails if it did not end in time."""
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        pytest.fail(f"{what} did not end")
    assert proc.returncode == 0, err
    return json.loads(out)


def outcome(case, parallel, threads):
    body = "parallel = sys.argv[1] == 'parallel'\n" + textwrap.dedent(CASES[case])
    proc = child(body, threads, "parallel" if parallel else "sequential")
    return output(proc, f"{case} with {threads or 'the default'} pool threads")


@pytest.mark.parametrize("threads", [2, None], ids=["pool_2", "pool_default"])
@pytest.mark.parametrize("case", sorted(CASES))
def test_a_parallel_run_inside_a_parallel_run_ends_with_the_sequential_result(case, threads):
    assert outcome(case, True, threads) == outcome(case, False, threads)


# The fitness of a long parallel run on the main thread, by case; every call
# starts a run of its own.
INTERRUPTED_FITNESS = {
    "nested": """
        def fitness(x):
            # Each nested run alone lasts well beyond the time Ctrl-C is given.
            return vx.run(ga(8, 2000, seed_of(x)), slow, parallel=True)["best_fitness"]
    """,
    # Short runs on joined threads, which use the pool natively: Ctrl-C does
    # not reach them, but the run that waits for them must end.
    "joined_native": """
        def fitness(x):
            return joined(lambda: NATIVE["bo" if x[0] > 0 else "breeding"](x, True))
    """,
}

INTERRUPTED = """
    def slow(x):
        time.sleep(0.002)
        return sphere(x)
    FITNESS
    print("ready", flush=True)
    try:
        vx.run(ga(16, 10**6, 3), fitness, parallel=True)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    # The process stays usable: a following parallel run works.
    r = vx.run(ga(16, 3, 3), sphere, parallel=True)
    print("after", r["evaluations"], flush=True)
    # No thread was started beyond the pool's, however many maps were nested.
    # A join that Ctrl-C interrupted on this thread leaves its thread running
    # to its end: wait for every such thread, then for the system to list it
    # no more (it is gone from the list a moment after its join returns). A
    # thread started beyond the pool's would keep the count up to the deadline.
    import os
    # (The pool's threads are listed as daemon threads once they called Python.)
    for t in threading.enumerate():
        if t is not threading.main_thread() and not t.daemon:
            t.join()
    most = int(os.environ["VARNEXIS_NUM_THREADS"]) + 1
    deadline = time.monotonic() + 30
    while len(os.listdir("/proc/self/task")) > most and time.monotonic() < deadline:
        time.sleep(0.01)
    print(len(os.listdir("/proc/self/task")), flush=True)
"""


@pytest.mark.parametrize("threads", [2, 4])
@pytest.mark.parametrize("case", sorted(INTERRUPTED_FITNESS))
def test_ctrl_c_ends_a_parallel_run_whose_fitness_runs_parallel_work(case, threads):
    body = textwrap.dedent(INTERRUPTED).replace("FITNESS\n", textwrap.dedent(INTERRUPTED_FITNESS[case]).lstrip("\n"))
    with watched_child(body, threads) as proc:
        assert proc.stdout.readline() == "ready\n"
        time.sleep(1.0)  # the nested runs are under way
        proc.send_signal(signal.SIGINT)
        sent = time.monotonic()
        line = proc.stdout.readline()
        elapsed = time.monotonic() - sent
        assert line == "interrupted\n", proc.stderr.read()
        assert elapsed < 3.0
        assert proc.stdout.readline().startswith("after ")
        # The main thread and the pool's.
        assert int(proc.stdout.readline()) <= threads + 1
        assert proc.wait() == 0


# A fitness that turns every failure into an invalid solution, Ctrl-C included
# had it reached the fitness. Each try is a run of a few seconds.
BARE_EXCEPT = """
    def fitness(x):
        try:
            time.sleep(0.001)
            return sphere(x)
        except:
            return None
    for attempt in range(5):
        print("ready", flush=True)
        try:
            vx.run(ga(16, 600, 3 + attempt), fitness, parallel=True)
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
"""


def test_ctrl_c_ends_a_parallel_run_whose_fitness_catches_everything():
    with watched_child(BARE_EXCEPT, 2) as proc:
        for attempt in range(5):
            assert proc.stdout.readline() == "ready\n", proc.stderr.read()
            time.sleep(0.3)
            proc.send_signal(signal.SIGINT)
            sent = time.monotonic()
            line = proc.stdout.readline()
            elapsed = time.monotonic() - sent
            assert line == "interrupted\n", f"try {attempt}: {line!r}"
            assert elapsed < 1.0, f"try {attempt}"
        assert proc.wait() == 0


# Every call notes when it started; a call that the main thread made would
# sit in a long C call that checks no signals.
LATE_CALLS = """
    import hashlib
    starts = []
    def fitness(x):
        starts.append(time.time())
        if threading.current_thread() is threading.main_thread():
            hashlib.pbkdf2_hmac("sha256", b"key", b"salt", 3_000_000)
        else:
            time.sleep(0.005)
        return sphere(x)
    print("ready", flush=True)
    try:
        # Each generation lasts well beyond the time Ctrl-C is given.
        vx.run(ga(400, 3000, 3), fitness, parallel=True)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    print(json.dumps(starts), flush=True)
"""


@pytest.mark.parametrize("threads", [2, 4])
def test_no_fitness_call_starts_long_after_ctrl_c(threads):
    with watched_child(LATE_CALLS, threads) as proc:
        assert proc.stdout.readline() == "ready\n"
        time.sleep(0.3)
        sent = time.time()
        proc.send_signal(signal.SIGINT)
        assert proc.stdout.readline() == "interrupted\n", proc.stderr.read()
        starts = json.loads(proc.stdout.readline())
        late = [round(t - sent, 3) for t in starts if t - sent > 0.15]
        assert not late, f"{len(late)} calls started more than 0.15 s after Ctrl-C, the first after {late[:5]} s"
        assert proc.wait() == 0


# Two runs on other Python threads hold every pool thread in calls that wait
# for what the main thread's run does; that run must make its calls itself.
BUSY_POOL = """
    pool_threads = int(sys.argv[1])
    release = threading.Event()
    waiting = threading.Semaphore(0)
    def waits(x):
        waiting.release()
        release.wait()
        return sphere(x)
    results = [None, None]
    def outer(k):
        results[k] = vx.run(ga(16, 2, 20 + k), waits, parallel=True)["best_fitness"]
    others = [threading.Thread(target=outer, args=(k,)) for k in range(2)]
    for t in others: t.start()
    # Every pool thread and the other runs' own threads wait in a call.
    for _ in range(pool_threads + 2): waiting.acquire()
    def frees(x):
        release.set()
        return sphere(x)
    r = vx.run(ga(16, 2, 5), frees, parallel=True)
    for t in others: t.join()
    alone = vx.run(ga(16, 2, 5), sphere)
    print(json.dumps([[r["best_fitness"], list(r["best_genome"])], [alone["best_fitness"], list(alone["best_genome"])],
                      results, [vx.run(ga(16, 2, 20 + k), sphere)["best_fitness"] for k in range(2)]]))
"""


@pytest.mark.parametrize("threads", [2, 3])
def test_the_main_threads_run_makes_its_calls_while_other_runs_hold_every_pool_thread(threads):
    main, main_alone, others, others_alone = output(child(BUSY_POOL, threads, str(threads)),
                                                    "the main thread's run beside runs that hold the pool")
    assert main == main_alone
    assert others == others_alone


# Parallel work in a child forked from a process that has used the pool
# (its threads, which the child does not have, were then running). Every
# forked child dies by SIGALRM if it hangs.
FORKED_PRELUDE = """
    vx.run(ga(16, 2, 4), sphere, parallel=True)
    vx.run(ga(16, 2, 4, parallel_breeding=True), sphere)
"""

FORKED = FORKED_PRELUDE + """
    kind, where = sys.argv[1], sys.argv[2]
    import faulthandler, os
    point = np.array([0.3, -0.1, 0.2])
    WORK = {"run": lambda: vx.run(ga(16, 3, 9), sphere, parallel=True)["best_fitness"],
            **{name: (lambda f: lambda: f(point, True))(f) for name, f in NATIVE.items()}}
    def work():
        return joined(WORK[kind]) if where == "thread" else WORK[kind]()
    # A joined thread is still listed by the system for a moment after its
    # join returns, while it runs the C library's thread exit and that of any
    # preloaded runtime. The address sanitizer's takes its allocator's locks
    # there and not around fork, so a child forked in that moment can wait
    # for ever: forked right after such joins, 25 of 3,000 children hung
    # under it, and none once forked after the thread was gone.
    before = set(os.listdir("/proc/self/task"))
    expected = work()
    deadline = time.monotonic() + 30
    while set(os.listdir("/proc/self/task")) - before:
        if time.monotonic() > deadline:
            sys.exit("a thread the work started was still listed 30 s after it")
        time.sleep(0.001)
    got = []
    for attempt in range(4):
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            # A hung child writes its threads' stacks to stderr, then dies.
            faulthandler.register(signal.SIGALRM, all_threads=True, chain=True)
            signal.alarm(60)
            os.close(read)
            os.write(write, json.dumps(work()).encode())
            os._exit(0)
        os.close(write)
        _, status = os.waitpid(pid, 0)
        with os.fdopen(read) as pipe:
            text = pipe.read()
        got.append(json.loads(text) if status == 0 else f"status {status}")
    print(json.dumps([expected, got]))
    # A failed child's traceback, stacks or sanitizer's report are on stderr,
    # which the test shows when this process fails.
    if any(isinstance(g, str) for g in got):
        sys.exit(f"forked children ended with {got}")
"""


@pytest.mark.parametrize("threads", [2, None], ids=["pool_2", "pool_default"])
@pytest.mark.parametrize("where", ["main", "thread"])
@pytest.mark.parametrize("kind", ["run", "breeding", "bo", "problem"])
def test_parallel_work_in_a_forked_child_ends_with_the_parents_result(kind, where, threads):
    expected, got = output(child(FORKED, threads, kind, where), "forking", timeout=300)
    assert got == [expected] * 4


MULTIPROCESSING_FORK = FORKED_PRELUDE + """
    import multiprocessing
    def job(seed):
        return vx.run(ga(16, 3, seed), sphere, parallel=True)["best_fitness"]
    expected = [job(seed) for seed in range(1, 7)]
    with multiprocessing.get_context("fork").Pool(2) as workers:
        got = workers.map_async(job, range(1, 7)).get(timeout=60)
    print(json.dumps([expected, got]))
"""


def test_a_multiprocessing_worker_forked_from_a_process_that_used_the_pool_gives_the_parents_results():
    expected, got = output(child(MULTIPROCESSING_FORK, 2), "a pool of forked workers")
    assert got == expected


FORKED_CTRL_C = FORKED_PRELUDE + """
    import faulthandler, os
    pid = os.fork()
    if pid == 0:
        faulthandler.register(signal.SIGALRM, all_threads=True, chain=True)
        signal.alarm(60)
        started = []
        def slow(x):
            if not started:
                started.append(True)
                print("ready", os.getpid(), flush=True)
            time.sleep(0.002)
            return sphere(x)
        try:
            vx.run(ga(16, 10**6, 3), slow, parallel=True)
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        print("after", vx.run(ga(16, 3, 3), sphere, parallel=True)["evaluations"], flush=True)
        os._exit(0)
    print("status", os.waitpid(pid, 0)[1], flush=True)
"""


@pytest.mark.parametrize("threads", [2, None], ids=["pool_2", "pool_default"])
def test_ctrl_c_ends_a_forked_childs_parallel_run(threads):
    with watched_child(FORKED_CTRL_C, threads) as proc:
        word, _, pid = proc.stdout.readline().partition(" ")
        assert word == "ready", proc.stderr.read()
        # Sent once the forked child's run has made a call.
        os.kill(int(pid), signal.SIGINT)
        sent = time.monotonic()
        line = proc.stdout.readline()
        assert line == "interrupted\n", proc.stderr.read()
        assert time.monotonic() - sent < 3.0
        assert proc.stdout.readline().startswith("after "), proc.stderr.read()
        assert proc.stdout.readline() == "status 0\n", proc.stderr.read()
