#!/usr/bin/env python3
"""order_and_factorise.py - kel from Python: order a bundled matrix, factorise
it in the new order with SciPy alone, and compare the fill and the time of
the factorisation with the natural order and with SciPy's reverse
Cuthill-McKee.

Usage: python3 examples/order_and_factorise.py [MATRIX.mtx]
       (default: bp_1400.mtx beside this script)

Needs the kel package (README, section "Python") with NumPy and SciPy. The
bundled files hold patterns only, so the matrix factorised is a symmetric
positive definite one with the pattern of A + A' (off-diagonal entries -1,
each diagonal entry one more than its row's count), which needs no pivoting:
SuperLU then keeps the order it is given.
"""

import os
import sys
import time

import numpy as np
import scipy.io
import scipy.sparse as sp
from scipy.sparse.csgraph import reverse_cuthill_mckee
from scipy.sparse.linalg import splu

import kel


def spd_with_pattern(A):
    """A symmetric, diagonally dominant matrix with the pattern of A + A'."""
    P = sp.csr_matrix(A, dtype=np.float64, copy=True)
    P.data[:] = 1
    S = sp.csr_matrix(((P + P.T) != 0).astype(np.float64))
    S = S - sp.diags(S.diagonal())
    S.eliminate_zeros()
    degree = np.asarray(S.sum(axis=1)).ravel()
    return sp.csc_matrix(sp.diags(degree + 1.0) - S)


def factorise(M, perm):
    """SuperLU of M[perm][:, perm] in exactly that order: the nonzeros of L
    (diagonal excluded) and the best time of three runs."""
    B = sp.csc_matrix(M[perm][:, perm])
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        lu = splu(B, permc_spec="NATURAL", diag_pivot_thresh=0,
                  options=dict(SymmetricMode=True))
        best = min(best, time.perf_counter() - start)
    return lu.L.nnz - M.shape[0], best


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "bp_1400.mtx")
    A = sp.csc_matrix(scipy.io.mmread(path))
    M = spd_with_pattern(A)
    n = A.shape[0]

    result = kel.order(A)
    print("%s: n = %d, %d entries" % (os.path.basename(path), n, A.nnz))
    print(result.info)
    print()

    orders = {
        "natural": np.arange(n),
        "SciPy RCM": reverse_cuthill_mckee(sp.csr_matrix(M), symmetric_mode=True),
        "kel": result.perm,
    }
    print("%-10s %14s %14s %16s %12s" %
          ("order", "nnz(L) exact", "nnz(L) SuperLU", "Cholesky flops", "splu time"))
    measured = {}
    for name, perm in orders.items():
        exact = kel.fill(A, perm)
        superlu_nnz, seconds = factorise(M, perm)
        measured[name] = (exact.l_nonzeros, seconds)
        print("%-10s %14d %14d %16d %10.2f ms" %
              (name, exact.l_nonzeros, superlu_nnz, exact.cholesky_flops,
               1e3 * seconds))
    print()
    kel_fill, kel_time = measured["kel"]
    for name in ("natural", "SciPy RCM"):
        fill, seconds = measured[name]
        print("kel against %-9s: %5.2f times less fill, %5.2f times faster "
              "factorisation" % (name, fill / max(kel_fill, 1),
                                  seconds / kel_time))


if __name__ == "__main__":
    main()
