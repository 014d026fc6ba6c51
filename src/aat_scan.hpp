// aat_scan.hpp - the walk over the pattern of A + A' that both the count of
// its entries (aat.cpp) and the layout of its lists (graph.cpp) make, without
// forming A' or A + A', and the statistics every count of it reports.
#ifndef KEL_AAT_SCAN_HPP
#define KEL_AAT_SCAN_HPP

#include "internal.hpp"

namespace kel {

// For a sorted, duplicate-free pattern, calls pair(r, c) once for every
// unordered off-diagonal pair {r, c} of A + A', as the entry at row r of
// column c that is met first; mirror() once for every pair present in both
// triangles, and diagonal() once for every diagonal entry. The order of the
// calls is fixed, since the lists built from it decide the engine's ties.
//
// Each column is read down to its diagonal. An entry (j, k) above the
// diagonal makes column j catch up: the entries of column j above row k that
// nobody has consumed yet have no mirror (the scan of their own column would
// have met them), and an entry at row k is the mirror of (j, k). scan_pos[j]
// keeps how far column j is consumed, so every entry is read a bounded number
// of times; it needs no initial contents, since scan_pos[j] is read only
// after column j has stored it. The entries below the diagonal that no later
// column reached are visited last, column by column.
//
// The pattern may be given in a wider type In than the Index of the walk
// (the 64-bit family's pattern laid out for the 32-bit engine): its row
// numbers and positions must then fit in Index.
template <class Index, class In, class Pair, class Mirror, class Diagonal>
inline void scan_aat(Index n, const In* col_start, const In* row_index,
                     Index* scan_pos, Pair pair, Mirror mirror,
                     Diagonal diagonal) {
    for (Index k = 0; k < n; ++k) {
        Index p = static_cast<Index>(col_start[k]);
        const Index p_end = static_cast<Index>(col_start[k + 1]);
        while (p < p_end) {
            const Index j = static_cast<Index>(row_index[p]);
            if (j > k) break;
            ++p;
            if (j == k) {
                diagonal();
                break;
            }
            pair(j, k);
            Index q = scan_pos[j];
            const Index q_end = static_cast<Index>(col_start[j + 1]);
            while (q < q_end) {
                const Index i = static_cast<Index>(row_index[q]);
                if (i > k) break;
                ++q;
                if (i == k) {
                    mirror();
                    break;
                }
                pair(i, j);
            }
            scan_pos[j] = q;
        }
        // Columns are sorted, so p is the first entry below the diagonal.
        scan_pos[k] = p;
    }
    for (Index c = 0; c < n; ++c) {
        const Index q_end = static_cast<Index>(col_start[c + 1]);
        for (Index q = scan_pos[c]; q < q_end; ++q) {
            pair(static_cast<Index>(row_index[q]), c);
        }
    }
}

// The count's info entries, given the pattern's entries, those on its
// diagonal, its mirrored pairs and the entries of A + A' off the diagonal;
// the rest -1. Each mirrored pair stands for two off-diagonal entries; a
// pattern without off-diagonal entries counts as symmetric.
template <class Index>
inline void write_aat_info(double* info, Index n, Index nz, Index diagonal,
                           Index mirrored, uint64_t pattern_nz) {
    for (int i = 0; i < KEL_INFO_SIZE; ++i) info[i] = -1;
    double symmetry = 1.0;
    if (nz != diagonal) {
        const Index off_diagonal = nz - diagonal;
        symmetry = (static_cast<double>(mirrored) * 2.0) /
                   static_cast<double>(off_diagonal);
    }
    info[KEL_INFO_STATUS] = KEL_STATUS_OK;
    info[KEL_INFO_DIMENSION] = static_cast<double>(n);
    info[KEL_INFO_NONZEROS] = static_cast<double>(nz);
    info[KEL_INFO_DIAGONAL] = static_cast<double>(diagonal);
    info[KEL_INFO_SYMMETRY] = symmetry;
    info[KEL_INFO_PATTERN_NONZEROS] = static_cast<double>(pattern_nz);
}

}  // namespace kel

#endif  // KEL_AAT_SCAN_HPP
