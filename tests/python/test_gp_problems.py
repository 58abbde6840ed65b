"""The regression and Boolean classes of the tree API: samples and datasets,
regression primitive sets, `Regression`, the benchmarks, the Boolean problems
and `WithSize`, with their refusals."""
import math

import numpy as np
import pytest

import varnexis._varnexis as vx

FUNCTIONS = ("add, sub, mul, div, aq, neg, inv, square, cube, sin, cos, exp, log, sqrt, tanh, abs, pdiv, plog, "
             "psqrt")


def noted(info, name):
    return f"while processing '{name}'" in getattr(info.value, "__notes__", [])


def line(a=2.0, b=1.0, xs=(-1.0, -0.5, 0.0, 0.5, 1.0)):
    return vx.Sample(list(xs), [a * x + b for x in xs])


def test_sample_reads_points_per_row_and_copies_them():
    x = np.array([[1, 2], [3, 4], [5, 6], [7, 8]])
    s = vx.Sample(x, [1, 2, 3, 4])
    assert (s.points, s.variables, len(s)) == (4, 2, 4)
    assert s.x.dtype == np.float64 and s.x is not x and (s.x == x).all()
    x[0, 0] = 99
    assert s.x[0, 0] == 1.0
    one = vx.Sample([1.0, 2.0, 3.0], [2.0, 4.0, 6.0])
    assert one.x.shape == (3, 1) and repr(one) == "Sample(3 points of 1 variables)"
    assert s.deviation() == math.sqrt(1.25)
    assert vx.Sample([0.0], [5.0]).deviation() == 0.0


@pytest.mark.parametrize("x, y, error, text", [
    (np.zeros((2, 2, 2)), [0, 0], ValueError,
     "x is a 2-D array, a point per row, or a 1-D array of one variable, not of shape [2, 2, 2]"),
    (3.0, [0], ValueError, "x is a 2-D array, a point per row, or a 1-D array of one variable, not of shape []"),
    (np.zeros((5, 0)), [0] * 5, ValueError, "invalid setting `sample`: 1 to 65536 columns of variables, got 0"),
    ([], [], ValueError, "invalid setting `sample`: at least one point"),
    (np.zeros((3, 2)), [0] * 4, ValueError, "invalid setting `sample`: column 0 has 3 values for 4 targets"),
    ([1.0, math.nan], [0, 0], ValueError, "invalid setting `sample`: every value finite"),
    ([1.0, 2.0], [0, math.inf], ValueError, "invalid setting `sample`: every value finite"),
])
def test_sample_refusals(x, y, error, text):
    with pytest.raises(error) as info:
        vx.Sample(x, y)
    assert str(info.value) == text


def test_sample_converts_y_before_looking_at_the_shape_of_x():
    with pytest.raises(TypeError) as info:
        vx.Sample(np.zeros((2, 2, 2)), [[1, 2], [3, 4]])
    assert noted(info, "y")
    with pytest.raises(ValueError) as info:
        vx.Sample(np.zeros((2, 2, 2)), ["a", "b"])
    assert noted(info, "y")


def test_datasets():
    train, test = line(), vx.Sample(np.linspace(-1, 1, 101), np.zeros(101))
    assert repr(vx.Dataset(train)) == "Dataset(5 training points)"
    assert vx.Dataset(train, None).test is None
    d = vx.Dataset(train, test)
    assert repr(d) == "Dataset(5 training points, 101 test points)" and d.variables == 1
    assert d.training is not d.training and (d.training.y == train.y).all()
    with pytest.raises(ValueError, match=r"^invalid setting `test`: the test sample has 2 variables, the training "
                                         r"sample 1$"):
        vx.Dataset(train, vx.Sample(np.zeros((3, 2)), [0, 0, 0]))
    with pytest.raises(TypeError) as info:
        vx.Dataset([1.0, 2.0])
    assert noted(info, "training")


def test_regression_primitives():
    ps = vx.regression_primitives(["add", "mul", "sin"], ["x"])
    assert ps.functions == ["add", "mul", "sin"] and ps.terminals == ["x"] and ps.types == ["real"]
    assert ps.constants is None
    assert vx.regression_primitives([], ["x", "y"]).terminals == ["x", "y"]
    with_constants = vx.regression_primitives(["add"], ["x"], '{"type": "uniform", "low": -1, "high": 1}')
    assert with_constants.constants == "Constants.uniform(-1.0, 1.0)"


@pytest.mark.parametrize("functions, variables, constants, text", [
    (["Add"], ["x"], None, f'invalid setting `functions`: no function "Add"; the functions are {FUNCTIONS}'),
    (["variable"], ["x"], None, f'invalid setting `functions`: no function "variable"; the functions are {FUNCTIONS}'),
    # A wrong name is reported before faulty constants.
    (["Add"], ["x"], "{", f'invalid setting `functions`: no function "Add"; the functions are {FUNCTIONS}'),
    (["add"], [], None, "invalid setting `primitives`: at least one variable"),
    (["add", "add"], ["x"], None, 'invalid setting `primitives`: the name "add" is used twice'),
    (["sin"], ["sin"], None, 'invalid setting `primitives`: the name "sin" is used twice'),
    (["add"], ["x"], '{"type": "normal", "mean": 0, "deviation": 0}',
     "invalid setting `constants`: the mean must be finite and the deviation positive and finite, got 0 and 0"),
])
def test_regression_primitives_refusals(functions, variables, constants, text):
    with pytest.raises(ValueError) as info:
        vx.regression_primitives(functions, variables, constants)
    assert str(info.value) == text


@pytest.mark.parametrize("argument", ["functions", "variables", "constants"])
def test_regression_primitives_argument_types(argument):
    given = {"functions": ["add"], "variables": ["x"], "constants": None}
    given[argument] = "add" if argument != "constants" else 3
    with pytest.raises(TypeError) as info:
        vx.regression_primitives(**given)
    assert noted(info, argument)


def test_regression_scores_scales_and_predicts():
    ps = vx.regression_primitives(["add", "mul", "inv"], ["x"])
    data = vx.Dataset(line(), line(xs=(2.0, 3.0)))
    r = vx.Regression(ps, data)
    x = ps.parse("x")
    assert repr(r) == 'Regression(metric="rmse", linear_scaling=True)'
    assert r.evaluate(x) == 0.0 and r(x) == 0.0
    assert r.scaling(x) == (1.0, 2.0)
    assert r.display(x) == "1 + 2 * (x)"
    assert r.error(x, data.test) == 0.0
    assert list(r.predict(x, data.test)) == [5.0, 7.0] and list(r.values(x, data.test)) == [2.0, 3.0]
    # A constant output: slope 0 and the mean of the targets.
    one = ps.parse("mul(x, inv(x))")  # NaN at 0: no value
    assert r.evaluate(one) is None and r.scaling(one) is None and r.predict(one, data.test) is None
    infinite = ps.parse("inv(x)")
    assert r.evaluate(infinite) is None and math.isinf(r.values(infinite, data.training)[2])
    plain = vx.Regression(ps, data, metric="mae", linear_scaling=False)
    assert repr(plain) == 'Regression(metric="mae", linear_scaling=False)'
    assert plain.scaling(x) == (0.0, 1.0) and plain.display(x) == "x"
    assert plain.evaluate(x) == np.mean(np.abs(line().y - line().x[:, 0]))
    assert (plain.metric, plain.linear_scaling, plain.primitives) == ("mae", False, ps)
    # An equal set built apart is the same set; one with another function is not.
    assert r(vx.regression_primitives(["add", "mul", "inv"], ["x"]).parse("x")) == 0.0
    with pytest.raises(ValueError, match="^the tree is of another primitive set: use a tree of this one$"):
        r(vx.regression_primitives(["add", "mul", "inv", "sin"], ["x"]).parse("x"))


def test_regression_slope_and_intercept_as_display_writes_them():
    ps = vx.regression_primitives(["add"], ["x"])
    r = vx.Regression(ps, vx.Dataset(line(a=-2.0, b=0.5)))
    assert r.display(ps.parse("x")) == "0.5 + -2 * (x)"


def test_regression_refusals():
    ps = vx.regression_primitives(["add"], ["x", "y"])
    one = vx.Dataset(line())
    with pytest.raises(ValueError, match='^metric is "rmse", "mse" or "mae", not "l1"$'):
        vx.Regression(ps, one, metric="l1")
    with pytest.raises(ValueError, match='^metric is "rmse", "mse" or "mae", not "RMSE"$'):
        vx.Regression(ps, one, metric="RMSE")
    with pytest.raises(ValueError, match=r"^invalid setting `primitives`: the variable y is beyond the dataset's 1$"):
        vx.Regression(ps, one)
    for other in (vx.BooleanProblem("even_parity", 2).primitives(),
                  vx.user_primitives(["real"], [("f", [0], 0), ("x", [], 0)], [], 0)):
        with pytest.raises(ValueError, match="^Regression takes a primitive set of vx.gp.regression's functions$"):
            vx.Regression(other, one)
    with pytest.raises(TypeError):
        vx.Regression(ps, one, "mse")
    two = vx.Regression(ps, vx.Dataset(vx.Sample(np.zeros((3, 2)), [1, 2, 3])))
    with pytest.raises(ValueError, match="^the sample has 1 variables, the primitive set 2$"):
        two.error(ps.parse("y"), line())
    with pytest.raises(TypeError) as info:
        two.error(ps.parse("y"), [1.0])
    assert noted(info, "sample")


def test_regression_benchmarks():
    koza = vx.RegressionProblem("Koza-1")
    assert (koza.name, koza.formula, repr(koza), koza.reference_url) == (
        "Koza-1", "x^4 + x^3 + x^2 + x", "Koza1()", None)
    assert repr(vx.RegressionProblem("Nguyen-12")) == "Nguyen12()"
    assert vx.RegressionProblem("Nguyen-12").reference_url is not None
    tree = koza.primitives().parse("add(x, mul(x, x))")
    assert vx.RegressionProblem("Koza-1")(tree) == koza(tree) == koza.regression()(tree)
    mae = koza.regression(metric="mae", linear_scaling=False)
    assert repr(mae) == 'Regression(metric="mae", linear_scaling=False)' and mae(tree) is not None
    assert koza.target([0.5]) == 0.5 ** 4 + 0.5 ** 3 + 0.5 ** 2 + 0.5
    assert isinstance(vx.RegressionProblem("Nguyen-9").target([0.5, 0.25]), float)
    assert koza.dataset().training.points == koza.dataset().training.points
    with pytest.raises(ValueError, match="^a point of Nguyen-9 has 2 values, not 1$"):
        vx.RegressionProblem("Nguyen-9").target([0.5])
    with pytest.raises(TypeError):
        koza.target("0.5")
    for name in ("koza-1", "Nguyen-13"):
        with pytest.raises(ValueError, match=f'^no regression problem named "{name}"$'):
            vx.RegressionProblem(name)


def test_boolean_problems():
    mux = vx.BooleanProblem("multiplexer", 2)
    assert (mux.inputs, mux.cases, len(mux.targets()), mux.address_bits) == (6, 64, 1, 2)
    big = vx.BooleanProblem("multiplexer", 3)
    assert (big.inputs, big.cases, len(big.targets())) == (11, 2048, 32)
    parity = vx.BooleanProblem("even_parity", 2)
    assert parity.address_bits is None and parity.reference == mux.reference
    exact = parity.primitives().parse("or(and(d0, d1), nor(d0, d1))")
    assert parity.errors(exact) == 0 and parity(exact) == 0.0
    assert parity.outputs(exact) == parity.targets() == [0b1001]
    three = vx.BooleanProblem("multiplexer", 1)
    assert three.errors(three.primitives().parse("if(a0, d1, d0)")) == 0
    assert three.errors(three.primitives().parse("d0")) == 2


@pytest.mark.parametrize("kind, size, text", [
    ("parity", 3, 'no Boolean problem "parity"'),
    ("Multiplexer", 2, 'no Boolean problem "Multiplexer"'),
    ("multiplexer", 5, "invalid setting `Multiplexer.address_bits`: must be 1 to 4, got 5"),
    ("even_parity", 21, "invalid setting `EvenParity.inputs`: "),
])
def test_boolean_problem_refusals(kind, size, text):
    with pytest.raises(ValueError) as info:
        vx.BooleanProblem(kind, size)
    assert str(info.value).startswith(text)
    with pytest.raises(OverflowError):
        vx.BooleanProblem("multiplexer", -1)


def test_with_size():
    parity = vx.BooleanProblem("even_parity", 3)
    sized = vx.WithSize(parity)
    assert sized.fitness is parity
    tree = parity.primitives().parse("and(d0, d1)")
    assert sized(tree) == (float(parity.errors(tree)), 3.0)
    assert repr(vx.WithSize(vx.RegressionProblem("Koza-1"))) == "WithSize(Koza1())"
    for wrong in (sized, 3):
        with pytest.raises(ValueError) as info:
            vx.WithSize(wrong)
        assert str(info.value) == ("WithSize takes a vx.gp.regression.Regression, a regression problem or a Boolean "
                                   f"problem, not {wrong!r}")
    ps = vx.regression_primitives(["inv"], ["x"])
    assert vx.WithSize(vx.Regression(ps, vx.Dataset(line())))(ps.parse("inv(x)")) is None
