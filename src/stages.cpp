// stages.cpp - the input check, the count of A + A' and the layout of its
// lists over ranges of columns on a team of threads (see stages.hpp).
#include "stages.hpp"

#include "aat_scan.hpp"


namespace kel {

int stage_ranges(int64_t n) {
    const int64_t r = n / stage_range_columns;
    if (r < 1) return 1;
    return r < stage_max_ranges ? static_cast<int>(r) : stage_max_ranges;
}

namespace {

// Whether a flag set by any range is up, every 1024 columns: a range that
// sees it stops, since the answer no longer depends on it.
template <class Index>
inline bool seen_every_block(Index j, const bool& flag) {
    return (j & 1023) == 0 && __atomic_load_n(&flag, __ATOMIC_RELAXED);
}

}  // namespace

template <class Index>
Index valid_on(team& workers, Index n_row, Index n_col, const Index* col_start,
               const Index* row_index) {
    if (!header_valid(n_row, n_col, col_start, row_index)) {
        return KEL_STATUS_INVALID_MATRIX;
    }
    const Index nz = col_start[n_col];

    // A column's own pointers are checked against 0 as well: the sequential
    // check knows them to be at least 0 from the columns before, a range
    // does not, and a negative one means an earlier column decreases, so
    // the matrix is invalid either way.
    bool invalid_seen = false;
    Index status[stage_max_ranges];
    auto check = [&](int64_t k, Index first, Index last) {
        Index result = KEL_STATUS_OK;
        for (Index j = first; j < last; j++) {
            if (seen_every_block(j, invalid_seen)) break;
            const Index p1 = col_start[j];
            const Index p2 = col_start[j + 1];
            if (p1 < 0 || p1 > p2 || p2 > nz) {
                result = KEL_STATUS_INVALID_MATRIX;
                break;
            }
            Index previous = NONE;
            for (Index p = p1; p < p2; p++) {
                const Index i = row_index[p];
                if (i < 0 || i >= n_row) {
                    result = KEL_STATUS_INVALID_MATRIX;
                    break;
                }
                if (i <= previous) result = KEL_STATUS_OK_BUT_JUMBLED;
                previous = i;
            }
            if (result == KEL_STATUS_INVALID_MATRIX) break;
        }
        if (result == KEL_STATUS_INVALID_MATRIX) {
            __atomic_store_n(&invalid_seen, true, __ATOMIC_RELAXED);
        }
        status[k] = result;
    };
    for_ranges(workers, n_col, check);
    Index result = KEL_STATUS_OK;
    for (int k = 0; k < stage_ranges(n_col); k++) {
        if (status[k] == KEL_STATUS_INVALID_MATRIX) {
            return KEL_STATUS_INVALID_MATRIX;
        }
        if (status[k] == KEL_STATUS_OK_BUT_JUMBLED) result = status[k];
    }
    return result;
}

// A symmetric, sorted, duplicate-free pattern: each column holds its
// entries above the diagonal, perhaps the diagonal, then those below. The
// sequential walk over A + A' meets, in column k, each entry j above the
// diagonal as the pair (j, k) and then finds its mirror (k, j) at the head
// of what column j has left, so it never emits a pair from catching up and
// none is left for its last sweep: node k's list receives its neighbours
// above it at step k, ascending, and each neighbour below it at that
// neighbour's step, ascending too. So every list is its column without the
// diagonal, in order, every scan position ends at the end of its column,
// and the count of a list is its column's off-diagonal count.
template <class Index>
uint64_t aat_symmetric_on(team& workers, Index n, const Index* col_start,
                          const Index* row_index, Index* length, double* info,
                          bool* symmetric) {
    // Each entry above the diagonal looks for its mirror below; when all
    // find one and there are as many entries below as above, every entry
    // below is a mirror too (the mirrors of distinct entries are distinct).
    bool asymmetric_seen = false;
    uint64_t off_diagonal[stage_max_ranges] = {};
    uint64_t diagonal_in[stage_max_ranges] = {};
    uint64_t below_in[stage_max_ranges] = {};
    auto count = [&](int64_t k, Index first, Index last) {
        uint64_t off = 0;
        uint64_t diagonal = 0;
        uint64_t below = 0;
        for (Index v = first; v < last; v++) {
            if (seen_every_block(v, asymmetric_seen)) return;
            Index entries = 0;
            for (Index p = col_start[v]; p < col_start[v + 1]; p++) {
                const Index u = row_index[p];
                if (u >= v) {
                    if (u == v) {
                        diagonal++;
                    } else {
                        below++;
                        entries++;
                    }
                    continue;
                }
                if (!holds(row_index + col_start[u],
                           row_index + col_start[u + 1], v)) {
                    __atomic_store_n(&asymmetric_seen, true, __ATOMIC_RELAXED);
                    return;
                }
                entries++;
            }
            length[v] = entries;
            off += static_cast<uint64_t>(entries);
        }
        off_diagonal[k] = off;
        diagonal_in[k] = diagonal;
        below_in[k] = below;
    };
    for_ranges(workers, n, count);
    *symmetric = false;
    if (asymmetric_seen) return 0;

    uint64_t pattern_nz = 0;
    uint64_t diagonal = 0;
    uint64_t below = 0;
    for (int k = 0; k < stage_ranges(n); k++) {
        pattern_nz += off_diagonal[k];
        diagonal += diagonal_in[k];
        below += below_in[k];
    }
    if (2 * below != pattern_nz) return 0;
    *symmetric = true;
    if (info != nullptr) {
        // aat's entries: every off-diagonal entry is one of a mirrored pair.
        const Index nz = col_start[n];
        const Index diagonal_count = static_cast<Index>(diagonal);
        write_aat_info(info, n, nz, diagonal_count, (nz - diagonal_count) / 2,
                       pattern_nz);
    }
    return pattern_nz;
}

template <class Index>
Index lay_out_symmetric_on(team& workers, Index n, const Index* col_start,
                           const Index* row_index, const Index* length,
                           Index* work) {
    const workspace_regions<Index> ws = workspace_layout(n, work, Index{0});
    Index* const start = ws.start;
    Index* const fill_pos = ws.weight;
    Index* const scan_pos = ws.mark;
    Index* const pool = ws.pool;
    uint64_t first_entry[stage_max_ranges];
    const uint64_t total = range_offsets(
        workers, n, [length](Index v) { return length[v]; }, first_entry);
    auto fill = [&](int64_t k, Index first, Index last) {
        Index w = static_cast<Index>(first_entry[k]);
        for (Index v = first; v < last; v++) {
            start[v] = w;
            for (Index p = col_start[v]; p < col_start[v + 1]; p++) {
                const Index u = row_index[p];
                if (u != v) pool[w++] = u;
            }
            fill_pos[v] = w;
            scan_pos[v] = col_start[v + 1];
        }
    };
    for_ranges(workers, n, fill);
    return static_cast<Index>(total);
}

template int32_t valid_on<int32_t>(team&, int32_t, int32_t, const int32_t*,
                                   const int32_t*);
template int64_t valid_on<int64_t>(team&, int64_t, int64_t, const int64_t*,
                                   const int64_t*);
template uint64_t aat_symmetric_on<int32_t>(team&, int32_t, const int32_t*,
                                            const int32_t*, int32_t*, double*,
                                            bool*);
template uint64_t aat_symmetric_on<int64_t>(team&, int64_t, const int64_t*,
                                            const int64_t*, int64_t*, double*,
                                            bool*);
template int32_t lay_out_symmetric_on<int32_t>(team&, int32_t, const int32_t*,
                                               const int32_t*, const int32_t*,
                                               int32_t*);
template int64_t lay_out_symmetric_on<int64_t>(team&, int64_t, const int64_t*,
                                               const int64_t*, const int64_t*,
                                               int64_t*);

}  // namespace kel
