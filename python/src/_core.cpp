// _core.cpp - the compiled half of the kel Python package (kel._core): the
// ordering (kel_order, or kel_order_parallel on threads of the library's
// own), the exact fill, the symbolic analysis and the permuted pattern
// (kel.hpp's kel::analyse and kel::permute) over NumPy index arrays, and
// the conversion of compressed sparse arrays to sorted, duplicate-free
// columns. The library, the fill counter and the analysis run with the GIL
// released, so Python threads can order several matrices at once. The
// Python half (kel/__init__.py) chooses the index width and the arrays;
// everything here takes int32 or int64 arrays exactly as they are and
// never copies an input it can use directly. The messages about malformed
// patterns are kel.hpp's, so that kel::error and InvalidMatrixError say
// the same.
#include <stdint.h>

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "kel.h"
#include "kel.hpp"
#include "symbolic.hpp"

namespace py = pybind11;

namespace {

// Raised as kel.InvalidMatrixError, a ValueError.
struct invalid_matrix : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// The library's entry points of one width are kel.hpp's: the C++ layer
// and this module call the C routines through one table.
template <class T>
using library = kel::detail::family<T>;

template <class T>
constexpr int bits_of = static_cast<int>(8 * sizeof(T));

// A one-dimensional, C-contiguous array of exactly T, at an address a T may
// be read from (a view into a byte buffer need not be); the Python half
// makes sure of that, so anything else is a misuse of this private module.
template <class T>
bool holds(const py::array& a) {
    return py::isinstance<py::array_t<T>>(a) && a.ndim() == 1 &&
           (a.flags() & py::array::c_style) != 0 &&
           reinterpret_cast<uintptr_t>(a.data()) % alignof(T) == 0;
}

template <class T>
const T* data_of(const py::array& a) {
    static const T empty = 0;
    const T* p = static_cast<const T*>(a.data());
    return p != nullptr ? p : &empty;
}

// The names the messages give the two arrays and their segments.
using names = kel::detail::pattern_names;
constexpr names pair_names = kel::detail::column_names;
constexpr names csc_names{"indptr", "indices", "column"};
constexpr names csr_names{"indptr", "indices", "row"};

template <class T>
std::string str(T value) {
    return std::to_string(static_cast<long long>(value));
}

// What is wrong with the pointers of an n-by-n pattern whose index array
// has index_len entries, and then (once they are well formed) with its
// indices, in the words kel::error uses; empty when all is well. The
// indices are read only when the pointers allow it, so this is safe on any
// input.
template <class T>
std::string check_starts(int64_t n, const T* start, int64_t index_len,
                         const names& nm) {
    char why[kel::error::capacity];
    if (kel::detail::describe_starts(n, start, index_len, nm, why, sizeof why))
        return why;
    return {};
}

template <class T>
std::string check_rows(int64_t n, const T* start, const T* index,
                       const names& nm) {
    char why[kel::error::capacity];
    if (kel::detail::describe_indices(n, n, start, index, nm, why, sizeof why))
        return why;
    return {};
}

template <class T>
void check_pattern(int64_t n, const T* start, int64_t index_len, const T* index,
                   const names& nm) {
    std::string why;
    {
        py::gil_scoped_release unlocked;
        why = check_starts(n, start, index_len, nm);
        if (why.empty()) why = check_rows(n, start, index, nm);
    }
    if (!why.empty()) throw invalid_matrix(why);
}

// n from the length of the column pointers, checked against the width.
template <class T>
int64_t dimension(const py::array& start, const names& nm) {
    const int64_t len = start.shape(0);
    if (len == 0)
        throw invalid_matrix(std::string(nm.start) +
                             " is empty: an n-by-n matrix needs n + 1 entries");
    if (len - 1 > static_cast<int64_t>(std::numeric_limits<T>::max()))
        throw std::length_error("n = " + str(len - 1) + " does not fit " +
                                std::to_string(bits_of<T>) + "-bit indices");
    return len - 1;
}

[[noreturn]] void raise_memory_error(const char* what) {
    PyErr_SetString(PyExc_MemoryError, what);
    throw py::error_already_set();
}

// ---- The ordering --------------------------------------------------------

// kel_order on the arrays, or with threads set kel_order_parallel on that
// many threads with the grain (the Python half checks both).
template <class T>
py::tuple order_width(const py::array& start_a, const py::array& index_a,
                      double dense_row, bool aggressive,
                      std::optional<int> threads, int64_t grain) {
    const int64_t n = dimension<T>(start_a, pair_names);
    const T* start = data_of<T>(start_a);
    const T* index = data_of<T>(index_a);
    const int64_t index_len = index_a.shape(0);
    // The library reads the index array up to start[n], which only this
    // check can bound; n = 0 reads nothing.
    if (n > 0) {
        std::string why;
        {
            py::gil_scoped_release unlocked;
            why = check_starts(n, start, index_len, pair_names);
        }
        if (!why.empty()) throw invalid_matrix(why);
    }
    py::array_t<T> perm(n);
    py::array_t<T> inverse(n);
    py::array_t<double> info(KEL_INFO_SIZE);
    T* p = perm.mutable_data();
    T* inv = inverse.mutable_data();
    double* inf = info.mutable_data();
    double control[KEL_CONTROL_SIZE];
    kel_defaults(control);
    control[KEL_CONTROL_DENSE_ROW] = dense_row;
    control[KEL_CONTROL_AGGRESSIVE_ABSORPTION] = aggressive ? 1.0 : 0.0;
    T status;
    std::string why;
    {
        py::gil_scoped_release unlocked;
        status = threads ? library<T>::order_parallel(static_cast<T>(n), start,
                                                      index, p, control, inf,
                                                      *threads, grain)
                         : library<T>::order(static_cast<T>(n), start, index, p,
                                             control, inf);
        if (status >= KEL_STATUS_OK) {
            for (int64_t k = 0; k < n; ++k) inv[p[k]] = static_cast<T>(k);
        } else if (status == KEL_STATUS_INVALID_MATRIX) {
            why = check_rows(n, start, index, pair_names);
        }
    }
    if (status == KEL_STATUS_INVALID_MATRIX)
        throw invalid_matrix(why.empty() ? "the library rejected the pattern"
                                         : why);
    if (status == KEL_STATUS_OUT_OF_MEMORY)
        raise_memory_error(
            "kel: out of memory (an allocation failed or the workspace "
            "exceeds the limits of the index width)");
    return py::make_tuple(static_cast<int64_t>(status), perm, inverse, info);
}

py::tuple order(const py::array& start, const py::array& index,
                double dense_row, bool aggressive, std::optional<int> threads,
                int64_t grain) {
    if (holds<int32_t>(start) && holds<int32_t>(index))
        return order_width<int32_t>(start, index, dense_row, aggressive,
                                    threads, grain);
    if (holds<int64_t>(start) && holds<int64_t>(index))
        return order_width<int64_t>(start, index, dense_row, aggressive,
                                    threads, grain);
    throw py::type_error(
        "kel._core.order takes two aligned, contiguous int32 or int64 "
        "arrays");
}

// ---- Sorted, duplicate-free columns --------------------------------------

// Whether every segment of a valid compressed pattern strictly increases.
template <class T>
bool strictly_sorted(int64_t n, const T* start, const T* index) {
    for (int64_t j = 0; j < n; ++j)
        for (int64_t p = start[j] + 1; p < start[j + 1]; ++p)
            if (index[p] <= index[p - 1]) return false;
    return true;
}

// The transpose of a valid n-by-n compressed pattern, each entry once:
// counts the entries of every segment of the result into out_start (n + 1
// entries) and returns their total.
template <class I, class O>
int64_t transpose_count(int64_t n, const I* start, const I* index, O* out_start,
                        std::vector<int64_t>& last) {
    std::vector<int64_t> count(static_cast<size_t>(n), 0);
    last.assign(static_cast<size_t>(n), -1);
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t p = start[j]; p < start[j + 1]; ++p) {
            const int64_t i = index[p];
            if (last[i] != j) {
                last[i] = j;
                ++count[i];
            }
        }
    }
    int64_t total = 0;
    for (int64_t i = 0; i < n; ++i) {
        out_start[i] = static_cast<O>(total);
        total += count[i];
    }
    out_start[n] = static_cast<O>(total);
    return total;
}

// Fills out_index after transpose_count: segment i of the result lists the
// segments of the input that hold i, in increasing order, each once.
template <class I, class O>
void transpose_fill(int64_t n, const I* start, const I* index,
                    const O* out_start, O* out_index,
                    std::vector<int64_t>& last) {
    std::vector<int64_t> next(out_start, out_start + n);
    last.assign(static_cast<size_t>(n), -1);
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t p = start[j]; p < start[j + 1]; ++p) {
            const int64_t i = index[p];
            if (last[i] != j) {
                last[i] = j;
                out_index[next[i]++] = static_cast<O>(j);
            }
        }
    }
}

template <class O>
void check_fits(int64_t entries) {
    if (entries > static_cast<int64_t>(std::numeric_limits<O>::max()))
        throw std::length_error(str(entries) + " entries do not fit " +
                                std::to_string(bits_of<O>) + "-bit indices");
}

// The sorted, duplicate-free compressed columns of an n-by-n matrix given by
// scipy's compressed arrays, compressed by columns (CSC) or by rows (CSR,
// which are the columns of the transpose), as arrays of O. Returns the
// input arrays themselves when they already are that. The third item tells
// whether some segment of the input was unsorted or repeated an index.
template <class I, class O>
py::tuple compress_width(const py::array& start_a, const py::array& index_a,
                         int64_t n, bool by_rows) {
    if (start_a.shape(0) != n + 1)
        throw invalid_matrix(std::string("indptr has ") +
                             str(start_a.shape(0)) +
                             " entries for n = " + str(n) + ", it needs n + 1");
    const I* start = data_of<I>(start_a);
    const I* index = data_of<I>(index_a);
    check_pattern(n, start, index_a.shape(0), index,
                  by_rows ? csr_names : csc_names);
    const int64_t nz = start[n];
    bool sorted;
    {
        py::gil_scoped_release unlocked;
        sorted = strictly_sorted(n, start, index);
    }
    const bool jumbled = !sorted;
    if (sorted && !by_rows) {
        if constexpr (std::is_same_v<I, O>) {
            return py::make_tuple(start_a, index_a, false);
        } else {
            check_fits<O>(nz);
            py::array_t<O> out_start(n + 1);
            py::array_t<O> out_index(nz);
            O* os = out_start.mutable_data();
            O* oi = out_index.mutable_data();
            {
                py::gil_scoped_release unlocked;
                for (int64_t j = 0; j <= n; ++j)
                    os[j] = static_cast<O>(start[j]);
                for (int64_t p = 0; p < nz; ++p)
                    oi[p] = static_cast<O>(index[p]);
            }
            return py::make_tuple(out_start, out_index, false);
        }
    }
    // Rows: one transpose gives the columns. Unsorted columns: two.
    std::vector<int64_t> last;
    std::vector<int64_t> mid_start;
    std::vector<int64_t> mid_index;
    const int64_t* src_start = nullptr;
    const int64_t* src_index = nullptr;
    py::array_t<O> out_start(n + 1);
    O* os = out_start.mutable_data();
    int64_t out_nz;
    {
        py::gil_scoped_release unlocked;
        if (by_rows) {
            out_nz = transpose_count(n, start, index, os, last);
        } else {
            mid_start.resize(static_cast<size_t>(n) + 1);
            const int64_t mid_nz =
                transpose_count(n, start, index, mid_start.data(), last);
            mid_index.resize(static_cast<size_t>(mid_nz));
            transpose_fill(n, start, index, mid_start.data(), mid_index.data(),
                           last);
            src_start = mid_start.data();
            src_index = mid_index.data();
            out_nz = transpose_count(n, src_start, src_index, os, last);
        }
    }
    check_fits<O>(out_nz);
    py::array_t<O> out_index(out_nz);
    O* oi = out_index.mutable_data();
    {
        py::gil_scoped_release unlocked;
        if (by_rows)
            transpose_fill(n, start, index, os, oi, last);
        else
            transpose_fill(n, src_start, src_index, os, oi, last);
    }
    return py::make_tuple(out_start, out_index, jumbled);
}

template <class I>
py::tuple compress_from(const py::array& start, const py::array& index,
                        int64_t n, int bits, bool by_rows) {
    if (bits == 32) {
        check_fits<int32_t>(n);
        return compress_width<I, int32_t>(start, index, n, by_rows);
    }
    return compress_width<I, int64_t>(start, index, n, by_rows);
}

py::tuple compress(const py::array& start, const py::array& index, int64_t n,
                   int bits, bool by_rows) {
    if (n < 0) throw invalid_matrix("negative dimension");
    if (bits != 32 && bits != 64)
        throw py::value_error("index_bits must be 32 or 64");
    if (holds<int32_t>(start) && holds<int32_t>(index))
        return compress_from<int32_t>(start, index, n, bits, by_rows);
    if (holds<int64_t>(start) && holds<int64_t>(index))
        return compress_from<int64_t>(start, index, n, bits, by_rows);
    throw py::type_error(
        "kel._core.compress takes two aligned, contiguous int32 or int64 "
        "arrays");
}

// ---- The exact fill ------------------------------------------------------

template <class T>
py::tuple fill_width(const py::array& start_a, const py::array& index_a,
                     const py::object& perm_o) {
    const int64_t n = dimension<T>(start_a, pair_names);
    const T* start = data_of<T>(start_a);
    const T* index = data_of<T>(index_a);
    check_pattern(n, start, index_a.shape(0), index, pair_names);
    const T* perm = nullptr;
    py::array perm_a;
    if (!perm_o.is_none()) {
        perm_a = py::reinterpret_borrow<py::array>(perm_o);
        if (!holds<T>(perm_a))
            throw py::type_error(
                "kel._core.fill takes perm of the pattern's index type");
        if (perm_a.shape(0) != n)
            throw py::value_error("perm has " + str(perm_a.shape(0)) +
                                  " entries, the matrix is " + str(n) + "-by-" +
                                  str(n));
        perm = data_of<T>(perm_a);
    }
    kel_tools::FillStats f;
    {
        py::gil_scoped_release unlocked;
        f = kel_tools::exact_fill(static_cast<T>(n), start, index, perm);
    }
    return py::make_tuple(f.l_nonzeros, f.max_column, f.divides, f.mulsub_ldl,
                          f.mulsub_lu);
}

py::tuple fill(const py::array& start, const py::array& index,
               const py::object& perm) {
    if (holds<int32_t>(start) && holds<int32_t>(index))
        return fill_width<int32_t>(start, index, perm);
    if (holds<int64_t>(start) && holds<int64_t>(index))
        return fill_width<int64_t>(start, index, perm);
    throw py::type_error(
        "kel._core.fill takes two aligned, contiguous int32 or int64 "
        "arrays");
}

// ---- The symbolic analysis and the permuted pattern ----------------------

template <class T>
py::array_t<T> to_numpy(const std::vector<T>& v) {
    return py::array_t<T>(static_cast<py::ssize_t>(v.size()), v.data());
}

// The pattern's arrays as views of their whole lengths, checked as the
// ordering checks them; perm (None or an array of T with n entries, which
// the Python half makes sure of) as a view, empty for None.
template <class T>
struct checked_input {
    kel::span<const T> start, index, perm;
    bool has_perm = false;
};

template <class T>
checked_input<T> checked(const py::array& start_a, const py::array& index_a,
                         const py::object& perm_o, const char* caller) {
    const int64_t n = dimension<T>(start_a, pair_names);
    const T* start = data_of<T>(start_a);
    const T* index = data_of<T>(index_a);
    check_pattern(n, start, index_a.shape(0), index, pair_names);
    checked_input<T> in;
    in.start = kel::span<const T>(start, static_cast<size_t>(n) + 1);
    in.index = kel::span<const T>(index, static_cast<size_t>(start[n]));
    if (!perm_o.is_none()) {
        py::array perm_a = py::reinterpret_borrow<py::array>(perm_o);
        if (!holds<T>(perm_a) || perm_a.shape(0) != n)
            throw py::type_error(std::string("kel._core.") + caller +
                                 " takes perm of the pattern's index type "
                                 "and length");
        in.perm =
            kel::span<const T>(data_of<T>(perm_a), static_cast<size_t>(n));
        in.has_perm = true;
    }
    return in;
}

// kel.hpp's errors as Python's: the pattern was checked above, so only a
// perm that is not a permutation can get here.
template <class Fn>
auto translating(Fn&& fn) {
    try {
        return fn();
    } catch (const kel::error& e) {
        if (e.status() == kel::status::out_of_memory)
            raise_memory_error(e.what());
        throw py::value_error(e.what());
    }
}

template <class T>
py::tuple analyse_width(const py::array& start_a, const py::array& index_a,
                        const py::object& perm_o) {
    const checked_input<T> in = checked<T>(start_a, index_a, perm_o, "analyse");
    kel::analysis<T> a = translating([&] {
        py::gil_scoped_release unlocked;
        return in.has_perm ? kel::analyse(in.start, in.index, in.perm)
                           : kel::analyse(in.start, in.index);
    });
    return py::make_tuple(to_numpy(a.parent), to_numpy(a.postorder),
                          to_numpy(a.column_counts),
                          to_numpy(a.supernode_start));
}

template <class T>
py::tuple permute_width(const py::array& start_a, const py::array& index_a,
                        const py::object& perm_o) {
    const checked_input<T> in = checked<T>(start_a, index_a, perm_o, "permute");
    if (!in.has_perm) throw py::type_error("kel._core.permute needs a perm");
    kel::pattern<T> b = translating([&] {
        py::gil_scoped_release unlocked;
        return kel::permute(in.start, in.index, in.perm);
    });
    return py::make_tuple(to_numpy(b.col_start), to_numpy(b.row_index));
}

// fn(T{}) for the index type T of the two arrays, int32 or int64.
template <class Fn>
py::tuple on_width(const py::array& start, const py::array& index,
                   const char* caller, Fn&& fn) {
    if (holds<int32_t>(start) && holds<int32_t>(index)) return fn(int32_t{});
    if (holds<int64_t>(start) && holds<int64_t>(index)) return fn(int64_t{});
    throw py::type_error(std::string("kel._core.") + caller +
                         " takes two aligned, contiguous int32 or int64 "
                         "arrays");
}

py::tuple analyse(const py::array& start, const py::array& index,
                  const py::object& perm) {
    return on_width(start, index, "analyse", [&](auto width) {
        return analyse_width<decltype(width)>(start, index, perm);
    });
}
py::tuple permute(const py::array& start, const py::array& index,
                  const py::object& perm) {
    return on_width(start, index, "permute", [&](auto width) {
        return permute_width<decltype(width)>(start, index, perm);
    });
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() =
        "The compiled part of kel: the library and the exact fill counter "
        "over NumPy index arrays. Use the functions of the kel package.";
    m.attr("__version__") = std::to_string(KEL_VERSION_MAJOR) + "." +
                            std::to_string(KEL_VERSION_MINOR) + "." +
                            std::to_string(KEL_VERSION_RELEASE);
    m.attr("INFO_SIZE") = KEL_INFO_SIZE;
    m.attr("STATUS_OK") = KEL_STATUS_OK;
    m.attr("STATUS_OK_BUT_JUMBLED") = KEL_STATUS_OK_BUT_JUMBLED;
    m.attr("STATUS_OUT_OF_MEMORY") = KEL_STATUS_OUT_OF_MEMORY;
    m.attr("STATUS_INVALID_MATRIX") = KEL_STATUS_INVALID_MATRIX;
    py::register_exception<invalid_matrix>(m, "InvalidMatrixError",
                                           PyExc_ValueError);
    m.attr("DEFAULT_GRAIN") = KEL_DEFAULT_GRAIN;
    m.def("order", &order, py::arg("col_start"), py::arg("row_index"),
          py::arg("dense_row"), py::arg("aggressive"),
          py::arg("threads") = py::none(), py::arg("grain") = 0,
          "(status, perm, inverse, info) of kel_order or kel_l_order on the "
          "arrays as given; with threads, of kel_order_parallel or "
          "kel_l_order_parallel on that many threads (0: one per processor "
          "online) with the grain (0 or less: the default).");
    m.def("compress", &compress, py::arg("indptr"), py::arg("indices"),
          py::arg("n"), py::arg("bits"), py::arg("by_rows"),
          "(col_start, row_index, jumbled): sorted, duplicate-free columns "
          "of a CSC (by_rows false) or CSR pattern; the input arrays "
          "themselves when they already are that at the given width.");
    m.def("fill", &fill, py::arg("col_start"), py::arg("row_index"),
          py::arg("perm"),
          "(l_nonzeros, max_column, divides, mulsub_ldl, mulsub_lu) of the "
          "Cholesky factor of A(P,P) + A(P,P)'.");
    m.def("analyse", &analyse, py::arg("col_start"), py::arg("row_index"),
          py::arg("perm"),
          "(parent, postorder, column_counts, supernode_start) of the "
          "Cholesky factor of A(P,P) + A(P,P)', as kel::analyse gives them.");
    m.def("permute", &permute, py::arg("col_start"), py::arg("row_index"),
          py::arg("perm"),
          "(col_start, row_index) of the pattern of A(P,P), sorted and "
          "duplicate-free, as kel::permute gives it.");
}
