// fuzz_valid.cpp - fuzz target for kel_valid and kel_l_valid: rectangular
// or square, well-formed or not, with null arrays now and then. The verdict
// must match the rules in both families, the arrays must come back
// unchanged, and nothing beyond col_start[n_col] entries of row_index may be
// read (the arrays are exactly that long, for AddressSanitizer to see).
#include <stdint.h>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "kel.h"
#include "support/c_family.hpp"

namespace {

using kel_fuzz::exact_array;
using kel_fuzz::null_arg;
using kel_fuzz::pattern_case;

template <class Index>
void check_family(const pattern_case& c, int64_t expected) {
    exact_array<Index> col_start(c.col_start);
    exact_array<Index> row_index(c.row_index);
    const null_arg nulled = c.null_argument();
    const int64_t status = kel_test::c_family<Index>::valid(
        static_cast<Index>(c.n_row), static_cast<Index>(c.n),
        nulled == null_arg::col_start ? nullptr : col_start.data(),
        nulled == null_arg::row_index ? nullptr : row_index.data());
    KEL_FUZZ_CHECK(status == KEL_STATUS_OK ||
                   status == KEL_STATUS_OK_BUT_JUMBLED ||
                   status == KEL_STATUS_INVALID_MATRIX);
    KEL_FUZZ_CHECK(status == expected);
    for (size_t k = 0; k < col_start.size(); ++k)
        KEL_FUZZ_CHECK(col_start[k] == static_cast<Index>(c.col_start[k]));
    for (size_t k = 0; k < row_index.size(); ++k)
        KEL_FUZZ_CHECK(row_index[k] == static_cast<Index>(c.row_index[k]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kel_fuzz::decode_limits limits;
    limits.max_n = 2048;
    const pattern_case c = kel_fuzz::decode_pattern(data, size, limits, true);

    // The validator has no perm; that choice of null means none.
    const null_arg nulled = c.null_argument();
    const int64_t expected =
        c.n < 0 || c.n_row < 0 ? KEL_STATUS_INVALID_MATRIX
        : nulled == null_arg::col_start || nulled == null_arg::row_index
            ? KEL_STATUS_INVALID_MATRIX
            : kel_fuzz::reference_valid(c.n_row, c.n, c.col_start, c.row_index);

    check_family<int64_t>(c, expected);
    if (c.fits_32()) check_family<int32_t>(c, expected);
    return 0;
}
