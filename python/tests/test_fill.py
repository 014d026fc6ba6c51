"""test_fill.py - kel.fill against a brute-force elimination of small random
patterns, and against the ordering's own predictions."""

import os

import numpy as np
import pytest
import scipy.sparse as sp

import kel
from conftest import EXAMPLES, read_matrix


def brute_force(A, perm):
    """Column counts of L by eliminating the dense pattern of
    A(P,P) + A(P,P)' one pivot at a time."""
    n = A.shape[0]
    B = (A.toarray() != 0)
    B = B | B.T
    if perm is not None:
        B = B[np.ix_(perm, perm)]
    counts = []
    for k in range(n):
        below = [i for i in range(k + 1, n) if B[i, k]]
        counts.append(len(below))
        for i in below:
            for j in below:
                B[i, j] = True
    c = np.array(counts, dtype=np.int64)
    return dict(l_nonzeros=int(c.sum()),
                max_column=int(c.max() + 1) if n else 0,
                divides=int(c.sum()),
                mulsub_ldl=int((c * (c + 1) // 2).sum()),
                mulsub_lu=int((c * c).sum()))


def check(f, expected, n):
    for field, value in expected.items():
        assert getattr(f, field) == value, field
    assert f.n == n
    assert f.cholesky_flops == (f.divides + n) + 2 * f.mulsub_ldl
    assert f.lu_flops == 2 * f.mulsub_lu + f.divides


@pytest.mark.parametrize("seed", range(30))
def test_fill_matches_brute_force_elimination(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 40))
    A = sp.random(n, n, density=float(rng.uniform(0.02, 0.3)),
                  random_state=seed, format="csc")
    A.data[:] = 1
    perm = rng.permutation(n)
    for P in (None, perm):
        expected = brute_force(A, P)
        check(kel.fill(A, P), expected, n)
        check(kel.fill(A.tocsr(), P), expected, n)
        for dtype in (np.int32, np.int64):
            pair = (A.indptr.astype(dtype), A.indices.astype(dtype))
            check(kel.fill(pair, P), expected, n)
    r = kel.order(A)
    check(kel.fill(A, r), brute_force(A, r.perm), n)


def test_fill_of_jumbled_pairs_and_triangles():
    rng = np.random.default_rng(11)
    A = sp.random(30, 30, density=0.15, random_state=5, format="csc")
    A.data[:] = 1
    starts, rows = [0], []
    for j in range(30):
        col = list(A.indices[A.indptr[j]:A.indptr[j + 1]])
        col += col[:1]
        rng.shuffle(col)
        rows += col
        starts.append(len(rows))
    perm = rng.permutation(30)
    expected = brute_force(A, perm)
    check(kel.fill((np.array(starts), np.array(rows)), perm), expected, 30)
    S = A + A.T
    check(kel.fill(sp.triu(S), perm), brute_force(S, perm), 30)


def test_fill_of_the_empty_matrix():
    f = kel.fill(sp.csc_matrix((0, 0)))
    assert (f.n, f.l_nonzeros, f.max_column) == (0, 0, 0)


@pytest.mark.parametrize("name", ["can_62", "airfoil", "bp_1400"])
def test_predictions_bound_the_exact_fill(name):
    A = read_matrix(os.path.join(EXAMPLES, name + ".mtx"))
    r = kel.order(A, dense_row=-1)  # no dense rows: the bounds hold
    f = kel.fill(A, r.perm)
    assert r.info.dense == 0
    assert f.l_nonzeros <= r.info.l_nonzeros
    assert f.max_column <= r.info.max_column
    assert f.mulsub_ldl <= r.info.mulsub_ldl
    assert f.l_nonzeros < kel.fill(A).l_nonzeros  # better than natural


def test_bp_1400_figures_of_the_kel_command():
    """The figures the README quotes for the kel command."""
    A = read_matrix(os.path.join(EXAMPLES, "bp_1400.mtx"))
    r = kel.order(A)
    assert r.info.l_nonzeros == 65173
    assert kel.fill(A, r).l_nonzeros == 64940
    assert kel.fill(A).l_nonzeros == 207576
