"""The portable math functions against musl's, bit for bit.

A small C program linked against musl with musl-gcc computes the reference
values; without musl-gcc the tests are skipped (scripts/setup --tests installs
it). Every function sees special values, the edges of its branches, subnormals,
both ends of the range, random bit patterns and random values where it does
its work: more than 100,000 arguments each. Two NaNs agree whatever their bits.

The exponential, the logarithm and the power are the fdlibm algorithms, which
seeded results rest on, and log2 is fdlibm's too; musl has since replaced these
four by table-driven algorithms that round a small share of results the other
way. They, and the functions musl builds on its exponential (sinh, cosh), are
held to agree in every special value and to within a few units in
the last place elsewhere, rather than bit for bit.
"""
import math
import os
import shutil
import subprocess

import numpy as np
import pytest

import varnexis._varnexis as vx

MUSL_GCC = shutil.which("musl-gcc")
pytestmark = pytest.mark.skipif(MUSL_GCC is None, reason="musl-gcc is not installed")

UNARY = ["sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "exp", "exp2", "expm1",
         "log", "log2", "log10", "log1p", "cbrt"]
BINARY = ["atan2", "hypot", "pow"]

REFERENCE_C = r"""
#include <math.h>
#include <stdio.h>
#include <string.h>
static const struct { const char *name; double (*f)(double); } unary[] = {
    {"sin", sin}, {"cos", cos}, {"tan", tan}, {"asin", asin}, {"acos", acos}, {"atan", atan},
    {"sinh", sinh}, {"cosh", cosh}, {"tanh", tanh}, {"exp", exp}, {"exp2", exp2}, {"expm1", expm1},
    {"log", log}, {"log2", log2}, {"log10", log10}, {"log1p", log1p}, {"cbrt", cbrt}};
static const struct { const char *name; double (*f)(double, double); } binary[] = {
    {"atan2", atan2}, {"hypot", hypot}, {"pow", pow}};
/* argv[1] names the function; stdin holds its arguments as native doubles
   (pairs for two arguments), stdout gets the results. */
int main(int argc, char **argv) {
    double in[2], out;
    if (argc != 2) return 2;
    for (unsigned i = 0; i < sizeof unary / sizeof unary[0]; ++i)
        if (strcmp(argv[1], unary[i].name) == 0) {
            while (fread(in, sizeof(double), 1, stdin) == 1) {
                out = unary[i].f(in[0]);
                fwrite(&out, sizeof out, 1, stdout);
            }
            return 0;
        }
    for (unsigned i = 0; i < sizeof binary / sizeof binary[0]; ++i)
        if (strcmp(argv[1], binary[i].name) == 0) {
            while (fread(in, sizeof(double), 2, stdin) == 2) {
                out = binary[i].f(in[0], in[1]);
                fwrite(&out, sizeof out, 1, stdout);
            }
            return 0;
        }
    return 2;
}
"""


@pytest.fixture(scope="module")
def musl(tmp_path_factory):
    folder = tmp_path_factory.mktemp("musl")
    (folder / "reference.c").write_text(REFERENCE_C)
    program = folder / "reference"
    # A sanitizer runtime preloaded into the tests has no place in the compiler or the program.
    env = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    # -O0 and no contraction: the library's own code decides every rounding.
    subprocess.run([MUSL_GCC, "-O0", "-ffp-contract=off", "-static", "-o", str(program),
                    str(folder / "reference.c")], check=True, capture_output=True, env=env)

    def reference(name, *arrays):
        stacked = np.ascontiguousarray(np.stack(arrays, axis=1), dtype=np.float64)
        done = subprocess.run([str(program), name], input=stacked.tobytes(), capture_output=True,
                              check=True, timeout=600, env=env)
        return np.frombuffer(done.stdout, dtype=np.float64)

    return reference


def from_bits(values):
    return np.asarray(values, dtype=np.uint64).view(np.float64)


def with_neighbours(values, steps=3):
    """The values and the `steps` floats on either side of each."""
    values = np.asarray(values, dtype=np.float64)
    out = [values]
    down = up = values
    with np.errstate(over="ignore"):  # past the largest float lies infinity, as wanted
        for _ in range(steps):
            down = np.nextafter(down, -np.inf)
            up = np.nextafter(up, np.inf)
            out += [down, up]
    return np.concatenate(out)


SPECIAL = np.array([
    0.0, 1.0, 2.0, 0.5, 3.0, 10.0, math.pi, math.e, math.inf, 5e-324, 2.225073858507201e-308,
    2.2250738585072014e-308, 1.7976931348623157e308, 2.0 ** -1022, 2.0 ** -1000, 2.0 ** -60, 2.0 ** -30,
    1e300, 1e-300, 2.0 ** 1023, 2.0 ** 1022, 2.0 ** 52, 2.0 ** 53, 2.0 ** 63, 2.0 ** 64])
NANS = from_bits([0x7FF8000000000000, 0xFFF8000000000000, 0x7FF800000000BEEF, 0xFFFFFFFFFFFFFFFF,
                  0x7FF0000000000001, 0xFFF4000000000000])

# Where each function changes branch or range: the limits of its argument
# reductions, polynomials and special cases.
EDGES = {
    "sin": [math.pi / 4, 3 * math.pi / 4, 5 * math.pi / 4, 7 * math.pi / 4, 9 * math.pi / 4, 2.0 ** -26,
            2.0 ** -27, 2.0 ** 20 * math.pi / 2, 6381956970095103 * 2.0 ** 797, math.pi / 2],
    "asin": [0.5, 0.975, 1.0, 2.0 ** -26, 2.0 ** -27, 2.0 ** -1022, 2.0 ** -57],
    "atan": [7 / 16, 11 / 16, 19 / 16, 39 / 16, 2.0 ** 66, 2.0 ** -27, 2.0 ** -29],
    "sinh": [2.0 ** -26, 0.5493061443340549, 0.25541281188299536, math.log(2), 1.0, 20.0, 22.0,
             709.782712893384, 710.4758600739439, 2.0 ** -55, 2.0 ** -1022],
    "exp": [709.782712893384, -745.1332191019411, -708.3964185322641, 0.5 * math.log(2), 1.5 * math.log(2),
            2.0 ** -28, 2.0 ** -54, 512.0, 1024.0, -1022 * math.log(2), -1074 * math.log(2)],
    "exp2": [1024.0, 1023.0, 928.0, 512.0, -1022.0, -1023.0, -1074.0, -1075.0, -1074.5, -928.0,
             2.0 ** -54, 2.0 ** -28, 1 / 256, 3 / 256, 0.5],
    "expm1": [0.5 * math.log(2), 1.5 * math.log(2), 56 * math.log(2), 2.0 ** -54, 709.782712893384,
              38.816242111356935, -38.816242111356935, 0.25, 20.0],
    "log": [1.0, math.sqrt(2), math.sqrt(2) / 2, 0.5, 2.0, 0.9375, 1.0625, 1.0 + 2.0 ** -20, 1.0 - 2.0 ** -20,
            2.0 ** -1022, 1.7976931348623157e308],
    "log1p": [-1.0, math.sqrt(2) - 1, math.sqrt(2) / 2 - 1, 2.0 ** -29, 2.0 ** -54, 2.0 ** 53, -0.2928932188134524,
              0.41421356237309503, 1.0, 1e300],
    "cbrt": [1.0, 8.0, 27.0, 2.0 ** -1022, 2.0 ** -1074, 1e300],
    "atan2": [0.0, 1.0, 2.0 ** -60, 2.0 ** 60, 2.0 ** 1023, 5e-324, math.pi],
    "hypot": [2.0 ** 500, 2.0 ** -500, 2.0 ** 700, 2.0 ** -700, 2.0 ** -1022, 2.0 ** 1022, 2.0 ** 64, 2.0 ** -64, 1.0],
    "pow": [0.5, 1.0, 2.0, 3.0, 0.25, 2.0 ** 31, 2.0 ** 64, 2.0 ** -20, 1.0 + 2.0 ** -20, 1024.0, 1075.0, 1074.0,
            math.sqrt(1.5), math.sqrt(3), 2.0 ** 53, 2.0 ** -1022],
}
for twin, of in [("cos", "sin"), ("tan", "sin"), ("acos", "asin"), ("cosh", "sinh"), ("tanh", "sinh"),
                 ("log2", "log"), ("log10", "log")]:
    EDGES[twin] = EDGES[of]

# Where each function does its work, as (low, high) ranges drawn uniformly.
RANGES = {
    "sin": [(-10, 10), (-1e6, 1e6), (-1e22, 1e22)],
    "asin": [(-1, 1), (-0.6, 0.6), (0.97, 1.0), (-1.1, 1.1)],
    "atan": [(-10, 10), (-100, 100)],
    "sinh": [(-2, 2), (-30, 30), (-715, 715)],
    "tanh": [(-2, 2), (-25, 25)],
    "exp": [(-2, 2), (-750, 712)],
    "exp2": [(-2, 2), (-1080, 1030), (-1076, -1020), (1020, 1024), (-0.01, 0.01)],
    "expm1": [(-1, 1), (-45, 712)],
    "log": [(0.5, 2.0), (0.99, 1.01), (0, 100)],
    "log1p": [(-1, 1), (-1, -0.99), (-0.3, 0.42), (0, 100)],
    "cbrt": [(-1000, 1000), (-1, 1)],
}
for twin, of in [("cos", "sin"), ("tan", "sin"), ("acos", "asin"), ("cosh", "sinh"), ("log2", "log"),
                 ("log10", "log")]:
    RANGES[twin] = RANGES[of]


def both_signs(values):
    values = np.asarray(values, dtype=np.float64)
    return np.concatenate([values, -values])


def random_bits(rng, n):
    return rng.integers(0, 2 ** 64, size=n, dtype=np.uint64, endpoint=False).view(np.float64)


def subnormals(rng, n):
    return both_signs(rng.integers(1, 2 ** 52, size=n // 2, dtype=np.uint64).view(np.float64))


def log_uniform(rng, n, low_exponent=-1074, high_exponent=1023):
    """Positive floats spread evenly over the binades from 2^low to 2^high."""
    mantissa = rng.uniform(1.0, 2.0, size=n)
    return np.ldexp(mantissa, rng.integers(low_exponent, high_exponent + 1, size=n))


def unary_arguments(name):
    rng = np.random.default_rng(sum(map(ord, name)))
    powers = np.ldexp(1.0, np.arange(-1074, 1024))
    parts = [
        both_signs(with_neighbours(np.concatenate([SPECIAL, EDGES[name]]))), NANS, both_signs(powers),
        both_signs(with_neighbours(powers[::16], 1)),
        # Multiples of pi/2 and of 1/256 test argument reductions and table indices.
        both_signs(np.arange(1, 2001) * (math.pi / 2)), both_signs(np.arange(-300000, 300000, 23) / 256.0),
        subnormals(rng, 10_000), random_bits(rng, 30_000),
        both_signs(log_uniform(rng, 10_000)), both_signs(log_uniform(rng, 10_000, -60, 12)),
    ]
    for low, high in RANGES[name]:
        parts.append(rng.uniform(low, high, size=15_000))
    return np.concatenate(parts)


def binary_arguments(name):
    rng = np.random.default_rng(sum(map(ord, name)))
    special = np.concatenate([both_signs(with_neighbours(np.concatenate([SPECIAL, EDGES[name]]), 1)), NANS[:3]])
    x, y = np.meshgrid(special, special)
    xs, ys = [x.ravel()], [y.ravel()]

    def add(a, b):
        xs.append(np.asarray(a, dtype=np.float64))
        ys.append(np.asarray(b, dtype=np.float64))

    n = 15_000
    add(random_bits(rng, n), random_bits(rng, n))
    add(subnormals(rng, n), rng.permutation(subnormals(rng, n)))
    add(subnormals(rng, n), rng.uniform(-4, 4, size=n))
    add(rng.uniform(-10, 10, size=n), rng.uniform(-10, 10, size=n))
    signs = rng.choice([-1.0, 1.0], size=(2, n))
    add(signs[0] * log_uniform(rng, n), signs[1] * log_uniform(rng, n))
    if name == "pow":
        add(rng.uniform(0, 10, size=n), rng.uniform(-300, 300, size=n))
        add(-rng.uniform(0.1, 10, size=n), np.round(rng.uniform(-300, 300, size=n)))
        add(1.0 + rng.uniform(-2.0 ** -20, 2.0 ** -20, size=n), rng.uniform(-2.0 ** 40, 2.0 ** 40, size=n))
        add(rng.uniform(0.5, 0.99, size=n), rng.uniform(7000.0, 74000.0, size=n))
        # Results at the edges of overflow and of the subnormal range.
        base = rng.uniform(1.1, 4.0, size=n)
        add(base, 1024.0 / np.log2(base) * (1 + rng.uniform(-1e-12, 1e-12, size=n)))
        add(base, -1074.0 / np.log2(base) * (1 + rng.uniform(-1e-3, 1e-3, size=n)))
    else:
        add(signs[0] * log_uniform(rng, n), signs[1] * log_uniform(rng, n, -30, 30) * log_uniform(rng, n, -30, 30))
    return np.concatenate(xs), np.concatenate(ys)


# Units in the last place a finite result may lie from musl's, where the
# algorithms differ; pow's fdlibm series for bases within 2^-20 of 1 with
# exponents beyond 2^31 loses more.
ULPS_FROM_MUSL = {"exp": 1, "log": 1, "log2": 1, "pow": 1, "sinh": 1, "cosh": 2}
POW_LARGE_EXPONENT_ULPS = 1024


def disagreements(got, want):
    same = (got.view(np.uint64) == want.view(np.uint64)) | (np.isnan(got) & np.isnan(want))
    return np.flatnonzero(~same)


def describe(args, got, want, bad):
    rows = []
    for i in bad[:8]:
        shown = ", ".join(f"{a[i]!r} ({a[i:i + 1].view(np.uint64)[0]:#018x})" for a in args)
        rows.append(f"f({shown}) = {got[i]!r}, musl {want[i]!r}")
    return f"{len(bad)} of {len(got)} arguments differ:\n" + "\n".join(rows)


def check(name, args, got, want):
    bad = disagreements(got, want)
    if name not in ULPS_FROM_MUSL:
        assert bad.size == 0, describe(args, got, want, bad)
        return
    allowed = np.full(got.size, ULPS_FROM_MUSL[name])
    if name == "pow":
        allowed[np.abs(args[1]) > 2.0 ** 31] = POW_LARGE_EXPONENT_ULPS
    g, w = got[bad], want[bad]
    distance = np.abs(g.view(np.int64) - w.view(np.int64))
    near = np.isfinite(g) & np.isfinite(w) & (np.signbit(g) == np.signbit(w)) & (distance <= allowed[bad])
    assert near.all(), describe(args, got, want, bad[~near])


@pytest.mark.parametrize("name", UNARY)
def test_one_argument_functions_are_musls(musl, name):
    x = unary_arguments(name)
    assert x.size >= 100_000
    check(name, [x], vx.portable_math(name, x), musl(name, x))


@pytest.mark.parametrize("name", BINARY)
def test_two_argument_functions_are_musls(musl, name):
    x, y = binary_arguments(name)
    assert x.size >= 100_000
    check(name, [x, y], vx.portable_math(name, x, y), musl(name, x, y))
