"""A child forked at any moment, from any thread, while other threads start and
end runs of every kind, ends runs of its own: nothing it waits for is a lock or
a guard that a thread of its parent held at the fork. Each case runs in a
child process under a timeout; each forked grandchild is waited for with a
timeout of its own, killed if it has not ended by then, and counted as hung."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

SCRIPT = r"""
import json, os, shutil, sys, tempfile, threading, time, warnings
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
    pass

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
        vx.run(TINY, first, control=control)
        if parallel_too:
            vx.run(ga(population=8), first, parallel=True, control=control)
        os._exit(0)
    except BaseException:
        os._exit(3)

kinds, forks, parallel_too, from_thread = sys.argv[1].split(","), int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4] == "1"
# Each grandchild is expected to end within milliseconds; a hung one waits for
# ever, so the limit only has to stay clear of a busy machine's delays.
LIMIT = 20.0
# Grandchildren run while the next are forked, a few at once, so that
# thousands of forks take seconds.
AT_ONCE = 16

stop = threading.Event()
def churn(kind, k):
    while not stop.is_set():
        KINDS[kind](k)
others = [threading.Thread(target=churn, args=(kind, k)) for k, kind in enumerate(kinds)]
for t in others:
    t.start()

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
    for _ in range(forks):
        pid = os.fork()
        if pid == 0:
            grandchild()
        waiting[pid] = time.monotonic()
        tally["forks"] += 1
        reap(AT_ONCE - 1)
    reap(0)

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
print(json.dumps(tally))
"""


def forks_while_others_run(kinds, forks, *, parallel_too=False, from_thread=False, pool=None, timeout=600):
    env = dict(os.environ)
    env.pop("VARNEXIS_NUM_THREADS", None)
    if pool is not None:
        env["VARNEXIS_NUM_THREADS"] = str(pool)
    env["OPENBLAS_NUM_THREADS"] = "1"
    args = [",".join(kinds), str(forks), str(int(parallel_too)), str(int(from_thread))]
    try:
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(SCRIPT), *args], env=env,
                              capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{forks} forks beside {kinds} did not end in {timeout} s")
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_thousands_of_children_forked_while_other_threads_end_runs_with_control_all_end_their_own():
    # The shape in which a child inherited, held, the lock of the list that
    # runs with `control` leave their last references on.
    forks = 5000
    tally = forks_while_others_run(["control", "plain", "control", "plain"], forks)
    assert tally == {"forks": forks, "hung": 0, "failed": 0}


@pytest.mark.parametrize("from_thread", [False, True], ids=["main_thread", "other_thread"])
def test_children_forked_while_other_threads_make_runs_of_every_kind_end_their_own(from_thread):
    forks = 400
    kinds = ["control", "on_generation", "checkpoint", "parallel", "bo", "native"]
    tally = forks_while_others_run(kinds, forks, parallel_too=True, from_thread=from_thread, pool=2)
    assert tally == {"forks": forks, "hung": 0, "failed": 0}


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


def test_children_forked_while_another_thread_makes_a_kept_front_make_it_too():
    done = subprocess.run([sys.executable, "-c", FIRST_FRONT], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == {"forked": True, "hung": 0, "failed": 0, "same": True}
