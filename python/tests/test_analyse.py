"""test_analyse.py - kel.analyse and kel.permute against a dense symbolic
factorisation and dense indexing: small random patterns in every
scipy.sparse format and both index widths, the edge cases (n = 0 and 1, a
diagonal alone, disconnected parts, a dense row), and the errors."""

import dataclasses

import numpy as np
import pytest
import scipy.sparse as sp

import kel
from conftest import EXAMPLES, read_matrix

FORMATS = ("csc", "csr", "coo", "lil", "dok", "bsr", "dia")


def brute_force(A, perm):
    """(parent, postorder, column_counts, supernode_start) from the dense
    pattern of L for A(P,P) + A(P,P)', diagonal included; every stored
    entry of A is in the pattern, as kel counts them."""
    n = A.shape[0]
    C = sp.coo_matrix(A)
    B = np.zeros((n, n), dtype=bool)
    B[C.row, C.col] = True
    B = B | B.T | np.eye(n, dtype=bool)
    if perm is not None:
        B = B[np.ix_(perm, perm)]
    L = np.tril(B)
    for k in range(n):
        below = np.flatnonzero(L[k + 1:, k]) + k + 1
        L[np.ix_(below, below)] = True
    L = np.tril(L)
    parent = np.full(n, -1)
    for j in range(n):
        below = np.flatnonzero(L[j + 1:, j])
        if below.size:
            parent[j] = below[0] + j + 1
    children = [[] for _ in range(n)]
    for j in range(n):
        if parent[j] >= 0:
            children[parent[j]].append(j)
    post = []

    def visit(j):
        for c in children[j]:
            visit(c)
        post.append(j)

    for j in range(n):
        if parent[j] < 0:
            visit(j)
    counts = L.sum(axis=0)
    starts = [0]
    for j in range(n - 1):
        same = (parent[j] == j + 1 and len(children[j + 1]) == 1
                and (L[j + 1:, j] == L[j + 1:, j + 1]).all())
        if not same:
            starts.append(j + 1)
    if n:
        starts.append(n)
    return parent, np.array(post), counts, np.array(starts)


def check(a, A, perm, dtype=None):
    parent, post, counts, starts = brute_force(A, perm)
    for got, want in ((a.parent, parent), (a.postorder, post),
                      (a.column_counts, counts), (a.supernode_start, starts)):
        assert got.tolist() == list(want)
        if dtype is not None:
            assert got.dtype == dtype
    assert a.supernodes == len(starts) - 1


def random_matrix(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(1, 25))
    A = sp.random(n, n, density=float(rng.uniform(0.02, 0.35)),
                  random_state=seed, format="csc")
    A.data[:] = 1 + rng.random(A.nnz)  # no value is zero
    return A, rng.permutation(n)


@pytest.mark.parametrize("seed", range(25))
def test_analyse_matches_the_dense_factor_in_every_format(seed):
    A, perm = random_matrix(seed)
    for P in (None, perm):
        for fmt in FORMATS:
            check(kel.analyse(A.asformat(fmt), P), A, P)
        for dtype in (np.int32, np.int64):
            pair = (A.indptr.astype(dtype), A.indices.astype(dtype))
            check(kel.analyse(pair, P), A, P, np.dtype(dtype))
    # A jumbled pair with repeated entries: its pattern is what counts.
    rev = [A.indices[A.indptr[j]:A.indptr[j + 1]][::-1]
           for j in range(A.shape[0])]
    rows = np.concatenate(
        [np.concatenate([c, c[:1]]) for c in rev]).astype(np.int64)
    starts = np.concatenate(
        [[0], np.cumsum([len(c) + min(len(c), 1) for c in rev])])
    check(kel.analyse((starts, rows), perm), A, perm, np.dtype(np.int64))


@pytest.mark.parametrize("name,A", [
    ("n = 0", sp.csc_matrix((0, 0))),
    ("n = 1", sp.csc_matrix(np.ones((1, 1)))),
    ("n = 1 without entries", sp.csc_matrix((1, 1))),
    ("diagonal only", sp.identity(6, format="csc")),
    ("disconnected", sp.block_diag([np.ones((3, 3)), np.eye(2),
                                    np.ones((4, 4))], format="csc")),
    ("dense row", sp.csc_matrix(np.vstack([np.ones((1, 7)),
                                           np.zeros((6, 7))]))),
    ("arrow", sp.csc_matrix(np.eye(6) + np.eye(6)[[0] * 6].T)),
])
def test_analyse_edge_cases(name, A):
    n = A.shape[0]
    for P in (None, np.arange(n)[::-1].copy()):
        check(kel.analyse(A, P), A, P)


def test_analyse_of_an_ordering_sums_to_the_exact_fill():
    A = read_matrix(f"{EXAMPLES}/can_62.mtx")
    r = kel.order(A)
    a = kel.analyse(A, r)  # an Ordering stands for its perm
    assert isinstance(a, kel.Analysis)
    assert a.parent.dtype == r.perm.dtype
    n = A.shape[0]
    assert int(a.column_counts.sum()) - n == kel.fill(A, r).l_nonzeros
    assert int(a.column_counts.max()) == kel.fill(A, r).max_column
    assert sorted(a.postorder.tolist()) == list(range(n))
    with pytest.raises(dataclasses.FrozenInstanceError):
        a.parent = None


@pytest.mark.parametrize("seed", range(12))
def test_permute_is_dense_indexing(seed):
    A, perm = random_matrix(seed)
    want = A.toarray()[np.ix_(perm, perm)]
    for fmt in FORMATS:
        B = kel.permute(A.asformat(fmt), perm)
        assert B.format == "csc" and B.has_sorted_indices
        assert B.has_canonical_format
        assert np.array_equal(B.toarray(), want)
        assert type(B).__name__ == "csc_matrix"
    B = kel.permute(sp.csr_array(A), kel.order(A))
    assert type(B).__name__ == "csc_array"
    # A pair has only a pattern: True where A(P,P) has an entry, whatever
    # the order and repeats of its rows.
    for dtype in (np.int32, np.int64):
        rows = [A.indices[A.indptr[j]:A.indptr[j + 1]][::-1]
                for j in range(A.shape[0])]
        rows = [np.concatenate([c, c]) for c in rows]
        starts = np.concatenate([[0], np.cumsum([len(c) for c in rows])])
        pair = (starts.astype(dtype), np.concatenate(rows).astype(dtype))
        B = kel.permute(pair, perm)
        assert type(B).__name__ == "csc_array"
        assert B.dtype == bool and B.has_canonical_format
        assert np.array_equal(B.toarray(), want != 0)


def test_permute_sums_repeated_entries_and_keeps_stored_zeros():
    A = sp.coo_matrix(([1.0, 2.0, 0.0], ([1, 1, 0], [0, 0, 1])),
                      shape=(2, 2))
    B = kel.permute(A, [1, 0])
    assert B.nnz == 2 and B[0, 1] == 3.0 and B[1, 0] == 0.0
    assert kel.permute(sp.csc_matrix((0, 0)), []).shape == (0, 0)


@pytest.mark.parametrize("call", [kel.analyse, kel.permute])
def test_errors_say_what_is_wrong(call):
    A = sp.identity(3, format="csc")
    for perm, error, words in (
            ([0, 1], ValueError, "perm has 2 entries"),
            ([0, 1, 1], ValueError, "not a permutation"),
            ([0, 1, 3], ValueError, "not a permutation"),
            ([0.0, 1.0, 2.0], TypeError, "integers")):
        with pytest.raises(error, match=words):
            call(A, perm)
    bad = (np.array([0, 1, 2, 3]), np.array([0, 1, 5]))
    with pytest.raises(kel.InvalidMatrixError,
                       match=r"row_index\[2\] = 5 is out of range for n = 3 "
                             r"\(column 2\)"):
        call(bad, [0, 1, 2])
    with pytest.raises(kel.InvalidMatrixError, match="not square"):
        call(sp.csc_matrix((2, 3)), [0, 1])
    with pytest.raises(TypeError):
        call(np.eye(3), [0, 1, 2])
    if call is kel.permute:
        with pytest.raises(TypeError, match="perm is required"):
            kel.permute(A, None)
