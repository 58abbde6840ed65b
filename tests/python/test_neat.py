"""NEAT from Python: runs over network genomes, their settings and messages,
checkpoints and control; the network classes and the compiled evaluators."""
import copy
import json
import math
import os
import pickle
import resource
import subprocess
import sys

import numpy as np
import pytest

import varnexis._varnexis as vx

XOR_IN = np.array([[0.0, 0.0], [0.0, 1.0], [1.0, 0.0], [1.0, 1.0]])
XOR_OUT = np.array([0.0, 1.0, 1.0, 0.0])


def xor_fitness(network):
    out = network.feed_forward().activate(XOR_IN)[:, 0]
    return 4.0 - float(np.sum((out - XOR_OUT) ** 2))


def config(generations=5, objectives=("maximize",), inputs=2, outputs=1, **neat):
    record = {"type": "neat", "population_size": 30, "seed": 7, **neat}
    return json.dumps({"genome": {"type": "network", "inputs": inputs, "outputs": outputs}, "algorithm": record,
                       "objectives": list(objectives), "stop": {"generations": generations}})


def result_key(result):
    return (result["best_genome"], result["best_fitness"], result["generations"], result["evaluations"])


# ---------------------------------------------------------------- runs

def test_xor_run_hands_networks_to_the_fitness_and_returns_the_best():
    seen = set()

    def fitness(network):
        seen.add(type(network))
        assert (network.inputs, network.outputs) == (2, 1)
        return xor_fitness(network)

    result = vx.run(config(generations=20), fitness)
    assert seen == {vx.NeatNetwork}
    best = result["best_genome"]
    assert isinstance(best, vx.NeatNetwork)
    assert result["best_fitness"] == pytest.approx(xor_fitness(best))
    assert result["generations"] == 20 and 30 < result["evaluations"] <= 20 * 30
    # A fixed seed repeats the run exactly.
    assert result_key(vx.run(config(generations=20), xor_fitness)) == result_key(result)


def test_batch_gets_a_tuple_of_networks_and_callbacks_see_networks():
    sizes, states = [], []

    def batch(networks):
        assert isinstance(networks, tuple)
        sizes.append(len(networks))
        return np.array([xor_fitness(n) for n in networks]), None

    def on_generation(generation, evaluations, seconds, best_fitness, best_genome, snapshot):
        genomes = snapshot.genomes()
        states.append((type(best_genome), len(genomes), all(isinstance(g, vx.NeatNetwork) for g in genomes)))
        return True

    vx.run(config(generations=3), batch, batch=True, on_generation=on_generation)
    assert sizes[0] == 30
    assert len(states) >= 3 and set(states) == {(vx.NeatNetwork, 30, True)}


def test_minimizing_runs_and_defaults_build():
    result = vx.run(config(generations=2, objectives=("minimize",)), lambda n: -xor_fitness(n))
    assert result["best_fitness"] <= 0.0
    # An empty record takes every default: 150 networks per generation.
    text = json.dumps({"genome": {"type": "network", "inputs": 2, "outputs": 1}, "algorithm": {"type": "neat"},
                       "objectives": ["maximize"], "stop": {"generations": 1}})
    sizes = []
    vx.run(text, xor_fitness, on_generation=lambda *a: sizes.append(len(a[5].genomes())) is None)
    assert set(sizes) == {150}


@pytest.mark.parametrize("objectives,extra,message", [
    (("maximize", "maximize"), {}, "this algorithm optimizes one objective, not 2; use Nsga2, Nsga3, Spea2, Moead "
                                   "or SmsEmoa for several"),
    (("minimize",), {"sharing": "raw"}, "invalid setting `sharing`: raw fitness sharing needs maximization"),
    (("maximize",), {"population_size": 0}, "invalid setting `population_size`: must be 1 to 2^24, got 0"),
    (("maximize",), {"stagnation": 0}, "invalid setting `stagnation`: must be at least 1"),
    (("maximize",), {"weight_mutation": [0.5, 1.5]},
     "invalid setting `weight_mutation`: a probability must be in [0, 1], got 1.5"),
    (("maximize",), {"selection": [5, 0.0]},
     "invalid setting `selection`: the survival fraction must be in (0, 1], got 0"),
])
def test_settings_errors(objectives, extra, message):
    with pytest.raises(ValueError) as info:
        vx.run(config(objectives=objectives, **extra), xor_fitness)
    assert str(info.value) == message


def test_zero_inputs_are_refused_by_the_builder():
    with pytest.raises(ValueError, match="inputs and outputs must be 1 to 2\\^24, got 0 and 1"):
        vx.run(config(inputs=0), xor_fitness)


def test_a_network_genome_needs_neat():
    text = json.dumps({"genome": {"type": "network", "inputs": 2, "outputs": 1},
                       "algorithm": {"type": "de", "population_size": 10},
                       "objectives": ["maximize"], "stop": {"generations": 1}})
    with pytest.raises(ValueError, match="^a network genome is Neat's: use vx.Neat$"):
        vx.run(text, xor_fitness)


def test_a_fitness_error_stops_the_run():
    def fitness(network):
        raise KeyError("boom")

    with pytest.raises(KeyError):
        vx.run(config(), fitness)


def test_worker_threads_get_networks_too():
    assert result_key(vx.run(config(), xor_fitness, parallel=True)) == result_key(vx.run(config(), xor_fitness))


def test_a_reevaluation_scores_the_whole_population_again():
    counts = []

    def control(running, generation, evaluations, *rest):
        counts.append(evaluations)
        if generation == 2:
            running.reevaluate()

    vx.run(config(generations=4), xor_fitness, control=control)
    plain = []
    vx.run(config(generations=4), xor_fitness, control=lambda r, g, e, *rest: plain.append(e))
    assert counts[-1] > plain[-1]


# ---------------------------------------------------------------- checkpoints and control

def test_a_resumed_run_ends_like_an_uninterrupted_one(tmp_path):
    path = str(tmp_path / "neat.ckpt")
    stopped = vx.run(config(generations=4), xor_fitness, checkpoint=path, checkpoint_every=2)
    assert stopped["generations"] == 4
    calls = []

    def counted(network):
        calls.append(1)
        return xor_fitness(network)

    resumed = vx.run(config(generations=8), counted, resume=path)
    assert result_key(resumed) == result_key(vx.run(config(generations=8), xor_fitness))
    assert len(calls) == resumed["evaluations"] - stopped["evaluations"]


def test_a_checkpoint_resumes_only_the_same_settings(tmp_path):
    path = str(tmp_path / "neat.ckpt")
    vx.run(config(generations=2), xor_fitness, checkpoint=path, checkpoint_every=1)
    with pytest.raises(ValueError, match="other settings"):
        vx.run(config(generations=4, stagnation=3), xor_fitness, resume=path)


def test_control_reads_species_innovations_and_seed():
    seen = []

    def control(running, *rest):
        species = running.get("species")
        seen.append((json.loads(running.get("seed")), json.loads(running.get("innovations")), json.loads(species)))
        with pytest.raises(ValueError, match="the algorithm has no setting `seed` to control"):
            running.set("seed", "3")

    vx.run(config(generations=2), xor_fitness, control=control)
    seed, innovations, species = seen[-1]
    assert seed == 7 and innovations >= 3
    assert sum(len(s["members"]) for s in species) == 30
    first = species[0]
    assert set(first) == {"id", "members", "best_fitness", "improved", "created", "representative"}
    assert vx.neat_network(json.dumps(first["representative"])).inputs == 2


# ---------------------------------------------------------------- the network class

def net(weights=(0.1, 0.2, 0.3)):
    return vx.NeatNetwork.fully_connected(2, 1, list(weights))


def test_fully_connected_network_shape_and_genes():
    n = net()
    assert (n.inputs, n.outputs, n.hidden(), n.enabled(), len(n)) == (2, 1, 0, 3, 3)
    assert [g.kind for g in n.nodes()] == ["input", "input", "bias", "output"]
    assert [g.activation for g in n.nodes()] == ["identity", "identity", "identity", "steep_sigmoid"]
    assert repr(n) == "Network(inputs=2, outputs=1, hidden=0, enabled=3 of 3 connections)"
    assert repr(n.nodes()[3]) == "NodeGene(id=3, kind='output', activation='steep_sigmoid')"
    c = n.connections()[2]
    assert (c.innovation, c.from_, c.to, c.weight, c.enabled) == (2, 2, 3, 0.3, True)
    assert repr(vx.NeatNetwork.fully_connected(1, 1, [2.0, 0.1]).connections()[0]).endswith("weight=2, enabled=True)")
    assert "weight=0.1," in repr(vx.NeatNetwork.fully_connected(1, 1, [2.0, 0.1]).connections()[1])
    assert type(n).__name__ == "Network" and type(n).__module__ == "varnexis.neat"


@pytest.mark.parametrize("args,error,message", [
    ((0, 1, []), ValueError, "inputs and outputs are 1 to 2^24, not 0 and 1"),
    ((1, 2 ** 24 + 1, []), ValueError, "inputs and outputs are 1 to 2^24, not 1 and 16777217"),
    ((2, 2, [1.0] * 5), ValueError, "a network of 2 inputs and 2 outputs has 6 weights, a weight for each input "
                                    "and the bias, for each output, not 5"),
])
def test_fully_connected_errors(args, error, message):
    with pytest.raises(error) as info:
        vx.NeatNetwork.fully_connected(*args)
    assert str(info.value) == message


def test_fully_connected_weights_conversion():
    with pytest.raises(TypeError) as info:
        vx.NeatNetwork.fully_connected(1, 1, "ab")
    assert "while processing 'weights'" in info.value.__notes__
    assert vx.NeatNetwork.fully_connected(1, 1, np.array([0.5, -0.5])).connections()[1].weight == -0.5


def test_networks_cannot_be_made_or_changed():
    for cls in (vx.NeatNetwork, vx.NodeGene, vx.ConnectionGene, vx.FeedForward, vx.Recurrent):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(AttributeError):
        net().inputs = 3


def test_equality_hash_and_pickling():
    n = net()
    copy_ = pickle.loads(pickle.dumps(n))
    assert copy_ == n and copy_ is not n and hash(copy_) == hash(n)
    assert len({n, copy_}) == 1
    assert (n == 3) is False and n != 3
    with pytest.raises(TypeError):
        n < n
    assert net((0.0, 1.0, 1.0)) != net((-0.0, 1.0, 1.0))


def test_neat_network_reader_errors():
    with pytest.raises(ValueError) as info:
        vx.neat_network("{}")
    assert str(info.value).startswith("not a NEAT network: ")
    assert "inputs" in str(info.value) and "line 1 column 2" in str(info.value)
    with pytest.raises(TypeError):
        vx.neat_network(3)
    bad = net((float("nan"), 1.0, 1.0))
    with pytest.raises(ValueError, match="not a NEAT network"):
        pickle.loads(pickle.dumps(bad))


# A network read as written may declare far more outputs than it has nodes:
# compiling it names the first missing output without first asking for room
# for every declared one (16 GiB for 2^32 - 1), so it gives that error under
# an address-space limit of 4 GiB. (method, declared outputs, message)
DECLARED_OUTPUTS = [
    ("feed_forward", 2**32 - 1, "invalid genome: the network has no node 4"),
    ("recurrent", 2**32 - 1, "invalid genome: the network has no node 4"),
]


@pytest.mark.parametrize("method, outputs, message", DECLARED_OUTPUTS)
def test_declared_outputs_are_looked_up_before_room_is_made_for_them(method, outputs, message):
    if os.environ.get("VARNEXIS_SANITIZED") == "1":
        pytest.skip("the address sanitizer reserves terabytes of address space for its shadow memory, "
                    "so a child under an address-space limit cannot start")
    text = json.dumps({**json.loads(net().__reduce__()[1][0]), "outputs": outputs})
    script = ("import sys\nimport varnexis._varnexis as vx\nn = vx.neat_network(sys.argv[2])\n"
              "try:\n    getattr(n, sys.argv[1])()\nexcept ValueError as e:\n    print(e)")

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))

    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), OPENBLAS_NUM_THREADS="1",
               VARNEXIS_NUM_THREADS="2")
    child = subprocess.run([sys.executable, "-c", script, method, text], capture_output=True, text=True, env=env,
                           preexec_fn=limited, timeout=120)
    assert (child.returncode, child.stdout.strip()) == (0, message), child.stderr[-2000:]


# ---------------------------------------------------------------- evaluators

def steep(x):
    return 1.0 / (1.0 + math.exp(-4.9 * x))


def test_feed_forward_activation_forms():
    ff = net((0.5, -0.25, 0.1)).feed_forward()
    assert repr(ff) == "FeedForward(inputs=2, outputs=1)" and (ff.inputs, ff.outputs) == (2, 1)
    one = ff.activate([0.5, 1.0])
    assert one.shape == (1,) and one[0] == pytest.approx(steep(0.25 - 0.25 + 0.1))
    rows = ff.activate([[0.5, 1.0], [0.0, 0.0]])
    assert rows.shape == (2, 1) and rows[0, 0] == one[0]
    assert ff.activate(np.zeros((0, 2))).shape == (0, 1)
    out = np.zeros(1)
    assert ff.activate(np.array([0.5, 1.0]), out=out) is out and out[0] == one[0]
    # A strided view of the input is read in place.
    assert ff.activate(np.array([0.5, 9.0, 1.0])[::2])[0] == one[0]
    # Tuples and lists of plain numbers, read without NumPy, give the array's
    # bits; other items convert as NumPy converts them.
    for same in [(0.5, 1), [0.5, 1.0], (np.float64(0.5), True), [0.5, np.int8(1)]]:
        assert ff.activate(same).tobytes() == one.tobytes()
    big = 2 ** 80 + 1
    assert ff.activate((big, 0.0)).tobytes() == ff.activate(np.array([float(big), 0.0])).tobytes()
    with pytest.raises(ValueError, match=r"^the input is a 1-D or a 2-D array of numbers, not \(1000"):
        ff.activate((10 ** 400, 0))


@pytest.mark.parametrize("input,kwargs,error,message", [
    (np.zeros((2, 2, 2)), {}, ValueError, "the input is a 1-D or a 2-D array of numbers, not "),
    (["a", "b"], {}, ValueError, "the input is a 1-D or a 2-D array of numbers, not ['a', 'b']"),
    (1.0, {}, ValueError, "the network has 2 inputs, not 1 input values"),
    (np.zeros((4, 3)), {}, ValueError, "the network has 2 inputs, not 3 input values"),
    ([0.0, 0.0], {"out": np.zeros(2)}, ValueError, "out has 2 values, but the network has 1 outputs"),
    ([0.0, 0.0], {"out": np.zeros(4)[::4]}, None, None),
    ([0.0, 0.0], {"out": np.zeros(1, dtype=np.float32)}, TypeError, None),
    (np.zeros((1, 2)), {"out": np.zeros(1)}, ValueError, "out is for a 1-D input: a 2-D input gets a new array"),
])
def test_activate_errors(input, kwargs, error, message):
    ff = net().feed_forward()
    if error is None:
        ff.activate(input, **kwargs)  # a one-element view is contiguous enough
        return
    with pytest.raises(error) as info:
        ff.activate(input, **kwargs)
    if message is not None:
        assert str(info.value).startswith(message)


def test_strided_out_is_refused():
    ff = vx.NeatNetwork.fully_connected(1, 2, [1.0, 0.0, 1.0, 0.0]).feed_forward()
    with pytest.raises(ValueError, match="^out is a contiguous array$"):
        ff.activate([1.0], out=np.zeros(4)[::2])


def test_out_over_its_own_input_is_refused():
    ff = vx.NeatNetwork.fully_connected(2, 2, [1.0] * 6).feed_forward()
    both = np.array([0.5, 0.5, 0.0])
    for out in (both[:2], both[1:]):
        with pytest.raises(ValueError, match="shares its memory"):
            ff.activate(both[:2], out=out)
    read_only = np.zeros(2)
    read_only.flags.writeable = False
    with pytest.raises(ValueError):
        ff.activate([0.0, 0.0], out=read_only)


def test_recurrent_state_runs_on_between_rows_and_resets():
    n = vx.neat_network(net().__reduce__()[1][0])
    rec = n.recurrent()
    assert repr(rec) == "Recurrent(inputs=2, outputs=1)"
    seq = np.array([[1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
    batch = rec.activate(seq)
    rec.reset()
    stepped = np.array([rec.activate(row) for row in seq])
    assert np.array_equal(batch, stepped)
    assert rec.reset() is None
    assert np.array_equal(rec.activate(seq), batch)
