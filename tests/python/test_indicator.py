import inspect
import math
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import varnexis._varnexis as vx

MIN2 = ["minimize", "minimize"]


def notes_of(excinfo):
    return getattr(excinfo.value, "__notes__", [])


def test_signature_and_documentation():
    assert vx.indicator.__text_signature__ == "(kind, front, reference, objectives)"
    assert str(inspect.signature(vx.indicator)) == "(kind, front, reference, objectives)"
    assert vx.indicator.__doc__.splitlines() == [
        'The indicator `kind` ("hypervolume", "igd", "gd", "igd_plus" or "spread") of `front`, a point',
        "per row, against `reference`: the reference point (one row) for the hypervolume, the reference",
        'front for the others. `objectives` has "minimize" or "maximize" per column, 2 to 6 of them.',
    ]


@pytest.mark.parametrize(
    "kind, front, reference, objectives, expected",
    [
        ("hypervolume", [[1, 3], [2, 2], [3, 1]], [[4, 4]], MIN2, 6.0),
        ("hypervolume", [[1, 5]], [[3, 2]], ["minimize", "maximize"], 6.0),
        ("hypervolume", [[1, 2, 1], [2, 1, 2]], [[3, 3, 3]], ["minimize"] * 3, 5.0),
        ("hypervolume", [[0.5] * 6], [[1.0] * 6], ["minimize"] * 6, 0.5 ** 6),
        ("gd", [[0, 0], [3, 4]], [[0, 1], [3, 0]], MIN2, 2.5),
        ("igd", [[0, 0], [3, 4]], [[0, 1], [3, 0]], MIN2, 2.0),
        ("igd_plus", [[2, 2]], [[1, 1]], ["maximize", "maximize"], 0.0),
        ("igd_plus", [[2, 2]], [[1, 1]], MIN2, math.sqrt(2)),
        ("spread", [[0, 1], [0.5, 0.5], [1, 0]], [[0, 1], [0.5, 0.5], [1, 0]], MIN2, 0.0),
        ("spread", [[0, 1]], [[0, 1], [1, 0]], MIN2, 1.0),
    ],
)
def test_values(kind, front, reference, objectives, expected):
    got = vx.indicator(kind, np.array(front, dtype=float), np.array(reference, dtype=float), objectives)
    assert type(got) is float
    assert got == expected


def test_empty_sets_give_nan_and_infinity():
    empty, one = np.zeros((0, 2)), np.ones((1, 2))
    assert math.isnan(vx.indicator("gd", empty, one, MIN2))
    assert vx.indicator("gd", one, empty, MIN2) == math.inf
    assert vx.indicator("hypervolume", empty, np.full((1, 2), 2.0), MIN2) == 0.0


def test_layout_and_senses():
    rng = np.random.default_rng(3)
    block = rng.random((12, 6))
    front = block[::2, 1:4]  # a strided slice of a larger array
    reference = np.asfortranarray(rng.random((5, 3)))
    objectives = ["minimize", "maximize", "minimize"]
    for kind in ["gd", "igd", "igd_plus", "spread"]:
        assert vx.indicator(kind, front, reference, objectives) == vx.indicator(
            kind, np.ascontiguousarray(front), np.ascontiguousarray(reference), objectives
        )
    # GD and IGD ignore the senses; swapping the sets exchanges them.
    for senses in (["minimize"] * 3, ["maximize"] * 3):
        assert vx.indicator("gd", front, reference, senses) == vx.indicator("igd", reference, front, objectives)


def test_hypervolume_of_a_reordered_front_is_identical():
    rng = np.random.default_rng(7)
    front = rng.random((20, 4))
    reference = np.ones((1, 4))
    words = ["minimize"] * 4
    assert vx.indicator("hypervolume", front, reference, words) == vx.indicator(
        "hypervolume", front[::-1].copy(), reference, words
    )


def test_a_long_hypervolume_stops_at_ctrl_c(python_handles_sigint):
    # Five objectives of 1500 points take tens of seconds; the measurement
    # holds the interpreter, so the signal comes from another process.
    x = np.abs(np.random.default_rng(1).normal(size=(1500, 5)))
    points = x / np.linalg.norm(x, axis=1, keepdims=True)
    sender = subprocess.Popen(["sh", "-c", f"sleep 0.2; kill -INT {os.getpid()}"])
    start = time.perf_counter()
    try:
        with pytest.raises(KeyboardInterrupt):
            vx.indicator("hypervolume", points, np.full((1, 5), 1.1), ["minimize"] * 5)
    finally:
        sender.wait()
    assert time.perf_counter() - start < 10.0

# Run in a child that the test interrupts from outside, as a user's Ctrl-C
# would: the measurement holds the interpreter for minutes.
MEASURING = textwrap.dedent("""
    import signal, sys
    import numpy as np
    import varnexis._varnexis as vx
    signal.signal(signal.SIGINT, signal.default_int_handler)
    points = np.random.default_rng(1).random((300_000, 2))
    print("measuring", flush=True)
    try:
        vx.indicator(sys.argv[1], points, points[::-1].copy(), ["minimize", "maximize"])
        print("finished")
    except KeyboardInterrupt:
        print("interrupted")
""")


@pytest.mark.parametrize("kind", ["gd", "igd", "igd_plus", "spread"])
def test_a_distance_over_large_fronts_stops_at_ctrl_c(kind):
    # 300,000 points against as many take minutes to the end.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.Popen([sys.executable, "-c", MEASURING, kind], stdout=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline() == "measuring\n"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert out == "interrupted\n"


@pytest.mark.parametrize(
    "arguments, message",
    [
        (("gd", np.ones((1, 2)), np.ones((1, 2)), ["minimize"]), "the indicators take 2 to 6 objectives, not 1"),
        (("gd", np.ones((1, 2)), np.ones((1, 2)), ["minimize"] * 7), "the indicators take 2 to 6 objectives, not 7"),
        (("gd", np.ones((1, 2)), np.ones((1, 2)), []), "the indicators take 2 to 6 objectives, not 0"),
        (("gd", np.ones((1, 2)), np.ones((1, 2)), ["Minimize"]),
         'each objective is "maximize" or "minimize", not "Minimize"'),
        (("gd", np.ones((1, 2)), np.ones((1, 2)), ["minimize", 'min"\\\t\u200b']),
         'each objective is "maximize" or "minimize", not "min\\"\\\\\\t\\u{200b}"'),
        (("gd", np.ones((1, 3)), np.ones((1, 2)), MIN2), "the front has 3 values per point, for 2 objectives"),
        (("gd", np.ones((1, 2)), np.ones((1, 3)), MIN2), "the reference front has 3 values per point, for 2 objectives"),
        (("hypervolume", np.ones((1, 2)), np.ones((1, 3)), MIN2),
         "the reference point has 3 values per point, for 2 objectives"),
        (("hypervolume", np.ones((1, 2)), np.ones((2, 2)), MIN2), "the hypervolume takes one reference point"),
        (("hypervolume", np.ones((1, 2)), np.ones((0, 2)), MIN2), "the hypervolume takes one reference point"),
        (("IGD", np.ones((1, 2)), np.ones((1, 2)), MIN2), 'no indicator "IGD"'),
        (("IGD", np.ones((1, 3)), np.ones((1, 2)), MIN2), "the front has 3 values per point, for 2 objectives"),
        (("hv", np.ones((1, 2)), np.ones((1, 3)), MIN2), "the reference front has 3 values per point, for 2 objectives"),
    ],
)
def test_value_errors(arguments, message):
    with pytest.raises(ValueError) as excinfo:
        vx.indicator(*arguments)
    assert str(excinfo.value) == message


def test_too_many_points_are_refused_before_they_are_copied():
    huge = np.broadcast_to(np.zeros(2), (2 ** 24 + 1, 2))
    with pytest.raises(ValueError, match=r"^the front has 16777217 points, more than 16777216 \(2\^24\)$"):
        vx.indicator("gd", huge, np.ones((1, 2)), MIN2)


@pytest.mark.parametrize(
    "arguments, parameter, message",
    [
        ((1, np.ones((1, 2)), np.ones((1, 2)), MIN2), "kind", "must be str, not int"),
        (("gd", [[1.0, 2.0]], np.ones((1, 2)), MIN2), "front", "must be a 2-D float64 NumPy array, got list"),
        (("gd", np.ones((1, 2), dtype=np.float32), np.ones((1, 2)), MIN2), "front",
         "must be a 2-D float64 NumPy array, got dtype float32"),
        (("gd", np.ones(2), np.ones((1, 2)), MIN2), "front", "must be a 2-D float64 NumPy array, got 1 dimension"),
        (("gd", np.ones((1, 2)), np.ones((1, 2), dtype=np.int64), MIN2), "reference",
         "must be a 2-D float64 NumPy array, got dtype int64"),
        (("gd", np.ones((1, 2)), np.ones((1, 2)), "minimize"), "objectives", "must be a sequence of str, not str"),
        (("gd", np.ones((1, 2)), np.ones((1, 2)), ["minimize", 1]), "objectives",
         "must be a sequence of str, got int at item 1"),
        (("gd", np.ones((1, 2)), np.ones((1, 2)), 2), "objectives", "must be a sequence of str, not int"),
        # The first parameter that fails is the one named.
        ((None, [[1.0]], 3, "minimize"), "kind", "must be str, not NoneType"),
    ],
)
def test_type_errors_name_the_parameter(arguments, parameter, message):
    with pytest.raises(TypeError) as excinfo:
        vx.indicator(*arguments)
    assert str(excinfo.value) == f"argument '{parameter}' {message}"
    assert notes_of(excinfo) == [f"while processing '{parameter}'"]


def test_keywords_and_calling_errors():
    assert vx.indicator(kind="gd", front=np.zeros((1, 2)), reference=np.zeros((1, 2)), objectives=("minimize",) * 2) == 0.0
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'objectives'"):
        vx.indicator("gd", np.zeros((1, 2)), np.zeros((1, 2)))
