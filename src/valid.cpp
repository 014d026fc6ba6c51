// valid.cpp - kel_valid / kel_l_valid: classify a compressed-column pattern as
// sorted, jumbled or invalid. One pass, reads only, allocates nothing.
#include "internal.hpp"

namespace kel {

template <class Index>
Index valid(Index n_row, Index n_col, const Index* col_start,
            const Index* row_index) {
    if (!header_valid(n_row, n_col, col_start, row_index)) {
        return KEL_STATUS_INVALID_MATRIX;
    }
    const Index nz = col_start[n_col];

    Index result = KEL_STATUS_OK;
    for (Index j = 0; j < n_col; j++) {
        const Index p1 = col_start[j];
        const Index p2 = col_start[j + 1];
        if (p1 > p2) return KEL_STATUS_INVALID_MATRIX;
        // A column ending beyond the last pointer would be scanned past the
        // end of row_index before the decreasing pair after it is reached.
        // Such a pattern is invalid in any case (col_start must come back
        // down to nz somewhere later), so rejecting it here changes no
        // result and keeps every read below position nz. Together with
        // col_start[0] = 0 and p1 <= p2 for all earlier columns, this gives
        // 0 <= p1 <= p2 <= nz.
        if (p2 > nz) return KEL_STATUS_INVALID_MATRIX;
        Index previous = NONE;
        for (Index p = p1; p < p2; p++) {
            const Index i = row_index[p];
            if (i < 0 || i >= n_row) return KEL_STATUS_INVALID_MATRIX;
            // A repeat counts as jumbled just like a descent; the scan goes
            // on, since a later column may still make the matrix invalid.
            if (i <= previous) result = KEL_STATUS_OK_BUT_JUMBLED;
            previous = i;
        }
    }
    return result;
}

template int32_t valid<int32_t>(int32_t, int32_t, const int32_t*,
                                const int32_t*);
template int64_t valid<int64_t>(int64_t, int64_t, const int64_t*,
                                const int64_t*);

}  // namespace kel

extern "C" {

int32_t kel_valid(int32_t n_row, int32_t n_col, const int32_t col_start[],
                  const int32_t row_index[]) {
    return kel::valid<int32_t>(n_row, n_col, col_start, row_index);
}

int64_t kel_l_valid(int64_t n_row, int64_t n_col, const int64_t col_start[],
                    const int64_t row_index[]) {
    return kel::valid<int64_t>(n_row, n_col, col_start, row_index);
}

}  // extern "C"
