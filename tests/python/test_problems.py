"""The problems API: reading descriptions, the checks before a problem is built,
`evaluate`, `constraints`, `problem_info`, `optimal_front`, `design` and the
catalogues' names, with published values as an independent cross-check."""
import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import varnexis._varnexis as vx

NO_MATCH = "invalid problem `.`: data did not match any variant of untagged enum Config"

SINGLE_TAGS = [
    "sphere", "axis_parallel_ellipsoid", "schwefel_1_2", "rastrigin", "rosenbrock", "ackley", "griewank",
    "schwefel_2_26", "levy", "zakharov", "styblinski_tang", "michalewicz", "himmelblau", "branin",
    "goldstein_price", "six_hump_camel", "hartmann3", "hartmann6", "shekel5", "shekel7", "shekel10", "easom",
    "eggholder", "schaffer_f6", "schwefel_2_21", "schwefel_2_22", "dixon_price", "trid", "powell", "beale", "booth",
    "matyas", "bohachevsky1", "bohachevsky2", "bohachevsky3", "three_hump_camel", "langermann", "shekel_foxholes",
    "kowalik", *[f"g{i:02d}" for i in range(1, 25)], "welded_beam", "welded_beam_ragsdell", "pressure_vessel",
    "tension_compression_spring", "speed_reducer", "gear_train", "three_bar_truss", "cantilever_beam",
    "car_side_impact",
]
SIZED = {"sphere", "axis_parallel_ellipsoid", "schwefel_1_2", "rastrigin", "rosenbrock", "ackley", "griewank",
         "schwefel_2_26", "levy", "zakharov", "styblinski_tang", "michalewicz", "schwefel_2_21", "schwefel_2_22",
         "dixon_price", "trid", "powell"}

# Every multi-objective kind with the fields it needs; the scalable kinds
# take "objectives" from the test.
FIXED_MULTI = {
    **{t: {"variables": 12} for t in ["zdt1", "zdt2", "zdt3", "zdt4", "zdt6", "fonseca_fleming", "kursawe",
                                      "mw1", "mw2", "mw3", "mw5", "mw6", "mw7", "mw9", "mw10", "mw11", "mw12",
                                      "mw13"]},
    "zdt5": {"first_bits": 30, "substrings": 10},
    **{t: {} for t in ["schaffer1", "schaffer2", "poloni", "viennet1", "viennet2", "viennet3", "two_bar_truss",
                       "multi_welded_beam", "disc_brake", "multi_speed_reducer", "four_bar_truss",
                       "multi_car_side_impact", "rocket_injector", "vehicle_crashworthiness", "marine_design",
                       "water_resource_planning", "bnh", "srn", "tnk", "osy", "constr",
                       *[f"ctp{i}" for i in range(1, 9)]]},
}
SCALABLE = ["dtlz1", "dtlz2", "dtlz3", "dtlz4", "dtlz5", "dtlz6", "dtlz7", "convex_dtlz2", "scaled_dtlz1",
            "scaled_dtlz2", "inverted_dtlz1", "c1_dtlz1", "c2_dtlz2", "c3_dtlz1", "c3_dtlz4", "mw4", "mw8", "mw14",
            *[f"wfg{i}" for i in range(1, 10)], "c1_dtlz3", "convex_c2_dtlz2"]


def described(tag, **fields):
    return json.dumps({"type": tag, **fields})


def minimal(tag):
    if tag in SIZED:
        return described(tag, dimensions=8)
    return described(tag)


def midpoints(info):
    return np.array([[(lo + hi) / 2 for lo, hi in info["bounds"]]], dtype=np.float64)


def scalable(tag, m):
    fields = {"objectives": m}
    if tag.startswith("wfg"):
        fields["distance"] = 4
    if tag in ("c1_dtlz3", "convex_c2_dtlz2"):
        fields["radius"] = 0.5
    return described(tag, **fields)


# ---- reading

@pytest.mark.parametrize("text, name, genes", [
    ('{"dimensions": 10, "type": "rastrigin"}', "Rastrigin", 10),
    ('["rastrigin", 10]', "Rastrigin", 10),
    ('{"type": 3, "dimensions": 10}', "Rastrigin", 10),
    ('["michalewicz", 7]', "Michalewicz", 7),
    ('{"type": 63}', "WeldedBeam", 4),
    ('{"type": "g03", "tolerance": null}', "G03", 10),
    ('["g03", null]', "G03", 10),
    ('["g23", 0.01]', "G23", 9),
    ('{"type": 26}', "SCH1", 1),                     # dixon_price needs dimensions; schaffer1 does not
    ('{"type": 0, "variables": 30}', "ZDT1", 30),         # sphere has no variables; zdt1 has
    ('{"type": "dtlz2", "objectives": 3, "variables": null}', "DTLZ2", 12),
    ('["dtlz2", 3, null]', "DTLZ2", 12),
    ('{"type": "wfg1", "objectives": 2, "position": null, "distance": 10}', "WFG1", 14),
    ('["wfg1", 2, null, 10]', "WFG1", 14),
    ('{"type": "himmelblau"} \n\t', "Himmelblau", 2),
    ('  ["bnh"]', "BNH", 2),
])
def test_descriptions_read_in_both_forms(text, name, genes):
    info = vx.problem_info(text)
    assert (info["name"], len(info["bounds"])) == (name, genes)


@pytest.mark.parametrize("text", [
    '{"type": "rastrigin", "dimensions": 10.0}', '{"type": "rastrigin", "dimensions": "10"}',
    '{"type": "rastrigin", "dimensions": -1}', '{"type": "rastrigin", "dimensions": null}',
    '{"type": "rastrigin"}', '{"type": "Rastrigin", "dimensions": 10}', '{"Type": "rastrigin", "dimensions": 10}',
    '["g03"]', '{"type": "himmelblau", "dimensions": 2}', '["himmelblau", 2]', '{"type": "g01", "tolerance": 0.001}',
    '{"type": "sphere", "type": "sphere", "dimensions": 3}', '{"type": "sphere", "dimensions": 3, "dimensions": 3}',
    '{}', '[]', '"rastrigin"', '3', 'null', '{"dimensions": 3}', '{"type": 72}', '{"type": 80}', '{"type": -1}',
    '{"type": "zdt1"}', '{"type": "dtlz2", "objectives": 3.0}', '["dtlz2", 3]', '["bnh", 2]',
    '{"type": "bnh", "variables": 2}', '{"type": "wfg4", "objectives": 2, "position": 4}', '{"type": "zdt5", "first_bits": 3}',
    '{"type": "dtlz7", "variables": 12}', '{"type": "dtlz7", "objectives": 3, "variables": null, "variables": 12}',
    '["zdt2", 30, 5]', '{"type": "kursawe", "variables": 3, "seed": 1}', '{"type": "sphere", "dimensions": 3, "variables": 3}',
])
def test_descriptions_that_fit_no_kind_share_one_message(text):
    with pytest.raises(ValueError) as info:
        vx.problem_info(text)
    assert str(info.value) == NO_MATCH


@pytest.mark.parametrize("text, path, tail", [
    ('{"type": "sphere", "dimensions": [1, }', "dimensions[1]", "at line 1 column 38"),
    ('{"type": "sphere",\n "dimensions": tru}', "dimensions", "at line 2 column 19"),
    ('', ".", "at line 1 column 0"),
])
def test_malformed_json_names_the_path_and_position(text, path, tail):
    with pytest.raises(ValueError) as info:
        vx.problem_info(text)
    message = str(info.value)
    assert message.startswith(f"invalid problem `{path}`: ") and message.endswith(tail)


# Whatever follows a description, but whitespace, is refused by every reader
# of descriptions, instead of dropped: a doubled or mistyped description must
# not run silently as its first half. (call, a description it takes)
SPHERE = '{"type": "sphere", "dimensions": 3}'
DESCRIPTION_READERS = {
    "problem_info": (vx.problem_info, SPHERE),
    "evaluate": (lambda text: vx.evaluate(text, np.zeros((1, 3))), SPHERE),
    "constraints": (lambda text: vx.constraints(text, np.zeros(3)), SPHERE),
    "optimal_front": (lambda text: vx.optimal_front(text, 3), '{"type": "zdt1", "variables": 3}'),
    "design": (lambda text: vx.design(text, np.zeros(4)), '{"type": "disc_brake"}'),
}


@pytest.mark.parametrize("name", sorted(DESCRIPTION_READERS))
def test_text_after_a_description_is_refused(name):
    call, text = DESCRIPTION_READERS[name]
    with pytest.raises(ValueError) as info:
        call(text + '{"type": "zdt1"} trailing garbage')
    where = "" if name == "design" else " `.`"
    assert str(info.value) == f"invalid problem{where}: trailing characters at line 1 column {len(text) + 1}"
    with pytest.raises(ValueError) as info:
        call(text + "\n  x")
    assert str(info.value).endswith("trailing characters at line 2 column 3")
    call(text + " \r\n\t")


# ---- checks before building

@pytest.mark.parametrize("fields, message", [
    (("powell", {"dimensions": 6}), "Powell needs a multiple of 4 dimensions, not 6"),
    (("powell", {"dimensions": 2}), "Powell needs at least 4 dimensions, not 2"),
    (("rosenbrock", {"dimensions": 1}), "Rosenbrock needs at least 2 dimensions, not 1"),
    (("trid", {"dimensions": 1}), "Trid needs at least 2 dimensions, not 1"),
    (("sphere", {"dimensions": 0}), "Sphere needs at least 1 dimensions, not 0"),
    (("sphere", {"dimensions": 16777217}), "Sphere takes at most 16777216 (2^24) dimensions, not 16777217"),
    (("sphere", {"dimensions": 2 ** 64 - 1}),
     "Sphere takes at most 16777216 (2^24) dimensions, not 18446744073709551615"),
    (("g03", {"tolerance": -1}), "the equality tolerance is a finite number of at least 0, not -1"),
    (("g05", {"tolerance": -0.5}), "the equality tolerance is a finite number of at least 0, not -0.5"),
    (("dtlz2", {"objectives": 7}), "DTLZ takes 2 to 6 objectives in Python, not 7"),
    (("dtlz2", {"objectives": 1}), "DTLZ takes 2 to 6 objectives in Python, not 1"),
    (("dtlz2", {"objectives": 3, "variables": 2}), "DTLZ with this many objectives needs at least 3 variables, not 2"),
    (("dtlz2", {"objectives": 3, "variables": 16777217}),
     "DTLZ with this many objectives takes at most 16777216 (2^24) variables, not 16777217"),
    (("wfg1", {"objectives": 3, "position": 3, "distance": 10}),
     "WFG1 needs a positive multiple of 2 (objectives − 1) position parameters, not 3"),
    (("wfg1", {"objectives": 3, "position": 0, "distance": 10}),
     "WFG1 needs a positive multiple of 2 (objectives − 1) position parameters, not 0"),
    (("wfg2", {"objectives": 2, "distance": 5}), "WFG2 needs an even number of distance parameters, not 5"),
    (("wfg5", {"objectives": 2, "distance": 0}), "WFG5 needs at least 1 distance parameter"),
    (("wfg9", {"objectives": 9, "distance": 2}), "WFG takes 2 to 6 objectives in Python, not 9"),
    (("wfg4", {"objectives": 2, "position": 2 ** 64 - 1, "distance": 4}),
     "WFG4 takes at most 16777216 (2^24) position and distance parameters together, not 18446744073709551615"),
    (("zdt5", {"first_bits": 0, "substrings": 10}), "ZDT5 needs at least 1 bits in x₁, not 0"),
    (("zdt5", {"first_bits": 16777216, "substrings": 1}), "ZDT5's genome has at most 2^24 bits"),
    (("zdt1", {"variables": 1}), "ZDT1 needs at least 2 variables, not 1"),
    (("kursawe", {"variables": 1}), "KUR needs at least 2 variables, not 1"),
    (("fonseca_fleming", {"variables": 0}), "FON needs at least 1 variables, not 0"),
    (("c1_dtlz3", {"objectives": 4}), "C1-DTLZ3 has no radius for 4 objectives in the paper: give one"),
    (("convex_c2_dtlz2", {"objectives": 3, "radius": 0}), "convex C2-DTLZ2 needs a finite radius above 0, not 0"),
    (("c2_dtlz2", {"objectives": 7}), "the constrained DTLZ problems take 2 to 6 objectives in Python, not 7"),
    (("c3_dtlz4", {"objectives": 4, "variables": 3}),
     "a DTLZ problem with this many objectives needs at least 4 variables, not 3"),
    (("mw4", {"objectives": 3, "variables": 3}), "MW with this many objectives needs at least 4 variables, not 3"),
    (("mw14", {"objectives": 0}), "MW takes 2 to 6 objectives in Python, not 0"),
    (("mw1", {"variables": 2}), "MW needs at least 3 variables, not 2"),
    (("scaled_dtlz1", {"objectives": 3, "factor": 0}), "a scaling factor is finite and positive, not 0"),
])
def test_out_of_range_values_are_refused_before_building(fields, message):
    tag, values = fields
    for function in (vx.problem_info, lambda p: vx.evaluate(p, np.zeros((0, 1)))):
        with pytest.raises(ValueError) as info:
            function(described(tag, **values))
        assert str(info.value) == message


@pytest.mark.parametrize("text, name, genes, objectives", [
    ('{"type": "powell", "dimensions": 8}', "Powell", 8, 1),
    ('{"type": "dtlz2", "objectives": 5}', "DTLZ2", 14, 5),
    ('{"type": "dtlz7", "objectives": 2}', "DTLZ7", 21, 2),
    ('{"type": "mw14", "objectives": 3}', "MW14", 15, 3),
    ('{"type": "wfg4", "objectives": 2, "distance": 20}', "WFG4", 24, 2),
    ('{"type": "wfg4", "objectives": 5, "distance": 20}', "WFG4", 28, 5),
    ('{"type": "scaled_dtlz1", "objectives": 6}', "Scaled DTLZ1", 10, 6),
    ('{"type": "scaled_dtlz1", "objectives": 5}', "Scaled DTLZ1", 9, 5),
    ('{"type": "c1_dtlz3", "objectives": 4, "radius": 10}', "C1-DTLZ3", 13, 4),
    ('{"type": "c2_dtlz2", "objectives": 6}', "C2-DTLZ2", 15, 6),
    ('{"type": "zdt5", "first_bits": 30, "substrings": 10}', "ZDT5", 80, 2),
    ('{"type": "water_resource_planning"}', "WaterResourcePlanning", 3, 5),
    ('{"type": "viennet2"}', "VNT2", 2, 3),
])
def test_defaults_follow_the_objective_count(text, name, genes, objectives):
    info = vx.problem_info(text)
    assert info["name"] == name
    assert (len(info["bounds"]), len(info["objectives"])) == (genes, objectives)


def test_defaults_of_radius_and_factor_show_in_the_values():
    # The scaling factor multiplies objective i by factor^i; at x = 0 DTLZ1 is (0, .., 0, 0.5 (1 + g))
    one = np.zeros((1, 10))
    f6 = vx.evaluate(described("scaled_dtlz1", objectives=6), one)[0]
    f6_given = vx.evaluate(described("scaled_dtlz1", objectives=6, factor=3), one)[0]
    assert f6.tolist() == f6_given.tolist()
    f6_ten = vx.evaluate(described("scaled_dtlz1", objectives=6, factor=10), one)[0]
    assert f6_ten[-1] / f6[-1] == pytest.approx((10 / 3) ** 5)
    # C2-DTLZ2's radius decides which points violate; 0.4 at three objectives.
    x = np.full((1, 12), 0.5)
    assert vx.evaluate(described("c2_dtlz2", objectives=3), x)[1].tolist() == \
        vx.evaluate(described("c2_dtlz2", objectives=3, radius=0.4), x)[1].tolist()


# ---- every problem of the catalogues

@pytest.mark.parametrize("tag", SINGLE_TAGS)
def test_every_single_objective_kind_is_described_inspected_and_evaluated(tag):
    text = minimal(tag)
    info = vx.problem_info(text)
    assert list(info) == ["name", "genome", "bounds", "objectives", "constraints", "optimum", "reference",
                          "reference_url"]
    assert info["objectives"] == ["minimize"]
    genome = midpoints(info)
    if info["genome"] == "integer":
        genome = np.round(genome)
    result = vx.evaluate(text, genome)
    values = result[0] if isinstance(result, tuple) else result
    assert isinstance(result, tuple) == (info["constraints"] > 0)
    assert values.shape == (1,)
    assert vx.constraints(text, genome[0]).shape == ((0,) if info["genome"] == "integer" else
                                                     (info["constraints"],))
    optimum = info["optimum"]
    if optimum is not None and info["constraints"] == 0:
        at = vx.evaluate(text, optimum["solutions"].astype(np.float64))
        assert at == pytest.approx(optimum["value"], abs=1e-6, rel=1e-6)


def multi_cases():
    for tag, fields in FIXED_MULTI.items():
        yield described(tag, **fields)
    for m in range(2, 7):
        for tag in SCALABLE:
            yield scalable(tag, m)


@pytest.mark.parametrize("text", list(multi_cases()))
def test_every_multi_objective_kind_is_described_inspected_evaluated_and_sampled(text):
    info = vx.problem_info(text)
    assert list(info) == ["name", "genome", "bounds", "objectives", "constraints", "ideal_point", "nadir_point",
                          "optimum", "reference", "reference_url"]
    n = len(info["objectives"])
    assert info["optimum"] is None
    genome = midpoints(info)
    if info["genome"] == "binary":
        genome = np.ones_like(genome)
    result = vx.evaluate(text, genome)
    objectives = result[0] if isinstance(result, tuple) else result
    assert isinstance(result, tuple) == (info["constraints"] > 0)
    assert objectives.shape == (1, n)
    assert vx.constraints(text, genome[0]).shape == (info["constraints"],)
    front = vx.optimal_front(text, 12)
    if front is not None:
        assert front.shape[1] == n and front.shape[0] >= 12


@pytest.mark.parametrize("objectives", range(2, 7))
def test_names_list_each_catalogue_in_order(objectives):
    names = vx.multi_problem_names(objectives)
    assert len(names) == {2: 66, 3: 36, 4: 27, 5: 30, 6: 27}[objectives]
    wfg = names.index("WFG1")
    assert names[wfg:wfg + 12] == [f"WFG{i}" for i in range(1, 10)] + ["MW4", "MW8", "MW14"]
    if objectives == 2:
        assert names[:5] == ["ZDT1", "ZDT2", "ZDT3", "ZDT4", "ZDT6"]
    singles = vx.problem_names()
    assert len(singles) == 71 and singles[0] == "Sphere" and "GearTrain" not in singles


@pytest.mark.parametrize("objectives, error", [(1, ValueError), (7, ValueError), (-1, OverflowError),
                                               ("2", TypeError)])
def test_names_need_two_to_six_objectives(objectives, error):
    with pytest.raises(error) as info:
        vx.multi_problem_names(objectives)
    if error is ValueError:
        assert str(info.value) == f"problems take 2 to 6 objectives, not {objectives}"


# ---- published values, computed independently of the catalogue

def test_g01_at_its_optimum_gives_minus_15_without_violation():
    x = np.array([[1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 1]], dtype=np.float64)
    values, violations = vx.evaluate('{"type": "g01"}', x)
    assert values.tolist() == [-15.0] and violations.tolist() == [0.0]


@pytest.mark.parametrize("tag, literature", [
    ("g07", 24.3062090681),
    ("welded_beam", 1.724852),
    ("pressure_vessel", 6059.714335),
])
def test_engineering_and_cec_optima_reach_the_literature(tag, literature):
    info = vx.problem_info(described(tag))
    values, violations = vx.evaluate(described(tag), info["optimum"]["solutions"])
    assert values == pytest.approx(literature, rel=1e-4)
    assert np.all(violations <= 1e-3)


def test_zdt1_front_lies_on_its_curve_and_dtlz2_front_on_the_unit_sphere():
    zdt1 = vx.optimal_front('{"type": "zdt1", "variables": 30}', 101)
    assert zdt1.shape == (101, 2)
    np.testing.assert_allclose(zdt1[:, 1], 1 - np.sqrt(zdt1[:, 0]), atol=1e-12)
    for m in range(2, 7):
        dtlz2 = vx.optimal_front(described("dtlz2", objectives=m), 50)
        assert dtlz2.shape[0] >= 50
        np.testing.assert_allclose(np.sum(dtlz2 ** 2, axis=1), 1.0, atol=1e-12)


# ---- evaluate and constraints

def test_evaluate_forms_follow_the_problem():
    empty = vx.evaluate('{"type": "sphere", "dimensions": 3}', np.zeros((0, 3)))
    assert empty.shape == (0,)
    values, violations = vx.evaluate('{"type": "g06"}', np.zeros((0, 2)))
    assert values.shape == violations.shape == (0,)
    assert vx.evaluate('{"type": "zdt1", "variables": 4}', np.zeros((0, 4))).shape == (0, 2)
    # A feasible batch of a constrained problem is still a tuple; the gear train never is.
    values, violations = vx.evaluate('{"type": "g06"}', np.array([[15.0, 5.0]]))
    assert violations.tolist() == [0.0]
    gears = vx.evaluate('{"type": "gear_train"}', np.array([[12.0, 30.0, 19.0, 43.0], [16, 19, 43, 49]]))
    assert gears.shape == (2,) and gears[1] < 1e-11
    # Strided input reads the same as its contiguous copy.
    genomes = np.arange(24, dtype=np.float64).reshape(6, 4)[::2, ::-1] / 30
    np.testing.assert_array_equal(vx.evaluate('{"type": "zdt1", "variables": 4}', genomes),
                                  vx.evaluate('{"type": "zdt1", "variables": 4}', np.ascontiguousarray(genomes)))


@pytest.mark.parametrize("text, genomes, message", [
    ('{"type": "sphere", "dimensions": 3}', np.zeros((0, 2)), "Sphere takes genomes of 3 genes, not 2"),
    ('{"type": "zdt5", "first_bits": 30, "substrings": 10}', np.zeros((3, 79)), "ZDT5 takes genomes of 80 bits, not 79"),
    ('{"type": "zdt5", "first_bits": 1, "substrings": 1}', np.array([[0, 0.5, 1, 1, 1, 1]]),
     "ZDT5 takes bits, 0 or 1, as genes, not 0.5"),
    ('{"type": "zdt5", "first_bits": 1, "substrings": 1}', np.array([[0, 2, 1, 1, 1, 1]], dtype=np.float64),
     "ZDT5 takes bits, 0 or 1, as genes, not 2"),
    ('{"type": "zdt5", "first_bits": 1, "substrings": 1}', np.array([[0] * 6, [math.nan] * 6, [3] * 6]),
     "ZDT5 takes bits, 0 or 1, as genes, not NaN"),
    ('{"type": "gear_train"}', np.array([[12.5, 30, 19, 43]]), "GearTrain takes whole numbers as genes, not 12.5"),
    ('{"type": "gear_train"}', np.array([[math.inf, 30, 19, 43]]), "GearTrain takes whole numbers as genes, not inf"),
    ('{"type": "gear_train"}', np.array([[2.0 ** 63, 30, 19, 43]]),
     "GearTrain takes whole numbers as genes, not 9223372036854776000"),
    ('{"type": "gear_train"}', np.zeros((1, 3)), "GearTrain takes genomes of 4 genes, not 3"),
])
def test_evaluate_refuses_rows_that_do_not_fit(text, genomes, message):
    with pytest.raises(ValueError) as info:
        vx.evaluate(text, genomes)
    assert str(info.value) == message


def test_bits_and_whole_numbers_convert_exactly():
    zdt5 = '{"type": "zdt5", "first_bits": 1, "substrings": 1}'
    # -0.0 is a 0 bit; f1 = 1 + ones of x1, g counts the substring's ones.
    assert vx.evaluate(zdt5, np.array([[-0.0, 1, 1, 1, 1, 1]])).tolist() == [[1.0, 1.0]]
    assert vx.evaluate('{"type": "gear_train"}', np.array([[-2.0 ** 63, 30, 19, 43]])).shape == (1,)


def test_invalid_values_show_as_nan():
    values, violations = vx.evaluate('{"type": "g01"}', np.full((1, 13), math.nan))
    assert math.isnan(values[0]) and math.isnan(violations[0])
    objectives, violations = vx.evaluate('{"type": "bnh"}', np.array([[math.nan, 1.0]]))
    assert np.isnan(objectives).all() and math.isnan(violations[0])


def test_constraints_give_inequalities_then_equalities():
    g03 = vx.constraints('{"type": "g03"}', np.full(10, 10 ** -0.5))
    assert g03.shape == (1,) and abs(g03[0]) < 1e-12
    assert vx.constraints('{"type": "gear_train"}', np.array([0.5, 1, 2, 3])).shape == (0,)
    with pytest.raises(ValueError, match=r"^ZDT5 takes bits, 0 or 1, as genes, not 0.5$"):
        vx.constraints('{"type": "zdt5", "first_bits": 1, "substrings": 1}', np.array([0.5, 1]))
    with pytest.raises(ValueError, match=r"^ZDT5 takes genomes of 6 bits, not 2$"):
        vx.constraints('{"type": "zdt5", "first_bits": 1, "substrings": 1}', np.array([0.0, 1]))
    with pytest.raises(ValueError, match=r"^G03 takes genomes of 10 genes, not 2$"):
        vx.constraints('{"type": "g03"}', np.zeros(2))


BRANIN = '{"type": "branin"}'
# (function, the arguments, the argument refused, what the message says it must
# be, what it was instead): every argument of every function of the problems
# API, with each kind of wrong value it can be given.
WRONG_ARGUMENTS = [
    *[(f, (1, *rest), "problem", "str", "int") for f, rest in [
        (vx.problem_info, ()), (vx.evaluate, (np.zeros((1, 2)),)), (vx.constraints, (np.zeros(2),)),
        (vx.optimal_front, (3,)), (vx.design, (np.zeros(4),))]],
    (vx.evaluate, (b'{"type": "branin"}', np.zeros((1, 2))), "problem", "str", "bytes"),
    (vx.evaluate, (BRANIN, np.zeros(2)), "genomes", "a 2-D float64 NumPy array", "1 dimension"),
    (vx.evaluate, (BRANIN, np.zeros((1, 1, 2))), "genomes", "a 2-D float64 NumPy array", "3 dimensions"),
    (vx.evaluate, (BRANIN, np.zeros((1, 2), dtype=np.float32)), "genomes", "a 2-D float64 NumPy array",
     "dtype float32"),
    (vx.evaluate, (BRANIN, np.zeros((1, 2), dtype=np.int64)), "genomes", "a 2-D float64 NumPy array", "dtype int64"),
    (vx.evaluate, (BRANIN, np.zeros((1, 2), dtype=">f8")), "genomes", "a 2-D float64 NumPy array", "dtype >f8"),
    (vx.evaluate, (BRANIN, [[0.0, 0.0]]), "genomes", "a 2-D float64 NumPy array", "list"),
    *[(f, ('{"type": "g06"}', genome), "genome", "a 1-D float64 NumPy array", given)
      for f in (vx.constraints, vx.design) for genome, given in [
          (np.zeros((1, 2)), "2 dimensions"), (np.float64(0.5), "numpy.float64"),
          (np.zeros(2, dtype=np.float32), "dtype float32"), (np.zeros(2, dtype=np.int64), "dtype int64"),
          ([0.0, 0.0], "list")]],
    (vx.optimal_front, ('{"type": "zdt1", "variables": 3}', 3.0), "points", "int", "float"),
    (vx.optimal_front, ('{"type": "zdt1", "variables": 3}', "3"), "points", "int", "str"),
    (vx.multi_problem_names, ("2",), "objectives", "int", "str"),
    (vx.multi_problem_names, (None,), "objectives", "int", "NoneType"),
]


@pytest.mark.parametrize("function, arguments, name, expected, given", WRONG_ARGUMENTS)
def test_wrong_argument_types_name_the_argument(function, arguments, name, expected, given):
    with pytest.raises(TypeError) as info:
        function(*arguments)
    word = "got" if expected.startswith("a ") else "not"
    assert str(info.value) == f"argument '{name}' must be {expected}, {word} {given}"
    assert info.value.__notes__ == [f"while processing '{name}'"]


# ---- problem_info, optimal_front, design

def test_problem_info_of_the_integer_and_binary_problems():
    gears = vx.problem_info('{"type": "gear_train"}')
    assert (gears["genome"], gears["bounds"], gears["objectives"], gears["constraints"]) == \
        ("integer", [(12, 60)] * 4, ["minimize"], 0)
    solutions = gears["optimum"]["solutions"]
    assert solutions.dtype == np.int64 and solutions.shape == (4, 4)
    zdt5 = vx.problem_info('{"type": "zdt5", "first_bits": 2, "substrings": 3}')
    assert (zdt5["genome"], zdt5["bounds"], zdt5["constraints"]) == ("binary", [(0, 1)] * 17, 0)
    assert zdt5["ideal_point"] == [1.0, 1.0] and zdt5["nadir_point"] == [3.0, 3.0]


def test_optimal_front_bounds_and_zdt5_spread():
    with pytest.raises(ValueError, match=r"^optimal_front takes at most 2\^24 points, not 16777217$"):
        vx.optimal_front("not even JSON", 2 ** 24 + 1)
    with pytest.raises(OverflowError):
        vx.optimal_front('{"type": "zdt1", "variables": 3}', -1)
    zdt5 = '{"type": "zdt5", "first_bits": 1, "substrings": 4}'
    assert vx.optimal_front(zdt5, 3).tolist() == [[1, 4], [2, 2], [2, 2]]
    assert vx.optimal_front(zdt5, 0).shape == (0, 2)
    for text, name in [('{"type": "gear_train"}', "GearTrain"), ('{"type": "branin"}', "Branin")]:
        with pytest.raises(ValueError) as info:
            vx.optimal_front(text, 5)
        assert str(info.value) == f"{name} has one objective, and an optimum instead of a front"


# Constrained fronts of which too little is feasible to give the points asked
# for at any refinement: the search ends with the feasible points of its
# largest lattice. (description, points asked, the front)
SHORT_FRONTS = [
    # Farther from the diagonal than any point of the front: none is feasible.
    ('{"type": "convex_c2_dtlz2", "objectives": 3, "radius": 0.9}', 10, []),
    ('{"type": "convex_c2_dtlz2", "objectives": 5, "radius": 0.95}', 10, []),
    # The corners alone, at every refinement.
    ('{"type": "c2_dtlz2", "objectives": 3, "radius": 1e-9}', 100, np.eye(3).tolist()),
    ('{"type": "c2_dtlz2", "objectives": 5, "radius": 1e-9}', 100, np.eye(5).tolist()),
    # Asked for more points than the largest lattice within the 2^24 cap holds:
    # that lattice is searched all the same.
    ('{"type": "c2_dtlz2", "objectives": 3, "radius": 1e-9}', 2**24 - 1, np.eye(3).tolist()),
    ('{"type": "c2_dtlz2", "objectives": 6, "radius": 1e-9}', 2**24, np.eye(6).tolist()),
]


def test_a_front_that_cannot_fill_up_ends_with_the_points_it_found():
    # In a child, which a search that never ends cannot hold up.
    script = ("import json, sys\nimport varnexis._varnexis as vx\n"
              "for text, n in json.loads(sys.argv[1]):\n    print(json.dumps(vx.optimal_front(text, n).tolist()))")
    asked = json.dumps([[text, n] for text, n, _ in SHORT_FRONTS])
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.run([sys.executable, "-c", script, asked], capture_output=True, text=True, env=env,
                           timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    fronts = [json.loads(line) for line in child.stdout.splitlines()]
    assert [sorted(front) for front in fronts] == [sorted(expected) for _, _, expected in SHORT_FRONTS]


def test_optimal_front_says_a_constrained_front_can_be_short():
    assert "fewer" in vx.optimal_front.__doc__


# C1-DTLZ3 below radius 1: DTLZ3's objectives have squared lengths of 1 or
# more, so the unit sphere is infeasible and the front is the sphere of radius
# 4 in the same directions. (objectives, radius, scale of DTLZ3's front and
# the nadir point)
C1_DTLZ3_RADII = [
    (3, 0.5, 4.0),
    (2, 0.9999999999999999, 4.0),
    (5, 1e-300, 4.0),
    (4, 1.0, 1.0),
    (3, 9.0, 1.0),
    (5, 12.5, 1.0),
    (6, 3.0, 1.0),
]


@pytest.mark.parametrize("objectives, radius, scale", C1_DTLZ3_RADII)
def test_c1_dtlz3_front_and_nadir_follow_the_radius(objectives, radius, scale):
    text = described("c1_dtlz3", objectives=objectives, radius=radius)
    unit = vx.optimal_front(described("dtlz3", objectives=objectives), 40)
    front = vx.optimal_front(text, 40)
    assert front.tobytes() == (unit * scale).tobytes()
    info = vx.problem_info(text)
    assert (info["ideal_point"], info["nadir_point"]) == ([0.0] * objectives, [scale] * objectives)


def test_optimal_front_accepts_its_bound():
    front = vx.optimal_front('{"type": "zdt1", "variables": 3}', 2 ** 24)
    assert front.shape == (2 ** 24, 2)


@pytest.mark.parametrize("text, genome, expected", [
    ('{"type": "pressure_vessel"}', [1.03, 0.51, 50, 100], [1.0, 0.5, 50, 100]),
    ('{"type": "speed_reducer"}', [3.5, 0.7, 17.5, 7.3, 7.8, 3.4, 5.3], [3.5, 0.7, 18, 7.3, 7.8, 3.4, 5.3]),
    ('{"type": "multi_speed_reducer"}', [3.5, 0.7, 17.5, 7.3, 7.8, 3.4, 5.3], [3.5, 0.7, 18, 7.3, 7.8, 3.4, 5.3]),
    ('{"type": "disc_brake"}', [60, 80, 1000, 2.5], [60, 80, 1000, 3]),
])
def test_design_rounds_the_discrete_variables(text, genome, expected):
    assert vx.design(text, np.array(genome, dtype=np.float64)).tolist() == expected


@pytest.mark.parametrize("text, genome, message", [
    ('{"type": "sphere", "dimensions": 2}', [0, 0], "only the problems with discrete variables have a design"),
    ('{"type": "disc_brake"}', [0] * 5, "DiscBrake takes genomes of 4 genes, not 5"),
    ('{"type": "sphere"}', [0], "invalid problem: data did not match any variant of untagged enum Config"),
    ('{"type": "sphere", "dimensions": [}', [0], "invalid problem: dimensions[0]: expected value at line 1 column 35"),
])
def test_design_refusals(text, genome, message):
    with pytest.raises(ValueError) as info:
        vx.design(text, np.array(genome, dtype=np.float64))
    assert str(info.value) == message
