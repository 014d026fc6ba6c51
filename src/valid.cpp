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

    // The checks run as flat passes rather than column by column, with the
    // same verdict: invalid if any column starts after the next one or any
    // row index lies outside [0, n_row), else jumbled if some column has a
    // descent or a repeat, else sorted. The entries are read in the same
    // order as a walk column by column would read them, up to the first one
    // out of range, and no further.
    //
    // Column starts that never decrease, from col_start[0] = 0 up to nz,
    // keep every column inside [0, nz), so the entries are read only once
    // this holds.
    uindex falls = 0;
    for (Index j = 0; j < n_col; j++) {
        falls |= static_cast<uindex>(col_start[j] > col_start[j + 1]);
    }
    if (falls != 0) return KEL_STATUS_INVALID_MATRIX;

    // Then the entries a block at a time, so that the later looks at a
    // block find it in cache: every entry in range, four a round, each
    // tested before the next is read; then every position of the block
    // whose entry is at most the one before it, the first entry of each
    // column included (in vector registers), less those at the first entry
    // of a column starting in the block, which follow another column's last
    // entry. A descent inside a column is left exactly when the column is
    // jumbled.
    constexpr Index block = 4096;  // a multiple of 4: the rounds line up
    const uindex rows = static_cast<uindex>(n_row);
    uindex descents = 0;
    uindex at_starts = 0;
    Index j = 0;  // the first column not starting before the block
    for (Index first = 0; first < nz;) {
        const Index last = nz - first > block ? first + block : nz;
        Index p = first;
        for (; last - p >= 4; p += 4) {
            if (static_cast<uindex>(row_index[p]) >= rows ||
                static_cast<uindex>(row_index[p + 1]) >= rows ||
                static_cast<uindex>(row_index[p + 2]) >= rows ||
                static_cast<uindex>(row_index[p + 3]) >= rows) {
                return KEL_STATUS_INVALID_MATRIX;
            }
        }
        for (; p < last; p++) {
            if (static_cast<uindex>(row_index[p]) >= rows) {
                return KEL_STATUS_INVALID_MATRIX;
            }
        }
        for (Index q = first > 0 ? first : 1; q < last; q++) {
            descents += static_cast<uindex>(row_index[q] <= row_index[q - 1]);
        }
        // Columns starting at nz are empty and count for nothing.
        for (; j < n_col && col_start[j] < last; j++) {
            const Index start = col_start[j];
            if (start > 0 && start < col_start[j + 1]) {
                at_starts += static_cast<uindex>(row_index[start] <=
                                                 row_index[start - 1]);
            }
        }
        first = last;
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
