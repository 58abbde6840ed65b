"""Every reader of JSON text, with texts nested to the reader's depth limit, on
the smallest thread stacks Python makes and at the end of long chains of
callbacks: a text either reads as it does on a large stack, or the reading
stops with RecursionError and the process goes on. Each case runs in a child
process, which says which case it starts before it tries it, so that a crash
is put down to its case."""
import json
import os
import subprocess
import sys

import pytest

CHILD = r"""
import json, sys, threading
import numpy as np
import varnexis._varnexis as vx

where, what = sys.argv[1], sys.argv[2]
LIMIT = 127

def nested(levels, kind):
    if kind == "objects":
        return '{"a": ' * levels + "1" + "}" * levels
    return "[" * levels + "]" * levels

def with_member(text, within=0):
    # An otherwise valid description with one more member nested to the limit
    # (the description itself `within` levels deep).
    return text[:-1] + ', "x": ' + nested(LIMIT - 1 - within, "arrays") + "}"

SPHERE = '{"type": "sphere", "dimensions": 3}'
MLP = json.dumps({"type": "mlp", "layers": [4, 1], "activation": "tanh", "output_activation": "identity",
                  "bias": True})
GP_SET = json.dumps({"types": ["real"], "primitives": [
    {"name": "add", "value": {"Math": "Add"}, "args": [0, 0], "returns": 0},
    {"name": "x", "value": {"Math": {"Variable": 0}}, "args": [], "returns": 0}], "constants": [], "root": 0})
GP = json.dumps({"type": "gp", "primitives": json.loads(GP_SET), "max_depth": 4, "max_size": 20,
                 "init": {"type": "ramped_half_and_half", "depths": [1, 2]}})
TREE = json.dumps({"nodes": [{"Primitive": 1}]})
NOISE = '{"type": "fixed", "variance": 0.0}'
MODEL = '{"bounds": [[0, 1]], "kernel": "matern52", "starts": 1, "seed": 1, "noise": %s}'
GENOME = '{"type": "real", "bounds": [[-1.0, 1.0]]}'
RUN = '{"algorithm": {"type": "cmaes", "seed": 1}, "objectives": ["minimize"], "stop": {"generations": 2}, "genome": %s}'

BALANCE = json.dumps({"type": "balance", "task": {"type": "cart_pole"}, "network": json.loads(MLP),
                      "fitness": "steps", "steps": 10})
one = lambda x: float(x[0] ** 2)

# reader: (call, a valid text it takes, the same with a member nested to the
# limit where the reader takes it in whole)
READERS = {
    "run": (lambda t: vx.run(t, one), RUN % GENOME, RUN % with_member(GENOME, 1)),
    "run_problem": (lambda t: vx.run(RUN % GENOME, None, problem=t), '{"type": "sphere", "dimensions": 1}'),
    "problem_info": (vx.problem_info, SPHERE),
    "evaluate": (lambda t: vx.evaluate(t, np.zeros((1, 3))), SPHERE),
    "constraints": (lambda t: vx.constraints(t, np.zeros(3)), SPHERE),
    "optimal_front": (lambda t: vx.optimal_front(t, 3), '{"type": "zdt1", "variables": 3}'),
    "design": (lambda t: vx.design(t, np.zeros(4)), '{"type": "disc_brake"}'),
    "Network": (vx.Network, MLP),
    "neat_network": (vx.neat_network, '{"inputs": 1, "outputs": 1, "nodes": [], "connections": []}'),
    "Task": (vx.Task, '{"type": "cart_pole"}'),
    "balance_evaluate": (lambda t: vx.balance_evaluate(t, np.zeros((1, 5))), BALANCE),
    "GaussianProcess": (lambda t: vx.GaussianProcess(t, np.array([[0.0], [1.0]]), np.array([0.0, 1.0])),
                        MODEL % NOISE, MODEL % with_member(NOISE, 1)),
    "gp_check": (vx.gp_check, GP),
    "gp_random_genome": (lambda t: vx.gp_random_genome(t, 3), GP),
    "PrimitiveSet": (vx.PrimitiveSet._from_json, GP_SET),
    "Tree": (lambda t: vx.Tree._from_json(GP_SET, t), TREE),
}
# Nested to the limit, and half as deep (which a thread of 96 KiB holds).
TEXTS = {"objects": nested(LIMIT, "objects"), "arrays": nested(LIMIT, "arrays"), "half": nested(64, "arrays")}

def outcome(call, text):
    try:
        call(text)
        return "read"
    except Exception as e:
        return f"{type(e).__name__}: {e}"

def say(**line):
    print(json.dumps(line), flush=True)

def readers():
    for name, (call, valid, *member) in READERS.items():
        for kind, text in [*TEXTS.items(), ("member", member[0] if member else with_member(valid))]:
            say(case=f"{name}/{kind}")
            say(case=f"{name}/{kind}", outcome=outcome(call, text))

def chain(through):
    # Each level reads two descriptions nested to the limit, then calls the
    # next level through a callback of the library: no end but the stack's.
    sys.setrecursionlimit(10 ** 7)
    problem, network = with_member(SPHERE), with_member(MLP)
    levels = [0]

    def read_both():
        levels[0] += 1
        for call, text in ((vx.problem_info, problem), (vx.Network, network)):
            try:
                call(text)
            except ValueError:
                pass

    if through == "task":
        task = vx.Task('{"type": "cart_pole"}')

        def policy(observation, action):
            read_both()
            task.run(policy, 1)

        start = lambda: task.run(policy, 1)
    else:
        tree = vx.user_primitives(["real"], [("g", [0], 0), ("u", [], 0)], [], 0).parse("g(u)")

        def g(a):
            read_both()
            return tree.evaluate({"u": 1.0}, functions)

        functions = {"g": g}
        start = lambda: tree.evaluate({"u": 1.0}, functions)
    say(case=through)
    try:
        start()
        say(case=through, outcome="ended", levels=levels[0])
    except BaseException as e:
        say(case=through, outcome=f"{type(e).__name__}: {e}", levels=levels[0])

work = readers if what == "readers" else lambda: chain(what)
if where == "main":
    work()
else:
    threading.stack_size(int(where) * 1024)
    thread = threading.Thread(target=work)
    thread.start()
    thread.join()
    threading.stack_size(0)
# The process goes on working.
say(after=vx.problem_info(SPHERE)["name"], run=vx.run(RUN % GENOME, one)["stop_reason"])
"""

SANITIZED = os.environ.get("VARNEXIS_SANITIZED") == "1"
READING = "RecursionError: maximum recursion depth exceeded while reading a JSON text: less than "
STACK_LEFT = " KiB of this thread's stack is left"


def child(where, what):
    env = dict(os.environ, VARNEXIS_NUM_THREADS="2", OPENBLAS_NUM_THREADS="1")
    proc = subprocess.run([sys.executable, "-c", CHILD, where, what], env=env, capture_output=True, text=True,
                          timeout=600)
    lines = [json.loads(line) for line in proc.stdout.splitlines()]
    started = [line["case"] for line in lines if "outcome" not in line and "case" in line]
    assert proc.returncode == 0, f"ended by {proc.returncode} in case {started[-1] if started else None}: " \
                                 f"{proc.stderr[-2000:]}"
    assert lines[-1] == {"after": "Sphere", "run": "generations"}, lines[-1]
    return {line["case"]: line for line in lines if "outcome" in line}


@pytest.fixture(scope="module")
def on_the_main_thread():
    return {case: line["outcome"] for case, line in child("main", "readers").items()}


def test_on_the_main_thread_texts_at_the_limit_read_as_before(on_the_main_thread):
    for case, outcome in on_the_main_thread.items():
        assert outcome == "read" or outcome.startswith("ValueError: ") and "stack" not in outcome, (case, outcome)


@pytest.mark.parametrize("kib", [32, 64, 96])
def test_every_reader_on_a_small_thread_reads_as_on_the_main_thread_or_raises_recursion_error(kib,
                                                                                             on_the_main_thread):
    refused = 0
    for case, line in child(str(kib), "readers").items():
        outcome = line["outcome"]
        if kib == 96 and case.endswith("/half") and not case.startswith("run") and not SANITIZED:
            # What fits is read: only the readers' own frames are checked.
            assert outcome == on_the_main_thread[case], case
        if outcome.startswith("RecursionError: "):
            refused += 1
            assert outcome.startswith(READING) or case.startswith("run"), (case, outcome)
            assert outcome.endswith(STACK_LEFT), (case, outcome)
        else:
            assert outcome == on_the_main_thread[case], case
    # A run needs more room than these threads have; the other readers
    # stop at the limit on the smaller ones.
    assert refused >= 6


@pytest.mark.parametrize("where", ["main", "1024"])
@pytest.mark.parametrize("through", ["task", "tree"])
def test_a_chain_of_callbacks_that_each_read_deep_texts_ends_with_recursion_error(through, where):
    line = child(where, through)[through]
    assert line["outcome"].startswith("RecursionError: maximum recursion depth exceeded while "), line
    # Either a check of this module's, which says how little stack is left,
    # or the interpreter's own bound on nested C calls (3.13 has one of its
    # own, which a long chain of cheap levels can reach first).
    assert line["outcome"].endswith(STACK_LEFT) or \
        line["outcome"] == "RecursionError: maximum recursion depth exceeded while calling a Python object", line
    assert line["levels"] > 1, line
