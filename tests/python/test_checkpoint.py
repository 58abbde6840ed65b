"""Checkpoints end to end: a run stopped and resumed from its checkpoint ends
exactly where an uninterrupted run ends, a checkpoint only resumes a run of
the same settings, every damaged file is refused with its reason, and a
process killed while it saves never leaves a checkpoint that fails to load."""
import copy
import json
import os
import random
import signal
import socket
import stat
import struct
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import varnexis._varnexis as vx

OTHER = (" was saved by a run with other settings: resume with the genome, objectives and algorithm settings "
         "that saved it (the fitness function, the stop conditions, the callbacks and the checkpoint can change)")

GENOMES = {
    "real": ({"type": "real", "bounds": [[-5, 5]] * 4}, {"type": "simulated_binary", "eta": 15},
             {"type": "gaussian", "sigma": 0.3, "rate": 0.5}),
    "integer": ({"type": "integer", "bounds": [[-10, 10]] * 4}, {"type": "uniform"}, {"type": "uniform", "rate": 0.5}),
    "binary": ({"type": "binary", "length": 40}, {"type": "point", "points": 2}, {"type": "bit_flip", "rate": 0.05}),
    "permutation": ({"type": "permutation", "length": 7}, {"type": "order"}, {"type": "swap", "count": 1}),
    "adaptive_real": ({"type": "adaptive_real", "bounds": [[-5, 5]] * 4, "initial_step": 0.1}, {"type": "uniform"},
                      {"type": "self_adaptive"}),
}


def ga_algorithm(kind="real", seed=3, population=10, **extra):
    _, crossover, mutate = copy.deepcopy(GENOMES[kind])
    return {"type": "ga", "population_size": population, "seed": seed, "select": {"type": "tournament", "size": 2},
            "crossover": crossover, "mutate": mutate, **extra}


def config(algorithm, kind="real", generations=12):
    return {"genome": copy.deepcopy(GENOMES[kind][0]), "algorithm": algorithm, "objectives": ["minimize"],
            "stop": {"generations": generations}}


def score(x):
    # A fitness that is not symmetric in the genes, so that genomes differ in value.
    x = np.asarray(x, dtype=np.float64)
    return float(np.sum((x - np.arange(len(x))) ** 2))


def same_result(a, b):
    assert a["best_genome"].dtype == b["best_genome"].dtype
    assert a["best_genome"].tobytes() == b["best_genome"].tobytes()
    for key in ("best_fitness", "evaluations", "generations"):
        assert a[key] == b[key], key


RESUMABLE = {
    **{f"ga_{kind}": config(ga_algorithm(kind), kind) for kind in GENOMES},
    "ga_parallel_breeding": config(ga_algorithm("real", population=12, parallel_breeding=True)),
    "islands_random": config({"type": "islands", "topology": "random", "interval": 2, "migrants": 1, "seed": 9,
                              "islands": [ga_algorithm("real", seed=s, population=6) for s in (1, 2, 3)]}),
    "local_annealing": config({"type": "local_search", "neighbor": GENOMES["real"][2], "neighbors": 3, "seed": 5,
                               "acceptance": {"type": "annealing", "initial_temperature": 1.0, "cooling": 0.9},
                               "restart": [3, 1]}),
    "local_tabu": config({"type": "local_search", "neighbor": GENOMES["binary"][2], "neighbors": 4, "seed": 5,
                          "acceptance": {"type": "tabu", "tenure": 5}}, "binary"),
    "de": config({"type": "de", "population_size": 10, "seed": 3}),
    "de_l_shade": config({"type": "de", "l_shade": 400, "seed": 3, "parallel_breeding": True}),
    "de_islands": config({"type": "islands", "interval": 2, "migrants": 1, "seed": 9,
                          "islands": [{"type": "de", "population_size": 6, "seed": s} for s in (1, 2)]}),
    "es": config({"type": "es", "parents": 3, "offspring": 9, "seed": 3}),
    "cmaes": config({"type": "cmaes", "seed": 3, "restarts": "bipop"}),
    "pso": config({"type": "pso", "population_size": 8, "ring": 1, "seed": 3}),
    "open_es": config({"type": "open_es", "population_size": 8, "evaluate_mean": True, "seed": 3}),
    "nelder_mead": config({"type": "nelder_mead", "restarts": 2, "seed": 3}),
    **{f"bo_{kind}": config({"type": "bo", "batch": 2, "raw_samples": 100, "acquisition_starts": 3,
                             "hyperparameter_starts": 2, "seed": 3}, kind) for kind in ("real", "integer")},
}


@pytest.mark.parametrize("name", sorted(RESUMABLE))
def test_a_resumed_run_ends_exactly_like_an_uninterrupted_one(name, tmp_path):
    whole = RESUMABLE[name]
    path = str(tmp_path / "run.ckpt")
    first = copy.deepcopy(whole)
    first["stop"] = {"generations": 6}
    stopped = vx.run(json.dumps(first), score, checkpoint=path, checkpoint_every=3)
    assert stopped["generations"] == 6
    assert not os.path.exists(path + ".tmp")
    calls = []

    def counted(x):
        calls.append(1)
        return score(x)

    # Only "stop" differs, and key order and spacing do not count.
    resumed = vx.run(json.dumps(whole, indent=2, sort_keys=True), counted, resume=path)
    same_result(resumed, vx.run(json.dumps(whole), score))
    # The resumed run went on from the saved state instead of starting afresh.
    assert len(calls) == resumed["evaluations"] - stopped["evaluations"]


def test_a_run_saves_over_the_file_it_resumed_from(tmp_path):
    path = str(tmp_path / "run.ckpt")
    cfg = config(ga_algorithm())
    cfg["stop"] = {"generations": 4}
    vx.run(json.dumps(cfg), score, checkpoint=path, checkpoint_every=2)
    cfg["stop"] = {"generations": 8}
    vx.run(json.dumps(cfg), score, checkpoint=path, checkpoint_every=2, resume=path)
    # The file now holds generation 8: a run to 8 resumed from it ends at once.
    again = vx.run(json.dumps(cfg), score, resume=path)
    assert again["generations"] == 8 and again["seconds"] == 0.0 and again["stop_reason"] == "generations"


@pytest.fixture
def saved(tmp_path):
    """A GA checkpoint at generation 3 and its configuration."""
    path = tmp_path / "saved.ckpt"
    cfg = config(ga_algorithm(), generations=3)
    vx.run(json.dumps(cfg), score, checkpoint=str(path), checkpoint_every=3)
    return path, cfg


@pytest.mark.parametrize("change", [
    lambda c: c["algorithm"].update(seed=4),
    lambda c: c["algorithm"]["mutate"].update(sigma=0.31),
    lambda c: c.update(objectives=["maximize"]),
    lambda c: c["genome"]["bounds"].__setitem__(0, [-5, 6]),
    # a default spelled out is another text
    lambda c: c["algorithm"].update(crossover_rate=0.9),
    # another algorithm type over the same genome
    lambda c: c.update(algorithm={"type": "local_search", "neighbor": GENOMES["real"][2]}),
    lambda c: c.update(genome=GENOMES["integer"][0], algorithm=ga_algorithm("integer")),
])
def test_any_change_but_the_stop_conditions_is_refused(saved, change):
    path, cfg = saved
    cfg = copy.deepcopy(cfg)
    change(cfg)
    with pytest.raises(ValueError) as e:
        vx.run(json.dumps(cfg), score, resume=str(path))
    assert str(e.value) == str(path) + OTHER


def fnv1a(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def reseal(body):
    """A file image from everything before the checksum."""
    return body + struct.pack("<Q", fnv1a(body[8:]))


def edits(image):
    body = image[:-8]
    tag_len = struct.unpack_from("<H", body, 15)[0]
    at = 17 + tag_len
    payload_len = struct.unpack_from("<Q", body, at)[0]
    header, payload = body[:at], body[at + 8:]

    def with_payload(p, length=None):
        return reseal(header + struct.pack("<Q", len(p) if length is None else length) + p)

    flipped = bytearray(image)
    flipped[30] ^= 0x10
    return [
        (b"", "not a varnexis checkpoint"),
        (b"varnexi", "not a varnexis checkpoint"),
        (b"varnexis\x06", "truncated"),
        (bytes(flipped), "corrupted or truncated: the checksum doesn't match"),
        (image + b"\x00", "corrupted or truncated: the checksum doesn't match"),
        (reseal(body[:9] + b"0.12.0" + body[15:]),
         "saved by varnexis 0.12.0, but this is varnexis 0.13.0: a checkpoint resumes with the version that saved it"),
        (reseal(body[:9] + b"\xff.13.0" + body[15:]),
         "saved by varnexis \ufffd.13.0, but this is varnexis 0.13.0: a checkpoint resumes with the version that "
         "saved it"),
        (reseal(body[:17 + tag_len - 4]), "truncated"),
        (with_payload(payload, payload_len + 1), "truncated"),
        (with_payload(payload, payload_len - 1), "truncated"),
        (with_payload(payload + b"\x00"), "doesn't hold an algorithm of this type: bytes left over"),
        (with_payload(payload[:-3]),
         "doesn't hold an algorithm of this type: Hit the end of buffer, expected more data"),
        (with_payload(b""), "doesn't hold an algorithm of this type: Hit the end of buffer, expected more data"),
    ]


def test_every_reader_check_has_its_message(saved, tmp_path):
    path, cfg = saved
    image = path.read_bytes()
    bad = tmp_path / "bad.ckpt"
    for content, reason in edits(image):
        bad.write_bytes(content)
        with pytest.raises(ValueError) as e:
            vx.run(json.dumps(cfg), score, resume=str(bad))
        assert str(e.value) == f"can't resume from {bad}: checkpoint: {reason}", content[:40]


def test_a_tag_of_another_type_reads_as_other_settings(saved, tmp_path):
    path, cfg = saved
    body = path.read_bytes()[:-8]
    tag_len = struct.unpack_from("<H", body, 15)[0]
    tag = body[17:17 + tag_len]
    assert tag.startswith(b"_varnexis::checkpoint::Saved<'_, varnexis::algorithm::ga::Ga<")
    other = b"_varnexis::checkpoint::Saved<'_, varnexis::algorithm::de::De>"
    bad = tmp_path / "other.ckpt"
    bad.write_bytes(reseal(body[:15] + struct.pack("<H", len(other)) + other + body[17 + tag_len:]))
    with pytest.raises(ValueError) as e:
        vx.run(json.dumps(cfg), score, resume=str(bad))
    assert str(e.value) == str(bad) + OTHER


def test_a_bad_resume_file_is_reported_before_bad_stop_settings(saved, tmp_path):
    _, cfg = saved
    cfg = copy.deepcopy(cfg)
    cfg["stop"] = {}
    bad = tmp_path / "empty.ckpt"
    bad.write_bytes(b"")
    with pytest.raises(ValueError, match="can't resume from .*not a varnexis checkpoint"):
        vx.run(json.dumps(cfg), score, resume=str(bad))


def test_a_failed_save_ends_the_run_with_an_os_error(tmp_path):
    path = tmp_path / "missing" / "run.ckpt"
    calls = []

    def fitness(x):
        calls.append(1)
        return score(x)

    two = vx.run(json.dumps(config(ga_algorithm(), generations=2)), score)["evaluations"]
    cfg = config(ga_algorithm(), generations=10)
    with pytest.raises(OSError) as e:
        vx.run(json.dumps(cfg), fitness, checkpoint=str(path), checkpoint_every=2)
    assert str(e.value) == (f"checkpoint: can't create {path}.tmp: No such file or directory (os error 2)")
    assert len(calls) <= two  # the run ends at its first save


def test_nothing_is_saved_once_a_python_error_is_pending(tmp_path):
    path = tmp_path / "run.ckpt"
    four = vx.run(json.dumps(config(ga_algorithm(), generations=4)), score)["evaluations"]
    calls = []

    def fitness(x):
        calls.append(1)
        if len(calls) > four + 1:  # in generation 5, two after the save of generation 3
            raise RuntimeError("boom")
        return score(x)

    cfg = config(ga_algorithm(), generations=10)
    with pytest.raises(RuntimeError, match="boom"):
        vx.run(json.dumps(cfg), fitness, checkpoint=str(path), checkpoint_every=3)
    assert not os.path.exists(str(path) + ".tmp")
    cfg["stop"] = {"generations": 3}
    assert vx.run(json.dumps(cfg), score, resume=str(path))["generations"] == 3


def test_a_run_stopped_by_on_generation_saves_its_last_generation(tmp_path):
    path = tmp_path / "run.ckpt"
    cfg = config(ga_algorithm(), generations=10)
    vx.run(json.dumps(cfg), score, checkpoint=str(path), checkpoint_every=3,
           on_generation=lambda g, *rest: g < 4)
    cfg["stop"] = {"generations": 4}
    assert vx.run(json.dumps(cfg), score, resume=str(path))["generations"] == 4


KILLED = textwrap.dedent("""
    import json, sys
    import numpy as np
    import varnexis._varnexis as vx
    cfg = json.loads(sys.argv[2])
    print("ready", flush=True)
    while True:
        vx.run(json.dumps(cfg), lambda x: float(np.sum(x * x)), checkpoint=sys.argv[1], checkpoint_every=1)
""")


def test_killing_a_process_while_it_saves_never_leaves_a_broken_checkpoint(tmp_path):
    path = tmp_path / "killed.ckpt"
    cfg = config(ga_algorithm(population=300), generations=1000)
    cfg["genome"]["bounds"] = [[-5, 5]] * 200
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    rng = random.Random(7)
    deadline = time.monotonic() + 60
    kills = 0
    while kills < 8 and time.monotonic() < deadline:
        proc = subprocess.Popen([sys.executable, "-c", KILLED, str(path), json.dumps(cfg)], stdout=subprocess.PIPE,
                                env=env)
        try:
            assert proc.stdout.readline().strip() == b"ready"
            # Until the first save is made, a kill has nothing to break: a slow
            # start (a loaded machine, a sanitizer) could use up every try.
            while not path.exists() and proc.poll() is None:
                time.sleep(0.001)
            time.sleep(rng.uniform(0.2, 1.0))
        finally:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            proc.stdout.close()
        kills += 1
        if path.exists():
            # Loads as a checkpoint of this very run: one already past generation 0
            # makes a resumed run to generation 1 stop at once; one saved at
            # generation 0 (a slow start, as under a sanitizer) runs that one.
            check = copy.deepcopy(cfg)
            check["stop"] = {"generations": 1}
            result = vx.run(json.dumps(check), score, resume=str(path))
            assert result["seconds"] == 0.0 or result["generations"] == 1
    assert kills >= 3 and path.exists()


# Run in a child: on a build without the check, a FIFO given as `resume` blocks
# in its open for ever.
REFUSED = textwrap.dedent("""
    import json, sys
    import varnexis._varnexis as vx
    calls = []
    def fitness(x):
        calls.append(1)
        return 0.0
    try:
        vx.run(sys.argv[2], fitness, **json.loads(sys.argv[1]))
        print(json.dumps(["returned", "", len(calls)]))
    except Exception as e:
        print(json.dumps([type(e).__name__, str(e), len(calls)]))
""")


def make_fifo(path):
    os.mkfifo(path)


def make_socket(path):
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(path)


def make_null_device(path):
    if os.geteuid() != 0:
        pytest.skip("making a device node needs root")
    try:
        os.mknod(path, stat.S_IFCHR | 0o600, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("device nodes can't be made here")


NODES = {"fifo": make_fifo, "socket": make_socket, "device": make_null_device}


@pytest.mark.parametrize("linked", [False, True], ids=["itself", "through_a_link"])
@pytest.mark.parametrize("node", sorted(NODES))
@pytest.mark.parametrize("argument", ["checkpoint", "resume"])
def test_a_path_that_is_not_a_regular_file_is_refused_before_the_run(argument, node, linked, tmp_path):
    target = tmp_path / "node"
    NODES[node](str(target))
    before = os.stat(target)
    path = tmp_path / "link" if linked else target
    if linked:
        os.symlink(target, path)
    kwargs = {"checkpoint": str(path), "checkpoint_every": 1} if argument == "checkpoint" else {"resume": str(path)}
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.run([sys.executable, "-c", REFUSED, json.dumps(kwargs), json.dumps(config(ga_algorithm()))],
                           capture_output=True, text=True, env=env, timeout=60)
    assert child.returncode == 0, child.stderr[-2000:]
    expected = (f"checkpoint: can't replace {path}: not a regular file" if argument == "checkpoint"
                else f"can't resume from {path}: not a regular file")
    assert json.loads(child.stdout) == ["OSError", expected, 0]
    # The node is left as it was, and so is the link to it.
    after = os.stat(target)
    assert (stat.S_IFMT(after.st_mode), after.st_ino, after.st_rdev) == (
        stat.S_IFMT(before.st_mode), before.st_ino, before.st_rdev)
    assert os.path.islink(path) == linked
    assert sorted(os.listdir(tmp_path)) == sorted({"node", path.name})


# Run in a child: on a build that opens the temporary name, a FIFO there
# blocks the first save for ever.
SAVING = textwrap.dedent("""
    import json, sys
    import numpy as np
    import varnexis._varnexis as vx
    def score(x):
        return float(np.sum((np.asarray(x) - np.arange(len(x))) ** 2))
    try:
        vx.run(sys.argv[2], score, checkpoint=sys.argv[1], checkpoint_every=1)
        print(json.dumps(["saved", ""]))
    except OSError as e:
        print(json.dumps(["OSError", str(e)]))
""")

# What may stand at a checkpoint's temporary name before a save: a file a
# killed save left, or a name planted there. (name, how it is made in `folder`)
TEMPORARY_NAMES = {
    "leftover_file": lambda tmp, folder: tmp.write_bytes(b"half a checkpoint"),
    "link_to_a_file": lambda tmp, folder: os.symlink(folder / "victim.txt", tmp),
    "dangling_link": lambda tmp, folder: os.symlink(folder / "made_through_the_link", tmp),
    "hard_link": lambda tmp, folder: os.link(folder / "victim.txt", tmp),
    "fifo": lambda tmp, folder: os.mkfifo(tmp),
    "directory": lambda tmp, folder: os.mkdir(tmp),
    "link_to_a_directory": lambda tmp, folder: (os.mkdir(folder / "kept"), os.symlink(folder / "kept", tmp)),
}


# Checkpoint paths that the first save could not use, found before the fitness
# is called once, with nothing on disk changed. (checkpoint path, relative to
# the working directory; the name that stands there and how it is made; the
# refusal)
UNUSABLE = {
    # Its temporary name would be someone else's .tmp in the working directory.
    "empty": ("", ".tmp", lambda name: name.write_bytes(b"someone else's bytes"),
              "checkpoint: can't save to an empty path"),
    "directory_at_the_temporary_name": ("run.ckpt", "run.ckpt.tmp", lambda name: name.mkdir(),
                                        "checkpoint: can't create run.ckpt.tmp: Is a directory (os error 21)"),
}


@pytest.mark.parametrize("name", sorted(UNUSABLE))
def test_a_path_the_save_could_not_use_is_refused_before_the_run(name, tmp_path):
    path, standing, make, message = UNUSABLE[name]
    make(tmp_path / standing)
    before = sorted((p.name, p.is_dir(), p.is_file() and p.read_bytes()) for p in tmp_path.iterdir())
    kwargs = {"checkpoint": path, "checkpoint_every": 1}
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.run([sys.executable, "-c", REFUSED, json.dumps(kwargs), json.dumps(config(ga_algorithm()))],
                           capture_output=True, text=True, env=env, cwd=tmp_path, timeout=60)
    assert child.returncode == 0, child.stderr[-2000:]
    assert json.loads(child.stdout) == ["OSError", message, 0]
    assert sorted((p.name, p.is_dir(), p.is_file() and p.read_bytes()) for p in tmp_path.iterdir()) == before


def deep(folder, size):
    """A path of exactly `size` bytes in folders of 100-byte names, made where
    the system can make them; its own name is 100 to 200 bytes long."""
    path = str(folder)
    while size - len(path) > 201:
        path += "/" + "d" * 100
        if len(path) < os.pathconf("/", "PC_PATH_MAX"):
            os.makedirs(path, exist_ok=True)
    return path + "/" + "p" * (size - len(path) - 1)


def named(short_by):
    """A name in the working directory, `short_by` bytes short of the limit on names."""
    return lambda folder: "n" * (os.pathconf(folder, "PC_NAME_MAX") - short_by)


# A path valid in itself whose ".tmp" the system refuses to look up is refused
# the same way: a name longer than the folder takes, a path at the limit on
# whole paths (4,096 bytes with the final NUL), or a path below a folder name
# longer than names may be. One that leaves room for ".tmp" saves. (the path
# in `folder`, whether it saves)
TOO_LONG = {
    "name_with_room_for_tmp": (named(4), True),
    "name_three_short": (named(3), False),
    "name_at_the_limit": (named(0), False),
    "path_with_room_for_tmp": (lambda folder: deep(folder, 4091), True),
    "tmp_at_the_path_limit": (lambda folder: deep(folder, 4092), False),
    "path_one_short_of_the_limit": (lambda folder: deep(folder, 4095), False),
    "path_past_the_limit": (lambda folder: deep(folder, 4400), False),
    "folder_name_too_long": (lambda folder: str(folder / ("f" * (os.pathconf(folder, "PC_NAME_MAX") + 1)) / "a"),
                             False),
}


@pytest.mark.parametrize("name", sorted(TOO_LONG))
def test_a_name_too_long_for_its_temporary_name_is_refused_before_the_run(name, tmp_path):
    make, saves = TOO_LONG[name]
    path = make(tmp_path)
    before = sorted(os.walk(tmp_path))
    kwargs = {"checkpoint": path, "checkpoint_every": 1}
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.run([sys.executable, "-c", REFUSED, json.dumps(kwargs), json.dumps(config(ga_algorithm()))],
                           capture_output=True, text=True, env=env, cwd=tmp_path, timeout=60)
    assert child.returncode == 0, child.stderr[-2000:]
    outcome = json.loads(child.stdout)
    if saves:
        assert outcome[:2] == ["returned", ""] and outcome[2] > 0
        folder, file = os.path.split(os.path.join(tmp_path, path))
        assert sorted(os.walk(tmp_path)) == sorted((f, d, [file] if f == folder else n) for f, d, n in before)
        return
    assert outcome == ["OSError", f"checkpoint: can't create {path}.tmp: File name too long (os error 36)", 0]
    assert sorted(os.walk(tmp_path)) == before


@pytest.mark.parametrize("name", sorted(TEMPORARY_NAMES))
def test_a_save_never_writes_through_what_stands_at_its_temporary_name(name, tmp_path):
    victim = tmp_path / "victim.txt"
    victim.write_bytes(b"someone else's bytes")
    path = tmp_path / "run.ckpt"
    tmp = tmp_path / "run.ckpt.tmp"
    TEMPORARY_NAMES[name](tmp, tmp_path)
    cfg = config(ga_algorithm(), generations=4)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.run([sys.executable, "-c", SAVING, str(path), json.dumps(cfg)], capture_output=True,
                           text=True, env=env, timeout=60)
    assert child.returncode == 0, child.stderr[-2000:]
    assert victim.read_bytes() == b"someone else's bytes"
    assert not os.path.lexists(tmp_path / "made_through_the_link")
    if name == "directory":
        # The one name a save cannot clear: it fails as a failed save does.
        assert json.loads(child.stdout) == ["OSError", f"checkpoint: can't create {tmp}: Is a directory (os error 21)"]
        assert tmp.is_dir() and not os.path.lexists(path)
        return
    assert json.loads(child.stdout) == ["saved", ""]
    assert not os.path.lexists(tmp)
    whole = config(ga_algorithm(), generations=8)
    same_result(vx.run(json.dumps(whole), score, resume=str(path)), vx.run(json.dumps(whole), score))


@pytest.mark.parametrize("name, kind", [
    ("de", "varnexis::algorithm::de::De"),
    ("de_islands", "varnexis::algorithm::islands::Islands<varnexis::algorithm::de::De>"),
    ("es", "varnexis::algorithm::es::Es"),
    ("cmaes", "varnexis::algorithm::cmaes::Cmaes"),
    ("pso", "varnexis::algorithm::pso::Pso"),
    ("open_es", "varnexis::algorithm::open_es::OpenEs"),
    ("nelder_mead", "varnexis::algorithm::nelder_mead::NelderMead"),
])
def test_the_population_methods_save_under_their_type_tags(name, kind, tmp_path):
    path = tmp_path / "run.ckpt"
    cfg = copy.deepcopy(RESUMABLE[name])
    cfg["stop"] = {"generations": 2}
    vx.run(json.dumps(cfg), score, checkpoint=str(path), checkpoint_every=2)
    body = path.read_bytes()
    tag_len = struct.unpack_from("<H", body, 15)[0]
    assert body[17:17 + tag_len] == f"_varnexis::checkpoint::Saved<'_, {kind}>".encode()
