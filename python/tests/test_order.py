"""test_order.py - kel.order on small and generated patterns: the result
object, the index width, when a copy is made, raw pairs passed as given,
triangles of symmetric matrices, the control parameters and the edge cases."""

import os

import numpy as np
import pytest
import scipy.sparse as sp

import kel
from conftest import EXAMPLES, grid, read_matrix, sorted_csc

CAN_62 = os.path.join(EXAMPLES, "can_62.mtx")
BP_1400 = os.path.join(EXAMPLES, "bp_1400.mtx")
AIRFOIL = os.path.join(EXAMPLES, "airfoil.mtx")


def random_pattern(n, density, seed, symmetric=False):
    A = sp.random(n, n, density=density, format="csc", random_state=seed)
    A.data[:] = 1
    if symmetric:
        A = A + A.T
    return sp.csc_matrix(A)


def test_result_fields_describe_the_ordering():
    A = read_matrix(BP_1400)
    r = kel.order(A)
    n = A.shape[0]
    assert sorted(r.perm.tolist()) == list(range(n))
    np.testing.assert_array_equal(r.inverse[r.perm], np.arange(n))
    assert r.status == kel.STATUS_OK and not r.jumbled and r.index_bits == 32
    info, raw = r.info, r.info_array
    assert raw.shape == (20,) and raw[0] == 0
    # Every field is its entry of the library's array.
    entries = dict(n=1, nonzeros=2, symmetry=3, diagonal=4, pattern_nonzeros=5,
                   dense=6, memory=7, compactions=8, l_nonzeros=9, divides=10,
                   mulsub_ldl=11, mulsub_lu=12, max_column=13)
    for field, k in entries.items():
        assert getattr(info, field) == raw[k], field
    assert isinstance(info.n, int) and isinstance(info.symmetry, float)
    assert (info.n, info.nonzeros, info.dense) == (822, 4790, 1)
    # The flop counts as the statistics report prints them.
    div, ldl, lu = raw[10], raw[11], raw[12]
    assert info.cholesky_flops == (div + n) + 2 * ldl
    assert info.ldl_flops == 2 * ldl + div
    assert info.ldl_flops_complex == 8 * ldl + 9 * div
    assert info.lu_flops == 2 * lu + div
    assert info.lu_flops_complex == 8 * lu + 9 * div
    with pytest.raises(Exception):
        r.info.n = 3  # frozen
    assert "l_nonzeros=65173" in repr(info)


@pytest.mark.parametrize("A, expected", [
    (sp.csc_matrix((0, 0)), 0),
    (sp.identity(1, format="csc"), 1),
    (sp.csc_matrix((5, 5)), 5),  # no entries at all
    ((np.array([0], dtype=np.int32), np.array([], dtype=np.int32)), 0),
    ((np.array([0]), np.array([], dtype=np.int64)), 0),
    (([0, 0, 0], []), 2),
])
def test_tiny_matrices(A, expected):
    r = kel.order(A)
    assert sorted(r.perm.tolist()) == list(range(expected))
    assert r.info.n == expected and r.status == kel.STATUS_OK


def test_empty_matrix_reports_no_statistics():
    info = kel.order(sp.csc_matrix((0, 0))).info
    assert info.n == 0 and info.nonzeros is None
    assert info.l_nonzeros is None and info.memory is None
    assert info.cholesky_flops is None


def widen(M):
    """M with int64 index arrays (scipy itself narrows them when it can)."""
    M = M.copy()
    for name in ("indptr", "indices", "row", "col"):
        if hasattr(M, name):
            setattr(M, name, getattr(M, name).astype(np.int64))
    return M


def test_width_follows_the_input():
    A = read_matrix(CAN_62)
    wide = widen(A)
    cs32, ri32 = A.indptr.astype(np.int32), A.indices.astype(np.int32)
    cases = [
        (A, None, 32), (wide, None, 64), (A, 64, 64), (wide, 32, 32),
        (widen(A.tocoo()), None, 64), (widen(A.tocsr()), None, 64),
        ((cs32, ri32), None, 32), ((cs32.astype(np.int64), ri32), None, 64),
        ((cs32.astype(np.int64), ri32.astype(np.int64)), None, 64),
        ((cs32.astype(np.uint16), ri32.astype(np.uint16)), None, 64),
        ((cs32.tolist(), ri32.tolist()), None, 64), ((cs32, ri32), 64, 64),
        # Byte order does not change the width.
        ((cs32.astype(">i4"), ri32.astype(">i4")), None, 32),
        ((cs32.astype(">i8"), ri32.astype(">i8")), None, 64),
    ]
    perm = kel.order(A).perm
    for M, bits, expected in cases:
        r = kel.order(M, index_bits=bits)
        assert r.index_bits == expected and r.perm.dtype.itemsize * 8 == expected
        np.testing.assert_array_equal(r.perm, perm)


class Spy:
    """Records the arrays kel hands to the compiled module."""

    def __init__(self, monkeypatch):
        self.calls = []
        real = kel._core.order

        def spy(col_start, row_index, *args):
            self.calls.append((col_start, row_index))
            return real(col_start, row_index, *args)

        monkeypatch.setattr(kel._core, "order", spy)


def test_no_copy_of_sorted_columns_of_the_chosen_width(monkeypatch):
    spy = Spy(monkeypatch)
    A = read_matrix(AIRFOIL)
    wide = widen(A)
    pair32 = (A.indptr.copy(), A.indices.copy())
    pair64 = (wide.indptr.copy(), wide.indices.copy())
    for M, bits, own in [(A, None, (A.indptr, A.indices)),
                         (A, 32, (A.indptr, A.indices)),
                         (wide, None, (wide.indptr, wide.indices)),
                         (wide, 64, (wide.indptr, wide.indices)),
                         (pair32, None, pair32), (pair64, None, pair64),
                         (pair64, 64, pair64)]:
        kel.order(M, index_bits=bits)
        passed = spy.calls[-1]
        assert passed[0] is own[0] and passed[1] is own[1]


def test_copies_where_the_columns_must_change(monkeypatch):
    spy = Spy(monkeypatch)
    A = read_matrix(AIRFOIL)
    unsorted = sp.csc_matrix(A)
    rng = np.random.default_rng(3)
    for j in range(A.shape[0]):
        seg = slice(unsorted.indptr[j], unsorted.indptr[j + 1])
        unsorted.indices[seg] = rng.permutation(unsorted.indices[seg])
    unsorted.has_sorted_indices = False
    before = (unsorted.indptr.copy(), unsorted.indices.copy())
    for M, bits in [(unsorted, None), (A, 64), (A.tocsr(), None)]:
        r = kel.order(M, index_bits=bits)
        passed = spy.calls[-1]
        assert not np.shares_memory(passed[1], M.indices)
        np.testing.assert_array_equal(r.perm, kel.order(A).perm)
    assert kel.order(unsorted).jumbled
    # The input is left as it was.
    np.testing.assert_array_equal(unsorted.indptr, before[0])
    np.testing.assert_array_equal(unsorted.indices, before[1])


def unaligned(a):
    """A copy of a at an address that is no multiple of its item size."""
    out = np.empty(a.nbytes + 1, dtype=np.uint8)[1:].view(a.dtype)
    out[:] = a
    assert not out.flags.aligned and out.flags.c_contiguous
    return out


def test_unaligned_arrays_reach_the_compiled_code_aligned(monkeypatch):
    """C++ may not read an int32 or int64 at an unaligned address, so such
    arrays (a view into a byte buffer, say) are copied first."""
    spy = Spy(monkeypatch)
    fills = []
    real_fill = kel._core.fill

    def fill_spy(*args):
        fills.append(args)
        return real_fill(*args)

    monkeypatch.setattr(kel._core, "fill", fill_spy)
    A = read_matrix(CAN_62)
    perm = kel.order(A).perm
    exact = kel.fill(A, perm)
    cs, ri = unaligned(A.indptr), unaligned(A.indices)
    M = A.copy()
    M.indptr, M.indices = cs, ri  # scipy's constructor would align them
    R = M.tocsr()
    R.indptr, R.indices = unaligned(R.indptr), unaligned(R.indices)
    for P in ((cs, ri), M, R):
        np.testing.assert_array_equal(kel.order(P).perm, perm)
        assert all(a.flags.aligned for a in spy.calls[-1])
        assert kel.fill(P, unaligned(perm)) == exact
        assert all(a.flags.aligned for a in fills[-1])
    for pair in ((cs, A.indices), (A.indptr, ri)):
        with pytest.raises(TypeError, match="aligned"):
            kel._core.order(*pair, 10.0, True)


def jumble(A, rng, duplicates=True):
    """The columns of A shuffled, some entries repeated: raw CSC arrays."""
    starts, rows = [0], []
    for j in range(A.shape[0]):
        col = list(A.indices[A.indptr[j]:A.indptr[j + 1]])
        if duplicates and col and rng.random() < 0.3:
            col.append(col[0])
        rng.shuffle(col)
        rows += col
        starts.append(len(rows))
    return np.array(starts, dtype=np.int32), np.array(rows, dtype=np.int32)


def test_raw_pair_is_passed_as_given(reference):
    """A jumbled raw pair gets the library's own handling of it, while the
    same arrays as a scipy matrix give the sorted form's permutation; for
    unsymmetric patterns the two differ."""
    rng = np.random.default_rng(7)
    differ = 0
    for seed in range(12):
        A = random_pattern(60, 0.06, seed) + sp.identity(60, format="csc")
        cs, ri = jumble(sp.csc_matrix(A), rng)
        for bits in (32, 64):
            raw = kel.order((cs, ri), index_bits=bits)
            status, perm, info = reference.order(cs, ri, bits)
            assert raw.status == status == kel.STATUS_OK_BUT_JUMBLED
            assert raw.jumbled
            np.testing.assert_array_equal(raw.perm, perm)
            assert raw.info_array.tobytes() == info.tobytes()
            M = sp.csc_matrix((np.ones(len(ri)), ri, cs), shape=A.shape)
            cleaned = kel.order(M, index_bits=bits)
            s_cs, s_ri = sorted_csc(M)
            status, perm, info = reference.order(s_cs, s_ri, bits)
            assert cleaned.status == status == kel.STATUS_OK
            assert cleaned.jumbled
            np.testing.assert_array_equal(cleaned.perm, perm)
            assert cleaned.info_array.tobytes() == info.tobytes()
            differ += not np.array_equal(raw.perm, cleaned.perm)
    assert differ > 0


def test_jumbled_flag_of_each_format():
    A = read_matrix(CAN_62)
    assert not any(kel.order(A.asformat(f)).jumbled
                   for f in ("csc", "csr", "coo", "lil", "dok", "dia", "bsr"))
    C = A.tocoo()
    dup = sp.coo_matrix((np.r_[C.data, 1.0], (np.r_[C.row, 0], np.r_[C.col, 0])),
                        shape=C.shape)
    r = kel.order(dup)
    assert r.jumbled and r.status == kel.STATUS_OK
    np.testing.assert_array_equal(r.perm, kel.order(A).perm)
    R = sp.csr_matrix(A)
    R.indices[R.indptr[3]:R.indptr[4]] = R.indices[R.indptr[3]:R.indptr[4]][::-1]
    R.has_sorted_indices = False
    assert R.indptr[4] - R.indptr[3] > 1 and kel.order(R).jumbled


@pytest.mark.parametrize("path", [CAN_62, AIRFOIL])
def test_a_triangle_orders_like_the_full_matrix(path):
    A = read_matrix(path)
    full = kel.order(A).perm
    for T in (sp.triu(A), sp.tril(A), sp.triu(A, format="csr")):
        np.testing.assert_array_equal(kel.order(T).perm, full)


def test_a_triangle_of_generated_patterns():
    for seed in range(8):
        A = random_pattern(120, 0.03, seed, symmetric=True)
        full = kel.order(A).perm
        np.testing.assert_array_equal(kel.order(sp.tril(A)).perm, full)
        np.testing.assert_array_equal(kel.order(sp.triu(A, k=1)).perm, full)


def test_values_are_never_read():
    A = read_matrix(AIRFOIL)
    perm = kel.order(A).perm
    for data in (np.zeros(A.nnz), np.full(A.nnz, np.nan),
                 (np.arange(A.nnz) % 2).astype(bool),
                 np.ones(A.nnz, dtype=np.complex128) * 1j):
        M = sp.csc_matrix((data, A.indices, A.indptr), shape=A.shape)
        np.testing.assert_array_equal(kel.order(M).perm, perm)
    # Stored zeros stay part of the pattern in every compressed format.
    Z = sp.csc_matrix((np.zeros(A.nnz), A.indices, A.indptr), shape=A.shape)
    for M in (Z, Z.tocsr(), Z.tocoo(), Z.tobsr(blocksize=(1, 1))):
        assert M.nnz == A.nnz
        np.testing.assert_array_equal(kel.order(M).perm, perm)


@pytest.mark.parametrize("dense_row, aggressive", [
    (10.0, True), (10.0, False), (-1.0, True), (0.0, True), (1.0, False),
    (1e9, True), (float("nan"), True)])
def test_control_reaches_the_library(reference, dense_row, aggressive):
    A = read_matrix(BP_1400)
    cs, ri = sorted_csc(A)
    control = [dense_row, 1.0 if aggressive else 0.0, 0.0, 0.0, 0.0]
    for bits in (32, 64):
        status, perm, info = reference.order(cs, ri, bits, control)
        r = kel.order(A, dense_row=dense_row, aggressive=aggressive,
                      index_bits=bits)
        np.testing.assert_array_equal(r.perm, perm)
        assert r.info_array.tobytes() == info.tobytes()


def test_control_changes_the_ordering():
    A = read_matrix(BP_1400)
    default = kel.order(A)
    assert default.info.dense == 1
    assert kel.order(A, dense_row=-1).info.dense == 0
    assert not np.array_equal(kel.order(A, aggressive=False).perm, default.perm)


def test_large_generated_grid_in_both_widths(reference):
    G = grid(150)
    for bits in (32, 64):
        r = kel.order(G, index_bits=bits)
        status, perm, info = reference.order(G.indptr, G.indices, bits)
        np.testing.assert_array_equal(r.perm, perm)
        assert r.info_array.tobytes() == info.tobytes()
        assert r.info.dense == 0


def test_version():
    """The library's version, the same as the project's and the package's."""
    import importlib.metadata
    import re
    from conftest import CLONE
    parts = kel.__version__.split(".")
    assert len(parts) == 3 and all(p.isdigit() for p in parts)
    top = os.path.join(CLONE, "CMakeLists.txt")
    if os.path.isfile(top):
        with open(top) as f:
            project = re.search(r"project\(kel VERSION ([0-9.]+)", f.read())
        assert project and project.group(1) == kel.__version__
    try:
        installed = importlib.metadata.version("kel")
    except importlib.metadata.PackageNotFoundError:
        return  # built by CMake, not installed
    assert installed == kel.__version__


def test_help_reads_as_the_manual():
    doc = kel.order.__doc__
    for section in ("Parameters", "Returns", "Raises", "dense_row",
                    "index_bits", "new-to-old", "GIL"):
        assert section in doc
    assert "Parameters" in kel.fill.__doc__
    assert kel.order.__annotations__["return"] in ("Ordering", kel.Ordering)


def test_docstring_examples(monkeypatch, tmp_path):
    import doctest
    monkeypatch.chdir(tmp_path)  # they need no file, so run anywhere
    failures, tried = doctest.testmod(kel, optionflags=doctest.ELLIPSIS)
    assert tried > 0 and failures == 0
