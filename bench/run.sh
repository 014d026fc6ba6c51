#!/usr/bin/env bash
# bench/run.sh - the comparison of kel with libmetis's orderings in one
# command: installs what is missing (the build's packages, libmetis-dev and
# python3-matplotlib, with apt-get), builds kel_compare in build-compare/
# (the library and the benchmarks only), runs it, draws the plots and puts
# the summary tables into docs/performance.md; then runs its parallel pass
# (kel_order_parallel beside kel_order, parallel.md and parallel.csv).
#
#   bash bench/run.sh           the full run (20 to 25 minutes, and some 15
#                               to 20 more for the parallel pass); results
#                               in bench/results/, summary into
#                               docs/performance.md
#   bash bench/run.sh --quick   a short run (a couple of minutes); results in
#                               build-compare/quick/, docs/ untouched
#   bash bench/run.sh --parallel
#                               the parallel pass alone, at full size: only
#                               parallel.md, parallel.csv and
#                               parallel_speedup.png of bench/results/ are
#                               replaced
#
# Further arguments go to both passes of kel_compare (`build-compare/bench/
# kel_compare --help` lists them; --threads and --grain concern the parallel
# pass alone); with any but --parallel, the results also go to
# build-compare/ (custom/), so that the committed ones stay those of the
# full run. --parallel with --quick or others keeps to the parallel pass in
# that folder.
# KEL_NO_INSTALL=1 skips the package step, KEL_CMAKE_ARGS adds arguments to
# the configure step and KEL_JOBS sets the build's parallel jobs (default:
# every core). The real matrices are read from ../shared/matrices beside the
# clone (or $KEL_CORPUS_DIR) when they are there.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
section() { printf '\n==== %s ====\n' "$*"; }

# ---- Packages ---------------------------------------------------------------
# What the benchmark build needs (the library itself needs only a compiler),
# the peers and the plotting library.
PACKAGES=(cmake ninja-build g++ libbenchmark-dev libmetis-dev python3-matplotlib)
if [ "${KEL_NO_INSTALL:-0}" != 1 ]; then
  section "packages"
  missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
  else
    echo "all present"
  fi
fi

# Debian's interpreter, which has Debian's matplotlib.
PYTHON=python3
if [ -x /usr/bin/python3 ]; then PYTHON=/usr/bin/python3; fi

# ---- Build ------------------------------------------------------------------
section "build"
# shellcheck disable=SC2086  # KEL_CMAKE_ARGS is a list of arguments
cmake -S . -B build-compare -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKEL_BUILD_BENCHMARKS=ON -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_TOOLS=OFF \
  ${KEL_CMAKE_ARGS:-}
cmake --build build-compare --target kel_compare -j "${KEL_JOBS:-$(nproc)}"

# ---- Run --------------------------------------------------------------------
# --parallel (anywhere among the arguments) keeps to the parallel pass; the
# folder follows from the other arguments.
parallel_only=0
args=()
for a in "$@"; do
  if [ "$a" = --parallel ]; then parallel_only=1; else args+=("$a"); fi
done
if [ "${#args[@]}" -eq 0 ]; then
  out=bench/results
  page=(--page docs/performance.md)
elif [ "${args[*]}" = --quick ]; then
  out=build-compare/quick
  page=()
else
  out=build-compare/custom
  page=()
fi
command="bash bench/run.sh${*:+ $*}"
rm -rf "$out.new"
if [ "$parallel_only" = 0 ]; then
  section "kel_compare ${args[*]} (results in $out)"
  build-compare/bench/kel_compare --out "$out.new" --command "$command" \
    "${args[@]}"
fi
section "kel_compare --parallel ${args[*]} (results in $out)"
build-compare/bench/kel_compare --parallel --out "$out.new" \
  --command "$command" "${args[@]}"
# Only a finished run replaces the results: all of them, or the parallel
# pass's two files.
if [ "$parallel_only" = 1 ]; then
  "$PYTHON" bench/plot.py "$out.new" --parallel
  mkdir -p "$out"
  mv "$out.new/parallel.csv" "$out.new/parallel.md" "$out/"
  if [ -f "$out.new/parallel_speedup.png" ]; then
    mv "$out.new/parallel_speedup.png" "$out/"
  fi
  rm -rf "$out.new"
  section "done"
  echo "results: $out/parallel.md, $out/parallel.csv and (where it could be drawn) $out/parallel_speedup.png"
  exit 0
fi
"$PYTHON" bench/plot.py "$out.new" "${page[@]}"
rm -rf "$out"
mv "$out.new" "$out"
section "done"
echo "results: $out/comparison.md, $out/summary.md, $out/parallel.md, $out/*.png"
