import signal

import pytest


@pytest.fixture
def python_handles_sigint():
    # A shell starts background jobs with SIGINT ignored, and the interpreter
    # then installs no handler of its own: a Ctrl-C test needs Python's.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)
