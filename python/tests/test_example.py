"""test_example.py - the Python example of examples/ runs and reports what
the README says it does."""

import os
import subprocess
import sys

import pytest

from conftest import EXAMPLES

SCRIPT = os.path.join(EXAMPLES, "order_and_factorise.py")


@pytest.mark.parametrize("name", ["can_62", "airfoil"])
def test_example_script(name):
    out = subprocess.run(
        [sys.executable, "-W", "error", SCRIPT,
         os.path.join(EXAMPLES, name + ".mtx")],
        capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    rows = {words[0]: words for words in map(str.split, lines)
            if len(words) > 2 and words[0] in ("natural", "kel")
            and words[1].isdigit()}
    # SuperLU in the given order fills in exactly as kel.fill counts.
    for name in ("natural", "kel"):
        assert rows[name][1] == rows[name][2], out.stdout
    assert int(rows["kel"][1]) < int(rows["natural"][1])
    assert any(line.startswith("kel against SciPy RCM") for line in lines)
