"""kel - fill-reducing orderings of sparse matrices by approximate minimum degree.

kel orders the rows and columns of a sparse matrix so that a later Cholesky,
LDL' or LU factorisation of the reordered matrix produces little fill-in.
This package wraps the kel C library (compiled into it, no installed libkel
is needed) for SciPy and NumPy users:

>>> import kel, scipy.sparse as sp
>>> T = sp.diags([-1, 2, -1], [-1, 0, 1], shape=(40, 40))
>>> A = sp.kron(sp.identity(40), T) + sp.kron(T, sp.identity(40))  # a 40x40 grid
>>> result = kel.order(A)
>>> B = A.tocsc()[result.perm][:, result.perm]   # the matrix to factorise
>>> result.info.l_nonzeros                        # predicted nonzeros of L
19171
>>> kel.fill(A, result.perm).l_nonzeros           # the exact count
19171
>>> kel.fill(A).l_nonzeros                        # in the natural order
62439

Functions
---------
order
    The ordering and its statistics; with ``threads``, the parallel
    ordering of the library (kel_order_parallel) on that many threads.
fill
    The exact nonzeros, largest column and operation counts of the Cholesky
    factor of A(P,P) + A(P,P)' for any permutation P.
analyse
    The symbolic analysis of that factor a solver needs next: elimination
    tree, postorder, column counts and fundamental supernodes.
permute
    A(P,P) itself, as a scipy.sparse matrix with sorted columns.

The permutation convention
--------------------------
``perm`` is new-to-old: ``perm[k] = i`` puts row and column ``i`` of A at
position ``k``, so ``A[perm][:, perm]`` is the matrix to factorise. Its
inverse satisfies ``inverse[perm[k]] = k``.

The ordering works on the pattern of A + A' without its diagonal: values are
never read, unsymmetric patterns are accepted, and a symmetric matrix may be
given by one triangle only.
"""

from __future__ import annotations

import dataclasses
from typing import Any, Optional, Tuple, Union

import numpy as np
import scipy.sparse

try:
    from . import _core
except ImportError as error:  # the source folder, not an installed package
    raise ImportError(
        "kel's compiled module kel._core is missing: install the package "
        "(bash python/install.sh from the top of a clone, see the README) and "
        "import it from outside the python/ folder") from error

InvalidMatrixError = _core.InvalidMatrixError
InvalidMatrixError.__module__ = __name__
InvalidMatrixError.__doc__ = (
    "The pattern is malformed: not square, an index negative or out of "
    "range, a decreasing column pointer, arrays of the wrong shape. A "
    "subclass of ValueError; the message says what is wrong.")

__version__: str = _core.__version__
"""The version of the kel library compiled into this package."""

STATUS_OK: int = _core.STATUS_OK
"""Status of a successful ordering of sorted, duplicate-free columns."""
STATUS_OK_BUT_JUMBLED: int = _core.STATUS_OK_BUT_JUMBLED
"""Status of a successful ordering of a raw pair with some column unsorted
or holding a row number twice (the library cleaned it first)."""
DEFAULT_GRAIN: int = _core.DEFAULT_GRAIN
"""The most rows of a piece of the parallel ordering when `order` is given
``threads`` but no ``grain``."""

__all__ = [
    "order", "fill", "analyse", "permute", "Ordering", "Info", "Fill",
    "Analysis", "InvalidMatrixError",
    "STATUS_OK", "STATUS_OK_BUT_JUMBLED", "DEFAULT_GRAIN", "__version__",
]

#: A matrix kel accepts: any scipy.sparse matrix or array, or a
#: ``(col_start, row_index)`` pair of one-dimensional integer arrays.
MatrixLike = Union[Any, Tuple[Any, Any]]

_WIDTH_DTYPES = {32: np.dtype(np.int32), 64: np.dtype(np.int64)}


@dataclasses.dataclass(frozen=True)
class Info:
    """Statistics of one ordering, as the C library's info array holds them.

    A field is ``None`` where the library reports no figure (for example
    every prediction when ``n`` is 0). The predictions concern a later
    factorisation of A(P,P) + A(P,P)': they are slight upper bounds when
    there are no dense rows, looser with them; `fill` gives exact figures.

    Attributes
    ----------
    n : int
        Dimension of A.
    nonzeros : int or None
        Entries of A; for a jumbled raw pair, the distinct entries.
    symmetry : float or None
        Symmetry of the pattern, from 0 to 1 (1 for a symmetric pattern):
        the share of off-diagonal entries whose mirror image is present.
    diagonal : int or None
        Entries on the diagonal.
    pattern_nonzeros : int or None
        Off-diagonal entries of the pattern of A + A'.
    dense : int or None
        Rows and columns treated as dense (ordered last).
    memory : int or None
        Bytes the library allocated for the ordering.
    compactions : int or None
        Compactions of the library's workspace.
    l_nonzeros : int or None
        Predicted nonzeros of L, diagonal excluded.
    divides : int or None
        Predicted divides of an LDL' or LU factorisation.
    mulsub_ldl : int or None
        Predicted multiply-subtract pairs of an LDL' factorisation.
    mulsub_lu : int or None
        Predicted multiply-subtract pairs of an LU factorisation.
    max_column : int or None
        Predicted largest column of L, diagonal included.
    cholesky_flops : int or None
        Predicted flops of a real Cholesky factorisation, a square root
        counted as one flop: ``(divides + n) + 2 * mulsub_ldl``.
    ldl_flops : int or None
        Predicted flops of a real LDL' factorisation:
        ``2 * mulsub_ldl + divides``.
    ldl_flops_complex : int or None
        The same for complex A: ``8 * mulsub_ldl + 9 * divides``.
    lu_flops : int or None
        Predicted flops of a real LU factorisation without pivoting:
        ``2 * mulsub_lu + divides``.
    lu_flops_complex : int or None
        The same for complex A: ``8 * mulsub_lu + 9 * divides``.

    The flop counts are computed from the double-precision figures exactly
    as the library's statistics report prints them.
    """

    n: int
    nonzeros: Optional[int]
    symmetry: Optional[float]
    diagonal: Optional[int]
    pattern_nonzeros: Optional[int]
    dense: Optional[int]
    memory: Optional[int]
    compactions: Optional[int]
    l_nonzeros: Optional[int]
    divides: Optional[int]
    mulsub_ldl: Optional[int]
    mulsub_lu: Optional[int]
    max_column: Optional[int]
    cholesky_flops: Optional[int]
    ldl_flops: Optional[int]
    ldl_flops_complex: Optional[int]
    lu_flops: Optional[int]
    lu_flops_complex: Optional[int]

    @classmethod
    def from_array(cls, info: np.ndarray) -> "Info":
        """The statistics of a C info array (20 doubles, -1 where none)."""
        v = [float(x) for x in info]

        def count(k: int) -> Optional[int]:
            return int(v[k]) if v[k] >= 0 else None

        n, div, ldl, lu = v[1], v[10], v[11], v[12]
        known = n >= 0 and div >= 0 and ldl >= 0 and lu >= 0

        def flops(x: float) -> Optional[int]:
            return int(x) if known else None

        # Python floats are IEEE doubles and each expression keeps the
        # report's grouping, so the figures match it to the last bit.
        return cls(
            n=int(v[1]) if v[1] >= 0 else 0,
            nonzeros=count(2),
            symmetry=v[3] if v[3] >= 0 else None,
            diagonal=count(4),
            pattern_nonzeros=count(5),
            dense=count(6),
            memory=count(7),
            compactions=count(8),
            l_nonzeros=count(9),
            divides=count(10),
            mulsub_ldl=count(11),
            mulsub_lu=count(12),
            max_column=count(13),
            cholesky_flops=flops((div + n) + 2 * ldl),
            ldl_flops=flops(2 * ldl + div),
            ldl_flops_complex=flops(8 * ldl + 9 * div),
            lu_flops=flops(2 * lu + div),
            lu_flops_complex=flops(8 * lu + 9 * div),
        )


@dataclasses.dataclass(frozen=True, eq=False)
class Ordering:
    """The result of `order`.

    Attributes
    ----------
    perm : numpy.ndarray
        The permutation, new-to-old: ``A[perm][:, perm]`` is the matrix to
        factorise. int32 or int64, the index width used.
    inverse : numpy.ndarray
        Its inverse, old-to-new: ``inverse[perm[k]] == k``.
    info : Info
        The statistics.
    status : int
        The library's status code: `STATUS_OK` (0), or
        `STATUS_OK_BUT_JUMBLED` (1) for a raw pair with unsorted or
        repeated row numbers. A scipy.sparse matrix is cleaned before the
        library sees it, so its status is always 0.
    jumbled : bool
        Whether the input held unsorted or repeated indices: some column of
        a raw pair or of a CSC matrix, or some row of a CSR matrix, not
        strictly increasing, or an entry of a COO matrix given twice.
    index_bits : int
        32 or 64: which family of the library ordered the matrix.
    info_array : numpy.ndarray
        The library's info array itself, 20 doubles (-1 where no figure).
    """

    perm: np.ndarray
    inverse: np.ndarray
    info: Info
    status: int
    jumbled: bool
    index_bits: int
    info_array: np.ndarray = dataclasses.field(repr=False)


@dataclasses.dataclass(frozen=True)
class Fill:
    """The exact statistics of the Cholesky factor L of A(P,P) + A(P,P)'.

    The diagonal of A is taken as nonzero; c_j below is the number of
    off-diagonal nonzeros in column j of L. The fields carry the names and
    units of the predictions in `Info`, so the two compare directly.

    Attributes
    ----------
    n : int
        Dimension of A.
    l_nonzeros : int
        Nonzeros of L, diagonal excluded: the sum of c_j.
    max_column : int
        Largest column of L, diagonal included: max c_j + 1 (0 when n is 0).
    divides : int
        Divides of an LDL' or LU factorisation, the sum of c_j.
    mulsub_ldl : int
        Multiply-subtract pairs of LDL': the sum of c_j (c_j + 1) / 2.
    mulsub_lu : int
        Multiply-subtract pairs of LU: the sum of c_j squared.
    cholesky_flops : int
        ``(divides + n) + 2 * mulsub_ldl``, a square root counted as one.
    ldl_flops : int
        ``2 * mulsub_ldl + divides``.
    lu_flops : int
        ``2 * mulsub_lu + divides``, LU without pivoting.
    """

    n: int
    l_nonzeros: int
    max_column: int
    divides: int
    mulsub_ldl: int
    mulsub_lu: int
    cholesky_flops: int
    ldl_flops: int
    lu_flops: int


@dataclasses.dataclass(frozen=True, eq=False)
class Analysis:
    """The symbolic analysis of the Cholesky factor L of A(P,P) + A(P,P)'.

    What a sparse Cholesky or LDL' solver computes after the ordering and
    before any numbers. Everything is in the permuted numbering: column k
    of L is row and column ``perm[k]`` of A. The diagonal of A is taken as
    nonzero and no cancellation is assumed. The arrays are int32 or int64,
    the index width of the pattern (as for `order`).

    Attributes
    ----------
    parent : numpy.ndarray
        The elimination tree, n entries: ``parent[j]`` is the row of the
        first nonzero below the diagonal in column j of L (always greater
        than j), -1 for a root.
    postorder : numpy.ndarray
        A postorder of that forest, n entries: ``postorder[k]`` is the k-th
        column of a depth-first search taking the roots, and the children
        of every node, in increasing order. Every subtree is a consecutive
        run, each column after all of its descendants.
    column_counts : numpy.ndarray
        n entries: the nonzeros of column j of L, diagonal included. Their
        sum is the nonzeros of L; ``fill(A, perm).l_nonzeros`` is that sum
        less n.
    supernode_start : numpy.ndarray
        The fundamental supernodes, one more entry than there are
        supernodes: supernode s is columns ``supernode_start[s]`` to
        ``supernode_start[s + 1] - 1``; the array starts with 0 and ends
        with n (it is ``[0]`` when n is 0). Column j + 1 continues the
        supernode of column j exactly when j is its only child in the
        elimination tree and ``column_counts[j] == column_counts[j + 1] + 1``:
        then the columns of a supernode share one pattern below a dense
        triangle, and each supernode is as long as that allows.
    """

    parent: np.ndarray
    postorder: np.ndarray
    column_counts: np.ndarray
    supernode_start: np.ndarray

    @property
    def supernodes(self) -> int:
        """The number of supernodes."""
        return len(self.supernode_start) - 1


def _index_array(a: Any, name: str) -> np.ndarray:
    """A one-dimensional integer array of a raw pair, not copied."""
    if scipy.sparse.issparse(a):
        raise TypeError(f"{name} must be an integer array, not a sparse matrix")
    arr = np.asarray(a)
    if arr.ndim != 1:
        raise InvalidMatrixError(
            f"{name} must be one-dimensional, it has shape {arr.shape}")
    if arr.dtype.kind not in "iu":
        # np.asarray([]) is float64; an empty list means no entries.
        if arr.size == 0 and arr.dtype.kind in "fb":
            return np.zeros(0, dtype=np.int64)
        raise TypeError(f"{name} must hold integers, not {arr.dtype}")
    return arr


def _native(arr: np.ndarray, dtype: Any = None) -> np.ndarray:
    """arr as a contiguous, aligned array of the dtype the compiled code
    reads in place; arr itself when it already is one."""
    return np.require(arr, dtype=dtype, requirements="CA")


def _to_width(arr: np.ndarray, bits: int, name: str) -> np.ndarray:
    """arr as aligned, contiguous indices of the width; arr itself when it
    is that."""
    dtype = _WIDTH_DTYPES[bits]
    if arr.dtype != dtype and arr.size > 0:
        info = np.iinfo(dtype)
        lo, hi = int(arr.min()), int(arr.max())
        if lo < info.min or hi > info.max:
            bad = lo if lo < info.min else hi
            raise InvalidMatrixError(
                f"{name} holds {bad}, which does not fit {bits}-bit indices")
    return _native(arr, dtype)


def _check_bits(index_bits: Optional[int]) -> Optional[int]:
    """index_bits as a Python int, or None; 32.0 or True is no width."""
    if index_bits is None:
        return None
    integer = isinstance(index_bits, (int, np.integer)) and not isinstance(
        index_bits, (bool, np.bool_))
    if not integer or index_bits not in (32, 64):
        raise ValueError(f"index_bits must be None, 32 or 64, not {index_bits!r}")
    return int(index_bits)


def _pair(A: Tuple[Any, Any], index_bits: Optional[int]):
    col_start = _index_array(A[0], "col_start")
    row_index = _index_array(A[1], "row_index")
    bits = index_bits
    if bits is None:
        # int32 in either byte order; a swapped one is copied to native.
        both32 = all(a.dtype.kind == "i" and a.dtype.itemsize == 4
                     for a in (col_start, row_index))
        bits = 32 if both32 else 64
    return (_to_width(col_start, bits, "col_start"),
            _to_width(row_index, bits, "row_index"), bits, False)


def _check_range(a: np.ndarray, name: str, bound: int, what: str,
                 segment=None) -> None:
    """Raises InvalidMatrixError unless every entry of a lies in 0..bound-1;
    what names the bound in the message, segment(k) the place of entry k."""
    if a.size == 0 or (int(a.min()) >= 0 and int(a.max()) < bound):
        return
    k = int(np.flatnonzero((a < 0) | (a >= bound))[0])
    v = int(a[k])
    where = f" ({segment(k)})" if segment else ""
    raise InvalidMatrixError(
        f"{name}[{k}] = {v} "
        + ("is negative" if v < 0 else f"is out of range for {what}") + where)


def _check_coo(A: Any, n: int) -> None:
    """The coordinates of a COO matrix, which scipy checks only when the
    matrix is built, before its conversion writes where they point."""
    row, col = np.asarray(A.row), np.asarray(A.col)
    if row.shape != col.shape:
        raise InvalidMatrixError(
            f"row has {row.size} entries, col has {col.size}")
    _check_range(row, "row", n, f"n = {n}")
    _check_range(col, "col", n, f"n = {n}")


def _check_bsr(A: Any, n: int) -> None:
    """The block structure of a BSR matrix, which scipy does not check for
    decreasing pointers or block columns out of range before its conversion
    reads and writes where they point."""
    R, C = A.blocksize
    rows, cols = n // R, n // C
    indptr = np.asarray(A.indptr).astype(np.int64, copy=False)
    indices = np.asarray(A.indices)
    if indptr.shape != (rows + 1,):
        raise InvalidMatrixError(
            f"indptr has {indptr.size} entries for {rows} block rows, it "
            f"needs {rows + 1}")
    if indptr[0] != 0:
        raise InvalidMatrixError(f"indptr[0] is {indptr[0]}, it must be 0")
    down = np.flatnonzero(np.diff(indptr) < 0)
    if down.size:
        j = int(down[0])
        raise InvalidMatrixError(
            f"indptr decreases at block row {j}: indptr[{j}] = {indptr[j]}, "
            f"indptr[{j + 1}] = {indptr[j + 1]}")
    blocks = int(indptr[-1])
    for name, length, unit in (("indices", indices.size, "entries"),
                               ("data", A.data.shape[0], "blocks")):
        if blocks > length:
            raise InvalidMatrixError(
                f"indptr[{rows}] = {blocks} but {name} has only {length} "
                f"{unit}")
    _check_range(indices[:blocks], "indices", cols, f"{cols} block columns",
                 lambda k: "block row %d" % (
                     np.searchsorted(indptr, k, side="right") - 1))


def _sparse(A: Any, index_bits: Optional[int]):
    if A.ndim != 2:
        raise InvalidMatrixError(f"the matrix must be two-dimensional, "
                                 f"it has shape {A.shape}")
    m, n = A.shape
    if m != n:
        raise InvalidMatrixError(f"the matrix is not square: {m} x {n}")
    fmt = A.format
    # The width follows the input's own index arrays where it has them.
    own = [getattr(A, name, None) for name in ("indices", "indptr", "row", "col")]
    own = [a for a in own if isinstance(a, np.ndarray)]
    wide = any(a.dtype.itemsize > 4 for a in own)
    jumbled = False
    if fmt in ("csc", "csr"):
        indptr, indices, by_rows = A.indptr, A.indices, fmt == "csr"
    else:
        # scipy's conversions trust the index arrays of these formats.
        if fmt == "coo":
            _check_coo(A, n)
        elif fmt == "bsr":
            _check_bsr(A, n)
        C = A.tocsc()
        if fmt == "coo":
            jumbled = C.nnz < A.nnz  # the same entry given twice
        indptr, indices, by_rows = C.indptr, C.indices, False
    bits = index_bits
    if bits is None:
        fits = max(n, int(indptr[-1]) if len(indptr) else 0) < 2**31
        bits = 64 if wide or not fits else 32
    # scipy keeps both arrays int32 or both int64; anything else is cast.
    if not (indptr.dtype == indices.dtype and indptr.dtype in (np.int32, np.int64)):
        indptr, indices = (np.asarray(indptr, dtype=np.int64),
                           np.asarray(indices, dtype=np.int64))
    indptr, indices = _native(indptr), _native(indices)
    col_start, row_index, unsorted = _core.compress(indptr, indices, n, bits, by_rows)
    # Only CSC and CSR hand over their own index arrays; the order of the
    # columns scipy converts the other formats to (DIA's by diagonal, say)
    # says nothing about the input.
    if fmt in ("csc", "csr"):
        jumbled = jumbled or unsorted
    return col_start, row_index, bits, jumbled


def _pattern(A: MatrixLike, index_bits: Optional[int]):
    """(col_start, row_index, index_bits, jumbled) of any accepted input."""
    index_bits = _check_bits(index_bits)
    if scipy.sparse.issparse(A):
        return _sparse(A, index_bits)
    if isinstance(A, tuple) and len(A) == 2:
        return _pair(A, index_bits)
    if isinstance(A, np.ndarray) or hasattr(A, "__array__"):
        raise TypeError(
            "kel takes a sparse pattern, not a dense array: pass a "
            "scipy.sparse matrix (e.g. scipy.sparse.csc_array(A)) or a "
            "(col_start, row_index) pair of integer arrays")
    raise TypeError(
        "expected a scipy.sparse matrix or array, or a (col_start, row_index) "
        f"pair of integer arrays, not {type(A).__name__}")


def _check_count(value: Any, name: str, least: int, most: int) -> int:
    """value as a Python int in least..most; a bool or a float is none."""
    integer = isinstance(value, (int, np.integer)) and not isinstance(
        value, (bool, np.bool_))
    if not integer:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not least <= value <= most:
        raise ValueError(f"{name} must be from {least} to {most}, not {value}")
    return int(value)


def _permutation(perm: Any, n: int, bits: int,
                 required: bool = False) -> Optional[np.ndarray]:
    """perm (an array, an `Ordering` or None) as contiguous indices of the
    width, checked to be a permutation of 0..n-1; None stays None unless
    required."""
    if perm is None:
        if required:
            raise TypeError("perm is required: an array of integers or an "
                            "Ordering")
        return None
    if isinstance(perm, Ordering):
        perm = perm.perm
    p = np.asarray(perm)
    if p.ndim != 1 or p.dtype.kind not in "iu":
        if not (p.ndim == 1 and p.size == 0):
            raise TypeError("perm must be a one-dimensional array of "
                            f"integers, not {p.dtype} of shape {p.shape}")
    if p.shape[0] != n:
        raise ValueError(f"perm has {p.shape[0]} entries, the matrix is "
                         f"{n}-by-{n}")
    if p.size and (int(p.min()) < 0 or int(p.max()) >= max(n, 1)):
        raise ValueError("perm is not a permutation of 0..n-1")
    p = _native(p, _WIDTH_DTYPES[bits])
    if p.size and np.bincount(p, minlength=n).max() > 1:
        raise ValueError("perm is not a permutation of 0..n-1")
    return p


def order(A: MatrixLike, *, dense_row: float = 10.0, aggressive: bool = True,
          index_bits: Optional[int] = None, threads: Optional[int] = None,
          grain: Optional[int] = None) -> Ordering:
    """Fill-reducing ordering of a sparse matrix by approximate minimum degree.

    Computes a permutation P such that a Cholesky, LDL' or LU factorisation
    of A(P,P) + A(P,P)' produces little fill-in, and the library's
    statistics, which predict the cost of that factorisation. The ordering
    depends only on the pattern of A + A' without its diagonal: values are
    never read, unsymmetric patterns are accepted, and a symmetric matrix
    may be given by its upper or lower triangle alone.

    The GIL is released while the library runs, so Python threads can order
    several matrices at once.

    By default the ordering is the C library's kel_order (kel_l_order).
    With ``threads`` it is kel_order_parallel (kel_l_order_parallel) on that
    many threads of the library's own: worth it for matrices of 10^5 rows
    and more from 2D and 3D meshes, where it is faster on several cores and
    usually gives less fill. Its result differs from kel_order's, but does
    not depend on the number of threads. The parallel routine is chosen by a
    keyword, as the index width is, rather than by a function of its own:
    it takes the same matrices, settings and errors and returns the same
    `Ordering`, so everything else about a call stays as it is.

    Parameters
    ----------
    A : scipy.sparse matrix or array, or (col_start, row_index)
        An n-by-n matrix in any scipy.sparse format (csc, csr, coo, bsr,
        dia, lil, dok), or its pattern in compressed-column form as a
        tuple of two one-dimensional integer arrays: ``col_start`` with
        n + 1 entries starting at 0, and ``row_index``, whose entries
        ``col_start[j]`` to ``col_start[j + 1] - 1`` are the row numbers
        (from 0) of column j.

        Every stored entry of a scipy.sparse matrix is part of the pattern,
        even one whose value is 0 (for BSR, every entry of a stored block;
        DIA cannot tell zeros from its padding, so there they are left
        out). A scipy.sparse matrix is first brought to sorted,
        duplicate-free compressed columns, so every format of one matrix
        gives exactly the permutation the C library gives for that form.
        A raw pair is passed to the library as given, for callers who want
        the library's own handling of unsorted or repeated row numbers
        (for an unsymmetric pattern it then orders from the cleaned
        transpose, which can give a different permutation).
    dense_row : float, optional
        A row of A + A' is dense, and ordered last, when its count of
        off-diagonal entries exceeds
        ``min(n, max(16, trunc(dense_row * sqrt(n))))``; a negative value
        means n - 2 in place of that product. Default 10.0.
    aggressive : bool, optional
        Aggressive absorption of elements (default True): usually a little
        less fill and a faster ordering.
    index_bits : {None, 32, 64}, optional
        Which family of the library to use: 32 (kel_order, int32 indices)
        or 64 (kel_l_order, int64 indices). By default the width follows
        the input: int32 index arrays use the 32-bit routines, int64 (or
        any other integer type in a raw pair) the 64-bit ones. Both give
        the same permutation and statistics apart from the memory figure.
    threads : int or None, optional
        None (the default): order with kel_order. An int: order with
        kel_order_parallel on that many threads, the calling one included;
        0 takes one per processor online. A matrix of fewer than
        ``4 * grain`` rows is not cut and gets exactly kel_order's result.
        Bands, random and small-world graphs are left whole, so the
        parallel routine gains nothing there.
    grain : int or None, optional
        Only with ``threads``: the most rows of a piece the matrix is cut
        into, 1 or more; None (the default) takes the library's default,
        8192 (`DEFAULT_GRAIN`).

    Returns
    -------
    Ordering
        ``perm`` (new-to-old, ``A[perm][:, perm]`` is the matrix to
        factorise), ``inverse``, ``info`` (the statistics, an `Info`),
        ``status``, ``jumbled`` and ``index_bits``.

    Raises
    ------
    InvalidMatrixError
        (a ValueError) The matrix is not square, or the pattern is
        malformed: a negative or out-of-range row number, a column pointer
        that decreases or does not start at 0, an index array too short.
        The message says what is wrong.
    MemoryError
        The library could not allocate its workspace, or the workspace
        exceeds what the index width can address (try ``index_bits=64``).
    TypeError
        A dense array, or an object that is not a sparse pattern; a
        ``threads`` or ``grain`` that is not an int.
    ValueError
        A matrix too large for ``index_bits=32``, a bad ``index_bits``, a
        negative ``threads``, a ``grain`` below 1, or a ``grain`` without
        ``threads``.

    The input is never written, and nothing is returned on failure.

    Notes
    -----
    No copy is made when the input already is a sorted, duplicate-free
    pattern of the chosen width: a CSC matrix whose columns are sorted and
    whose index arrays are int32 (or int64 with ``index_bits=64``), or a
    raw pair of contiguous, aligned arrays of that width.

    Examples
    --------
    >>> import kel, scipy.sparse as sp
    >>> A = sp.random(100, 100, density=0.05, format="csr", random_state=1)
    >>> r = kel.order(A + sp.identity(100))
    >>> B = (A + sp.identity(100)).tocsc()[r.perm][:, r.perm]

    The parallel ordering of a 2D grid, on every processor, cut into
    pieces of at most 4096 rows:

    >>> T = sp.diags([1, 1, 1], [-1, 0, 1], shape=(300, 300))
    >>> G = sp.kron(sp.identity(300), T) + sp.kron(T, sp.identity(300))
    >>> p = kel.order(G, threads=0, grain=4096)
    >>> p.info.l_nonzeros < kel.order(G).info.l_nonzeros
    True
    """
    if isinstance(aggressive, np.ndarray) or not isinstance(
            aggressive, (bool, int, np.bool_, np.integer)):
        raise TypeError(f"aggressive must be a bool, not {type(aggressive).__name__}")
    dense = float(dense_row)
    if threads is not None:
        threads = _check_count(threads, "threads", 0, 2**31 - 1)
        grain = 0 if grain is None else _check_count(grain, "grain", 1,
                                                     2**63 - 1)
    elif grain is not None:
        raise ValueError("grain is an argument of the parallel ordering: "
                         "give threads as well (threads=0 for one per "
                         "processor)")
    col_start, row_index, bits, jumbled = _pattern(A, index_bits)
    if threads is None:
        status, perm, inverse, info = _core.order(col_start, row_index, dense,
                                                  bool(aggressive))
    else:
        status, perm, inverse, info = _core.order(
            col_start, row_index, dense, bool(aggressive), threads, grain)
    return Ordering(perm=perm, inverse=inverse, info=Info.from_array(info),
                    status=int(status),
                    jumbled=bool(jumbled or status == STATUS_OK_BUT_JUMBLED),
                    index_bits=bits, info_array=info)


def fill(A: MatrixLike, perm: Any = None) -> Fill:
    """Exact statistics of the Cholesky factor of A(P,P) + A(P,P)'.

    Counts the nonzeros of L, its largest column and the operations of
    its factorisation exactly, by the symbolic factorisation the ``kel``
    command uses (elimination tree and column counts, near-linear time).
    With it any ordering, kel's or another's (SciPy's reverse Cuthill-McKee,
    a nested dissection, your own), is measured on equal terms.

    Parameters
    ----------
    A : scipy.sparse matrix or array, or (col_start, row_index)
        The matrix, as for `order`. Values are ignored, the diagonal is
        taken as nonzero, and unsymmetric patterns stand for A + A'.
    perm : array_like of int, Ordering, or None, optional
        The permutation, new-to-old (``perm[k] = i`` puts row and column i
        at position k), or the result of `order`; None for the natural
        order.

    Returns
    -------
    Fill
        ``l_nonzeros``, ``max_column``, ``divides``, ``mulsub_ldl``,
        ``mulsub_lu`` and the flop counts, in the units of `Info`.

    Raises
    ------
    InvalidMatrixError
        (a ValueError) The matrix is not square or its pattern malformed.
    ValueError
        ``perm`` has the wrong length or is not a permutation of 0..n-1.
    TypeError
        A dense array or an object that is not a sparse pattern, or a
        ``perm`` that does not hold integers.
    MemoryError
        Not enough memory for the symbolic factorisation.

    Examples
    --------
    >>> import kel, scipy.sparse as sp
    >>> from scipy.sparse.csgraph import reverse_cuthill_mckee
    >>> T = sp.diags([-1, 2, -1], [-1, 0, 1], shape=(40, 40))
    >>> A = (sp.kron(sp.identity(40), T) + sp.kron(T, sp.identity(40))).tocsr()
    >>> kel.fill(A, kel.order(A)).l_nonzeros < kel.fill(
    ...     A, reverse_cuthill_mckee(A, symmetric_mode=True)).l_nonzeros
    True
    """
    col_start, row_index, bits, _ = _pattern(A, None)
    n = len(col_start) - 1
    p = _permutation(perm, n, bits)
    l_nz, max_col, div, ldl, lu = _core.fill(col_start, row_index, p)
    return Fill(n=n, l_nonzeros=int(l_nz), max_column=int(max_col),
                divides=int(div), mulsub_ldl=int(ldl), mulsub_lu=int(lu),
                cholesky_flops=int((div + n) + 2 * ldl),
                ldl_flops=int(2 * ldl + div), lu_flops=int(2 * lu + div))


def analyse(A: MatrixLike, perm: Any = None) -> Analysis:
    """Symbolic analysis of the Cholesky factor of A(P,P) + A(P,P)'.

    The elimination tree, a postorder of it, the column counts of L and its
    fundamental supernodes: what a sparse Cholesky or LDL' solver needs
    after the ordering to lay out L and schedule its work, before any
    numbers. Near-linear time (row subtrees with a disjoint-set forest) and
    memory linear in the pattern; the GIL is released while it runs.

    Parameters
    ----------
    A : scipy.sparse matrix or array, or (col_start, row_index)
        The matrix, as for `order`. Values are ignored, the diagonal is
        taken as nonzero, and unsymmetric patterns stand for A + A'.
    perm : array_like of int, Ordering, or None, optional
        The permutation, new-to-old (``perm[k] = i`` puts row and column i
        at position k), or the result of `order`; None for the natural
        order.

    Returns
    -------
    Analysis
        ``parent``, ``postorder``, ``column_counts`` and
        ``supernode_start``, NumPy arrays in the permuted numbering.

    Raises
    ------
    InvalidMatrixError
        (a ValueError) The matrix is not square or its pattern malformed.
    ValueError
        ``perm`` has the wrong length or is not a permutation of 0..n-1.
    TypeError
        A dense array or an object that is not a sparse pattern, or a
        ``perm`` that does not hold integers.
    MemoryError
        Not enough memory for the analysis.

    Examples
    --------
    >>> import kel, numpy as np, scipy.sparse as sp
    >>> T = sp.diags([1, 2, 1], [-1, 0, 1], shape=(4, 4))
    >>> a = kel.analyse(T)
    >>> a.parent
    array([ 1,  2,  3, -1], dtype=int32)
    >>> a.column_counts
    array([2, 2, 2, 1], dtype=int32)
    >>> a.supernode_start          # columns 0, 1 and 2..3
    array([0, 1, 2, 4], dtype=int32)
    >>> int(a.column_counts.sum()) - 4 == kel.fill(T).l_nonzeros
    True
    """
    col_start, row_index, bits, _ = _pattern(A, None)
    n = len(col_start) - 1
    p = _permutation(perm, n, bits)
    parent, post, counts, starts = _core.analyse(col_start, row_index, p)
    return Analysis(parent=parent, postorder=post, column_counts=counts,
                    supernode_start=starts)


def permute(A: MatrixLike, perm: Any) -> Any:
    """The matrix A(P,P): rows and columns of A in the order of perm.

    Entry ``(perm[k], perm[l])`` of A becomes entry ``(k, l)``, so the
    result is ``A[perm][:, perm]``, the matrix to factorise after `order`,
    in compressed-column form with every column sorted and repeated entries
    merged (summed, where A has values).

    Parameters
    ----------
    A : scipy.sparse matrix or array, or (col_start, row_index)
        The matrix, as for `order`. A scipy.sparse matrix keeps its values
        (every stored entry, as `order` counts them); a (col_start,
        row_index) pair has none, and its result holds True at each entry of
        the pattern.
    perm : array_like of int, or Ordering
        The permutation, new-to-old, or the result of `order`.

    Returns
    -------
    scipy.sparse.csc_matrix or scipy.sparse.csc_array
        A csc_matrix for a scipy.sparse matrix, a csc_array for a sparse
        array or a pair; sorted indices, no duplicates.

    Raises
    ------
    InvalidMatrixError
        (a ValueError) The matrix is not square or its pattern malformed.
    ValueError
        ``perm`` has the wrong length or is not a permutation of 0..n-1.
    TypeError
        A dense array or an object that is not a sparse pattern, a missing
        ``perm`` or one that does not hold integers.

    Examples
    --------
    >>> import kel, scipy.sparse as sp
    >>> A = sp.random(50, 50, density=0.1, format="csc", random_state=2)
    >>> A = A + A.T + sp.identity(50, format="csc")
    >>> r = kel.order(A)
    >>> B = kel.permute(A, r)
    >>> (B != A[r.perm][:, r.perm]).nnz, B.has_sorted_indices
    (0, True)
    """
    col_start, row_index, bits, _ = _pattern(A, None)
    n = len(col_start) - 1
    p = _permutation(perm, n, bits, required=True)
    if not scipy.sparse.issparse(A):
        start, index = _core.permute(col_start, row_index, p)
        data = np.ones(len(index), dtype=bool)
        return scipy.sparse.csc_array((data, index, start), shape=(n, n))
    inverse = np.empty(n, dtype=np.int64)
    inverse[p] = np.arange(n)
    C = A.tocoo()  # a coo_array for a sparse array, a coo_matrix otherwise
    # The conversion sorts every column and sums repeated entries.
    B = type(C)((C.data, (inverse[C.row], inverse[C.col])),
                shape=(n, n)).tocsc()
    B.sort_indices()
    return B
