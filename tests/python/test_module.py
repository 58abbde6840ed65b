import inspect
import types

import pytest

import varnexis._varnexis as vx

# The module's whole API in registration order; `__all__` follows it.
REGISTRATION_ORDER = [
    "run", "Running", "Snapshot", "GaussianProcess", "das_dennis", "problem_info", "evaluate",
    "constraints", "optimal_front", "problem_names", "design", "multi_problem_names", "indicator",
    "Network", "Policy", "NeatNetwork", "NodeGene", "ConnectionGene", "FeedForward", "Recurrent",
    "neat_network", "Task", "balance_evaluate", "SUCCESS_STEPS", "DAMPING_STEPS",
    "GENERALIZATION_THRESHOLD", "portable_math", "random_real", "PrimitiveSet", "Tree", "Node",
    "user_primitives", "gp_check", "gp_ramped_half_and_half", "gp_random_genome", "gp_validate",
    "gp_parse", "Sample", "Dataset", "Regression", "RegressionProblem", "BooleanProblem", "WithSize",
    "regression_primitives", "__version__",
]

SIGNATURES = {
    "run": "(config, fitness, batch=False, parallel=False, on_generation=None, problem=None, control=None, "
           "checkpoint=None, checkpoint_every=None, resume=None, gradient=None, combined_gradient=False, "
           "constraints=0, on_stage=None, on_stage_finished=None)",
    "portable_math": "(function, a, b=None)",
    "random_real": "(bounds, seed)",
    "user_primitives": "(types, functions, constants, root)",
    "gp_ramped_half_and_half": "(description, count, seed)",
    "gp_validate": "(description, tree)",
    "das_dennis": "(objectives, divisions)",
}


def test_version():
    assert vx.__version__ == "0.13.0"


def test_all_lists_registered_names_in_order():
    assert len(REGISTRATION_ORDER) == 45
    registered = [name for name in REGISTRATION_ORDER if hasattr(vx, name)]
    assert vx.__all__ == registered
    assert vx.__all__[-1] == "__version__"
    assert "portable_math" in vx.__all__


def test_functions_are_module_builtins_with_text_signatures():
    for name, signature in SIGNATURES.items():
        function = getattr(vx, name, None)
        if function is None:  # not built yet
            continue
        assert function.__name__ == name
        assert function.__module__ == "varnexis._varnexis"
        assert function.__self__ is vx
        assert function.__text_signature__ == signature
        assert str(inspect.signature(function)) == signature
        # The docstring proper follows the signature block.
        assert function.__doc__ and not function.__doc__.startswith(name + "(")


def test_module_docstring_is_empty():
    assert vx.__doc__ == ""


def entry_points():
    """(name, whether the guard that turns a failed allocation into MemoryError
    wraps it) of every function, method, getter and setter and special method
    that the module's namespace reaches; None for an attribute of a kind the
    walk does not know, so that a new kind cannot slip past it."""
    for name, value in vars(vx).items():
        if isinstance(value, types.BuiltinFunctionType):
            assert value.__self__ is vx
            yield name, vx._guarded(value)
        elif isinstance(value, type):
            for attribute, member in vars(value).items():
                qualified = f"{name}.{attribute}"
                if isinstance(member, (types.MethodDescriptorType, types.ClassMethodDescriptorType,
                                       types.GetSetDescriptorType)):
                    yield qualified, vx._guarded(member)
                elif isinstance(member, staticmethod):
                    yield qualified, vx._guarded(member.__func__)
                elif isinstance(member, types.WrapperDescriptorType) or attribute == "__new__":
                    yield qualified, vx._guarded(value, attribute)
                elif not (isinstance(member, (str, types.MemberDescriptorType)) or member is None):
                    yield qualified, None


def test_every_entry_point_goes_through_the_guard():
    entries = dict(entry_points())
    assert sorted(name for name, guarded in entries.items() if guarded is not True) == []
    # The walk reaches every kind of entry point.
    functions = [name for name in vx.__all__ if callable(getattr(vx, name)) and not isinstance(getattr(vx, name), type)]
    assert set(functions + ["_guarded", "Tree.evaluate", "PrimitiveSet._from_json", "Regression.__new__",
                            "Regression.__call__", "Tree.__repr__", "Tree.__eq__", "Tree.__len__", "Sample.x",
                            "NodeGene.id"]) <= set(entries)


def test_the_guard_check_tells_unguarded_entries():
    # Builtins of the interpreter: their native code is not the module's.
    assert not vx._guarded(len)
    assert not vx._guarded(str.__dict__["upper"])
    assert not vx._guarded(str, "__repr__")
    assert not vx._guarded(type.__dict__["__dict__"])
    with pytest.raises(ValueError):
        vx._guarded(vx.Tree, "__matmul__")
