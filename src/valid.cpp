// valid.cpp - kel_valid / kel_l_valid: classify a compressed-column pattern as
// sorted, jumbled or invalid. Reads only, allocates nothing.
#include "internal.hpp"

namespace kel {

template <class Index>
Index valid(Index n_row, Index n_col, const Index* col_start,
            const Index* row_index) {
    if (!header_valid(n_row, n_col, col_start, row_index)) {
        return KEL_STATUS_INVALID_MATRIX;
    }
    const Index nz = col_start[n_col];
    using uindex = typename family<Index>::uindex;

    // The checks run as three flat passes rather than column by column,
    // with the same verdict: invalid if any column starts after the next
    // one or any row index lies outside [0, n_row), else jumbled if some
    // column has a descent or a repeat, else sorted. The entries are read
    // in the same order as a walk column by column would read them, up to
    // the first one out of range, and no further.
    //
    // Column starts that never decrease, from col_start[0] = 0 up to nz,
    // keep every column inside [0, nz), so the entries are read only once
    // this holds.
    uindex falls = 0;
    for (Index j = 0; j < n_col; j++) {
        falls |= static_cast<uindex>(col_start[j] > col_start[j + 1]);
    }
    if (falls != 0) return KEL_STATUS_INVALID_MATRIX;

    // Every entry in range, four a round, each tested before the next is
    // read ...
    const uindex rows = static_cast<uindex>(n_row);
    Index p = 0;
    for (; nz - p >= 4; p += 4) {
        if (static_cast<uindex>(row_index[p]) >= rows ||
            static_cast<uindex>(row_index[p + 1]) >= rows ||
            static_cast<uindex>(row_index[p + 2]) >= rows ||
            static_cast<uindex>(row_index[p + 3]) >= rows) {
            return KEL_STATUS_INVALID_MATRIX;
        }
    }
    for (; p < nz; p++) {
        if (static_cast<uindex>(row_index[p]) >= rows) {
            return KEL_STATUS_INVALID_MATRIX;
        }
    }

    // ... then every position whose entry is at most the one before it, the
    // first entry of each column included (one pass in vector registers) ...
    uindex descents = 0;
    for (Index q = 1; q < nz; q++) {
        descents += static_cast<uindex>(row_index[q] <= row_index[q - 1]);
    }

    // ... less those at the first entry of a column, which follow another
    // column's last entry: a descent inside a column is left exactly when
    // the column is jumbled.
    uindex at_starts = 0;
    for (Index j = 0; j < n_col; j++) {
        const Index first = col_start[j];
        if (first > 0 && first < col_start[j + 1]) {
            at_starts += static_cast<uindex>(row_index[first] <=
                                             row_index[first - 1]);
        }
    }
    return descents != at_starts ? KEL_STATUS_OK_BUT_JUMBLED : KEL_STATUS_OK;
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
