// stages.cpp - the input check, the count of A + A' and the layout of its
// lists over ranges of columns on a team of threads (see stages.hpp).
#include "stages.hpp"


namespace kel {

int stage_ranges(int64_t n) {
    const int64_t r = n / stage_range_columns;
    if (r < 1) return 1;
    return r < stage_max_ranges ? static_cast<int>(r) : stage_max_ranges;
}

namespace {

// The first column of range k of count over n columns.
template <class Index>
inline Index range_begin(Index n, int count, int64_t k) {
    return static_cast<Index>(static_cast<int64_t>(n) * k / count);
}

// ---- the check -------------------------------------------------------------

template <class Index>
struct check_job {
    Index n_row;
    Index n_col;
    Index nz;
    const Index* col_start;
    const Index* row_index;
    int ranges;
    bool invalid_seen;  // read and written through the __atomic builtins
    Index status[stage_max_ranges];
};

// Checks the columns of one range. A column's own pointers are checked
// against 0 as well: the sequential check knows them to be at least 0 from
// the columns before, a range does not, and a negative one means an earlier
// column decreases, so the matrix is invalid either way.
template <class Index>
void check_item(void* raw, int64_t k, int) {
    auto& c = *static_cast<check_job<Index>*>(raw);
    Index result = KEL_STATUS_OK;
    const Index first = range_begin(c.n_col, c.ranges, k);
    const Index last = range_begin(c.n_col, c.ranges, k + 1);
    for (Index j = first; j < last; j++) {
        if ((j & 1023) == 0 &&
            __atomic_load_n(&c.invalid_seen, __ATOMIC_RELAXED)) {
            break;  // the answer is known; this range's no longer matters
        }
        const Index p1 = c.col_start[j];
        const Index p2 = c.col_start[j + 1];
        if (p1 < 0 || p1 > p2 || p2 > c.nz) {
            result = KEL_STATUS_INVALID_MATRIX;
            break;
        }
        Index previous = NONE;
        for (Index p = p1; p < p2; p++) {
            const Index i = c.row_index[p];
            if (i < 0 || i >= c.n_row) {
                result = KEL_STATUS_INVALID_MATRIX;
                break;
            }
            if (i <= previous) result = KEL_STATUS_OK_BUT_JUMBLED;
            previous = i;
        }
        if (result == KEL_STATUS_INVALID_MATRIX) break;
    }
    if (result == KEL_STATUS_INVALID_MATRIX) {
        __atomic_store_n(&c.invalid_seen, true, __ATOMIC_RELAXED);
    }
    c.status[k] = result;
}

// ---- the count and the layout ---------------------------------------------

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
struct graph_job {
    Index n;
    const Index* col_start;
    const Index* row_index;
    const Index* length_in;
    Index* length;
    Index* start;
    Index* fill_pos;
    Index* scan_pos;
    Index* pool;
    int ranges;
    bool asymmetric_seen;  // through the __atomic builtins
    uint64_t off_diagonal[stage_max_ranges];
    uint64_t diagonal[stage_max_ranges];
    uint64_t below[stage_max_ranges];  // entries below the diagonal
    uint64_t first_entry[stage_max_ranges];  // of the range's lists
};

// Whether row v is among the sorted rows [first, last): a short column is
// read through, a long one searched.
template <class Index>
inline bool holds(const Index* first, const Index* last, Index v) {
    if (last - first <= 16) {
        for (; first < last; ++first) {
            if (*first >= v) return *first == v;
        }
        return false;
    }
    while (first < last) {
        const Index* mid = first + (last - first) / 2;
        if (*mid < v) {
            first = mid + 1;
        } else if (*mid > v) {
            last = mid;
        } else {
            return true;
        }
    }
    return false;
}

template <class Index>
void count_item(void* raw, int64_t k, int) {
    auto& c = *static_cast<graph_job<Index>*>(raw);
    const Index first = range_begin(c.n, c.ranges, k);
    const Index last = range_begin(c.n, c.ranges, k + 1);
    const Index* const col_start = c.col_start;
    const Index* const row_index = c.row_index;
    // Each entry above the diagonal looks for its mirror below; when all
    // find one and there are as many entries below as above, every entry
    // below is a mirror too (the mirrors of distinct entries are distinct).
    uint64_t off = 0;
    uint64_t diagonal = 0;
    uint64_t below = 0;
    for (Index v = first; v < last; v++) {
        if ((v & 1023) == 0 &&
            __atomic_load_n(&c.asymmetric_seen, __ATOMIC_RELAXED)) {
            return;
        }
        Index count = 0;
        for (Index p = col_start[v]; p < col_start[v + 1]; p++) {
            const Index u = row_index[p];
            if (u >= v) {
                if (u == v) {
                    diagonal++;
                } else {
                    below++;
                    count++;
                }
                continue;
            }
            if (!holds(row_index + col_start[u], row_index + col_start[u + 1],
                       v)) {
                __atomic_store_n(&c.asymmetric_seen, true, __ATOMIC_RELAXED);
                return;
            }
            count++;
        }
        c.length[v] = count;
        off += static_cast<uint64_t>(count);
    }
    c.off_diagonal[k] = off;
    c.diagonal[k] = diagonal;
    c.below[k] = below;
}

template <class Index>
void sum_item(void* raw, int64_t k, int) {
    auto& c = *static_cast<graph_job<Index>*>(raw);
    const Index first = range_begin(c.n, c.ranges, k);
    const Index last = range_begin(c.n, c.ranges, k + 1);
    uint64_t sum = 0;
    for (Index v = first; v < last; v++) {
        sum += static_cast<uint64_t>(c.length_in[v]);
    }
    c.first_entry[k] = sum;
}

template <class Index>
void fill_item(void* raw, int64_t k, int) {
    auto& c = *static_cast<graph_job<Index>*>(raw);
    const Index first = range_begin(c.n, c.ranges, k);
    const Index last = range_begin(c.n, c.ranges, k + 1);
    const Index* const col_start = c.col_start;
    const Index* const row_index = c.row_index;
    Index w = static_cast<Index>(c.first_entry[k]);
    for (Index v = first; v < last; v++) {
        c.start[v] = w;
        for (Index p = col_start[v]; p < col_start[v + 1]; p++) {
            const Index u = row_index[p];
            if (u != v) c.pool[w++] = u;
        }
        c.fill_pos[v] = w;
        c.scan_pos[v] = col_start[v + 1];
    }
}

}  // namespace

template <class Index>
Index valid_on(team& workers, Index n_row, Index n_col, const Index* col_start,
               const Index* row_index) {
    if (n_row < 0) return KEL_STATUS_INVALID_MATRIX;
    if (n_col < 0) return KEL_STATUS_INVALID_MATRIX;
    if (col_start == nullptr) return KEL_STATUS_INVALID_MATRIX;
    if (row_index == nullptr) return KEL_STATUS_INVALID_MATRIX;
    if (col_start[0] != 0) return KEL_STATUS_INVALID_MATRIX;
    const Index nz = col_start[n_col];
    if (nz < 0) return KEL_STATUS_INVALID_MATRIX;

    check_job<Index> c;
    c.n_row = n_row;
    c.n_col = n_col;
    c.nz = nz;
    c.col_start = col_start;
    c.row_index = row_index;
    c.ranges = stage_ranges(n_col);
    c.invalid_seen = false;
    workers.run(check_item<Index>, &c, c.ranges);
    Index result = KEL_STATUS_OK;
    for (int k = 0; k < c.ranges; k++) {
        if (c.status[k] == KEL_STATUS_INVALID_MATRIX) {
            return KEL_STATUS_INVALID_MATRIX;
        }
        if (c.status[k] == KEL_STATUS_OK_BUT_JUMBLED) result = c.status[k];
    }
    return result;
}

template <class Index>
uint64_t aat_symmetric_on(team& workers, Index n, const Index* col_start,
                          const Index* row_index, Index* length, double* info,
                          bool* symmetric) {
    graph_job<Index> c{};
    c.n = n;
    c.col_start = col_start;
    c.row_index = row_index;
    c.length = length;
    c.ranges = stage_ranges(n);
    c.asymmetric_seen = false;
    workers.run(count_item<Index>, &c, c.ranges);
    *symmetric = false;
    if (c.asymmetric_seen) return 0;

    uint64_t pattern_nz = 0;
    uint64_t diagonal = 0;
    uint64_t below = 0;
    for (int k = 0; k < c.ranges; k++) {
        pattern_nz += c.off_diagonal[k];
        diagonal += c.diagonal[k];
        below += c.below[k];
    }
    if (2 * below != pattern_nz) return 0;
    *symmetric = true;
    if (info != nullptr) {
        // aat's entries: every off-diagonal entry is one of a mirrored pair,
        // so the symmetry is exactly 1 (also without off-diagonal entries).
        for (int i = 0; i < KEL_INFO_SIZE; ++i) info[i] = -1;
        const Index nz = col_start[n];
        const Index diagonal_count = static_cast<Index>(diagonal);
        double symmetry = 1.0;
        if (nz != diagonal_count) {
            const Index off_diagonal = nz - diagonal_count;
            const Index mirrored = off_diagonal / 2;
            symmetry = (static_cast<double>(mirrored) * 2.0) /
                       static_cast<double>(off_diagonal);
        }
        info[KEL_INFO_STATUS] = KEL_STATUS_OK;
        info[KEL_INFO_DIMENSION] = static_cast<double>(n);
        info[KEL_INFO_NONZEROS] = static_cast<double>(nz);
        info[KEL_INFO_DIAGONAL] = static_cast<double>(diagonal_count);
        info[KEL_INFO_SYMMETRY] = symmetry;
        info[KEL_INFO_PATTERN_NONZEROS] = static_cast<double>(pattern_nz);
    }
    return pattern_nz;
}

template <class Index>
Index lay_out_symmetric_on(team& workers, Index n, const Index* col_start,
                           const Index* row_index, const Index* length,
                           Index* work) {
    const size_t un = static_cast<size_t>(n);
    graph_job<Index> c{};
    c.n = n;
    c.col_start = col_start;
    c.row_index = row_index;
    c.length_in = length;
    c.start = work;
    c.fill_pos = work + un;
    c.scan_pos = work + 5 * un;
    c.pool = work + 6 * un;
    c.ranges = stage_ranges(n);
    workers.run(sum_item<Index>, &c, c.ranges);
    uint64_t total = 0;
    for (int k = 0; k < c.ranges; k++) {
        const uint64_t sum = c.first_entry[k];
        c.first_entry[k] = total;
        total += sum;
    }
    workers.run(fill_item<Index>, &c, c.ranges);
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
