// aat.cpp - kel_aat / kel_l_aat: the off-diagonal count of every column of
// A + A' and the pattern statistics, found without forming A' or A + A'.
// The counts size the lists of the graph and their sum sizes the workspace.
#include "aat_scan.hpp"
#include "internal.hpp"

namespace kel {

// The count walks the pattern as scan_aat does, consuming the same entries
// in the same order (so scan_pos ends as that walk leaves it), but adds up
// each column's own off-diagonal entries at once: column k of A + A' holds
// them and, besides, every j whose entry (k, j) in column j has no mirror
// (j, k) in column k. Such unmirrored entries are exactly the ones the walk
// passes over without meeting their mirror, and only they touch length at
// random, so a symmetric pattern costs one store per column and one
// look-up of the mirror per entry above the diagonal. While column k is
// walked, the unmirrored entries it finds belong to rows below k, whose
// counts are stored already, so column k's count is stored, not added, and
// length needs no clearing first.
template <class Index>
uint64_t aat(Index n, const Index* col_start, const Index* row_index,
             Index* length, Index* scan_pos, double* info, bool* symmetric) {
    const Index nz = col_start[n];
    Index diagonal = 0;
    Index mirrored = 0;
    // The sum of the counts: every column's own off-diagonal entries, and
    // one more for every entry without a mirror.
    uint64_t pattern_nz = 0;
    uint64_t unmirrored = 0;

    for (Index k = 0; k < n; ++k) {
        const Index p_begin = col_start[k];
        const Index p_end = col_start[k + 1];
        Index p = p_begin;
        while (p < p_end) {
            const Index j = row_index[p];
            if (j >= k) break;
            ++p;
            Index q = scan_pos[j];
            const Index q_end = col_start[j + 1];
            // The mirror is usually the next entry of column j not yet
            // consumed.
            if (q < q_end && row_index[q] == k) {
                scan_pos[j] = q + 1;
                ++mirrored;
                continue;
            }
            bool found = false;
            while (q < q_end) {
                const Index i = row_index[q];
                if (i > k) break;
                ++q;
                if (i == k) {
                    found = true;
                    break;
                }
                ++length[i];  // (i, j) has no mirror: j joins row i
                ++unmirrored;
            }
            if (found) {
                ++mirrored;
            } else {
                ++length[j];  // (j, k) has no mirror: k joins row j
                ++unmirrored;
            }
            scan_pos[j] = q;
        }
        Index own = p_end - p_begin;
        if (p < p_end && row_index[p] == k) {
            ++diagonal;
            ++p;
            --own;
        }
        length[k] = own;
        pattern_nz += static_cast<uint64_t>(own);
        // Columns are sorted, so p is the first entry below the diagonal.
        scan_pos[k] = p;
    }
    // The entries below the diagonal that no later column reached have no
    // mirror either.
    for (Index c = 0; c < n; ++c) {
        for (Index q = scan_pos[c]; q < col_start[c + 1]; ++q) {
            ++length[row_index[q]];
            ++unmirrored;
        }
    }
    pattern_nz += unmirrored;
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
