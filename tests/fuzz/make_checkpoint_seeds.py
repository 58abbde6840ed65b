"""Writes the seed corpus of the checkpoint reader fuzzer: real checkpoint
images of every record type it reads, whole (first byte 0) and as payloads
(first byte the record type's number in the fuzzer). Needs the built module."""
import json, struct, sys, os, tempfile
import numpy as np
import varnexis._varnexis as vx
out = sys.argv[1]
G = {
 "real": ({"type": "real", "bounds": [[-5, 5]] * 3}, {"type": "simulated_binary", "eta": 15}, {"type": "gaussian", "sigma": 0.3, "rate": 0.5}),
 "binary": ({"type": "binary", "length": 70}, {"type": "point", "points": 2}, {"type": "bit_flip", "rate": 0.05}),
 "integer": ({"type": "integer", "bounds": [[-10, 10]] * 3}, {"type": "uniform"}, {"type": "uniform", "rate": 0.5}),
 "adaptive_real": ({"type": "adaptive_real", "bounds": [[-5, 5]] * 3, "initial_step": 0.1}, {"type": "uniform"}, {"type": "self_adaptive"}),
 "permutation": ({"type": "permutation", "length": 5}, {"type": "order"}, {"type": "swap", "count": 1}),
}
order = ["real", "binary", "integer", "adaptive_real", "permutation"]
def ga(k, seed=1):
    return {"type": "ga", "population_size": 4, "seed": seed, "select": {"type": "tournament", "size": 2}, "crossover": G[k][1], "mutate": G[k][2]}
algos = []
for i, k in enumerate(order):
    algos.append((1 + i, k, ga(k)))
    algos.append((6 + i, k, {"type": "islands", "topology": "random", "interval": 2, "migrants": 1, "seed": 2, "islands": [ga(k, 1), ga(k, 2)]}))
    algos.append((11 + i, k, {"type": "local_search", "neighbor": G[k][2], "neighbors": 2, "seed": 3,
                              "acceptance": {"type": "tabu", "tenure": 3} if i % 2 else {"type": "annealing", "initial_temperature": 1.0, "cooling": 0.9}}))
f = lambda x: float(np.sum(np.asarray(x, dtype=float) ** 2))
with tempfile.TemporaryDirectory() as d:
    for sel, k, a in algos:
        for gens in (1, 3):
            p = os.path.join(d, "c")
            cfg = {"genome": G[k][0], "algorithm": a, "objectives": ["minimize"], "stop": {"generations": gens}}
            vx.run(json.dumps(cfg), f, checkpoint=p, checkpoint_every=gens)
            img = open(p, "rb").read()
            t = struct.unpack_from("<H", img, 15)[0]
            payload = img[25 + t:-8]
            name = f"{sel:02d}_{a['type']}_{k}_{gens}"
            open(os.path.join(out, name + ".file"), "wb").write(b"\x00" + img)
            open(os.path.join(out, name + ".payload"), "wb").write(bytes([sel]) + payload)
