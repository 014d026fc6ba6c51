// kel.hpp - the C++ interface of kel: a header-only layer over the C
// routines of kel.h, with ranges in place of pointers, named results and
// statistics, exceptions for failures and reports on any std::ostream; and
// what a solver computes next, the symbolic analysis of the factor.
//
// It needs C++17 or later, calls only the routines kel.h declares and is
// found the same way as kel.h (the kel::kel CMake target, or kel.pc); the
// library itself is the same libkel the C interface uses. kel.h remains the
// manual for what the routines compute; this header adds only the C++ side.
//
// Quick start
// -----------
//     #include <kel.hpp>
//
//     std::vector<int32_t> col_start = ..., row_index = ...;  // CSC of A
//     kel::ordering<int32_t> r = kel::order(col_start, row_index);
//     // A(r.perm, r.perm) is the matrix to factorise; r.inverse[r.perm[k]]
//     // is k; r.stats.l_nonzeros is the predicted size of L.
//     std::cout << r.stats;  // the statistics report, as kel_info prints it
//
// Ranges and index families
// -------------------------
// Every routine takes any contiguous range of int32_t or of int64_t: a
// std::vector, a std::array, a C array, a std::span (C++20) or a kel::span,
// anything std::data and std::size apply to. The element type picks the
// family: int32_t calls kel_order, kel_valid, ..., int64_t calls kel_l_order,
// kel_l_valid, ..., and the two ranges of one pattern must have the same
// element type (exactly those types: where int64_t is long, a range of long
// long is not taken). kel::span<T> is std::span<T> where the standard library
// has it (C++20); otherwise it is a pointer + size view of the same name, so
// that kel::span<const int32_t>(pointer, size) works in every mode. The
// dimension is col_start.size() - 1; row_index must hold at least
// col_start[n] entries (more are ignored, as in C).
//
// Compressed-row input
// --------------------
// The ordering is computed for the pattern of A + A', and A' + A'' is the
// same matrix: the ordering problem of A' is the ordering problem of A. The
// row-compressed arrays of A (row_start, col_index) are exactly the
// column-compressed arrays of A', so kel::order_rows passes them on as they
// are and a CSR caller needs no transpose. Its result is, byte for byte,
// what kel::order gives for the column-compressed form of A': an ordering
// of the same matrix A + A' by the same rules. For an unsymmetric pattern it
// need not be the very permutation kel::order finds from the columns of A,
// since the engine meets the entries in another order and breaks its ties
// differently.
//
// The parallel ordering
// ---------------------
// kel::order_parallel is kel::order on kel_order_parallel /
// kel_l_order_parallel: the same two overloads, results and errors, with
// the routine's own two arguments in a kel::parallel before the control
// settings: threads (0, the default, for one per processor online) and the
// grain, the most rows of a piece (KEL_DEFAULT_GRAIN by default). Its
// result is the same for every thread count and differs from kel::order's
// on a matrix it cuts; a matrix of fewer than 4 x grain rows is not cut and
// gets kel::order's result exactly. kel.h describes the method and when it
// pays. Like kel::order it takes compressed rows as they are (they are the
// columns of A', whose ordering problem is A's).
//
//     kel::ordering<int64_t> r = kel::order_parallel(col_start, row_index,
//                                                    kel::parallel{8});
//
// After the ordering: the symbolic analysis
// -----------------------------------------
// kel::analyse(col_start, row_index, perm) gives what a sparse Cholesky or
// LDL' solver computes next, before any numbers: the elimination tree of
// the factor L of A(P,P) + A(P,P)', a postorder of it, the column counts of
// L and its fundamental supernodes (kel::analysis says exactly what each
// is), all in the permuted numbering. kel::permute gives A(P,P) itself.
//
//     kel::ordering<int32_t> r = kel::order(col_start, row_index);
//     kel::analysis<int32_t> s = kel::analyse(col_start, row_index, r.perm);
//     // L has the sum of s.column_counts nonzeros, in s.supernodes() blocks.
//
// It is ordinary C++ in this header (the library computes none of it), in
// near-linear time and linear memory, and allocates its result's vectors.
//
// Errors: exceptions
// ------------------
// A failure throws kel::error, which carries the library's status code
// (kel::status) and whose what() names it and, for a malformed pattern,
// says where it is malformed: "kel: invalid matrix
// (KEL_STATUS_INVALID_MATRIX): row_index[7] = 5 is out of range for n = 5
// (column 3)". A result type was considered and
// not taken: every result here is built in std::vectors that already report
// exhaustion by throwing std::bad_alloc, so a caller has to be ready for
// exceptions anyway, and a second, different channel for the library's own
// failures would only add a case to every call. Failures are rare (a
// malformed pattern, a size limit, no memory), a success is the normal case,
// and the named result comes back directly. kel::error allocates nothing
// (its message is formatted into a buffer of its own), so even the buffer
// overload of kel::order stays allocation-free on its failure path as far
// as this header goes. The pattern is examined for the message only once
// the library has refused it, so a call that succeeds pays nothing for it.
// kel::valid is not a failure channel: it returns its classification.
// Misuse found before any C routine is called (a range of the wrong size,
// a non-permutation) is reported with the status the library gives a
// malformed argument, KEL_STATUS_INVALID_MATRIX, and a message saying what.
//
// Reports: formatted here, not captured
// -------------------------------------
// kel_control and kel_info print with printf on standard output, and the
// kel_printf variable does not redirect them. Capturing standard output
// around the call (redirecting file descriptor 1) was rejected: the
// descriptor belongs to the whole process, so for the duration of the call
// every other thread's output would land in the report, and stdout would
// need a lock this header cannot make other code take; whatever the caller
// has buffered in stdio (or in an unsynchronised std::cout) would have to
// be flushed first or would come out of order; and it fails outright where
// standard output is closed or cannot be duplicated. Instead kel::control_text
// and kel::info_text format the two reports in this header, with the library's
// own printf formats through snprintf, which gives the same bytes as the
// library's printf (same conversions, same C locale). The layout is fixed:
// callers and scripts parse these texts, so the library never changes them
// either, and a test compares the two texts byte for byte on many control and
// info arrays. The functions are pure: they may be called from any thread, and
// the caller chooses the stream.
//
// Memory
// ------
// kel::order (the form returning kel::ordering) allocates the two vectors of
// its result. The form writing into a caller's buffer (a perm range of n
// entries) allocates nothing of its own; the library's driver inside it
// still takes and frees its workspace with malloc, as kel_order always does.
// kel::analyse, kel::permute and kel::invert allocate their results and
// their workspace with std::vector. Every routine is reentrant; calls on
// disjoint data may run concurrently.
// Only kel::order_parallel starts threads (the library's own, which end
// before it returns).
#ifndef KEL_HPP
#define KEL_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "kel.hpp needs C++17 or later; from C, include kel.h"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if __has_include(<version>)
#include <version>
#endif
#if defined(__cpp_lib_span)
#include <span>
#endif

#include "kel.h"

namespace kel {

// ---- Status and errors -----------------------------------------------------

// The library's status codes, with the same values.
enum class status : int {
    ok = KEL_STATUS_OK,
    ok_but_jumbled = KEL_STATUS_OK_BUT_JUMBLED,
    out_of_memory = KEL_STATUS_OUT_OF_MEMORY,
    invalid_matrix = KEL_STATUS_INVALID_MATRIX,
};

// The words the statistics report uses for a status ("OK", "OK, but
// jumbled", "out of memory", "invalid matrix"; "unknown" for any other
// value).
inline const char* status_text(kel::status s) noexcept {
    switch (s) {
        case kel::status::ok:
            return "OK";
        case kel::status::ok_but_jumbled:
            return "OK, but jumbled";
        case kel::status::out_of_memory:
            return "out of memory";
        case kel::status::invalid_matrix:
            return "invalid matrix";
    }
    return "unknown";
}

inline std::ostream& operator<<(std::ostream& os, kel::status s) {
    return os << status_text(s);
}

// Thrown for every failure. status() is the library's code (out_of_memory
// or invalid_matrix); what() names it and says what went wrong; for a
// malformed pattern, where: the column or entry and what is wrong with it
// ("row_index[7] = -1 is negative (column 3)"). The message is copied into
// the error itself (its first 255 bytes), so an error allocates nothing and
// any text will do.
class error : public std::exception {
  public:
    static constexpr std::size_t capacity = 256;  // bytes, the NUL included

    error(kel::status code, const char* message) noexcept : code_(code) {
        std::size_t k = 0;
        if (message != nullptr) {
            for (; k + 1 < capacity && message[k] != '\0'; ++k) {
                message_[k] = message[k];
            }
        }
        message_[k] = '\0';
    }
    kel::status status() const noexcept { return code_; }
    const char* what() const noexcept override { return message_; }

  private:
    kel::status code_;
    char message_[capacity];
};

// ---- Views -----------------------------------------------------------------

#if defined(__cpp_lib_span)
template <class T>
using span = std::span<T>;
#else
// A pointer and a count: the part of std::span this interface needs.
template <class T>
class span {
  public:
    using element_type = T;
    using value_type = std::remove_cv_t<T>;
    constexpr span() noexcept = default;
    constexpr span(T* data, std::size_t size) noexcept
        : data_(data), size_(size) {}
    // span<int32_t> to span<const int32_t>, as std::span converts.
    template <class U,
              std::enable_if_t<
                  std::is_same_v<const U, T> && !std::is_same_v<U, T>, int> = 0>
    constexpr span(const span<U>& other) noexcept
        : data_(other.data()), size_(other.size()) {}
    constexpr T* data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr T& operator[](std::size_t i) const noexcept { return data_[i]; }
    constexpr T* begin() const noexcept { return data_; }
    constexpr T* end() const noexcept { return data_ + size_; }

  private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};
#endif

// ---- Settings --------------------------------------------------------------

// The control array with named members. Default-constructed, it holds the
// library's defaults (kel::defaults() returns the same).
struct control {
    // A row of A + A' is dense, and ordered last, when its count of
    // off-diagonal entries exceeds min(n, max(16, trunc(dense_row *
    // sqrt(n)))); a negative value means n - 2 in place of that product.
    double dense_row = KEL_DEFAULT_DENSE_ROW;
    bool aggressive_absorption = KEL_DEFAULT_AGGRESSIVE_ABSORPTION != 0.0;

    // The C array: entries 0 and 1 from the members (absorption as 1.0 or
    // 0.0), the reserved entries 0.0, as kel_defaults fills them.
    std::array<double, KEL_CONTROL_SIZE> to_array() const noexcept {
        std::array<double, KEL_CONTROL_SIZE> c{};
        c[KEL_CONTROL_DENSE_ROW] = dense_row;
        c[KEL_CONTROL_AGGRESSIVE_ABSORPTION] =
            aggressive_absorption ? 1.0 : 0.0;
        return c;
    }
    // From a C array of KEL_CONTROL_SIZE doubles, read as the library reads
    // it (absorption is on unless the entry equals 0.0); null gives the
    // defaults.
    static control from_array(const double* c) noexcept {
        control settings;
        if (c != nullptr) {
            settings.dense_row = c[KEL_CONTROL_DENSE_ROW];
            settings.aggressive_absorption =
                c[KEL_CONTROL_AGGRESSIVE_ABSORPTION] != 0.0;
        }
        return settings;
    }
};

inline bool operator==(const control& a, const control& b) noexcept {
    return a.dense_row == b.dense_row &&
           a.aggressive_absorption == b.aggressive_absorption;
}
inline bool operator!=(const control& a, const control& b) noexcept {
    return !(a == b);
}

// The library's defaults, as kel_defaults gives them.
inline control defaults() noexcept {
    double c[KEL_CONTROL_SIZE];
    kel_defaults(c);
    return control::from_array(c);
}

// The two arguments kel_order_parallel takes besides kel_order's.
// Default-constructed: one thread per processor online and the default
// grain.
struct parallel {
    // Threads to run on, the caller's included; 0 or less: one per
    // processor online.
    int threads = 0;
    // The most rows of a piece; 0 or less: KEL_DEFAULT_GRAIN. A matrix of
    // fewer than 4 x grain rows is not cut. The 32-bit family is given
    // INT32_MAX for a grain beyond int32_t, which no 32-bit matrix reaches
    // four times either.
    std::int64_t grain = KEL_DEFAULT_GRAIN;
};

inline bool operator==(const parallel& a, const parallel& b) noexcept {
    return a.threads == b.threads && a.grain == b.grain;
}
inline bool operator!=(const parallel& a, const parallel& b) noexcept {
    return !(a == b);
}

// ---- Results ---------------------------------------------------------------

// A count the library forms in double precision: the four predictions of
// the factorisation. It holds that double exactly as computed and converts
// to it wherever a double is expected (arithmetic, comparisons, a double
// variable); it differs from a plain double only in printing as the whole
// number it is (os << tally prints 2838060 where a double prints
// 2.83806e+06). integer() gives it as one.
class tally {
  public:
    constexpr tally(double value = 0) noexcept : value_(value) {}
    constexpr operator double() const noexcept { return value_; }
    constexpr double value() const noexcept { return value_; }
    // Exact: the library's sums are whole numbers, far below 2^63.
    constexpr std::int64_t integer() const noexcept {
        return static_cast<std::int64_t>(value_);
    }

  private:
    double value_;
};

// A whole number below 2^63 in magnitude prints as an integer (with the
// stream's integer formatting: width, fill, showpos); anything else, which
// the library does not produce, as the double it is.
inline std::ostream& operator<<(std::ostream& os, tally t) {
    const double x = t.value();
    if (x > -0x1p63 && x < 0x1p63 && x == static_cast<double>(t.integer())) {
        return os << static_cast<long long>(t.integer());
    }
    return os << x;
}

// The info array with one named member per entry. An entry the library did
// not compute (it holds -1 there) is an empty optional; after a successful
// ordering of n > 0 every member is set. Counts are integers; the symmetry
// is a fraction, and the four predictions of the factorisation are sums the
// engine forms in double precision, kept exactly as computed in a
// kel::tally, which reads as that double and prints as an integer.
struct statistics {
    kel::status status = kel::status::ok;          // KEL_INFO_STATUS
    std::optional<std::int64_t> dimension;         // n
    std::optional<std::int64_t> nonzeros;          // nz (distinct if jumbled)
    std::optional<double> symmetry;                // pattern symmetry, 0 to 1
    std::optional<std::int64_t> diagonal;          // entries on the diagonal
    std::optional<std::int64_t> pattern_nonzeros;  // off-diagonal of A + A'
    std::optional<std::int64_t> dense;             // rows treated as dense
    std::optional<std::int64_t> memory;            // bytes the driver took
    std::optional<std::int64_t> compactions;       // of the engine's pool
    std::optional<tally> l_nonzeros;               // of L, diagonal excluded
    std::optional<tally> divides;                  // of LDL' or LU
    std::optional<tally> mulsub_ldl;               // multiply-subtracts, LDL'
    std::optional<tally> mulsub_lu;                // multiply-subtracts, LU
    std::optional<std::int64_t> max_column;        // of L, diagonal included

    bool jumbled() const noexcept {
        return status == kel::status::ok_but_jumbled;
    }

    // From an info array the library wrote (KEL_INFO_SIZE doubles).
    static statistics from_info(const double* info) noexcept {
        statistics s;
        s.status = status_of(info[KEL_INFO_STATUS]);
        s.dimension = count(info[KEL_INFO_DIMENSION]);
        s.nonzeros = count(info[KEL_INFO_NONZEROS]);
        s.symmetry = value(info[KEL_INFO_SYMMETRY]);
        s.diagonal = count(info[KEL_INFO_DIAGONAL]);
        s.pattern_nonzeros = count(info[KEL_INFO_PATTERN_NONZEROS]);
        s.dense = count(info[KEL_INFO_DENSE]);
        s.memory = count(info[KEL_INFO_MEMORY]);
        s.compactions = count(info[KEL_INFO_COMPACTIONS]);
        s.l_nonzeros = value<tally>(info[KEL_INFO_L_NONZEROS]);
        s.divides = value<tally>(info[KEL_INFO_DIVIDES]);
        s.mulsub_ldl = value<tally>(info[KEL_INFO_MULSUB_LDL]);
        s.mulsub_lu = value<tally>(info[KEL_INFO_MULSUB_LU]);
        s.max_column = count(info[KEL_INFO_MAX_COLUMN]);
        return s;
    }

    // Back to the C array: -1 for every empty member and reserved entry.
    // For an array the library wrote, to_info(from_info(info)) is info.
    std::array<double, KEL_INFO_SIZE> to_info() const noexcept {
        std::array<double, KEL_INFO_SIZE> info;
        info.fill(-1);
        info[KEL_INFO_STATUS] = static_cast<double>(static_cast<int>(status));
        put(info[KEL_INFO_DIMENSION], dimension);
        put(info[KEL_INFO_NONZEROS], nonzeros);
        put(info[KEL_INFO_SYMMETRY], symmetry);
        put(info[KEL_INFO_DIAGONAL], diagonal);
        put(info[KEL_INFO_PATTERN_NONZEROS], pattern_nonzeros);
        put(info[KEL_INFO_DENSE], dense);
        put(info[KEL_INFO_MEMORY], memory);
        put(info[KEL_INFO_COMPACTIONS], compactions);
        put(info[KEL_INFO_L_NONZEROS], l_nonzeros);
        put(info[KEL_INFO_DIVIDES], divides);
        put(info[KEL_INFO_MULSUB_LDL], mulsub_ldl);
        put(info[KEL_INFO_MULSUB_LU], mulsub_lu);
        put(info[KEL_INFO_MAX_COLUMN], max_column);
        return info;
    }

  private:
    // The library writes one of the four codes; anything else (it cannot
    // come from the library) becomes a value status_text calls unknown.
    static kel::status status_of(double x) noexcept {
        if (x >= -2 && x <= 1 && x == static_cast<int>(x)) {
            return static_cast<kel::status>(static_cast<int>(x));
        }
        return static_cast<kel::status>(std::numeric_limits<int>::min());
    }
    // An entry is reported when it is at least 0 (the report's rule; -1
    // and NaN are not). Counts beyond 2^63 cannot arise.
    template <class T = double>
    static std::optional<T> value(double x) noexcept {
        if (x >= 0) return T(x);
        return std::nullopt;
    }
    static std::optional<std::int64_t> count(double x) noexcept {
        if (x >= 0 && x < 0x1p63) return static_cast<std::int64_t>(x);
        return std::nullopt;
    }
    template <class T>
    static void put(double& entry, const std::optional<T>& x) noexcept {
        if (x) entry = static_cast<double>(*x);
    }
};

// The result of kel::order: the permutation (new-to-old, as in kel.h), its
// inverse (inverse[perm[k]] = k), the statistics, and whether the input
// had an unsorted column or a repeated entry.
template <class I>
struct ordering {
    std::vector<I> perm;
    std::vector<I> inverse;
    statistics stats;
    bool jumbled = false;
};

// A pattern in compressed-column form, as kel::permute returns it.
template <class I>
struct pattern {
    std::vector<I> col_start;  // n + 1 entries
    std::vector<I> row_index;  // col_start[n] entries
    // Counted in size_t, so that n = INT32_MAX does not overflow I.
    I n() const noexcept {
        return col_start.empty() ? I{-1}
                                 : static_cast<I>(col_start.size() - 1);
    }
};

// The symbolic analysis of the Cholesky factor L of B + B', B = A(P,P), as
// kel::analyse returns it: what a sparse Cholesky or LDL' solver computes
// after the ordering and before any numbers. Everything is in the permuted
// numbering (column k of L is row and column perm[k] of A). The diagonal
// of B is taken as nonzero and no cancellation is assumed.
template <class I>
struct analysis {
    // The elimination tree: parent[j] is the row of the first off-diagonal
    // nonzero of column j of L, the smallest i > j with L(i, j) nonzero;
    // -1 for a root (a column with nothing below the diagonal). parent[j]
    // is always greater than j.
    std::vector<I> parent;
    // A postorder of that forest: postorder[k] is the k-th column visited
    // by a depth-first search that takes the roots, and the children of
    // every node, in increasing order. Every subtree is a consecutive run,
    // each column after all of its descendants.
    std::vector<I> postorder;
    // column_counts[j]: the nonzeros of column j of L, diagonal included
    // (the nonzeros of L are their sum; n of them are on the diagonal).
    std::vector<I> column_counts;
    // The fundamental supernodes: supernode s is columns supernode_start[s]
    // to supernode_start[s + 1] - 1, and supernode_start ends with n (it has
    // supernodes() + 1 entries; only {0} for n = 0). Column j + 1 continues
    // the supernode of column j exactly when j is its only child in the
    // elimination tree and column_counts[j] == column_counts[j + 1] + 1:
    // then column j of L below its diagonal is column j + 1 with its
    // diagonal, so the supernode's columns share one pattern (a dense
    // triangle on top of the same rows), and it is maximal: the next column
    // after it has another child, or another count, or is not the parent.
    std::vector<I> supernode_start;

    std::size_t supernodes() const noexcept {
        return supernode_start.empty() ? 0 : supernode_start.size() - 1;
    }
};

// ---- Internals -------------------------------------------------------------

namespace detail {

template <class T>
inline constexpr bool is_index_v =
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>;

// What std::data gives for a range R (R carries its constness).
template <class R, class = void>
struct range_traits {
    static constexpr bool is_range = false;
    using element = void;
};
template <class R>
struct range_traits<R, std::void_t<decltype(std::data(std::declval<R&>())),
                                   decltype(std::size(std::declval<R&>()))>> {
    using pointer = decltype(std::data(std::declval<R&>()));
    static constexpr bool is_range = std::is_pointer_v<pointer>;
    using element = std::remove_pointer_t<pointer>;
};

template <class R>
using element_t = typename range_traits<R>::element;

// The index type of a pattern given as two ranges read through const
// references; defined only when both hold the same index type.
template <class C, class R, class = void>
struct input_index {};
template <class C, class R>
struct input_index<
    C, R,
    std::enable_if_t<range_traits<const C>::is_range &&
                     range_traits<const R>::is_range &&
                     std::is_same_v<std::remove_cv_t<element_t<const C>>,
                                    std::remove_cv_t<element_t<const R>>> &&
                     is_index_v<std::remove_cv_t<element_t<const C>>>>> {
    using type = std::remove_cv_t<element_t<const C>>;
};
template <class C, class R>
using input_index_t = typename input_index<C, R>::type;

template <class R>
using single_index_t = input_index_t<R, R>;

// Whether P (as deduced for a forwarding reference) is a writable range of I.
template <class P, class I>
inline constexpr bool is_output_v =
    (range_traits<std::remove_reference_t<P>>::is_range) &&
    std::is_same_v<element_t<std::remove_reference_t<P>>, I>;

template <class I, class R>
span<const I> view(const R& r) noexcept {
    return span<const I>(std::data(r), std::size(r));
}

// The C routines of one index family, with kel.h's arguments and results:
// family<std::int32_t> calls kel_order, kel_valid, kel_control, ..., and
// family<std::int64_t> kel_l_order, kel_l_valid, kel_l_control, .... Every
// argument is passed on as it is, null pointers and negative sizes
// included, so that code kept in the C conventions (raw arrays, status
// codes, the reports on standard output) can be written once over the
// index type too.
template <class I>
struct family;
template <>
struct family<std::int32_t> {
    static std::int32_t order(std::int32_t n, const std::int32_t* col_start,
                              const std::int32_t* row_index, std::int32_t* perm,
                              const double* control, double* info) noexcept {
        return kel_order(n, col_start, row_index, perm, control, info);
    }
    static std::int32_t order_parallel(std::int32_t n,
                                       const std::int32_t* col_start,
                                       const std::int32_t* row_index,
                                       std::int32_t* perm,
                                       const double* control, double* info,
                                       int threads,
                                       std::int64_t grain) noexcept {
        // No 32-bit matrix has four times INT32_MAX rows, so a grain beyond
        // int32_t is given as INT32_MAX, which leaves every matrix whole
        // too; one below int32_t as INT32_MIN, the default too. Every other
        // grain is passed on as it is.
        constexpr std::int64_t widest =
            std::numeric_limits<std::int32_t>::max();
        constexpr std::int64_t lowest =
            std::numeric_limits<std::int32_t>::min();
        const std::int32_t g =
            static_cast<std::int32_t>(grain > widest   ? widest
                                      : grain < lowest ? lowest
                                                       : grain);
        return kel_order_parallel(n, col_start, row_index, perm, control, info,
                                  threads, g);
    }
    static std::int32_t valid(std::int32_t n_row, std::int32_t n_col,
                              const std::int32_t* col_start,
                              const std::int32_t* row_index) noexcept {
        return kel_valid(n_row, n_col, col_start, row_index);
    }
    static void control(const double* control) noexcept {
        kel_control(control);
    }
    static void info(const double* info) noexcept { kel_info(info); }
};
template <>
struct family<std::int64_t> {
    static std::int64_t order(std::int64_t n, const std::int64_t* col_start,
                              const std::int64_t* row_index, std::int64_t* perm,
                              const double* control, double* info) noexcept {
        return kel_l_order(n, col_start, row_index, perm, control, info);
    }
    static std::int64_t order_parallel(std::int64_t n,
                                       const std::int64_t* col_start,
                                       const std::int64_t* row_index,
                                       std::int64_t* perm,
                                       const double* control, double* info,
                                       int threads,
                                       std::int64_t grain) noexcept {
        return kel_l_order_parallel(n, col_start, row_index, perm, control,
                                    info, threads, grain);
    }
    static std::int64_t valid(std::int64_t n_row, std::int64_t n_col,
                              const std::int64_t* col_start,
                              const std::int64_t* row_index) noexcept {
        return kel_l_valid(n_row, n_col, col_start, row_index);
    }
    static void control(const double* control) noexcept {
        kel_l_control(control);
    }
    static void info(const double* info) noexcept { kel_l_info(info); }
};

// The messages: fixed texts, so that an error allocates nothing.
inline constexpr const char* invalid_matrix_message =
    "kel: invalid matrix (KEL_STATUS_INVALID_MATRIX): a malformed pattern "
    "(col_start[0] not 0, col_start decreasing, or a row index outside "
    "0 .. n_row-1)";
inline constexpr const char* out_of_memory_message =
    "kel: out of memory (KEL_STATUS_OUT_OF_MEMORY): a size limit was "
    "exceeded or an allocation failed";
inline constexpr const char* empty_col_start_message =
    "kel: invalid matrix (KEL_STATUS_INVALID_MATRIX): col_start is empty; "
    "it holds n + 1 entries";
inline constexpr const char* perm_size_message =
    "kel: invalid matrix (KEL_STATUS_INVALID_MATRIX): perm does not hold n "
    "entries";
inline constexpr const char* not_permutation_message =
    "kel: invalid matrix (KEL_STATUS_INVALID_MATRIX): perm is not a "
    "permutation of 0 .. n-1";
inline constexpr const char* index_range_message =
    "kel: out of memory (KEL_STATUS_OUT_OF_MEMORY): the dimension exceeds "
    "the range of the index type";

[[noreturn]] inline void fail(kel::status s, const char* message) {
    throw error(s, message);
}

// ---- Where a pattern is malformed ----

// The names a message gives the two arrays of a pattern and their segments:
// col_start, row_index and column for compressed columns.
struct pattern_names {
    const char* start;
    const char* index;
    const char* segment;
};
inline constexpr pattern_names column_names{"col_start", "row_index", "column"};
inline constexpr pattern_names row_names{"row_start", "col_index", "row"};

// Writes into out (size bytes) what is wrong with the pointers of a pattern
// of n segments whose index array has index_len entries, and returns true;
// returns false when they are well formed (start[0] is 0, they never
// decrease, start[n] is at most index_len). Reads start[0 .. n] only.
template <class I>
bool describe_starts(std::int64_t n, const I* start, std::int64_t index_len,
                     const pattern_names& nm, char* out,
                     std::size_t size) noexcept {
    using ll = long long;
    if (start[0] != 0) {
        std::snprintf(out, size, "%s[0] is %lld, it must be 0", nm.start,
                      static_cast<ll>(start[0]));
        return true;
    }
    for (std::int64_t j = 0; j < n; ++j) {
        if (start[j + 1] < start[j]) {
            std::snprintf(out, size,
                          "%s decreases at %s %lld: %s[%lld] = %lld, "
                          "%s[%lld] = %lld",
                          nm.start, nm.segment, static_cast<ll>(j), nm.start,
                          static_cast<ll>(j), static_cast<ll>(start[j]),
                          nm.start, static_cast<ll>(j + 1),
                          static_cast<ll>(start[j + 1]));
            return true;
        }
    }
    if (start[n] > index_len) {
        std::snprintf(out, size, "%s[n] = %lld but %s has only %lld entries",
                      nm.start, static_cast<ll>(start[n]), nm.index,
                      static_cast<ll>(index_len));
        return true;
    }
    return false;
}

// The same for the indices of a pattern whose pointers describe_starts
// found well formed: the first entry outside 0 .. bound-1, with its
// segment.
template <class I>
bool describe_indices(std::int64_t n, std::int64_t bound, const I* start,
                      const I* index, const pattern_names& nm, char* out,
                      std::size_t size) noexcept {
    using ll = long long;
    for (std::int64_t j = 0; j < n; ++j) {
        for (std::int64_t p = start[j]; p < start[j + 1]; ++p) {
            const I i = index[p];
            if (i >= 0 && i < bound) continue;
            if (i < 0) {
                std::snprintf(out, size,
                              "%s[%lld] = %lld is negative (%s %lld)", nm.index,
                              static_cast<ll>(p), static_cast<ll>(i),
                              nm.segment, static_cast<ll>(j));
            } else {
                std::snprintf(out, size,
                              "%s[%lld] = %lld is out of range for n = %lld "
                              "(%s %lld)",
                              nm.index, static_cast<ll>(p), static_cast<ll>(i),
                              static_cast<ll>(bound), nm.segment,
                              static_cast<ll>(j));
            }
            return true;
        }
    }
    return false;
}

// Throws the error for a square pattern the library refused as malformed,
// saying where; the generic text if no fault is found.
template <class I>
[[noreturn]] void fail_malformed(span<const I> col_start,
                                 span<const I> row_index,
                                 const pattern_names& nm) {
    const std::int64_t n = static_cast<std::int64_t>(col_start.size()) - 1;
    char where[error::capacity - 64];
    const bool found =
        describe_starts(n, col_start.data(),
                        static_cast<std::int64_t>(row_index.size()), nm, where,
                        sizeof where) ||
        describe_indices(n, n, col_start.data(), row_index.data(), nm, where,
                         sizeof where);
    if (!found) fail(kel::status::invalid_matrix, invalid_matrix_message);
    char message[error::capacity];
    std::snprintf(message, sizeof message,
                  "kel: invalid matrix (KEL_STATUS_INVALID_MATRIX): %s", where);
    fail(kel::status::invalid_matrix, message);
}

// A pointer the C routines accept for an empty range: they reject a null
// row_index or perm even when no entry would be read.
template <class I>
inline constexpr I no_entries[1] = {0};

template <class I>
const I* nonnull(span<const I> r) noexcept {
    return r.data() != nullptr ? r.data() : no_entries<I>;
}

// The dimension of a pattern given by its ranges, with the checks the C
// routines cannot make (they do not know the lengths). n = 0 reads nothing
// further, as in kel_order.
template <class I>
I dimension(span<const I> col_start, span<const I> row_index,
            const pattern_names& nm = column_names) {
    if (col_start.size() == 0) {
        fail(kel::status::invalid_matrix, empty_col_start_message);
    }
    const std::size_t n = col_start.size() - 1;
    if (n > static_cast<std::size_t>(std::numeric_limits<I>::max())) {
        fail(kel::status::out_of_memory, index_range_message);
    }
    const I nz = col_start[n];
    if (n > 0 && nz > 0 &&
        static_cast<std::make_unsigned_t<I>>(nz) > row_index.size()) {
        // The pointers alone show the fault (a decrease, or an end beyond
        // row_index), so no entry is read.
        fail_malformed(col_start, row_index, nm);
    }
    return static_cast<I>(n);
}

// The ordering into perm: kel_order's, or with split given
// kel_order_parallel's.
template <class I>
statistics order_into(span<const I> col_start, span<const I> row_index,
                      span<I> perm, const control& settings,
                      const parallel* split = nullptr,
                      const pattern_names& nm = column_names) {
    const I n = dimension(col_start, row_index, nm);
    if (perm.size() != static_cast<std::size_t>(n)) {
        fail(kel::status::invalid_matrix, perm_size_message);
    }
    const std::array<double, KEL_CONTROL_SIZE> c = settings.to_array();
    double info[KEL_INFO_SIZE];
    I unused = 0;
    I* out = perm.data() != nullptr ? perm.data() : &unused;
    const I s =
        split != nullptr
            ? family<I>::order_parallel(n, col_start.data(), nonnull(row_index),
                                        out, c.data(), info, split->threads,
                                        split->grain)
            : family<I>::order(n, col_start.data(), nonnull(row_index), out,
                               c.data(), info);
    if (s == KEL_STATUS_OUT_OF_MEMORY) {
        fail(kel::status::out_of_memory, out_of_memory_message);
    }
    if (s < 0) fail_malformed(col_start, row_index, nm);
    return statistics::from_info(info);
}

// The inverse of a permutation known to be one.
template <class I>
void invert_into(span<const I> perm, I* inverse) noexcept {
    for (std::size_t k = 0; k < perm.size(); ++k) {
        inverse[perm[k]] = static_cast<I>(k);
    }
}

template <class I>
ordering<I> order_new(span<const I> col_start, span<const I> row_index,
                      const control& settings, const parallel* split = nullptr,
                      const pattern_names& nm = column_names) {
    const I n = dimension(col_start, row_index, nm);
    ordering<I> r;
    r.perm.resize(static_cast<std::size_t>(n));
    r.stats =
        order_into(col_start, row_index, span<I>(r.perm.data(), r.perm.size()),
                   settings, split, nm);
    r.inverse.resize(r.perm.size());
    invert_into(span<const I>(r.perm.data(), r.perm.size()), r.inverse.data());
    r.jumbled = r.stats.jumbled();
    return r;
}

template <class I>
kel::status classify(I n_row, span<const I> col_start,
                     span<const I> row_index) noexcept {
    if (col_start.size() == 0) return kel::status::invalid_matrix;
    const std::size_t n_col = col_start.size() - 1;
    if (n_col > static_cast<std::size_t>(std::numeric_limits<I>::max())) {
        return kel::status::invalid_matrix;
    }
    const I nz = col_start[n_col];
    if (nz > 0 && static_cast<std::make_unsigned_t<I>>(nz) > row_index.size()) {
        return kel::status::invalid_matrix;
    }
    return static_cast<kel::status>(static_cast<int>(family<I>::valid(
        n_row, static_cast<I>(n_col), col_start.data(), nonnull(row_index))));
}

// Throws the error for a perm whose entry k, i, is out of range or (with
// earlier >= 0) was given before at entry earlier.
template <class I>
[[noreturn]] void fail_permutation(I k, I i, I n, I earlier) {
    using ll = long long;
    char message[error::capacity];
    if (earlier >= 0) {
        std::snprintf(message, sizeof message,
                      "%s: perm[%lld] = %lld repeats perm[%lld]",
                      not_permutation_message, static_cast<ll>(k),
                      static_cast<ll>(i), static_cast<ll>(earlier));
    } else {
        std::snprintf(message, sizeof message,
                      "%s: perm[%lld] = %lld is out of range for n = %lld",
                      not_permutation_message, static_cast<ll>(k),
                      static_cast<ll>(i), static_cast<ll>(n));
    }
    fail(kel::status::invalid_matrix, message);
}

template <class I>
std::vector<I> checked_inverse(span<const I> perm) {
    if (perm.size() > static_cast<std::size_t>(std::numeric_limits<I>::max())) {
        fail(kel::status::out_of_memory, index_range_message);
    }
    const I n = static_cast<I>(perm.size());
    std::vector<I> inverse(perm.size(), I(-1));
    for (I k = 0; k < n; ++k) {
        const I i = perm[static_cast<std::size_t>(k)];
        if (i < 0 || i >= n || inverse[static_cast<std::size_t>(i)] != -1) {
            fail_permutation(
                k, i, n,
                i < 0 || i >= n ? I(-1) : inverse[static_cast<std::size_t>(i)]);
        }
        inverse[static_cast<std::size_t>(i)] = k;
    }
    return inverse;
}

// B = A(P,P): column l of B is column perm[l] of A with every row i moved to
// inverse[i]. Two bucket passes sort without comparisons: the first files
// the entries of B by row, taking the columns of B in order (so each row's
// columns come out increasing, repeats side by side); the second files them
// back by column, taking the rows in order, and drops the repeats.
template <class I>
pattern<I> permuted(span<const I> col_start, span<const I> row_index,
                    span<const I> perm) {
    const I n = dimension(col_start, row_index);
    if (perm.size() != static_cast<std::size_t>(n)) {
        fail(kel::status::invalid_matrix, perm_size_message);
    }
    if (classify(n, col_start, row_index) == kel::status::invalid_matrix) {
        fail_malformed(col_start, row_index, column_names);
    }
    const std::vector<I> inverse = checked_inverse(perm);
    // Every index below is known to lie in 0 .. n or 0 .. nz.
    const auto at = [](I x) noexcept { return static_cast<std::size_t>(x); };
    const std::size_t un = at(n);
    const std::size_t nz = n > 0 ? at(col_start[un]) : 0;

    // Rows of B.
    std::vector<I> row_start(un + 1, 0);
    for (std::size_t p = 0; p < nz; ++p) {
        ++row_start[at(inverse[at(row_index[p])]) + 1];
    }
    for (std::size_t r = 0; r < un; ++r) row_start[r + 1] += row_start[r];
    std::vector<I> col_of(nz);
    std::vector<I> fill(row_start.begin(), row_start.end() - 1);
    for (std::size_t l = 0; l < un; ++l) {
        const std::size_t j = at(perm[l]);
        for (std::size_t p = at(col_start[j]); p < at(col_start[j + 1]); ++p) {
            const std::size_t r = at(inverse[at(row_index[p])]);
            col_of[at(fill[r]++)] = static_cast<I>(l);
        }
    }

    // Columns of B, repeats dropped.
    pattern<I> b;
    b.col_start.assign(un + 1, 0);
    for (std::size_t r = 0; r < un; ++r) {
        const std::size_t first = at(row_start[r]), last = at(row_start[r + 1]);
        for (std::size_t q = first; q < last; ++q) {
            if (q > first && col_of[q] == col_of[q - 1]) continue;
            ++b.col_start[at(col_of[q]) + 1];
        }
    }
    for (std::size_t l = 0; l < un; ++l) b.col_start[l + 1] += b.col_start[l];
    b.row_index.resize(at(b.col_start[un]));
    fill.assign(b.col_start.begin(), b.col_start.end() - 1);
    for (std::size_t r = 0; r < un; ++r) {
        const std::size_t first = at(row_start[r]), last = at(row_start[r + 1]);
        for (std::size_t q = first; q < last; ++q) {
            if (q > first && col_of[q] == col_of[q - 1]) continue;
            b.row_index[at(fill[at(col_of[q])]++)] = static_cast<I>(r);
        }
    }
    return b;
}

// Disjoint sets of tree nodes, union by rank and path halving; label[r] is
// the node the set with representative r stands for.
template <class I>
struct disjoint_sets {
    std::vector<I> up;
    std::vector<unsigned char> rank;
    std::vector<I> label;

    explicit disjoint_sets(std::size_t n) : up(n), rank(n, 0), label(n) {
        for (std::size_t i = 0; i < n; ++i) up[i] = label[i] = I(i);
    }
    std::size_t find(std::size_t x) noexcept {
        while (up[x] != I(x)) {
            up[x] = up[static_cast<std::size_t>(up[x])];
            x = static_cast<std::size_t>(up[x]);
        }
        return x;
    }
    // Merges the sets of a and b and lets the result stand for node as.
    void unite(std::size_t a, std::size_t b, I as) noexcept {
        a = find(a);
        b = find(b);
        if (a != b) {
            if (rank[a] < rank[b]) {
                up[a] = I(b);
                a = b;
            } else {
                up[b] = I(a);
                if (rank[a] == rank[b]) ++rank[a];
            }
        }
        label[a] = as;
    }
};

// The analysis of a valid n-by-n pattern (it may be jumbled, unsymmetric
// and hold diagonal entries, which are ignored) under the old-to-new
// numbering inverse (null: the natural order).
//
// The column counts come from row subtrees: row i of L is nonzero exactly
// in the columns of the subtree of the elimination tree that hangs from i
// and reaches down to the entries of row i of B + B'. The count of column j
// is the number of row subtrees that contain j, which is the sum over j's
// subtree of a per-node weight: +1 at every leaf of a row subtree, -1 at
// the least common ancestor of two leaves of one row subtree that are
// consecutive in postorder, and the corrections for the subtree's top.
// Leaves are recognised with first descendants, the ancestors with a
// disjoint-set forest, so it all takes O((n + nz) alpha(n)) time, O(n + nz)
// memory and no recursion.
template <class I>
analysis<I> analysed(I n, const I* col_start, const I* row_index,
                     const I* inverse) {
    const auto at = [](I x) noexcept { return static_cast<std::size_t>(x); };
    const std::size_t un = at(n);
    const I none = -1;
    analysis<I> out;
    out.parent.assign(un, none);
    out.postorder.assign(un, 0);
    out.column_counts.assign(un, 0);
    out.supernode_start.assign(1, 0);
    if (n == 0) return out;
    const auto to_new = [&](I i) noexcept {
        return inverse != nullptr ? inverse[at(i)] : i;
    };

    // Both triangles of B + B' as lists of neighbours in the new numbering;
    // repeated entries stay, every pass below tolerates them.
    std::vector<std::size_t> adj_start(un + 1, 0);
    for (std::size_t j = 0; j < un; ++j) {
        for (std::size_t p = at(col_start[j]); p < at(col_start[j + 1]); ++p) {
            if (at(row_index[p]) == j) continue;
            ++adj_start[at(to_new(row_index[p])) + 1];
            ++adj_start[at(to_new(I(j))) + 1];
        }
    }
    for (std::size_t k = 0; k < un; ++k) adj_start[k + 1] += adj_start[k];
    std::vector<I> adj(adj_start[un]);
    {
        std::vector<std::size_t> next(adj_start.begin(), adj_start.end() - 1);
        for (std::size_t j = 0; j < un; ++j) {
            for (std::size_t p = at(col_start[j]); p < at(col_start[j + 1]);
                 ++p) {
                if (at(row_index[p]) == j) continue;
                const I u = to_new(row_index[p]), v = to_new(I(j));
                adj[next[at(u)]++] = v;
                adj[next[at(v)]++] = u;
            }
        }
    }

    // The elimination tree: for each entry (r, k) with r < k, climb from r
    // to the root of its current subtree, which becomes a child of k; the
    // ancestor links are pointed at k on the way.
    std::vector<I>& parent = out.parent;
    {
        std::vector<I> ancestor(un, none);
        for (std::size_t k = 0; k < un; ++k) {
            for (std::size_t p = adj_start[k]; p < adj_start[k + 1]; ++p) {
                I r = adj[p];
                if (at(r) >= k) continue;
                while (ancestor[at(r)] != none && at(ancestor[at(r)]) != k) {
                    const I t = ancestor[at(r)];
                    ancestor[at(r)] = I(k);
                    r = t;
                }
                if (ancestor[at(r)] == none) {
                    ancestor[at(r)] = I(k);
                    parent[at(r)] = I(k);
                }
            }
        }
    }

    // The postorder, with an explicit stack; child and sibling lists built
    // backwards so that they come out in increasing order.
    std::vector<I>& post = out.postorder;
    {
        std::vector<I> child(un, none), sibling(un, none), stack;
        for (std::size_t j = un; j-- > 0;) {
            if (parent[j] == none) continue;
            sibling[j] = child[at(parent[j])];
            child[at(parent[j])] = I(j);
        }
        std::size_t k = 0;
        for (std::size_t root = 0; root < un; ++root) {
            if (parent[root] != none) continue;
            stack.push_back(I(root));
            while (!stack.empty()) {
                const std::size_t top = at(stack.back());
                const I c = child[top];
                if (c == none) {
                    stack.pop_back();
                    post[k++] = I(top);
                } else {
                    child[top] = sibling[at(c)];
                    stack.push_back(c);
                }
            }
        }
    }

    // first[j]: the smallest postorder position in j's subtree, whose
    // columns are exactly those at positions first[j] .. the position of j.
    std::vector<I> first(un, none);
    for (std::size_t k = 0; k < un; ++k) {
        for (I j = post[k]; j != none && first[at(j)] == none;
             j = parent[at(j)]) {
            first[at(j)] = I(k);
        }
    }

    // Per-node weights whose subtree sums are the column counts. Every
    // column is the top of its own row subtree: +1 there, -1 at its parent.
    // A row with entries left of the diagonal reaches down from i; the paths
    // from its leaves are counted by the leaves and least common ancestors,
    // and the -1 at i keeps i from being counted twice.
    std::vector<I>& weight = out.column_counts;
    for (std::size_t j = 0; j < un; ++j) {
        weight[j] += 1;
        if (parent[j] != none) weight[at(parent[j])] -= 1;
        for (std::size_t p = adj_start[j]; p < adj_start[j + 1]; ++p) {
            if (at(adj[p]) < j) {
                weight[j] -= 1;
                break;
            }
        }
    }

    // The columns in postorder. For a column j and an entry in row i > j, j
    // is a leaf of row i's subtree exactly when no column of that row
    // visited so far lies in j's subtree: when the last one visited has a
    // position below first[j]. All of j's subtree is merged into the set of
    // j's parent once j is done, so the set of an earlier leaf names its
    // lowest ancestor not yet finished: the least common ancestor with j.
    {
        std::vector<I> last_visit(un, none), prev_leaf(un, none);
        disjoint_sets<I> sets(un);
        for (std::size_t k = 0; k < un; ++k) {
            const std::size_t j = at(post[k]);
            for (std::size_t p = adj_start[j]; p < adj_start[j + 1]; ++p) {
                const std::size_t i = at(adj[p]);
                if (i <= j) continue;
                if (first[j] > last_visit[i]) {
                    weight[j] += 1;
                    if (prev_leaf[i] != none) {
                        weight[at(sets.label[sets.find(at(prev_leaf[i]))])] -=
                            1;
                    }
                    prev_leaf[i] = I(j);
                }
                last_visit[i] = I(k);
            }
            if (parent[j] != none) sets.unite(j, at(parent[j]), parent[j]);
        }
    }

    // Subtree sums, children before parents.
    for (std::size_t k = 0; k < un; ++k) {
        const std::size_t j = at(post[k]);
        if (parent[j] != none) weight[at(parent[j])] += weight[j];
    }

    // The fundamental supernodes. The children of j are below it and
    // visited in increasing order, so j - 1, when one, is the last, and it
    // is the only one exactly when j's subtree starts where its own does.
    const auto starts_supernode = [&](std::size_t j) noexcept {
        return !(parent[j - 1] == I(j) && first[j] == first[j - 1] &&
                 weight[j - 1] == weight[j] + 1);
    };
    std::size_t supernodes = 1;
    for (std::size_t j = 1; j < un; ++j) supernodes += starts_supernode(j);
    out.supernode_start.resize(supernodes + 1);
    std::size_t s = 1;
    for (std::size_t j = 1; j < un; ++j) {
        if (starts_supernode(j)) out.supernode_start[s++] = I(j);
    }
    out.supernode_start[s] = n;
    return out;
}

// One formatted piece of a report, through snprintf with the library's own
// format, so that the bytes are those printf writes. The formats are the
// literals of the report functions below, passed through; a user's
// -Wformat-nonliteral need not see them.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
template <class... Args>
void append(std::string& out, const char* format, Args... args) {
    char line[256];
    const int length = std::snprintf(line, sizeof line, format, args...);
    if (length < 0) return;
    const std::size_t size = static_cast<std::size_t>(length);
    if (size < sizeof line) {
        out.append(line, size);
        return;
    }
    // Only a huge fixed-point value (%.4f of 1e300) needs more room.
    std::string wide(size + 1, '\0');
    std::snprintf(&wide[0], wide.size(), format, args...);
    out.append(wide, 0, size);
}
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Info entries hold -1 when not computed; NaN fails the test as well.
inline bool known(double x) noexcept { return x >= 0; }

inline void append_known(std::string& out, const char* format, double x) {
    if (known(x)) append(out, format, x);
}

}  // namespace detail

// ---- The ordering ----------------------------------------------------------

// Orders the n-by-n pattern (col_start: n + 1 entries, row_index: at least
// col_start[n]) as kel_order / kel_l_order does. Throws kel::error for a
// malformed pattern or a size limit, std::bad_alloc when the result's
// vectors cannot be had.
template <class C, class R, class I = detail::input_index_t<C, R>>
ordering<I> order(const C& col_start, const R& row_index,
                  const control& settings = {}) {
    return detail::order_new(detail::view<I>(col_start),
                             detail::view<I>(row_index), settings);
}

// The same ordering written into perm (any writable contiguous range of n
// entries of the pattern's index type, e.g. a std::span<I>), returning the
// statistics; perm.size() other than n is an error. Allocates nothing of
// its own. On failure perm is as kel_order leaves it (untouched, or
// scratch values after an out-of-memory failure).
template <class C, class R, class P, class I = detail::input_index_t<C, R>,
          std::enable_if_t<detail::is_output_v<P, I>, int> = 0>
statistics order(const C& col_start, const R& row_index, P&& perm,
                 const control& settings = {}) {
    return detail::order_into(
        detail::view<I>(col_start), detail::view<I>(row_index),
        span<I>(std::data(perm), std::size(perm)), settings);
}

// A pattern in compressed-row form (row_start: n + 1 entries, col_index):
// the same arrays are the compressed-column form of A', whose ordering
// problem is that of A (see the top of this header), so they are ordered as
// they are, without a transpose.
// A malformed pattern's message names row_start, col_index and the row.
template <class C, class R, class I = detail::input_index_t<C, R>>
ordering<I> order_rows(const C& row_start, const R& col_index,
                       const control& settings = {}) {
    return detail::order_new(detail::view<I>(row_start),
                             detail::view<I>(col_index), settings, nullptr,
                             detail::row_names);
}
template <class C, class R, class P, class I = detail::input_index_t<C, R>,
          std::enable_if_t<detail::is_output_v<P, I>, int> = 0>
statistics order_rows(const C& row_start, const R& col_index, P&& perm,
                      const control& settings = {}) {
    return detail::order_into(detail::view<I>(row_start),
                              detail::view<I>(col_index),
                              span<I>(std::data(perm), std::size(perm)),
                              settings, nullptr, detail::row_names);
}

// ---- The parallel ordering -------------------------------------------------

// Orders the pattern as kel_order_parallel / kel_l_order_parallel does,
// with split.threads and split.grain passed to it. Errors as for
// kel::order.
template <class C, class R, class I = detail::input_index_t<C, R>>
ordering<I> order_parallel(const C& col_start, const R& row_index,
                           const parallel& split = {},
                           const control& settings = {}) {
    return detail::order_new(detail::view<I>(col_start),
                             detail::view<I>(row_index), settings, &split);
}

// The same ordering written into perm (n entries of the pattern's index
// type), returning the statistics, as the buffer overload of kel::order
// does; it allocates nothing of its own (the library's routine takes its
// blocks with malloc, as kel_order_parallel always does).
template <class C, class R, class P, class I = detail::input_index_t<C, R>,
          std::enable_if_t<detail::is_output_v<P, I>, int> = 0>
statistics order_parallel(const C& col_start, const R& row_index, P&& perm,
                          const parallel& split = {},
                          const control& settings = {}) {
    return detail::order_into(
        detail::view<I>(col_start), detail::view<I>(row_index),
        span<I>(std::data(perm), std::size(perm)), settings, &split);
}

// ---- Validation ------------------------------------------------------------

// Classifies a square pattern as kel_valid does (ok, ok_but_jumbled or
// invalid_matrix); an empty col_start or a row_index shorter than
// col_start[n] is invalid_matrix. Never throws.
template <class C, class R, class I = detail::input_index_t<C, R>>
kel::status valid(const C& col_start, const R& row_index) noexcept {
    const std::size_t size = std::size(col_start);
    if (size == 0 ||
        size - 1 > static_cast<std::size_t>(std::numeric_limits<I>::max())) {
        return kel::status::invalid_matrix;
    }
    return detail::classify(static_cast<I>(size - 1),
                            detail::view<I>(col_start),
                            detail::view<I>(row_index));
}

// The same for an n_row-by-n (rectangular) pattern. A negative n_row is
// invalid_matrix as in C; so is one beyond the index type of the family.
template <class C, class R, class I = detail::input_index_t<C, R>>
kel::status valid(std::int64_t n_row, const C& col_start,
                  const R& row_index) noexcept {
    // Checked before the narrowing: a negative int64_t can have the low
    // bits of a valid 32-bit row count.
    if (n_row < 0 || n_row > std::numeric_limits<I>::max()) {
        return kel::status::invalid_matrix;
    }
    return detail::classify(static_cast<I>(n_row), detail::view<I>(col_start),
                            detail::view<I>(row_index));
}

// ---- Helpers ---------------------------------------------------------------

// The inverse of a permutation: inverse[perm[k]] = k. Throws kel::error
// when perm is not a permutation of 0 .. n-1.
template <class P, class I = detail::single_index_t<P>>
std::vector<I> invert(const P& perm) {
    return detail::checked_inverse(detail::view<I>(perm));
}

// The pattern of A(P,P) for perm new-to-old (entry (perm[k], perm[l]) of A
// becomes entry (k, l)), in compressed-column form with every column sorted
// and repeats merged: sorted in the sense of kel.h. The input may be
// jumbled. Throws kel::error for a malformed pattern or a perm that is not
// a permutation of 0 .. n-1.
template <
    class C, class R, class P, class I = detail::input_index_t<C, R>,
    std::enable_if_t<std::is_same_v<detail::single_index_t<P>, I>, int> = 0>
pattern<I> permute(const C& col_start, const R& row_index, const P& perm) {
    return detail::permuted(detail::view<I>(col_start),
                            detail::view<I>(row_index), detail::view<I>(perm));
}

// ---- Symbolic analysis -----------------------------------------------------

// The elimination tree, its postorder, the column counts and the
// fundamental supernodes of the Cholesky factor of B + B', B = A(P,P), for
// perm new-to-old (see kel::analysis). The pattern may be jumbled or
// unsymmetric; its diagonal is ignored. Throws kel::error for a malformed
// pattern or a perm that is not a permutation of 0 .. n-1, std::bad_alloc
// when memory runs out. O((n + nz) alpha(n)) time, O(n + nz) memory.
template <
    class C, class R, class P, class I = detail::input_index_t<C, R>,
    std::enable_if_t<std::is_same_v<detail::single_index_t<P>, I>, int> = 0>
analysis<I> analyse(const C& col_start, const R& row_index, const P& perm) {
    const span<const I> cs = detail::view<I>(col_start);
    const span<const I> ri = detail::view<I>(row_index);
    const span<const I> p = detail::view<I>(perm);
    const I n = detail::dimension(cs, ri);
    if (p.size() != static_cast<std::size_t>(n)) {
        detail::fail(kel::status::invalid_matrix, detail::perm_size_message);
    }
    if (detail::classify(n, cs, ri) == kel::status::invalid_matrix) {
        detail::fail_malformed(cs, ri, detail::column_names);
    }
    const std::vector<I> inverse = detail::checked_inverse(p);
    return detail::analysed(n, cs.data(), ri.data(), inverse.data());
}

// The same in the natural order (P the identity).
template <class C, class R, class I = detail::input_index_t<C, R>>
analysis<I> analyse(const C& col_start, const R& row_index) {
    const span<const I> cs = detail::view<I>(col_start);
    const span<const I> ri = detail::view<I>(row_index);
    const I n = detail::dimension(cs, ri);
    if (detail::classify(n, cs, ri) == kel::status::invalid_matrix) {
        detail::fail_malformed(cs, ri, detail::column_names);
    }
    return detail::analysed(n, cs.data(), ri.data(),
                            static_cast<const I*>(nullptr));
}

// ---- Reports ---------------------------------------------------------------

// The text kel_control (I = int32_t) or kel_l_control (I = int64_t) prints
// for a control array of KEL_CONTROL_SIZE doubles, or for null.
template <class I = std::int32_t>
std::string control_text(const double* control) {
    static_assert(detail::is_index_v<I>, "I is int32_t or int64_t");
    double dense = KEL_DEFAULT_DENSE_ROW;
    bool aggressive = true;
    if (control != nullptr) {
        dense = control[KEL_CONTROL_DENSE_ROW];
        aggressive = control[KEL_CONTROL_AGGRESSIVE_ABSORPTION] != 0.0;
    }
    std::string out;
    detail::append(
        out,
        "\nKEL version %d.%d.%d, %s: approximate minimum degree ordering\n"
        "    dense row parameter: %g\n",
        KEL_VERSION_MAJOR, KEL_VERSION_MINOR, KEL_SUB_VERSION, KEL_DATE, dense);
    if (dense < 0) {
        out += "    no rows treated as dense\n";
    } else {
        detail::append(
            out,
            "    (rows with more than max (%g * sqrt (n), 16) entries are\n"
            "    considered \"dense\", and placed last in output "
            "permutation)\n",
            dense);
    }
    out += aggressive ? "    aggressive absorption:  yes\n"
                      : "    aggressive absorption:  no\n";
    detail::append(out, "    size of KEL integer: %d\n\n",
                   static_cast<int>(sizeof(I)));
    return out;
}

template <class I = std::int32_t>
std::string control_text(const control& settings) {
    const std::array<double, KEL_CONTROL_SIZE> c = settings.to_array();
    return control_text<I>(c.data());
}

// The text kel_info (and kel_l_info, the same) prints for an info array of
// KEL_INFO_SIZE doubles, or for null.
inline std::string info_text(const double* info) {
    std::string out;
    detail::append(out, "\nKEL version %d.%d.%d, %s, results:\n",
                   KEL_VERSION_MAJOR, KEL_VERSION_MINOR, KEL_SUB_VERSION,
                   KEL_DATE);
    if (info == nullptr) return out;

    using detail::append_known;
    using detail::known;
    const double n = info[KEL_INFO_DIMENSION];
    const double divides = info[KEL_INFO_DIVIDES];
    const double mulsub_ldl = info[KEL_INFO_MULSUB_LDL];
    const double mulsub_lu = info[KEL_INFO_MULSUB_LU];
    const double l_nonzeros = info[KEL_INFO_L_NONZEROS];
    const double l_with_diagonal =
        (known(n) && known(l_nonzeros)) ? l_nonzeros + n : -1;

    out += "    status: ";
    const double s = info[KEL_INFO_STATUS];
    if (s == KEL_STATUS_OK) {
        out += "OK\n";
    } else if (s == KEL_STATUS_OUT_OF_MEMORY) {
        out += "out of memory\n";
    } else if (s == KEL_STATUS_INVALID_MATRIX) {
        out += "invalid matrix\n";
    } else if (s == KEL_STATUS_OK_BUT_JUMBLED) {
        out += "OK, but jumbled\n";
    } else {
        out += "unknown\n";
    }

    append_known(out,
                 "    n, dimension of A:                                  "
                 "%.20g\n",
                 n);
    append_known(out,
                 "    nz, number of nonzeros in A:                        "
                 "%.20g\n",
                 info[KEL_INFO_NONZEROS]);
    append_known(out,
                 "    symmetry of A:                                      "
                 "%.4f\n",
                 info[KEL_INFO_SYMMETRY]);
    append_known(out,
                 "    number of nonzeros on diagonal:                     "
                 "%.20g\n",
                 info[KEL_INFO_DIAGONAL]);
    append_known(out,
                 "    nonzeros in pattern of A+A' (excl. diagonal):       "
                 "%.20g\n",
                 info[KEL_INFO_PATTERN_NONZEROS]);
    append_known(out,
                 "    # dense rows/columns of A+A':                       "
                 "%.20g\n",
                 info[KEL_INFO_DENSE]);
    append_known(out,
                 "    memory used, in bytes:                              "
                 "%.20g\n",
                 info[KEL_INFO_MEMORY]);
    append_known(out,
                 "    # of memory compactions:                            "
                 "%.20g\n",
                 info[KEL_INFO_COMPACTIONS]);

    out +=
        "\n"
        "    The following approximate statistics are for a subsequent\n"
        "    factorization of A(P,P) + A(P,P)'.  They are slight upper\n"
        "    bounds if there are no dense rows/columns in A+A', and become\n"
        "    looser if dense rows/columns exist.\n\n";

    append_known(out,
                 "    nonzeros in L (excluding diagonal):                 "
                 "%.20g\n",
                 l_nonzeros);
    append_known(out,
                 "    nonzeros in L (including diagonal):                 "
                 "%.20g\n",
                 l_with_diagonal);
    append_known(out,
                 "    # divide operations for LDL' or LU:                 "
                 "%.20g\n",
                 divides);
    append_known(out,
                 "    # multiply-subtract operations for LDL':            "
                 "%.20g\n",
                 mulsub_ldl);
    append_known(out,
                 "    # multiply-subtract operations for LU:              "
                 "%.20g\n",
                 mulsub_lu);
    append_known(out,
                 "    max nz. in any column of L (incl. diagonal):        "
                 "%.20g\n",
                 info[KEL_INFO_MAX_COLUMN]);

    if (known(n) && known(divides) && known(mulsub_ldl) && known(mulsub_lu)) {
        // The library's grouping, operation for operation.
        const double chol_real = (divides + n) + 2 * mulsub_ldl;
        const double ldl_real = 2 * mulsub_ldl + divides;
        const double ldl_complex = 8 * mulsub_ldl + 9 * divides;
        const double lu_real = 2 * mulsub_lu + divides;
        const double lu_complex = 8 * mulsub_lu + 9 * divides;
        detail::append(
            out,
            "\n"
            "    chol flop count for real A, sqrt counted as 1 flop: %.20g\n"
            "    LDL' flop count for real A:                         %.20g\n"
            "    LDL' flop count for complex A:                      %.20g\n"
            "    LU flop count for real A (with no pivoting):        %.20g\n"
            "    LU flop count for complex A (with no pivoting):     %.20g\n"
            "\n",
            chol_real, ldl_real, ldl_complex, lu_real, lu_complex);
    }
    return out;
}

inline std::string info_text(const statistics& stats) {
    const std::array<double, KEL_INFO_SIZE> info = stats.to_info();
    return info_text(info.data());
}

// os << kel::report<I>(settings) writes the control report of family I;
// os << stats writes the statistics report.
template <class I>
struct control_report {
    control settings;
};
template <class I = std::int32_t>
control_report<I> report(const control& settings) {
    static_assert(detail::is_index_v<I>, "I is int32_t or int64_t");
    return control_report<I>{settings};
}

template <class I>
std::ostream& operator<<(std::ostream& os, const control_report<I>& r) {
    const std::string text = control_text<I>(r.settings);
    return os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::ostream& operator<<(std::ostream& os, const statistics& stats) {
    const std::string text = info_text(stats);
    return os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace kel

#endif  // KEL_HPP
