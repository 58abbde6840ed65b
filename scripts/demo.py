"""A short demonstration of the installed module."""
import numpy as np

from varnexis import _varnexis as vx

print("varnexis", vx.__version__)
genome = vx.random_real([(-5.0, 5.0)] * 4, 42)
print("a random real genome drawn from seed 42:", genome)
x = np.linspace(0.0, 2.0, 5)
print("portable exp over", x, "->", vx.portable_math("exp", x))
