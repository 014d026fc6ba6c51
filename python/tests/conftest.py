"""conftest.py - shared fixtures of the kel Python tests: the bundled and the
shared matrices, and the C library as the reference the package must match.

The shared matrices are read from KEL_CORPUS_DIR (default: the shared
folder's matrices beside the clone, ../shared/matrices); tests that need them
skip when the folder is missing, or fail when KEL_REQUIRE_CORPUS=1.

The reference is libkel.so (kel_order, kel_order_parallel and their 64-bit
twins) called through ctypes, from KEL_LIBRARY or, by default,
build/src/libkel.so of the clone. Without it the tests compare with the
library compiled into the package, reached through a raw
(col_start, row_index) pair, which kel passes to it as given; KEL_LIBRARY
naming a missing file is a failure.
"""

import ctypes
import glob
import os

import numpy as np
import pytest
import scipy.io
import scipy.sparse as sp

import kel

TESTS = os.path.dirname(os.path.abspath(__file__))
CLONE = os.path.dirname(os.path.dirname(TESTS))
EXAMPLES = os.path.join(CLONE, "examples")


def corpus_dir():
    default = os.path.join(CLONE, "..", "shared", "matrices")
    return os.environ.get("KEL_CORPUS_DIR") or default


def corpus_files():
    """The shared matrices, sorted; empty when the folder is missing."""
    return sorted(glob.glob(os.path.join(corpus_dir(), "*.mtx")))


def require_corpus():
    """Skips (or, with KEL_REQUIRE_CORPUS=1, fails) without the corpus."""
    if corpus_files():
        return
    message = "no shared matrices in %s (set KEL_CORPUS_DIR)" % corpus_dir()
    if os.environ.get("KEL_REQUIRE_CORPUS") == "1":
        pytest.fail(message + " and KEL_REQUIRE_CORPUS=1")
    pytest.skip(message)


def example_files():
    return sorted(glob.glob(os.path.join(EXAMPLES, "*.mtx")))


_matrices = {}


def read_matrix(path):
    """The matrix of a Matrix Market file as CSC (read once per session)."""
    if path not in _matrices:
        _matrices[path] = sp.csc_matrix(scipy.io.mmread(path))
    return _matrices[path]


def sorted_csc(A):
    """The sorted, duplicate-free compressed columns of A, by scipy alone."""
    C = sp.csc_matrix(A, copy=True)
    C.sum_duplicates()
    C.sort_indices()
    return C.indptr, C.indices


class Reference:
    """kel_order / kel_l_order of the C library on arrays as given."""

    def __init__(self):
        path = os.environ.get("KEL_LIBRARY")
        if path and not os.path.isfile(path):
            raise RuntimeError("KEL_LIBRARY names no file: %s" % path)
        if not path:
            default = os.path.join(CLONE, "build", "src", "libkel.so")
            path = default if os.path.isfile(default) else None
        self.path = path
        self.lib = ctypes.CDLL(os.path.abspath(path)) if path else None

    def order(self, col_start, row_index, bits, control=None):
        """(status, perm, info) of the library for the pair at that width."""
        dtype = np.int32 if bits == 32 else np.int64
        cs = np.ascontiguousarray(col_start, dtype=dtype)
        ri = np.ascontiguousarray(row_index, dtype=dtype)
        n = len(cs) - 1
        if self.lib is None:
            # The library inside the package, given the pair as it is.
            aggressive = True if control is None else control[1] != 0
            dense = 10.0 if control is None else control[0]
            try:
                r = kel.order((cs, ri), dense_row=dense, aggressive=aggressive)
            except kel.InvalidMatrixError:
                return kel._core.STATUS_INVALID_MATRIX, None, None
            return r.status, r.perm, r.info_array
        ct = ctypes.c_int32 if bits == 32 else ctypes.c_int64
        fn = self.lib.kel_order if bits == 32 else self.lib.kel_l_order
        fn.restype = ct
        ptr = ctypes.POINTER(ct)
        perm = np.zeros(max(n, 0), dtype=dtype)
        info = np.zeros(20)
        ctl = None
        if control is not None:
            ctl_array = np.ascontiguousarray(control, dtype=np.float64)
            ctl = ctl_array.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
        status = fn(ct(n), cs.ctypes.data_as(ptr), ri.ctypes.data_as(ptr),
                    perm.ctypes.data_as(ptr), ctl,
                    info.ctypes.data_as(ctypes.POINTER(ctypes.c_double)))
        return int(status), perm, info

    def order_parallel(self, col_start, row_index, bits, threads, grain,
                       control=None):
        """(status, perm, info) of kel_order_parallel (bits 32) or
        kel_l_order_parallel for the pair as given; grain as the routine
        takes it (0 for the default)."""
        dtype = np.int32 if bits == 32 else np.int64
        cs = np.ascontiguousarray(col_start, dtype=dtype)
        ri = np.ascontiguousarray(row_index, dtype=dtype)
        n = len(cs) - 1
        if self.lib is None:
            aggressive = True if control is None else control[1] != 0
            dense = 10.0 if control is None else control[0]
            r = kel.order((cs, ri), dense_row=dense, aggressive=aggressive,
                          threads=threads, grain=grain or None)
            return r.status, r.perm, r.info_array
        ct = ctypes.c_int32 if bits == 32 else ctypes.c_int64
        fn = (self.lib.kel_order_parallel if bits == 32
              else self.lib.kel_l_order_parallel)
        fn.restype = ct
        ptr = ctypes.POINTER(ct)
        dptr = ctypes.POINTER(ctypes.c_double)
        fn.argtypes = [ct, ptr, ptr, ptr, dptr, dptr, ctypes.c_int, ct]
        perm = np.zeros(max(n, 0), dtype=dtype)
        info = np.zeros(20)
        ctl = None
        if control is not None:
            ctl_array = np.ascontiguousarray(control, dtype=np.float64)
            ctl = ctl_array.ctypes.data_as(dptr)
        status = fn(ct(n), cs.ctypes.data_as(ptr), ri.ctypes.data_as(ptr),
                    perm.ctypes.data_as(ptr), ctl, info.ctypes.data_as(dptr),
                    threads, grain)
        return int(status), perm, info


@pytest.fixture(scope="session")
def reference():
    return Reference()


def grid(k, dtype=np.int32):
    """The 5-point k-by-k grid as a sorted CSC matrix of that index type."""
    T = sp.diags([1, 1, 1], [-1, 0, 1], shape=(k, k))
    G = sp.csc_matrix(sp.kron(sp.identity(k), T) + sp.kron(T, sp.identity(k)))
    G.sort_indices()
    G.indptr = G.indptr.astype(dtype)
    G.indices = G.indices.astype(dtype)
    return G
