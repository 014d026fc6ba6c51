"""test_errors.py - bad input to kel.order and kel.fill: the exception, what
its message says, and that nothing is written or returned on failure."""

import os
import subprocess
import sys

import numpy as np
import pytest
import scipy.sparse as sp

import kel

# (col_start, row_index, words the message must contain)
BAD_PAIRS = [
    ([], [], "col_start is empty"),
    ([1, 2], [0, 0], "col_start[0] is 1"),
    ([0, 2, 1], [0, 1], "decreases at column 1"),
    ([0, 1, 3], [0, 1], "col_start[n] = 3 but row_index has only 2"),
    ([0, -1, 0], [0], "decreases at column 0"),
    ([0, 1, 2], [0, -1], "row_index[1] = -1 is negative (column 1)"),
    ([0, 1, 2], [0, 2], "row_index[1] = 2 is out of range for n = 2"),
    ([0, 2, 2], [5, 0], "row_index[0] = 5 is out of range"),
]


@pytest.mark.parametrize("col_start, row_index, words", BAD_PAIRS)
@pytest.mark.parametrize("dtype", [np.int32, np.int64])
def test_malformed_pairs(col_start, row_index, words, dtype):
    cs = np.array(col_start, dtype=dtype)
    ri = np.array(row_index, dtype=dtype)
    before = (cs.copy(), ri.copy())
    for call in (lambda: kel.order((cs, ri)), lambda: kel.fill((cs, ri))):
        with pytest.raises(kel.InvalidMatrixError) as err:
            call()
        assert words in str(err.value)
        assert isinstance(err.value, ValueError)
    np.testing.assert_array_equal(cs, before[0])
    np.testing.assert_array_equal(ri, before[1])


def test_malformed_sparse_matrices():
    with pytest.raises(kel.InvalidMatrixError, match="not square: 3 x 4"):
        kel.order(sp.csc_matrix((3, 4)))
    with pytest.raises(kel.InvalidMatrixError, match="not square: 2 x 1"):
        kel.fill(sp.coo_matrix(([1.0], ([1], [0])), shape=(2, 1)))


def compressed(fmt, indices, indptr, n=2, blocksize=None):
    """An n-by-n matrix of a compressed format from its own index arrays."""
    shape = (len(indices),) + (blocksize or ())
    return fmt((np.ones(shape), np.array(indices), np.array(indptr)),
               shape=(n, n))


# Matrices scipy builds without complaint: it checks index ranges and
# decreasing pointers only on demand, and its own conversions (BSR to CSC)
# then read and write out of bounds. kel always checks, and names the
# segment as the input has it: a row of CSR, a block row of BSR.
BAD_COMPRESSED = [
    pytest.param(compressed(sp.csc_matrix, [0, 7], [0, 1, 2]),
                 r"indices\[1\] = 7 is out of range for n = 2 \(column 1\)",
                 id="csc-range"),
    pytest.param(compressed(sp.csr_matrix, [0, 7], [0, 1, 2]),
                 r"indices\[1\] = 7 is out of range for n = 2 \(row 1\)",
                 id="csr-range"),
    pytest.param(compressed(sp.csr_array, [0, -1], [0, 1, 2]),
                 r"indices\[1\] = -1 is negative \(row 1\)", id="csr-negative"),
    pytest.param(compressed(sp.csc_matrix, [0, 1], [0, 2, 1]),
                 "indptr decreases at column 1:", id="csc-decreasing"),
    pytest.param(compressed(sp.csr_matrix, [0, 1], [0, 2, 1]),
                 "indptr decreases at row 1:", id="csr-decreasing"),
    pytest.param(compressed(sp.bsr_matrix, [0, 7], [0, 1, 2], blocksize=(1, 1)),
                 r"indices\[1\] = 7 is out of range for 2 block columns "
                 r"\(block row 1\)", id="bsr-range"),
    pytest.param(compressed(sp.bsr_array, [-1, 0], [0, 1, 2], blocksize=(1, 1)),
                 r"indices\[0\] = -1 is negative \(block row 0\)",
                 id="bsr-negative"),
    pytest.param(compressed(sp.bsr_matrix, [3, 4], [0, 1, 2], n=4,
                            blocksize=(2, 1)),
                 r"indices\[1\] = 4 is out of range for 4 block columns "
                 r"\(block row 1\)", id="bsr-tall-blocks"),
    pytest.param(compressed(sp.bsr_matrix, [0, 1], [0, 2, 1], blocksize=(1, 1)),
                 "indptr decreases at block row 1: indptr.1. = 2, indptr.2. = 1",
                 id="bsr-decreasing"),
]


@pytest.mark.parametrize("A, message", BAD_COMPRESSED)
def test_malformed_compressed_matrices(A, message):
    for call in (kel.order, kel.fill):
        with pytest.raises(kel.InvalidMatrixError, match=message):
            call(A)


@pytest.mark.parametrize("name, values, message", [
    ("row", [0, 7], r"row\[1\] = 7 is out of range for n = 2"),
    ("col", [0, 2], r"col\[1\] = 2 is out of range for n = 2"),
    ("col", [-5, 0], r"col\[0\] = -5 is negative"),
    ("row", [0], "row has 1 entries, col has 2"),
])
def test_malformed_coordinate_matrices(name, values, message):
    """scipy checks the coordinates of a COO matrix when it is built, not
    when they change afterwards, and its conversion to CSC writes where an
    out-of-range column points."""
    A = sp.coo_matrix((np.ones(2), ([0, 1], [0, 1])), shape=(2, 2))
    setattr(A, name, np.array(values, dtype=np.int32))
    for call in (kel.order, kel.fill):
        with pytest.raises(kel.InvalidMatrixError, match=message):
            call(A)


def test_two_dimensional_index_arrays():
    with pytest.raises(kel.InvalidMatrixError, match="one-dimensional"):
        kel.order((np.zeros((2, 2), dtype=np.int32), np.zeros(0, np.int32)))


def test_values_that_do_not_fit_the_width():
    cs = np.array([0, 1], dtype=np.int64)
    with pytest.raises(kel.InvalidMatrixError, match="does not fit 32-bit"):
        kel.order((cs, np.array([2**40], dtype=np.int64)), index_bits=32)
    with pytest.raises(kel.InvalidMatrixError, match="does not fit 64-bit"):
        kel.order((cs, np.array([2**64 - 1], dtype=np.uint64)))
    # Within range after all: the library's own check speaks.
    with pytest.raises(kel.InvalidMatrixError, match="out of range"):
        kel.order((cs, np.array([3], dtype=np.int64)), index_bits=32)


@pytest.mark.parametrize("obj", [
    np.eye(3),
    np.matrix(np.eye(3)),
    [[1, 0], [0, 1]],
    "matrix",
    None,
    42,
    (np.array([0.0, 1.0]), np.array([0.0])),          # float indices
    (np.array([0, 1]), np.array([True])),             # bool indices
    (sp.identity(2), sp.identity(2)),                  # not index arrays
    (np.array([0, 1]), np.array([0]), np.array([0])),  # not a pair
], ids=lambda o: type(o).__name__)
def test_objects_that_are_not_sparse_patterns(obj):
    with pytest.raises(TypeError):
        kel.order(obj)
    with pytest.raises(TypeError):
        kel.fill(obj)


def test_bad_arguments():
    A = sp.identity(3, format="csc")
    for M in (A, (A.indptr, A.indices)):
        for bits in (16, 32.0, "64", True):
            with pytest.raises(ValueError, match="index_bits"):
                kel.order(M, index_bits=bits)
    with pytest.raises(TypeError):
        kel.order(A, aggressive="yes")
    with pytest.raises(TypeError):
        kel.order(A, dense_row=None)
    with pytest.raises(TypeError):
        kel.order(A, 10.0)  # the parameters are keyword-only


@pytest.mark.parametrize("perm, error, words", [
    ([0, 1], ValueError, "perm has 2 entries"),
    ([0, 1, 1], ValueError, "not a permutation"),
    ([0, 1, 3], ValueError, "not a permutation"),
    ([0, -1, 2], ValueError, "not a permutation"),
    ([0.0, 1.0, 2.0], TypeError, "integers"),
    ([[0, 1, 2]], TypeError, "one-dimensional"),
])
def test_fill_rejects_bad_permutations(perm, error, words):
    A = sp.csc_matrix(np.ones((3, 3)))
    with pytest.raises(error, match=words):
        kel.fill(A, perm)


OUT_OF_MEMORY = r"""
import resource, sys
import numpy as np
sys.path.insert(0, sys.argv[1])
from conftest import grid
import kel
G = grid(600, np.int64)
cs, ri = G.indptr, G.indices
kel.order((np.array([0, 1]), np.array([0])))
with open("/proc/self/status") as f:
    size = [int(l.split()[1]) for l in f if l.startswith("VmSize")][0] * 1024
# Room for the permutation, not for the library's workspace (tens of MB).
resource.setrlimit(resource.RLIMIT_AS, (size + 16 * 2**20, resource.RLIM_INFINITY))
try:
    kel.order((cs, ri))
except MemoryError as e:
    assert "out of memory" in str(e), e
    print("MemoryError")
try:
    kel.fill((cs, ri))
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"),
                    reason="limits the address space through /proc and setrlimit")
def test_out_of_memory_is_a_memory_error():
    """In a child process whose address space leaves no room for the
    workspace of the library or of the fill counter."""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    out = subprocess.run(
        [sys.executable, "-c", OUT_OF_MEMORY, os.path.dirname(__file__)],
        capture_output=True, text=True, env=env, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["MemoryError", "MemoryError"]
