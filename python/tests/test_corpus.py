"""test_corpus.py - kel.order against the C library on real matrices: the
permutation and every statistic bit for bit, in both widths, from every
scipy.sparse format, for the shared matrices and the bundled examples."""

import os

import numpy as np
import pytest
import scipy.sparse as sp

import kel
from conftest import (corpus_files, example_files, read_matrix,
                      require_corpus, sorted_csc)

FORMATS = ["csc", "csr", "coo", "bsr", "dia", "lil", "dok"]
# Formats converted entry by entry in Python are left out for the largest
# matrices, and DIA (n entries per stored diagonal) where it grows too big.
SLOW_FORMATS = {"lil", "dok"}
SLOW_LIMIT = 200000
DIA_LIMIT = 4000000


def dia_size(A):
    C = A.tocoo()
    return A.shape[0] * len(np.unique(C.col.astype(np.int64) - C.row))


def check_against_library(A, reference, bits, formats):
    col_start, row_index = sorted_csc(A)
    status, perm, info = reference.order(col_start, row_index, bits)
    assert status == kel.STATUS_OK
    for fmt in formats:
        if fmt in SLOW_FORMATS and A.nnz > SLOW_LIMIT:
            continue
        if fmt == "dia" and dia_size(A) > DIA_LIMIT:
            continue
        B = A.asformat(fmt) if fmt != "bsr" else A.tobsr(blocksize=(1, 1))
        r = kel.order(B, index_bits=bits)
        assert r.index_bits == bits
        assert r.perm.dtype == np.dtype("int%d" % bits)
        np.testing.assert_array_equal(r.perm, perm, err_msg=fmt)
        # Bit patterns, so that a last-bit difference shows.
        assert r.info_array.tobytes() == info.tobytes(), fmt
        assert r.status == kel.STATUS_OK
        np.testing.assert_array_equal(r.inverse[r.perm], np.arange(A.shape[0]))


@pytest.mark.parametrize("bits", [32, 64])
def test_shared_matrices_in_every_format(reference, bits):
    require_corpus()
    for path in corpus_files():
        try:
            check_against_library(read_matrix(path), reference, bits, FORMATS)
        except AssertionError as e:
            raise AssertionError("%s: %s" % (os.path.basename(path), e))


@pytest.mark.parametrize("path", example_files(), ids=os.path.basename)
@pytest.mark.parametrize("bits", [32, 64])
def test_examples_in_every_format(reference, path, bits):
    check_against_library(read_matrix(path), reference, bits, FORMATS)


@pytest.mark.parametrize("path", example_files(), ids=os.path.basename)
def test_sparse_arrays_as_well_as_matrices(path):
    A = read_matrix(path)
    np.testing.assert_array_equal(kel.order(sp.csr_array(A)).perm,
                                  kel.order(sp.csr_matrix(A)).perm)


def test_both_widths_agree_on_everything_but_memory():
    require_corpus()
    for path in corpus_files()[:10]:
        A = read_matrix(path)
        r32, r64 = kel.order(A, index_bits=32), kel.order(A, index_bits=64)
        np.testing.assert_array_equal(r32.perm, r64.perm)
        i32 = np.delete(r32.info_array, 7)
        i64 = np.delete(r64.info_array, 7)
        assert i32.tobytes() == i64.tobytes(), path
