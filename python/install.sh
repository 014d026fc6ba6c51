#!/usr/bin/env bash
# python/install.sh - installs the kel Python package into a virtual
# environment, offline, with an interpreter that has NumPy, SciPy and
# pybind11 (the first python3 on PATH may be one without them).
#
#   bash python/install.sh [VENV]      (default VENV: .venv)
#
# The interpreter is $PYTHON if set, else the first of /usr/bin/python3 and
# the python3 on PATH that has NumPy, SciPy, pybind11, setuptools, wheel and
# the venv module; without one it says what each candidate lacks and exits
# with status 1. The virtual environment sees that interpreter's packages
# (--system-site-packages), and the package is built from the sources beside
# this script with no build isolation and no dependencies fetched.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
venv=${1:-.venv}
modules=(numpy scipy pybind11 setuptools wheel venv)

# The modules of the list an interpreter lacks, one line.
lacks() {
  "$1" - "${modules[@]}" <<'EOF' 2>/dev/null || echo "(does not run)"
import importlib.util, sys
print(" ".join(m for m in sys.argv[1:] if importlib.util.find_spec(m) is None))
EOF
}

if [ -n "${PYTHON:-}" ]; then
  candidates=("$PYTHON")
else
  candidates=(/usr/bin/python3)
  if command -v python3 >/dev/null; then candidates+=("$(command -v python3)"); fi
fi

python=""
report=()
for candidate in "${candidates[@]}"; do
  if ! command -v "$candidate" >/dev/null; then
    report+=("  $candidate: not found")
    continue
  fi
  missing=$(lacks "$candidate")
  if [ -z "$missing" ]; then
    python=$candidate
    break
  fi
  report+=("  $candidate lacks: $missing")
done

if [ -z "$python" ]; then
  echo "python/install.sh: no interpreter has what the build needs:" >&2
  printf '%s\n' "${report[@]}" >&2
  echo "On Debian, 'bash .ci/run deps' installs them (python3-numpy," \
    "python3-scipy, pybind11-dev, python3-pybind11, python3-setuptools," \
    "python3-wheel, python3-venv, python3-dev); or name an interpreter that" \
    "has them: PYTHON=/path/to/python3 bash python/install.sh" >&2
  exit 1
fi

echo "python/install.sh: using $python ($("$python" --version 2>&1))"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --no-build-isolation --no-deps "$here"
"$venv/bin/python" -c 'import kel; print("kel", kel.__version__, "installed in", __import__("sys").prefix)'
