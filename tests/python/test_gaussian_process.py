"""The GaussianProcess class: a model fitted from its JSON description and
arrays, its predictions and reported hyperparameters, and every refusal with
the exception and message it raises."""
import json
import math

import numpy as np
import pytest

import varnexis._varnexis as vx

POINTS = np.array([[0.0, 0.0], [0.5, 0.2], [1.0, 1.0], [0.2, 0.9], [0.7, 0.4]])
VALUES = np.sin(3 * POINTS[:, 0]) + POINTS[:, 1] ** 2


def description(**changes):
    d = {"bounds": [[0, 1], [0, 1]], "kernel": "matern52", "noise": {"type": "fixed", "variance": 0.0},
         "starts": 3, "seed": 1}
    d.update(changes)
    return json.dumps({k: v for k, v in d.items() if v is not ...})


def test_a_fitted_model_interpolates_its_data():
    model = vx.GaussianProcess(description(), POINTS, VALUES)
    assert len(model) == 5 and model.genes == 2 and model.kernel == "matern52"
    means, variances = model.predict(POINTS)
    assert means.dtype == variances.dtype == np.float64
    np.testing.assert_allclose(means, VALUES, atol=1e-3)
    assert np.all(variances >= 0) and np.all(variances < 1e-3)
    # Far from the data the model is unsure.
    _, far = model.predict(np.array([[1.0, 0.0]]))
    assert far[0] > variances.max()
    mean, variance, mean_gradient, variance_gradient = model.predict_with_gradient(np.array([0.5, 0.2]))
    assert mean == pytest.approx(means[1]) and variance == pytest.approx(variances[1])
    assert mean_gradient.shape == variance_gradient.shape == (2,)
    # The gradient agrees with a difference quotient of the mean.
    h = 1e-6
    up, _ = model.predict(np.array([[0.5 + h, 0.2]]))
    down, _ = model.predict(np.array([[0.5 - h, 0.2]]))
    assert mean_gradient[0] == pytest.approx((up[0] - down[0]) / (2 * h), rel=1e-4, abs=1e-6)
    mean_h, ls, signal, noise = model.hyperparameters
    assert isinstance(ls, list) and len(ls) == 2 and all(x > 0 for x in ls)
    assert signal > 0 and noise == 0.0 and math.isfinite(mean_h)
    assert math.isfinite(model.log_marginal_likelihood) and model.jitter >= 0.0


def test_the_same_description_and_data_fit_the_same_model():
    a = vx.GaussianProcess(description(), POINTS, VALUES)
    b = vx.GaussianProcess(description=description(), points=POINTS, values=VALUES)
    assert a.hyperparameters == b.hyperparameters
    assert a.log_marginal_likelihood == b.log_marginal_likelihood


def test_given_hyperparameters_are_used_as_they_are():
    given = {"mean": 0.5, "length_scales": [0.3, 0.6], "signal_variance": 2.0, "noise_variance": 0.01}
    model = vx.GaussianProcess(description(hyperparameters=given), POINTS, VALUES)
    mean, ls, signal, noise = model.hyperparameters
    assert mean == pytest.approx(0.5) and ls == pytest.approx([0.3, 0.6])
    assert signal == pytest.approx(2.0) and noise == pytest.approx(0.01)
    # The array forms of both records read the same, and null means fitted.
    as_arrays = json.dumps([[[0, 1], [0, 1]], "matern52", ["fixed", 0.0], 3, 1, [0.5, [0.3, 0.6], 2.0, 0.01]])
    same = vx.GaussianProcess(as_arrays, POINTS, VALUES)
    assert same.log_marginal_likelihood == model.log_marginal_likelihood
    fitted = vx.GaussianProcess(description(hyperparameters=None), POINTS, VALUES)
    assert fitted.log_marginal_likelihood > model.log_marginal_likelihood


def test_the_log_marginal_likelihood_is_that_of_the_observed_values():
    # One point, zero mean, unit signal, no noise: the density of N(0, 1) at the value.
    given = {"mean": 0.0, "length_scales": [1.0], "signal_variance": 1.0, "noise_variance": 0.0}
    model = vx.GaussianProcess(description(bounds=[[0, 1]], hyperparameters=given), np.array([[0.5]]),
                               np.array([0.0]))
    assert model.log_marginal_likelihood == pytest.approx(-0.5 * math.log(2 * math.pi), rel=1e-6)


@pytest.mark.parametrize("changes", [
    {"kernel": "squared_exponential"},
    {"noise": {"type": "learned", "min": 1e-6}},
    {"noise": {"type": "fixed", "variance": 0.1}},
])
def test_every_kernel_and_noise_fits(changes):
    model = vx.GaussianProcess(description(**changes), POINTS, VALUES)
    means, _ = model.predict(POINTS)
    np.testing.assert_allclose(means, VALUES, atol=0.5)
    assert model.kernel == changes.get("kernel", "matern52")


def test_constant_genes_take_no_part_but_keep_their_column():
    points = np.column_stack([POINTS[:, 0], np.full(5, 2.0)])
    model = vx.GaussianProcess(description(bounds=[[0, 1], [2, 2]]), points, VALUES)
    assert model.genes == 2
    assert model.hyperparameters[1][1] == math.inf
    _, _, mean_gradient, variance_gradient = model.predict_with_gradient(np.array([0.3, 2.0]))
    assert mean_gradient[1] == 0.0 and variance_gradient[1] == 0.0


def test_arrays_are_read_through_their_strides():
    transposed = np.ascontiguousarray(POINTS.T).T
    assert not transposed.flags.c_contiguous
    values = np.repeat(VALUES, 2)[::2]
    a = vx.GaussianProcess(description(), POINTS, VALUES)
    b = vx.GaussianProcess(description(), transposed, values)
    assert a.hyperparameters == b.hyperparameters
    np.testing.assert_array_equal(a.predict(transposed)[0], a.predict(POINTS)[0])
    means, variances = a.predict(np.zeros((0, 2)))
    assert means.shape == variances.shape == (0,) and means.dtype == np.float64


@pytest.mark.parametrize("text, start", [
    (description(extra=1), "invalid model: unknown field `extra`, expected "),
    (description(seed=...), "invalid model: missing field `seed`"),
    (description(kernel="linear"), "invalid model: unknown variant `linear`"),
    (description(starts=-1), "invalid model: "),
    ('{"bounds": [[0, 1]]', "invalid model: "),
    (json.dumps([[[0, 1]], "matern52", ["fixed", 0.0], 3]), "invalid model: "),
    (description() + " x", "invalid model: "),
])
def test_descriptions_that_do_not_read(text, start):
    with pytest.raises(ValueError) as info:
        vx.GaussianProcess(text, POINTS, VALUES)
    message = str(info.value)
    assert message.startswith(start), message
    assert " at line " in message and " column " in message, message


@pytest.mark.parametrize("changes, points, values, message", [
    ({"bounds": []}, POINTS, VALUES, "invalid setting `Real.bounds`: a real-valued genome needs at least 1 gene"),
    ({"bounds": [[1, 0]]}, POINTS[:, :1], VALUES, "invalid setting `Real.bounds`: the range of gene 0 is empty: 1.0..=0.0"),
    ({"bounds": [[0, 1]] * 3}, np.zeros((3, 2)), VALUES[:3],
     "points is a point per row, a value per gene of the genome's 3, not of shape (3, 2)"),
    ({}, np.zeros((0, 2)), np.zeros(0), "invalid setting `points`: a Gaussian process needs at least 1 point"),
    ({}, POINTS[:3], VALUES[:2], "invalid setting `values`: expected a value per point, 3, got 2"),
    ({"starts": 0}, POINTS, VALUES, "invalid setting `starts`: must be at least 1, got 0"),
    ({"starts": 10**12}, POINTS, VALUES, "invalid setting `starts`: must be at most 16777216 (2^24), got 1000000000000"),
    ({"hyperparameters": {"mean": 0, "length_scales": [1], "signal_variance": 1, "noise_variance": 0}}, POINTS,
     VALUES, "invalid setting `hyperparameters`: expected a length scale per gene, 2, got 1"),
])
def test_models_that_cannot_be_fitted(changes, points, values, message):
    with pytest.raises(ValueError) as info:
        vx.GaussianProcess(description(**changes), points, values)
    assert str(info.value) == message


def test_a_point_that_is_not_finite_is_refused_by_the_fit():
    points = POINTS.copy()
    points[1, 0] = np.nan
    with pytest.raises(ValueError, match="^invalid setting `points`: point 1 must have 2 finite genes"):
        vx.GaussianProcess(description(), points, VALUES)


@pytest.mark.parametrize("name, args", [
    ("description", (b"{}", POINTS, VALUES)),
    ("points", (description(), POINTS.tolist(), VALUES)),
    ("points", (description(), POINTS.astype(np.float32), VALUES)),
    ("points", (description(), POINTS[0], VALUES)),
    ("values", (description(), POINTS, VALUES.tolist())),
    ("values", (description(), POINTS, VALUES[:, None])),
])
def test_arguments_of_the_wrong_type(name, args):
    with pytest.raises(TypeError) as info:
        vx.GaussianProcess(*args)
    assert f"'{name}'" in str(info.value)


def test_predictions_check_their_points():
    model = vx.GaussianProcess(description(), POINTS, VALUES)
    with pytest.raises(ValueError) as info:
        model.predict(np.zeros((1, 3)))
    assert str(info.value) == "a point has 3 values, not one per gene of the model's 2"
    with pytest.raises(ValueError) as info:
        model.predict_with_gradient(np.zeros(1))
    assert str(info.value) == "point has 1 values, not one per gene of the model's 2"
    for call, bad in ((model.predict, [[0.0, 0.0]]), (model.predict, np.zeros(2)),
                      (model.predict_with_gradient, np.zeros((1, 2))), (model.predict_with_gradient, [0.0, 0.0])):
        with pytest.raises(TypeError):
            call(bad)


def test_the_class_surface():
    assert vx.GaussianProcess.__text_signature__ == "(description, points, values)"
    assert vx.GaussianProcess.__module__ == "varnexis._varnexis"
    assert vx.GaussianProcess.predict.__text_signature__ == "($self, points)"
    assert vx.GaussianProcess.predict_with_gradient.__text_signature__ == "($self, point)"
    model = vx.GaussianProcess(description(), POINTS, VALUES)
    with pytest.raises(AttributeError):
        model.genes = 3
