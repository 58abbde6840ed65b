"""Runs on other threads when the interpreter exits: the process ends with the
status a pure-Python program has in the same situation, never with an abort."""
import os
import signal
import subprocess
import sys

import pytest

# argv: how the worker spends its time ("fitness", "parallel", "batch",
# "on_generation", "release" for a score whose finalizer the module runs when it
# drops the score, or "python" for the same work without the module), and the situation:
#   daemon     the main thread returns while a daemon thread is busy;
#   interrupt  Ctrl-C reaches the main thread while it waits in join().
SCRIPT = r"""
import json, signal, sys, threading, time
import numpy as np
import varnexis._varnexis as vx

how, situation = sys.argv[1], sys.argv[2]
signal.signal(signal.SIGINT, signal.default_int_handler)
# Endless for a daemon; about half a second of work for a joined thread.
generations = 10**9 if situation == "daemon" else 40
busy = threading.Event()

def fitness(x):
    busy.set()
    time.sleep(0.001)
    return float(np.sum(x * x))

def batch(xs):
    busy.set()
    time.sleep(0.01)
    return np.sum(xs * xs, axis=1), None

class Score:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __del__(self):
        busy.set()
        time.sleep(0.001)

def on_generation(*_):
    busy.set()
    time.sleep(0.01)
    return True

config = json.dumps({
    "genome": {"type": "real", "bounds": [[-5, 5]] * 4},
    "algorithm": {"type": "ga", "population_size": 10, "seed": 3, "select": {"type": "tournament", "size": 2},
                  "crossover": {"type": "simulated_binary", "eta": 15},
                  "mutate": {"type": "gaussian", "sigma": 0.3, "rate": 0.5}},
    "objectives": ["minimize"], "stop": {"generations": generations}})

def work():
    if how == "fitness":
        vx.run(config, fitness)
    elif how == "parallel":
        vx.run(config, fitness, parallel=True)
    elif how == "batch":
        vx.run(config, batch, batch=True)
    elif how == "release":
        vx.run(config, lambda x: Score(float(np.sum(x * x))))
    elif how == "on_generation":
        vx.run(config, lambda x: float(np.sum(x * x)), on_generation=on_generation)
    else:
        for _ in range(generations * 10):
            fitness(np.zeros(4))

if situation == "daemon":
    threading.Thread(target=work, daemon=True).start()
    busy.wait()
    time.sleep(0.05)
else:
    worker = threading.Thread(target=work)
    worker.start()
    busy.wait()
    main = threading.main_thread().ident
    threading.Timer(0.05, lambda: signal.pthread_kill(main, signal.SIGINT)).start()
    worker.join()
"""

HOWS = ["fitness", "parallel", "batch", "on_generation", "release"]


def outcomes(how, situation, repeats=3):
    """(return code, stderr) of `repeats` runs at once: the race is caught by repetition."""
    runs = [subprocess.Popen([sys.executable, "-c", SCRIPT, how, situation], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True) for _ in range(repeats)]
    return [(run.wait(timeout=120), run.communicate()[1]) for run in runs]


@pytest.mark.parametrize("situation, expected", [("daemon", 0), ("interrupt", -signal.SIGINT)])
def test_a_pure_python_worker_sets_the_expected_status(situation, expected):
    # The yardstick the module's runs are held to.
    assert [code for code, _ in outcomes("python", situation, repeats=1)] == [expected]


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("situation, expected", [("daemon", 0), ("interrupt", -signal.SIGINT)])
def test_a_run_on_another_thread_exits_like_pure_python(how, situation, expected):
    if situation == "daemon" and os.environ.get("VARNEXIS_SANITIZED") == "1":
        pytest.skip("the interpreter ends the daemon thread with a forced unwind that the address sanitizer "
                    "does not follow: the stale shadow of the unwound frames makes its own runtime report "
                    "a stack fault at the next no-return call")
    for code, err in outcomes(how, situation):
        assert "Fatal Python error" not in err and "terminate called" not in err, err
        assert code == expected, err
        if situation == "interrupt":
            assert "KeyboardInterrupt" in err
