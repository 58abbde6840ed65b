import math
import struct

import numpy as np
import pytest

import varnexis._varnexis as vx

ONE_ARGUMENT = {
    "sin": math.sin, "cos": math.cos, "tan": math.tan, "asin": math.asin, "acos": math.acos,
    "atan": math.atan, "sinh": math.sinh, "cosh": math.cosh, "tanh": math.tanh, "exp": math.exp,
    "exp2": lambda x: 2.0 ** x, "expm1": math.expm1, "log": math.log, "log2": math.log2,
    "log10": math.log10, "log1p": math.log1p, "cbrt": lambda x: math.copysign(abs(x) ** (1 / 3), x),
}
TWO_ARGUMENTS = {"atan2": math.atan2, "hypot": math.hypot, "pow": math.pow}


# random_real needs the real genome representation of the core; a build
# without it leaves the function out of the module.


def note_of(excinfo):
    return getattr(excinfo.value, "__notes__", [])


# ---------------------------------------------------------------- portable_math

def test_exp_of_one_is_the_portable_value():
    assert vx.portable_math("exp", np.array([1.0]))[0] == 2.7182818284590455


# exp2 as musl computes it, bit for bit: the table-driven algorithm at half
# steps (where the table's entries decide the last bit), at the edge of
# overflow, through the subnormal range and at the ends of the range.
EXP2_BITS = [
    (0.5, 0x3FF6A09E667F3BCD), (-0.5, 0x3FE6A09E667F3BCD), (1 / 3, 0x3FF428A2F98D728B),
    (0.1, 0x3FF125FBEE250664), (-0.1, 0x3FEDDB680117AB12), (2.0 ** -60, 0x3FF0000000000000),
    (10.5, 0x4096A09E667F3BCD), (100.3, 0x4633B2C47BFF831E), (-100.3, 0x39A9FDF8BCCE534C),
    (929.5, 0x7A06A09E667F3BCD), (-929.5, 0x05D6A09E667F3BCD), (1023.5, 0x7FE6A09E667F3BCD),
    (1023.9999999999999, 0x7FEFFFFFFFFFFD3A), (1024.0, 0x7FF0000000000000), (-1022.5, 0x000B504F333F9DE6),
    (-1060.3, 0x00000000000033FC), (-1074.0, 0x0000000000000001), (-1074.9999999999998, 0x0000000000000001),
    (-1075.0, 0x0000000000000000), (math.inf, 0x7FF0000000000000), (-math.inf, 0x0000000000000000),
]


def test_exp2_gives_musls_bits():
    got = vx.portable_math("exp2", np.array([x for x, _ in EXP2_BITS]))
    assert [f"{b:#018x}" for b in got.view(np.uint64)] == [f"{b:#018x}" for _, b in EXP2_BITS]


@pytest.mark.parametrize("name", sorted(ONE_ARGUMENT))
def test_each_one_argument_function_is_the_named_one(name):
    xs = np.array([0.125, 0.5, 0.75])
    got = vx.portable_math(name, xs)
    assert got == pytest.approx([ONE_ARGUMENT[name](x) for x in xs], rel=1e-14)


@pytest.mark.parametrize("name", sorted(TWO_ARGUMENTS))
def test_each_two_argument_function_takes_its_arguments_in_order(name):
    a, b = np.array([0.5, 2.0, 3.0]), np.array([1.5, 0.25, 2.0])
    got = vx.portable_math(name, a, b)
    assert got == pytest.approx([TWO_ARGUMENTS[name](x, y) for x, y in zip(a, b)], rel=1e-14)


def test_atan2_is_y_then_x():
    assert vx.portable_math("atan2", np.array([1.0]), np.array([0.0]))[0] == pytest.approx(math.pi / 2)


def test_result_is_a_new_float64_array_owning_its_buffer():
    a = np.array([0.0, 1.0, 2.0])
    out = vx.portable_math("sin", a)
    assert out.dtype == np.float64 and out.shape == (3,)
    assert out.flags.owndata and out.flags.c_contiguous
    assert not np.shares_memory(out, a)
    assert list(a) == [0.0, 1.0, 2.0]


def test_strided_inputs_read_every_element_in_order():
    base = np.arange(12, dtype=np.float64) / 10
    for view in (base[::3], base[::-2], base.reshape(3, 4)[:, 1], base[1:][::2]):
        assert list(vx.portable_math("sin", view)) == list(vx.portable_math("sin", view.copy()))
        assert list(vx.portable_math("hypot", view, view[::-1])) == list(
            vx.portable_math("hypot", view.copy(), view[::-1].copy()))


def test_unaligned_input_is_read():
    raw = np.zeros(8 * 3 + 1, dtype=np.uint8)
    unaligned = raw[1:].view(np.float64)
    unaligned[:] = [0.5, 1.5, 2.5]
    assert not unaligned.flags.aligned
    assert list(vx.portable_math("exp", unaligned)) == list(vx.portable_math("exp", np.array([0.5, 1.5, 2.5])))


def test_one_argument_function_ignores_b_but_still_converts_it():
    a = np.array([0.5])
    assert list(vx.portable_math("sin", a, np.array([1.0, 2.0]))) == list(vx.portable_math("sin", a))
    with pytest.raises(TypeError) as excinfo:
        vx.portable_math("sin", a, [1.0])
    assert note_of(excinfo) == ["while processing 'b'"]


@pytest.mark.parametrize("name", sorted(ONE_ARGUMENT) + sorted(TWO_ARGUMENTS))
def test_empty_input_gives_empty_output(name):
    empty = np.array([], dtype=np.float64)
    out = vx.portable_math(name, empty, empty)
    assert out.dtype == np.float64 and out.shape == (0,)


@pytest.mark.parametrize("args, message", [
    (("sqrt", np.array([1.0])), "varnexis.math has no function sqrt"),
    (("Sin", np.array([1.0])), "varnexis.math has no function Sin"),
    (("sin ", np.array([1.0])), "varnexis.math has no function sin "),
    (("exp_m1", np.array([1.0])), "varnexis.math has no function exp_m1"),
    (("pow", np.array([1.0])), "pow takes two arguments"),
    (("atan2", np.array([1.0]), None), "atan2 takes two arguments"),
    (("hypot", np.zeros(3), np.zeros(4)), "the arguments have different lengths"),
])
def test_value_errors(args, message):
    with pytest.raises(ValueError) as excinfo:
        vx.portable_math(*args)
    assert str(excinfo.value) == message


def test_arrays_are_converted_before_the_name_is_looked_up():
    with pytest.raises(TypeError) as excinfo:
        vx.portable_math("sqrt", [1.0])
    assert note_of(excinfo) == ["while processing 'a'"]


# ---------------------------------------------------------------- calling errors

@pytest.mark.parametrize("call, message", [
    (lambda: vx.portable_math(), "portable_math() missing 2 required positional arguments: 'function' and 'a'"),
    (lambda: vx.portable_math("sin"), "portable_math() missing 1 required positional argument: 'a'"),
    (lambda: vx.portable_math(a=np.zeros(1)), "portable_math() missing 1 required positional argument: 'function'"),
    (lambda: vx.portable_math("sin", np.zeros(1), None, None),
     "portable_math() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda: vx.portable_math("sin", np.zeros(1), c=None), "portable_math() got an unexpected keyword argument 'c'"),
    (lambda: vx.portable_math("sin", np.zeros(1), function="cos"),
     "portable_math() got multiple values for argument 'function'"),
    pytest.param(lambda: vx.random_real([(0, 1)], 1, 2), "random_real() takes 2 positional arguments but 3 were given"),
    pytest.param(lambda: vx.random_real(seed=1), "random_real() missing 1 required positional argument: 'bounds'"),
])
def test_calling_errors_read_as_the_interpreters(call, message):
    with pytest.raises(TypeError) as excinfo:
        call()
    assert str(excinfo.value) == message
    assert note_of(excinfo) == []


def test_every_parameter_may_be_given_by_keyword():
    a, b = np.array([1.0]), np.array([2.0])
    assert list(vx.portable_math(b=b, a=a, function="pow")) == list(vx.portable_math("pow", a, b))
    assert list(vx.random_real(seed=3, bounds=[(0, 1)])) == list(vx.random_real([(0, 1)], 3))


# ---------------------------------------------------------------- conversion failures

@pytest.mark.parametrize("call, error, param", [
    (lambda: vx.portable_math(1, np.zeros(1)), TypeError, "function"),
    (lambda: vx.portable_math(None, np.zeros(1)), TypeError, "function"),
    (lambda: vx.portable_math("sin", [1.0]), TypeError, "a"),
    (lambda: vx.portable_math("sin", None), TypeError, "a"),
    (lambda: vx.portable_math("sin", np.zeros(1, dtype=np.int64)), TypeError, "a"),
    (lambda: vx.portable_math("sin", np.zeros(1, dtype=np.float32)), TypeError, "a"),
    (lambda: vx.portable_math("sin", np.zeros(1, dtype=">f8" if np.little_endian else "<f8")), TypeError, "a"),
    (lambda: vx.portable_math("sin", np.zeros((2, 2))), TypeError, "a"),
    (lambda: vx.portable_math("sin", np.float64(1.0)), TypeError, "a"),
    (lambda: vx.portable_math("sin", np.zeros(1), 1.0), TypeError, "b"),
    pytest.param(lambda: vx.random_real("ab", 1), TypeError, "bounds"),
    pytest.param(lambda: vx.random_real(5, 1), TypeError, "bounds"),
    pytest.param(lambda: vx.random_real([(0.0, "1")], 1), TypeError, "bounds"),
    pytest.param(lambda: vx.random_real([(0.0, 1.0, 2.0)], 1), TypeError, "bounds"),
    pytest.param(lambda: vx.random_real([0.5], 1), TypeError, "bounds"),
    pytest.param(lambda: vx.random_real(["ab"], 1), TypeError, "bounds"),
    pytest.param(lambda: vx.random_real([(0, 1)], -1), OverflowError, "seed"),
    pytest.param(lambda: vx.random_real([(0, 1)], 2 ** 64), OverflowError, "seed"),
    pytest.param(lambda: vx.random_real([(0, 1)], 1.0), TypeError, "seed"),
    pytest.param(lambda: vx.random_real([(0, 1)], None), TypeError, "seed"),
])
def test_conversion_errors_keep_their_type_and_name_the_parameter(call, error, param):
    with pytest.raises(error) as excinfo:
        call()
    assert type(excinfo.value) is error
    assert note_of(excinfo) == [f"while processing '{param}'"]


# ---------------------------------------------------------------- random_real

MASK32 = 0xFFFFFFFF
MASK64 = 0xFFFFFFFFFFFFFFFF


def seed_key(seed):
    """PCG32 expansion of a 64-bit seed into a 32-byte key (state advanced before each output)."""
    state, key = seed, b""
    for _ in range(8):
        state = (state * 6364136223846793005 + 11634580027462260723) & MASK64
        x = (((state >> 18) ^ state) >> 27) & MASK32
        r = state >> 59
        key += struct.pack("<I", ((x >> r) | (x << (32 - r))) & MASK32)
    return key


def chacha8_block(key_words, counter, stream):
    def rotl(v, n):
        return ((v << n) | (v >> (32 - n))) & MASK32

    def quarter(s, a, b, c, d):
        s[a] = (s[a] + s[b]) & MASK32; s[d] = rotl(s[d] ^ s[a], 16)
        s[c] = (s[c] + s[d]) & MASK32; s[b] = rotl(s[b] ^ s[c], 12)
        s[a] = (s[a] + s[b]) & MASK32; s[d] = rotl(s[d] ^ s[a], 8)
        s[c] = (s[c] + s[d]) & MASK32; s[b] = rotl(s[b] ^ s[c], 7)

    start = list(struct.unpack("<4I", b"expand 32-byte k")) + list(key_words) + [
        counter & MASK32, counter >> 32, stream & MASK32, stream >> 32]
    s = list(start)
    for _ in range(4):
        quarter(s, 0, 4, 8, 12); quarter(s, 1, 5, 9, 13); quarter(s, 2, 6, 10, 14); quarter(s, 3, 7, 11, 15)
        quarter(s, 0, 5, 10, 15); quarter(s, 1, 6, 11, 12); quarter(s, 2, 7, 8, 13); quarter(s, 3, 4, 9, 14)
    return [(x + y) & MASK32 for x, y in zip(s, start)]


def outputs(seed):
    key_words = struct.unpack("<8I", seed_key(seed))
    counter = 0
    while True:
        words = chacha8_block(key_words, counter, 0)
        counter += 1
        for i in range(0, 16, 2):
            yield words[i] | (words[i + 1] << 32)


def reference_random_real(bounds, seed):
    genes = []
    for (low, high), x in zip(bounds, outputs(seed)):
        u = (x >> 11) * 2.0 ** -53
        genes.append(min(low + (high - low) * u, high))
    return genes


def bits(values):
    return [struct.pack("<d", v) for v in values]


@pytest.mark.parametrize("seed", [0, 1, 42, 2 ** 63, 2 ** 64 - 1])
def test_random_real_matches_the_stream_bit_for_bit(seed):
    # 70 genes cross several 8-output blocks, and the fixed gene still takes its draw.
    bounds = [(-5.0, 5.0), (3.0, 3.0), (0.0, 1.0), (-1e300, 1e300)] + [(i, i + 0.5 * i + 1) for i in range(66)]
    got = vx.random_real(bounds, seed)
    assert got.dtype == np.float64 and got.shape == (70,) and got.flags.owndata
    assert bits(got) == bits(reference_random_real(bounds, seed))
    assert got[1] == 3.0


def test_random_real_accepts_any_sequence_of_pairs():
    seed = 9
    expected = bits(vx.random_real([(0.0, 1.0), (2.0, 4.0)], seed))
    assert bits(vx.random_real(((0, 1), [2, 4]), seed)) == expected
    assert bits(vx.random_real(np.array([[0.0, 1.0], [2.0, 4.0]]), seed)) == expected


def test_random_real_stays_within_bounds_at_the_top_of_the_range():
    # A range this narrow rounds low + width * u up to high for most draws.
    high = np.nextafter(1.0, 2.0)
    got = vx.random_real([(1.0, high)] * 50, 5)
    assert all(1.0 <= g <= high for g in got)


@pytest.mark.parametrize("bounds, message", [
    ([], "invalid setting `Real.bounds`: a real-valued genome needs at least 1 gene"),
    ([(0, 1), (1.0, 0.0)], "invalid setting `Real.bounds`: the range of gene 1 is empty: 1.0..=0.0"),
    ([(0.0, math.inf)], "invalid setting `Real.bounds`: the range of gene 0 is not finite: 0.0..=inf"),
    ([(math.nan, 1.0)], "invalid setting `Real.bounds`: the range of gene 0 is empty: NaN..=1.0"),
])
def test_random_real_representation_errors(bounds, message):
    with pytest.raises(ValueError) as excinfo:
        vx.random_real(bounds, 0)
    assert str(excinfo.value) == message


class AnnouncedOnly:
    """A sequence that announces a length past the size limit and must not be read."""

    def __len__(self):
        return 2 ** 24 + 1

    def __getitem__(self, i):
        raise AssertionError("an oversized sequence was read")


def test_random_real_refuses_an_oversized_sequence_without_reading_it():
    with pytest.raises(ValueError) as excinfo:
        vx.random_real(AnnouncedOnly(), 0)
    assert str(excinfo.value) == "invalid setting `Real.bounds`: at most 16777216 (2^24) genes, got 16777217"
