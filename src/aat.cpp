// aat.cpp - kel_aat / kel_l_aat: the off-diagonal count of every column of
// A + A' and the pattern statistics, found without forming A' or A + A'.
// The counts size the lists of the graph and their sum sizes the workspace.
#include <string.h>

#include "aat_scan.hpp"
#include "internal.hpp"

namespace kel {

template <class Index>
uint64_t aat(Index n, const Index* col_start, const Index* row_index,
             Index* length, Index* scan_pos, double* info, bool* symmetric) {
    if (n > 0) memset(length, 0, static_cast<size_t>(n) * sizeof(Index));

    const Index nz = col_start[n];
    Index diagonal = 0;
    Index mirrored = 0;

    scan_aat(
        n, col_start, row_index, scan_pos,
        [length](Index r, Index c) {
            ++length[r];
            ++length[c];
        },
        [&mirrored] { ++mirrored; }, [&diagonal] { ++diagonal; });

    uint64_t pattern_nz = 0;
    for (Index k = 0; k < n; ++k)
        pattern_nz += static_cast<uint64_t>(length[k]);
    // Every off-diagonal entry has its mirror exactly when the mirrored
    // pairs account for all of them.
    if (symmetric != nullptr) *symmetric = 2 * mirrored == nz - diagonal;

    if (info != nullptr) {
        write_aat_info(info, n, nz, diagonal, mirrored, pattern_nz);
    }
    return pattern_nz;
}

template uint64_t aat<int32_t>(int32_t, const int32_t*, const int32_t*,
                               int32_t*, int32_t*, double*, bool*);
template uint64_t aat<int64_t>(int64_t, const int64_t*, const int64_t*,
                               int64_t*, int64_t*, double*, bool*);

}  // namespace kel

extern "C" {

uint64_t kel_aat(int32_t n, const int32_t col_start[],
                 const int32_t row_index[], int32_t length[],
                 int32_t scan_pos[], double info[]) {
    return kel::aat(n, col_start, row_index, length, scan_pos, info);
}

uint64_t kel_l_aat(int64_t n, const int64_t col_start[],
                   const int64_t row_index[], int64_t length[],
                   int64_t scan_pos[], double info[]) {
    return kel::aat(n, col_start, row_index, length, scan_pos, info);
}

}  // extern "C"
