// c_family.hpp - the C routines of kel.h by index type, for the tests, fuzz
// targets and benchmarks: c_family<int32_t> calls kel_order, kel_valid, ...
// and c_family<int64_t> kel_l_order, kel_l_valid, ..., so that one template
// body reaches both families. The free functions c_order, c_order_parallel
// and c_valid pick the family from their array arguments.
//
// The choice by index type is kel.hpp's own (kel::detail::family), which
// the header, the kel command and these calls share. It passes every
// argument on as it is, null pointers and negative sizes and grains
// included (only a 64-bit grain beyond int32_t reaches the 32-bit family as
// INT32_MAX, or INT32_MIN below it, which mean the same), so the tests of
// the C routines call them exactly as they are written, and the C++
// interface's tests compare that header's ranges, checks and errors with
// the bare calls.
#ifndef KEL_TESTS_SUPPORT_C_FAMILY_HPP
#define KEL_TESTS_SUPPORT_C_FAMILY_HPP

#include <stdint.h>

#include "kel.h"
#include "kel.hpp"

namespace kel_test {

template <class Index>
struct c_family : kel::detail::family<Index> {
    // The size of the index type, which the control report prints.
    static constexpr int index_bytes = static_cast<int>(sizeof(Index));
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
