"""test_parallel.py - kel.order with threads: the C library's parallel
routine bit for bit, the same result for every thread count, kel_order's
without threads and for a matrix of fewer than four grains, the settings,
the width and raw pairs passed through, and the checks of threads and
grain."""

import os

import numpy as np
import pytest
import scipy.sparse as sp

import kel
from conftest import (EXAMPLES, corpus_files, grid, read_matrix,
                      require_corpus, sorted_csc)

BP_1400 = os.path.join(EXAMPLES, "bp_1400.mtx")


def matrix(name):
    return read_matrix(BP_1400) if name == "bp_1400" else grid(40)


# (matrix, grain, cut): the grid has 1600 rows, so four grains of 400 fit
# and four of 401 do not; bp_1400 is large enough at grain 64 but left
# whole, since its first cut would cost fill.
CASES = [("grid_40", 64, True), ("grid_40", 400, True),
         ("grid_40", 401, False), ("grid_40", 100, True),
         ("bp_1400", 64, False)]


@pytest.mark.parametrize("name, grain, cut", CASES)
@pytest.mark.parametrize("bits", [32, 64])
def test_the_parallel_routines_result_for_every_thread_count(
        reference, name, grain, cut, bits):
    A = matrix(name)
    cs, ri = sorted_csc(A)
    status, perm, info = reference.order_parallel(cs, ri, bits, 3, grain)
    assert status == kel.STATUS_OK
    _, sequential, sequential_info = reference.order(cs, ri, bits)
    if cut:
        # Else the case would show nothing of the cutting path.
        assert not np.array_equal(perm, sequential)
    else:
        np.testing.assert_array_equal(perm, sequential)
        assert info.tobytes() == sequential_info.tobytes()
    for threads in (1, 2, 4, 0):
        r = kel.order(A, threads=threads, grain=grain, index_bits=bits)
        assert r.index_bits == bits and r.status == kel.STATUS_OK
        np.testing.assert_array_equal(r.perm, perm)
        np.testing.assert_array_equal(r.inverse[r.perm], np.arange(A.shape[0]))
        # Bit patterns, so that a last-bit difference shows.
        assert r.info_array.tobytes() == info.tobytes(), threads


def test_without_threads_the_ordering_is_kel_orders(reference):
    A = read_matrix(BP_1400)
    cs, ri = sorted_csc(A)
    _, perm, info = reference.order(cs, ri, 32)
    for r in (kel.order(A), kel.order(A, threads=None),
              kel.order(A, threads=None, grain=None),
              # 822 rows are fewer than four default grains.
              kel.order(A, threads=2)):
        np.testing.assert_array_equal(r.perm, perm)
        assert r.info_array.tobytes() == info.tobytes()
    G = grid(40)
    _, grid_perm, _ = reference.order(*sorted_csc(G), 32)
    assert not np.array_equal(kel.order(G, threads=2, grain=64).perm,
                              grid_perm)


@pytest.mark.parametrize("bits", [32, 64])
def test_a_grain_beyond_int32_leaves_the_matrix_whole(reference, bits):
    A = read_matrix(BP_1400)
    cs, ri = sorted_csc(A)
    _, perm, info = reference.order(cs, ri, bits)
    for grain in (2**31, 2**40, 2**63 - 1):
        r = kel.order(A, threads=2, grain=grain, index_bits=bits)
        np.testing.assert_array_equal(r.perm, perm)
        assert r.info_array.tobytes() == info.tobytes()


@pytest.mark.parametrize("dense_row, aggressive", [
    (2.0, False), (-1.0, True), (10.0, False)])
def test_control_reaches_the_parallel_routine(reference, dense_row, aggressive):
    A = read_matrix(BP_1400)
    cs, ri = sorted_csc(A)
    control = [dense_row, 1.0 if aggressive else 0.0, 0.0, 0.0, 0.0]
    for bits in (32, 64):
        _, perm, info = reference.order_parallel(cs, ri, bits, 2, 64, control)
        r = kel.order(A, dense_row=dense_row, aggressive=aggressive,
                      index_bits=bits, threads=3, grain=64)
        np.testing.assert_array_equal(r.perm, perm)
        assert r.info_array.tobytes() == info.tobytes()


def test_a_raw_pair_is_passed_as_given(reference):
    """A jumbled raw pair gets the library's own handling in the parallel
    routine too."""
    A = grid(30)
    rng = np.random.default_rng(5)
    starts, rows = [0], []
    for j in range(A.shape[0]):
        col = list(A.indices[A.indptr[j]:A.indptr[j + 1]])
        col.append(col[0])
        rng.shuffle(col)
        rows += col
        starts.append(len(rows))
    cs, ri = np.array(starts, dtype=np.int64), np.array(rows, dtype=np.int64)
    status, perm, info = reference.order_parallel(cs, ri, 64, 2, 100)
    assert status == kel.STATUS_OK_BUT_JUMBLED
    r = kel.order((cs, ri), threads=2, grain=100)
    assert r.status == status and r.jumbled and r.index_bits == 64
    np.testing.assert_array_equal(r.perm, perm)
    assert r.info_array.tobytes() == info.tobytes()


def test_numpy_integers_are_counts_too():
    A = grid(40)
    expected = kel.order(A, threads=2, grain=100).perm
    r = kel.order(A, threads=np.int32(2), grain=np.int64(100))
    np.testing.assert_array_equal(r.perm, expected)


@pytest.mark.parametrize("arguments, error, words", [
    (dict(grain=64), ValueError, "give threads as well"),
    (dict(threads=None, grain=64), ValueError, "give threads as well"),
    (dict(threads=-1), ValueError, "threads must be from 0 to 2147483647, "
                                   "not -1"),
    (dict(threads=2**31), ValueError, "threads must be from 0"),
    (dict(threads=True), TypeError, "threads must be an int, not bool"),
    (dict(threads=2.0), TypeError, "threads must be an int, not float"),
    (dict(threads="4"), TypeError, "threads must be an int, not str"),
    (dict(threads=2, grain=0), ValueError, "grain must be from 1 to "
                                           "9223372036854775807, not 0"),
    (dict(threads=2, grain=-64), ValueError, "grain must be from 1"),
    (dict(threads=2, grain=2**63), ValueError, "grain must be from 1"),
    (dict(threads=2, grain=64.0), TypeError, "grain must be an int, not "
                                             "float"),
    (dict(threads=2, grain=False), TypeError, "grain must be an int, not "
                                              "bool"),
])
def test_bad_threads_and_grains(arguments, error, words):
    with pytest.raises(error) as err:
        kel.order(grid(10), **arguments)
    assert words in str(err.value)


def test_help_describes_the_parallel_ordering():
    doc = kel.order.__doc__
    for words in ("threads : int or None", "grain : int or None",
                  "kel_order_parallel", "does\n    not depend on the number "
                  "of threads"):
        assert words in doc
    assert kel.DEFAULT_GRAIN == 8192 and "DEFAULT_GRAIN" in kel.__all__


@pytest.mark.parametrize("bits", [32, 64])
def test_shared_matrices_in_parallel(reference, bits):
    """Every shared matrix at a grain that cuts it (those of 256 rows and
    more) and at the default one."""
    require_corpus()
    for path in corpus_files():
        A = read_matrix(path)
        cs, ri = sorted_csc(A)
        for grain in (max(64, A.shape[0] // 16), 0):
            _, perm, info = reference.order_parallel(cs, ri, bits, 3, grain)
            r = kel.order(A, index_bits=bits, threads=2, grain=grain or None)
            name = "%s, grain %d" % (os.path.basename(path), grain)
            np.testing.assert_array_equal(r.perm, perm, err_msg=name)
            assert r.info_array.tobytes() == info.tobytes(), name
