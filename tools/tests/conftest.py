import os
import subprocess
import sys

import pytest

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(TOOLS)
sys.path.insert(0, os.path.join(TOOLS, "python"))  # this checkout's package, not another
sys.path.insert(1, os.path.dirname(os.path.abspath(__file__)))


def program_path(name):
    """The built program: $SHEARCELL (set by CTest) or this repository's build/ folder."""
    path = os.environ.get(name.upper()) or os.path.join(REPO, "build", "apps", name, name)
    return path if os.path.isfile(path) and os.access(path, os.X_OK) else None


def require_program(name):
    """The built program, or the test is skipped."""
    path = program_path(name)
    if path is None:
        pytest.skip(f"{name} is not built (set ${name.upper()})")
    return path


@pytest.fixture
def program():
    return require_program


def run_in(directory, exe, done_code):
    """Run a built program on directory/deck in that directory, as a user would; returns the directory."""
    with open(directory / "deck") as f:
        r = subprocess.run([exe], cwd=directory, stdin=f, capture_output=True, text=True, timeout=120)
    assert r.returncode == done_code, r.stdout + r.stderr
    return directory
