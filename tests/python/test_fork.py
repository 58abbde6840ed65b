"""A child forked at any moment, from any thread, while other threads start and
end runs of every kind, ends runs of its own: nothing it waits for is a lock or
a guard that a thread of its parent held at the fork. A child forked after
such threads have ended makes runs of every kind itself. Each child checks that
its runs give what the same runs gave its parent. Each case runs in a process
of its own under a timeout; each child it forks is waited for with a timeout
of its own and, if it has not ended by then, made to write its threads' stacks,
killed and counted as hung. A failed or hung child fails the case with the
output of the first few (a traceback, their stacks, a sanitizer's report)."""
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
# loaded: four threads call os.listdir while the main thread forks children
# that call it once, with the runtime preloaded and PYTHONMALLOC=malloc, as the
# sanitizer mode runs the suite. How often a child hangs depends on the machine
# and the interpreter (from about 1 in 200 forks to none in 9,000 seen so far;
# none without the runtime); that script is the way to measure it again. Under
# the runtime the cases that fork while other threads run would count its
# hangs, so they run only in the plain suite; the cases whose parent's other
# threads are idle at the forks still run under it.
forks_beside_running_threads = pytest.mark.skipif(
    os.environ.get("VARNEXIS_SANITIZED") == "1",
    reason="forks while other threads allocate: the address sanitizer's runtime takes no lock of its "
           "allocator around fork, so a child can wait for ever on one another thread held "
           "(fork_hangs_without_the_module.py shows it without the module)")

# What the scripts below fork their children with. Each child's output (its
# stdout and stderr, so a traceback or a sanitizer's report) goes to a file of
# its own, kept for the first few that fail. A child that has not ended within
# the limit is sent SIGUSR1, on which faulthandler writes every thread's Python
# stack to that file, then killed.
CHILDREN = r"""
import faulthandler, json, os, signal, sys, time, traceback

faulthandler.enable(all_threads=True)
faulthandler.register(signal.SIGUSR1, all_threads=True)

class Children:
    KEEP = 3  # failures whose output is kept

    def __init__(self, folder, limit):
        self.folder, self.limit = folder, limit
        self.waiting = {}  # pid: (forked at, output file)
        self.forks = self.hung = self.failed = 0
        self.failures = []

    # Forks a child that calls work(); an exception fails it, with its traceback.
    def fork(self, work):
        path = os.path.join(self.folder, f"child-{self.forks}.out")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        pid = os.fork()
        if pid == 0:
            status = 3
            try:
                os.dup2(fd, 1)
                os.dup2(fd, 2)
                work()
                status = 0
            except BaseException:
                traceback.print_exc()
            finally:
                sys.stdout.flush()
                sys.stderr.flush()
                os._exit(status)
        os.close(fd)
        self.waiting[pid] = (time.monotonic(), path)
        self.forks += 1

    def _ended(self, path, how):
        if how is not None and len(self.failures) < self.KEEP:
            with open(path, errors="replace") as f:
                text = f.read()
            if len(text) > 8000:
                text = text[:5000] + "\n[...]\n" + text[-3000:]
            self.failures.append({"how": how, "output": text})
        os.unlink(path)

    # Waits until at most `most` children are left.
    def reap(self, most=0):
        while len(self.waiting) > most:
            for pid, (since, path) in list(self.waiting.items()):
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    del self.waiting[pid]
                    code = os.waitstatus_to_exitcode(status)
                    self.failed += code != 0
                    self._ended(path, None if code == 0 else
                                f"exit status {code}" if code > 0 else f"killed by {signal.Signals(-code).name}")
                elif time.monotonic() - since > self.limit:
                    os.kill(pid, signal.SIGUSR1)
                    time.sleep(1.0)
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
                    del self.waiting[pid]
                    self.hung += 1
                    self._ended(path, f"hung: not ended within {self.limit:g} s, its stacks written, killed")
            if len(self.waiting) > most:
                time.sleep(0.0002)

    def tally(self):
        return {"forks": self.forks, "hung": self.hung, "failed": self.failed, "failures": self.failures}
"""


def check_children(tally, what):
    """Fails with the output of the first children that failed or hung."""
    if tally["hung"] or tally["failed"]:
        lines = [f"{what}: {tally['hung']} hung and {tally['failed']} failed of {tally['forks']} children; "
                 f"the first of them:"]
        for failure in tally["failures"]:
            lines += [f"--- {failure['how']}:", failure["output"].rstrip() or "(no output)"]
        pytest.fail("\n".join(lines), pytrace=False)


SCRIPT = CHILDREN + r"""
import shutil, tempfile, threading, warnings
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
    return vx.run(ga(generations=2), first, checkpoint=path, checkpoint_every=1)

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

# What a run gives, but for its time; the runs are seeded, so each kind gives
# the same wherever and whenever it is made.
def outcome(result):
    return {key: value.tolist() if hasattr(value, "tolist") else value
            for key, value in result.items() if key != "seconds"}

def make(kind, k):
    got = outcome(KINDS[kind](k))
    if got != EXPECTED[kind]:
        raise AssertionError(f"a {kind!r} run gave {got}, where the parent's gave {EXPECTED[kind]}")

# The kinds the other threads make, those each child makes, how many forks
# at least, whether they are made from another thread than the main one, and
# whether the other threads have ended (their runs made) before the forks.
kinds, child_kinds = sys.argv[1].split(","), sys.argv[2].split(",")
forks, from_thread, quiet = int(sys.argv[3]), sys.argv[4] == "1", sys.argv[5] == "1"
# Each kind's outcome, made before any other thread runs.
EXPECTED = {kind: outcome(KINDS[kind]("expected")) for kind in sorted(set(kinds) | set(child_kinds))}

def grandchild():
    for kind in child_kinds:
        make(kind, f"child-{os.getpid()}")

# Each child is expected to end within milliseconds; a hung one waits for
# ever, so the limit only has to stay clear of a busy machine's delays.
LIMIT = 20.0
# Children run while the next are forked, a few at once, so that thousands of
# forks take seconds.
AT_ONCE = 16

stop = threading.Event()
made = [0] * len(kinds)  # runs each other thread has ended
errors = []
def churn(kind, k):
    try:
        while not stop.is_set():
            make(kind, k)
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

children = Children(folder, LIMIT)
runs_beside = []
def fork_all():
    before = list(made)
    # Past the forks asked for, forks go on until each other thread has made
    # whole runs beside them (up to 300 s more), so every kind named is
    # exercised however slowly its runs go.
    lacking = lambda: not quiet and any(m - b < WHOLE for m, b in zip(made, before))
    deadline = None
    while children.forks < forks or lacking():
        if errors:
            break
        if children.forks >= forks:
            deadline = deadline or time.monotonic() + 300
            if time.monotonic() > deadline:
                break
        children.fork(grandchild)
        children.reap(AT_ONCE - 1)
    children.reap(0)
    runs_beside.extend(m - b for m, b in zip(made, before))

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
if not quiet and any(n < WHOLE for n in runs_beside):
    fail(f"runs ended beside the forks, by thread: {list(zip(kinds, runs_beside))}; "
         f"each thread must end {WHOLE} within 300 s past the forks asked for")
print(json.dumps(children.tally()))
"""


def forks_while_others_run(kinds, forks, *, child_kinds=("control",), from_thread=False, quiet=False,
                           pool=None, timeout=900):
    """Forks at least `forks` children beside threads making runs of `kinds`
    (after they have ended, if `quiet`); fails if a child failed or hung."""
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
    check_children(tally, f"forks beside {kinds}")


EVERY_KIND = ["control", "on_generation", "checkpoint", "parallel", "bo", "native"]


@forks_beside_running_threads
def test_thousands_of_children_forked_while_other_threads_end_runs_with_control_all_end_their_own():
    # The shape in which a child inherited, held, the lock of the list that
    # runs with `control` leave their last references on.
    forks_while_others_run(["control", "plain", "control", "plain"], 5000)


@forks_beside_running_threads
@pytest.mark.parametrize("from_thread", [False, True], ids=["main_thread", "other_thread"])
def test_children_forked_while_other_threads_make_runs_of_every_kind_end_their_own(from_thread):
    forks_while_others_run(EVERY_KIND, 400, child_kinds=["control", "parallel"], from_thread=from_thread,
                           pool=2)


@pytest.mark.parametrize("from_thread", [False, True], ids=["main_thread", "other_thread"])
def test_children_forked_after_other_threads_made_runs_of_every_kind_make_every_kind_too(from_thread):
    # No other thread runs at these forks, so the sanitizer mode runs them too:
    # it has the children's own runs, of every kind, to look at.
    forks_while_others_run(EVERY_KIND, 64, child_kinds=EVERY_KIND, from_thread=from_thread, quiet=True, pool=2)


# A thread makes a problem's optimal front, which the library keeps after the
# first time (a tenth of a second's work for MW1); the main thread forks again
# and again while that thread is still making it, and each child makes the
# front too. Each, and the thread, must make the front that a process of its
# own made, given as the argument.
FIRST_FRONT = CHILDREN + r"""
import shutil, tempfile, threading, warnings
import varnexis._varnexis as vx

warnings.simplefilter("ignore", DeprecationWarning)
MW1 = '{"type": "mw1", "variables": 10}'
front = lambda: vx.optimal_front(MW1, 20).tolist()
reference = json.loads(sys.argv[1])

def same_front():
    got = front()
    if got != reference:
        raise AssertionError(f"a child made the front {got}, not {reference}")

folder = tempfile.mkdtemp()
children = Children(folder, 60.0)
made = []
maker = threading.Thread(target=lambda: made.append(front()))
maker.start()
while maker.is_alive() and children.forks < 40:
    children.fork(same_front)
    time.sleep(0.002)
maker.join()
children.reap(0)
shutil.rmtree(folder)
print(json.dumps({**children.tally(), "same": made == [reference]}))
"""


@forks_beside_running_threads
def test_children_forked_while_another_thread_makes_a_kept_front_make_it_too():
    made_alone = subprocess.run(
        [sys.executable, "-c", "import json, varnexis._varnexis as vx; "
                               "print(json.dumps(vx.optimal_front('{\"type\": \"mw1\", \"variables\": 10}', 20).tolist()))"],
        capture_output=True, text=True, timeout=300)
    assert made_alone.returncode == 0, made_alone.stderr
    done = subprocess.run([sys.executable, "-c", FIRST_FRONT, made_alone.stdout], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    tally = json.loads(done.stdout)
    assert tally["forks"] > 0, "the front was made before a child was forked"
    check_children(tally, "forks beside a front being made")
    assert tally["same"], "the thread made another front than a process of its own"
