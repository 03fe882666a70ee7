import os
import sys

import pytest

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(TOOLS)
sys.path.insert(0, TOOLS)


def program_path(name):
    """The built program: $SHEARCELL (set by CTest) or this repository's build/ folder."""
    path = os.environ.get(name.upper()) or os.path.join(REPO, "build", "apps", name, name)
    return path if os.path.isfile(path) and os.access(path, os.X_OK) else None


@pytest.fixture
def program():
    def get(name):
        path = program_path(name)
        if path is None:
            pytest.skip(f"{name} is not built (set ${name.upper()})")
        return path
    return get


def require_program(name):
    """The built program, or skip the test (for module fixtures, which cannot use `program`)."""
    path = program_path(name)
    if path is None:
        pytest.skip(f"{name} is not built (set ${name.upper()})")
    return path
