// order_run.hpp - one call of kel_order / kel_l_order on a pattern, with its
// status, permutation and info array kept for the checks.
#ifndef KEL_TESTS_SUPPORT_ORDER_RUN_HPP
#define KEL_TESTS_SUPPORT_ORDER_RUN_HPP

#include <stddef.h>

#include <vector>

#include "kel.h"
#include "support/c_family.hpp"
#include "support/patterns.hpp"

namespace kel_test {

template <class Index>
struct OrderResult {
    Index status = 99;
    std::vector<Index> perm;
    double info[KEL_INFO_SIZE];
};

// perm and info start filled with the given values, which are neither
// results nor the -1 of an unused info entry, so that whatever the driver
// leaves there must have been written by it.
template <class Index>
OrderResult<Index> run_order(const Pattern<Index>& a,
                             const double* control = nullptr,
                             Index perm_fill = 4242, double info_fill = 7.0) {
    OrderResult<Index> r;
    r.perm.assign(static_cast<size_t>(a.n), perm_fill);
    for (double& x : r.info) x = info_fill;
    r.status = c_order(a.n, a.col_start.data(), a.rows(), r.perm.data(),
                       control, r.info);
    return r;
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_ORDER_RUN_HPP
