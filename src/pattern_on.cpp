// pattern_on.cpp - the stages that read a pattern of any shape on a team of
// threads: the sorted, duplicate-free transpose of a jumbled pattern, band
// by band of its rows, and the count of A + A' for a sorted pattern that
// need not be symmetric, over ranges of columns (see stages.hpp). Each gives
// exactly what its sequential form gives (preprocess, aat), whatever the
// number of threads.
#include "aat_scan.hpp"
#include "distinct.hpp"
#include "stages.hpp"

namespace kel {

namespace {

template <class Index>
inline Index fetch_add(Index* at, Index by) {
    return __atomic_fetch_add(at, by, __ATOMIC_RELAXED);
}

// Exclusive prefix sums of count[0, n) into first[0, n), range by range;
// returns the total. first may be count itself.
template <class Index>
uint64_t prefix_on(team& workers, Index n, const Index* count, Index* first) {
    uint64_t range_first[stage_max_ranges];
    const uint64_t total = range_offsets(
        workers, n, [count](Index v) { return count[v]; }, range_first);
    auto fill = [&](int64_t k, Index begin, Index end) {
        Index w = static_cast<Index>(range_first[k]);
        for (Index v = begin; v < end; v++) {
            const Index c = count[v];
            first[v] = w;
            w += c;
        }
    };
    for_ranges(workers, n, fill);
    return total;
}

}  // namespace

template <class Index>
void preprocess_on(team& workers, Index n, const Index* col_start,
                   const Index* row_index, Index* out_start, Index* out_index,
                   Index* count, Index* flag) {
    // Each thread owns a band of rows, the columns of the transpose it
    // builds, and reads the whole pattern twice, as the sequential form
    // does, keeping the entries of its own rows: the columns of A in
    // ascending order, a repeat in a column skipped through flag. The bands
    // change who writes what, never what is written, so the team's size may
    // decide them; count and flag end as the sequential form leaves them.
    const int bands = workers.size();
    auto band_first = [&](int64_t k) {
        return static_cast<Index>(static_cast<int64_t>(n) * k / bands);
    };
    auto count_band = [&](int64_t k) {
        const Index first = band_first(k);
        const Index last = band_first(k + 1);
        for (Index i = first; i < last; i++) count[i] = 0;
        for_each_distinct<true>(n, col_start, row_index, flag, first, last,
                          [count](Index i, Index) { ++count[i]; });
    };
    for_items(workers, bands, count_band);
    out_start[n] = static_cast<Index>(prefix_on(workers, n, count, out_start));
    auto fill_band = [&](int64_t k) {
        const Index first = band_first(k);
        const Index last = band_first(k + 1);
        for (Index i = first; i < last; i++) count[i] = out_start[i];
        for_each_distinct<true>(n, col_start, row_index, flag, first, last,
                          [count, out_index](Index i, Index j) {
                              out_index[count[i]++] = j;
                          });
    };
    for_items(workers, bands, fill_band);
}

template <class Index>
uint64_t aat_on(team& workers, Index n, const Index* col_start,
                const Index* row_index, Index* length, double* info,
                bool* symmetric) {
    // A list holds its column's off-diagonal rows and the columns whose
    // entry in its row has no mirror in its own column.
    auto clear = [&](int64_t, Index first, Index last) {
        for (Index v = first; v < last; v++) length[v] = 0;
    };
    for_ranges(workers, n, clear);
    uint64_t diagonal_in[stage_max_ranges];
    uint64_t mirrored_in[stage_max_ranges];  // entries with a mirror
    auto count = [&](int64_t k, Index first, Index last) {
        uint64_t diagonal = 0;
        uint64_t mirrored = 0;
        for (Index c = first; c < last; c++) {
            Index own = 0;
            for (Index p = col_start[c]; p < col_start[c + 1]; p++) {
                const Index i = row_index[p];
                if (i == c) {
                    diagonal++;
                    continue;
                }
                own++;
                if (holds(row_index + col_start[i],
                          row_index + col_start[i + 1], c)) {
                    mirrored++;
                } else {
                    fetch_add(length + i, Index{1});
                }
            }
            fetch_add(length + c, own);
        }
        diagonal_in[k] = diagonal;
        mirrored_in[k] = mirrored;
    };
    for_ranges(workers, n, count);
    uint64_t diagonal_entries = 0;
    uint64_t mirrored_entries = 0;
    for (int k = 0; k < stage_ranges(n); k++) {
        diagonal_entries += diagonal_in[k];
        mirrored_entries += mirrored_in[k];
    }
    uint64_t range_sum[stage_max_ranges];
    const uint64_t pattern_nz = range_offsets(
        workers, n, [length](Index v) { return length[v]; }, range_sum);

    // aat's figures, computed as it computes them.
    const Index nz = col_start[n];
    const Index diagonal = static_cast<Index>(diagonal_entries);
    const Index mirrored = static_cast<Index>(mirrored_entries / 2);
    if (symmetric != nullptr) *symmetric = 2 * mirrored == nz - diagonal;
    if (info != nullptr) {
        write_aat_info(info, n, nz, diagonal, mirrored, pattern_nz);
    }
    return pattern_nz;
}

template void preprocess_on<int32_t>(team&, int32_t, const int32_t*,
                                     const int32_t*, int32_t*, int32_t*,
                                     int32_t*, int32_t*);
template void preprocess_on<int64_t>(team&, int64_t, const int64_t*,
                                     const int64_t*, int64_t*, int64_t*,
                                     int64_t*, int64_t*);
template uint64_t aat_on<int32_t>(team&, int32_t, const int32_t*,
                                  const int32_t*, int32_t*, double*, bool*);
template uint64_t aat_on<int64_t>(team&, int64_t, const int64_t*,
                                  const int64_t*, int64_t*, double*, bool*);

}  // namespace kel
