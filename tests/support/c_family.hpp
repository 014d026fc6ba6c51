// c_family.hpp - the C routines of kel.h by index type, for the tests, fuzz
// targets and benchmarks: c_family<int32_t> calls kel_order, kel_valid, ...
// and c_family<int64_t> kel_l_order, kel_l_valid, ..., so that one template
// body reaches both families. The free functions c_order, c_order_parallel
// and c_valid pick the family from their array arguments.
//
// It calls the exported routines only (kel.h), never the library's
// templates, and it is independent of kel.hpp on purpose: the C++
// interface's tests compare that header's results with these calls.
#ifndef KEL_TESTS_SUPPORT_C_FAMILY_HPP
#define KEL_TESTS_SUPPORT_C_FAMILY_HPP

#include <stdint.h>

#include "kel.h"

namespace kel_test {

template <class Index>
struct c_family;

template <>
struct c_family<int32_t> {
    static constexpr int index_bytes = 4;  // the size the reports print
    static int32_t order(int32_t n, const int32_t* col_start,
                         const int32_t* row_index, int32_t* perm,
                         const double* control, double* info) {
        return kel_order(n, col_start, row_index, perm, control, info);
    }
    // The grain is taken at 64 bits for both families. At 32 bits one beyond
    // int32_t is given as INT32_MAX (no 32-bit matrix has four times either,
    // so both leave it whole) and one below as INT32_MIN (both mean the
    // default).
    static int32_t order_parallel(int32_t n, const int32_t* col_start,
                                  const int32_t* row_index, int32_t* perm,
                                  const double* control, double* info,
                                  int threads, int64_t grain) {
        const int32_t g = grain > INT32_MAX   ? INT32_MAX
                          : grain < INT32_MIN ? INT32_MIN
                                              : static_cast<int32_t>(grain);
        return kel_order_parallel(n, col_start, row_index, perm, control, info,
                                  threads, g);
    }
    static int32_t valid(int32_t n_row, int32_t n_col, const int32_t* col_start,
                         const int32_t* row_index) {
        return kel_valid(n_row, n_col, col_start, row_index);
    }
    static void control(const double* c) { kel_control(c); }
    static void info(const double* i) { kel_info(i); }
};

template <>
struct c_family<int64_t> {
    static constexpr int index_bytes = 8;
    static int64_t order(int64_t n, const int64_t* col_start,
                         const int64_t* row_index, int64_t* perm,
                         const double* control, double* info) {
        return kel_l_order(n, col_start, row_index, perm, control, info);
    }
    static int64_t order_parallel(int64_t n, const int64_t* col_start,
                                  const int64_t* row_index, int64_t* perm,
                                  const double* control, double* info,
                                  int threads, int64_t grain) {
        return kel_l_order_parallel(n, col_start, row_index, perm, control,
                                    info, threads, grain);
    }
    static int64_t valid(int64_t n_row, int64_t n_col, const int64_t* col_start,
                         const int64_t* row_index) {
        return kel_l_valid(n_row, n_col, col_start, row_index);
    }
    static void control(const double* c) { kel_l_control(c); }
    static void info(const double* i) { kel_l_info(i); }
};

// The dimensions take the type of the arrays (so that a literal 1 will do).
template <class T>
struct same_type {
    using type = T;
};
template <class T>
using not_deduced = typename same_type<T>::type;

template <class Index>
Index c_order(not_deduced<Index> n, const Index* col_start,
              const Index* row_index, Index* perm, const double* control,
              double* info) {
    return c_family<Index>::order(n, col_start, row_index, perm, control, info);
}

template <class Index>
Index c_order_parallel(not_deduced<Index> n, const Index* col_start,
                       const Index* row_index, Index* perm,
                       const double* control, double* info, int threads,
                       int64_t grain) {
    return c_family<Index>::order_parallel(n, col_start, row_index, perm,
                                           control, info, threads, grain);
}

template <class Index>
Index c_valid(not_deduced<Index> n_row, not_deduced<Index> n_col,
              const Index* col_start, const Index* row_index) {
    return c_family<Index>::valid(n_row, n_col, col_start, row_index);
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_C_FAMILY_HPP
