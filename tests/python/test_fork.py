"""A child forked at any moment, from any thread, while other threads start and
end runs of every kind, ends runs of its own: nothing it waits for is a lock or
a guard that a thread of its parent held at the fork. A child forked after
such threads have ended makes runs of every kind itself. Each case runs in a
child process under a timeout; each forked grandchild is waited for with a
timeout of its own, killed if it has not ended by then, and counted as hung."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

# The address sanitizer's runtime takes none of its allocator's locks around
# fork: a child forked while another thread of its parent is inside malloc or
# free (as a run's native work is, outside the interpreter lock) can wait for
# ever on that lock. That is the runtime's fault, not this module's:
# fork_hangs_without_the_module.py, beside this file, shows it with no module
# loaded: four threads call os.listdir while the main thread forks 3,000
# children that call it once. With the runtime preloaded and
# PYTHONMALLOC=malloc, as the sanitizer mode runs the suite, 16 and 17 hung
# under g++ 12.2's runtime (Debian 12) and 16 twice under g++ 14.2's (Debian
# 13); none without the runtime. Under it, the cases that fork while other
# threads run would count the runtime's hangs, so they run only in the plain
# suite; the cases whose parent's other threads are idle at the forks still
# run under it.
forks_beside_running_threads = pytest.mark.skipif(
    os.environ.get("VARNEXIS_SANITIZED") == "1",
    reason="forks while other threads allocate: the address sanitizer's runtime takes no lock of its "
           "allocator around fork, so a child can wait for ever on one another thread held "
           "(fork_hangs_without_the_module.py shows it without the module)")

SCRIPT = r"""
import json, os, shutil, sys, tempfile, threading, time, traceback, warnings
import varnexis._varnexis as vx

warnings.simplefilter("ignore", DeprecationWarning)  # forking with threads is the point
# The interpreter changes hands every half millisecond instead of every 5, as
# in a program that asks for quick turns: the main thread then forks at many
# more of the moments when another thread is taking a run apart detached.
sys.setswitchinterval(0.0005)

def ga(population=4, generations=1, seed=1):
    return json.dumps({
        "genome": {"type": "real", "bounds": [[-1.0, 1.0]] * 2},
        "algorithm": {"type": "ga", "population_size": population, "seed": seed,
                      "select": {"type": "tournament", "size": 2}, "crossover": {"type": "uniform"},
                      "mutate": {"type": "uniform", "rate": 0.3}},
        "objectives": ["minimize"], "stop": {"generations": generations}})

TINY = ga()
BO = json.dumps({
    "genome": {"type": "real", "bounds": [[-1.0, 1.0]] * 2},
    "algorithm": {"type": "bo", "seed": 3, "initial_points": 3, "raw_samples": 16,
                  "acquisition_starts": 1, "hyperparameter_starts": 1},
    "objectives": ["minimize"], "stop": {"generations": 1}})
SPHERE = '{"type": "sphere", "dimensions": 2}'

def first(x):
    return float(x[0])

def control(running, generation, *rest):
    pass

def on_generation(generation, *rest):
    return True  # go on

folder = tempfile.mkdtemp()

def checkpointed(k):
    path = os.path.join(folder, f"{k}.ckpt")
    vx.run(ga(generations=2), first, checkpoint=path, checkpoint_every=1)

# One run of each kind, as the other threads make them over and over.
KINDS = {
    "plain": lambda k: vx.run(TINY, first),
    "control": lambda k: vx.run(TINY, first, control=control),
    "on_generation": lambda k: vx.run(TINY, first, on_generation=on_generation),
    "checkpoint": checkpointed,
    "parallel": lambda k: vx.run(ga(population=8), first, parallel=True, control=control),
    "bo": lambda k: vx.run(BO, first, control=control),
    "native": lambda k: vx.run(TINY, first, problem=SPHERE, parallel=True),
}

def grandchild():
    try:
        for kind in child_kinds:
            KINDS[kind](f"child-{os.getpid()}")
        os._exit(0)
    except BaseException:
        traceback.print_exc()
        sys.stderr.flush()
        os._exit(3)

# The kinds the other threads make, those each grandchild makes, how many forks
# at least, whether they are made from another thread than the main one, and
# whether the other threads have ended (their runs made) before the forks.
kinds, child_kinds = sys.argv[1].split(","), sys.argv[2].split(",")
forks, from_thread, quiet = int(sys.argv[3]), sys.argv[4] == "1", sys.argv[5] == "1"
# Each grandchild is expected to end within milliseconds; a hung one waits for
# ever, so the limit only has to stay clear of a busy machine's delays.
LIMIT = 20.0
# Grandchildren run while the next are forked, a few at once, so that
# thousands of forks take seconds.
AT_ONCE = 16

stop = threading.Event()
made = [0] * len(kinds)  # runs each other thread has ended
errors = []
def churn(kind, k):
    try:
        while not stop.is_set():
            KINDS[kind](k)
            made[k] += 1
    except BaseException:
        errors.append(f"the thread making {kind!r} runs raised:\n{traceback.format_exc()}")

def fail(*lines):
    stop.set()
    shutil.rmtree(folder, ignore_errors=True)
    sys.stderr.write("\n".join(lines) + "\n")
    sys.stderr.flush()
    os._exit(1)

others = [threading.Thread(target=churn, args=(kind, k)) for k, kind in enumerate(kinds)]
for t in others:
    t.start()
# A run is whole inside the forks once a thread has ended two of them after
# the forks began: the first may have started before.
WHOLE = 2
# For a quiet fork every other thread has ended as many runs and is gone: joined,
# then no longer listed by the system (a moment after its join returns, it
# still runs the C library's and any preloaded runtime's thread exit). Only
# the pool's threads, idle, and this one are left.
if quiet:
    while min(made) < WHOLE and not errors and all(t.is_alive() for t in others):
        time.sleep(0.001)
    stop.set()
    tids = [t.native_id for t in others]
    for t in others:
        t.join()
    deadline = time.monotonic() + 30
    while any(os.path.exists(f"/proc/self/task/{tid}") for tid in tids):
        if time.monotonic() > deadline:
            fail("the other threads were still listed 30 s after their joins")
        time.sleep(0.001)

tally = {"forks": 0, "hung": 0, "failed": 0}
def fork_all():
    waiting = {}
    def reap(most):
        while len(waiting) > most:
            for pid, since in list(waiting.items()):
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    del waiting[pid]
                    tally["failed"] += status != 0
                elif time.monotonic() - since > LIMIT:
                    os.kill(pid, 9)
                    os.waitpid(pid, 0)
                    del waiting[pid]
                    tally["hung"] += 1
            if len(waiting) > most:
                time.sleep(0.0002)
    before = list(made)
    # Past the forks asked for, forks go on until each other thread has made
    # whole runs beside them (up to 300 s more), so every kind named is
    # exercised however slowly its runs go.
    lacking = lambda: not quiet and any(m - b < WHOLE for m, b in zip(made, before))
    deadline = None
    while tally["forks"] < forks or lacking():
        if errors:
            break
        if tally["forks"] >= forks:
            deadline = deadline or time.monotonic() + 300
            if time.monotonic() > deadline:
                break
        pid = os.fork()
        if pid == 0:
            grandchild()
        waiting[pid] = time.monotonic()
        tally["forks"] += 1
        reap(AT_ONCE - 1)
    reap(0)
    tally["runs_beside"] = [m - b for m, b in zip(made, before)]

if from_thread:
    forker = threading.Thread(target=fork_all)
    forker.start()
    forker.join()
else:
    fork_all()
stop.set()
for t in others:
    t.join()
shutil.rmtree(folder)
if errors:
    fail(*errors)
if not quiet and any(n < WHOLE for n in tally["runs_beside"]):
    fail(f"runs ended beside the forks, by thread: {list(zip(kinds, tally['runs_beside']))}; "
         f"each thread must end {WHOLE} within 300 s past the forks asked for")
print(json.dumps(tally))
"""


def forks_while_others_run(kinds, forks, *, child_kinds=("control",), from_thread=False, quiet=False,
                           pool=None, timeout=900):
    env = dict(os.environ)
    env.pop("VARNEXIS_NUM_THREADS", None)
    if pool is not None:
        env["VARNEXIS_NUM_THREADS"] = str(pool)
    env["OPENBLAS_NUM_THREADS"] = "1"
    args = [",".join(kinds), ",".join(child_kinds), str(forks), str(int(from_thread)), str(int(quiet))]
    try:
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(SCRIPT), *args], env=env,
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{forks} forks beside {kinds} did not end in {timeout} s")
    assert done.returncode == 0, done.stderr
    tally = json.loads(done.stdout)
    assert tally["forks"] >= forks
    return {key: tally[key] for key in ("hung", "failed")}


EVERY_KIND = ["control", "on_generation", "checkpoint", "parallel", "bo", "native"]


@forks_beside_running_threads
def test_thousands_of_children_forked_while_other_threads_end_runs_with_control_all_end_their_own():
    # The shape in which a child inherited, held, the lock of the list that
    # runs with `control` leave their last references on.
    tally = forks_while_others_run(["control", "plain", "control", "plain"], 5000)
    assert tally == {"hung": 0, "failed": 0}


@forks_beside_running_threads
@pytest.mark.parametrize("from_thread", [False, True], ids=["main_thread", "other_thread"])
def test_children_forked_while_other_threads_make_runs_of_every_kind_end_their_own(from_thread):
    tally = forks_while_others_run(EVERY_KIND, 400, child_kinds=["control", "parallel"],
                                   from_thread=from_thread, pool=2)
    assert tally == {"hung": 0, "failed": 0}


@pytest.mark.parametrize("from_thread", [False, True], ids=["main_thread", "other_thread"])
def test_children_forked_after_other_threads_made_runs_of_every_kind_make_every_kind_too(from_thread):
    # No other thread runs at these forks, so the sanitizer mode runs them too:
    # it has the children's own runs, of every kind, to look at.
    tally = forks_while_others_run(EVERY_KIND, 64, child_kinds=EVERY_KIND, from_thread=from_thread,
                                   quiet=True, pool=2)
    assert tally == {"hung": 0, "failed": 0}


# A thread makes a problem's optimal front, which the library keeps after the
# first time (a tenth of a second's work for MW1); the main thread forks again
# and again while that thread is still making it, and each child makes the
# front too.
FIRST_FRONT = r"""
import json, os, sys, threading, time, warnings
import varnexis._varnexis as vx

warnings.simplefilter("ignore", DeprecationWarning)
MW1 = '{"type": "mw1", "variables": 10}'
front = lambda: vx.optimal_front(MW1, 20).tolist()
made = []
maker = threading.Thread(target=lambda: made.append(front()))
maker.start()
children = []
while maker.is_alive() and len(children) < 40:
    pid = os.fork()
    if pid == 0:
        os._exit(0 if front() else 3)
    children.append((pid, time.monotonic()))
    time.sleep(0.002)
maker.join()
hung = failed = 0
for pid, since in children:
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            failed += status != 0
            break
        if time.monotonic() - since > 60:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            hung += 1
            break
        time.sleep(0.001)
print(json.dumps({"forked": len(children) > 0, "hung": hung, "failed": failed, "same": made[0] == front()}))
"""


@forks_beside_running_threads
def test_children_forked_while_another_thread_makes_a_kept_front_make_it_too():
    done = subprocess.run([sys.executable, "-c", FIRST_FRONT], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == {"forked": True, "hung": 0, "failed": 0, "same": True}
