// graph.cpp - kel_1 / kel_l1: lay out the graph of A + A' (diagonal left
// out) as adjacency lists in one workspace, carve the engine's per-node
// arrays out of its front, and run the engine.
#include <stddef.h>

#include "aat_scan.hpp"
#include "internal.hpp"
#include "stage_times.hpp"

namespace kel {

// Of the workspace's regions, the layout writes start and the pool and uses
// two as scratch: weight as fill_pos and mark as scan_pos (the engine
// initialises both); head, elem_count and degree stay untouched. The lists
// are packed from pool entry 0 in node order; the result is pool_free, the
// sum of the lengths. The pattern may come in a wider type than the
// workspace's (In), as long as its values fit in Index.
template <class Index, class In>
Index lay_out_graph(Index n, const In* col_start, const In* row_index,
                    const Index* length, Index* work) {
    // The pool's size does not matter here.
    const workspace_regions<Index> ws = workspace_layout(n, work, Index{0});
    Index* start = ws.start;
    Index* fill_pos = ws.weight;
    Index* scan_pos = ws.mark;
    Index* pool = ws.pool;

    Index pool_free = 0;
    for (Index i = 0; i < n; ++i) {
        start[i] = pool_free;
        fill_pos[i] = pool_free;
        pool_free += length[i];
    }

    // Every pair {r, c} goes into both lists, c into r's first, in the order
    // the scan meets the pairs.
    scan_aat(
        n, col_start, row_index, scan_pos,
        [pool, fill_pos](Index r, Index c) {
            pool[fill_pos[r]++] = c;
            pool[fill_pos[c]++] = r;
        },
        [] {}, [] {});
    return pool_free;
}

// For a symmetric pattern, the scan of lay_out_graph meets, for node k,
// first the entries above the diagonal of column k (when it reaches column
// k) and then those below it (as the later columns mirror them), each part
// in ascending order, and catches up nothing: every list is its column
// without the diagonal entry, which this copies straight out. The scratch
// regions are left as they are; the engine initialises them. The copy
// writes each column's entries before it knows where the diagonal entry
// lies, so the pool's first free entry may be left holding a stray copy of
// one; the engine writes that entry before it ever reads it. In as for
// lay_out_graph.
template <class Index, class In>
Index lay_out_symmetric(Index n, const In* col_start, const In* row_index,
                        Index* work) {
    const workspace_regions<Index> ws = workspace_layout(n, work, Index{0});
    Index* const start = ws.start;
    Index* const pool = ws.pool;
    // A short column is copied entry by entry, skipping the diagonal; a
    // longer one whole, in vector registers, after which the entries past
    // the diagonal entry (if any) move down by one over it. The rows are
    // compared once narrowed, where they fit: a wider pattern's rows would
    // need comparisons of 64-bit lanes, which the baseline instruction set
    // lacks, and its copy would run an entry at a time.
    constexpr Index short_column = 16;
    Index w = 0;
    for (Index v = 0; v < n; ++v) {
        start[v] = w;
        const In p1 = col_start[v];
        const Index count = static_cast<Index>(col_start[v + 1] - p1);
        const In* const column = row_index + p1;
        Index* const list = pool + w;
        if (count <= short_column) {
            Index kept = 0;
            for (Index c = 0; c < count; ++c) {
                const Index r = static_cast<Index>(column[c]);
                list[kept] = r;
                kept += r != v;
            }
            w += kept;
            continue;
        }
        Index below = 0;  // entries above the diagonal: rows less than v
        for (Index c = 0; c < count; ++c) {
            const Index r = static_cast<Index>(column[c]);
            list[c] = r;
            below += r < v;
        }
        if (below < count && column[below] == v) {
            for (Index c = below + 1; c < count; ++c) {
                list[c - 1] = static_cast<Index>(column[c]);
            }
            w += count - 1;
        } else {
            w += count;
        }
    }
    return w;
}

template <class Index, class In>
void build_graph(Index n, const In* col_start, const In* row_index,
                 Index* perm, Index* inverse_perm, Index* length,
                 Index work_size, Index* work, const double* control,
                 double* info, bool symmetric) {
    const Index pool_free =
        symmetric ? lay_out_symmetric(n, col_start, row_index, work)
                  : lay_out_graph(n, col_start, row_index, length, work);
    KEL_STAGE("layout");
    const workspace_regions<Index> ws = workspace_layout(n, work, work_size);
    // The engine initialises weight, head, elem_count, degree and mark
    // itself, so the scratch left in the fill_pos and scan_pos regions does
    // no harm. perm and inverse_perm receive the result as prev and next.
    engine(n, ws.start, ws.pool, length, ws.pool_size, pool_free, ws.weight,
           inverse_perm, perm, ws.head, ws.elem_count, ws.degree, ws.mark,
           control, info);
}

// Each layout for a pattern of its own width, and the 32-bit ones for a
// 64-bit pattern.
template int32_t lay_out_graph(int32_t, const int32_t*, const int32_t*,
                               const int32_t*, int32_t*);
template int64_t lay_out_graph(int64_t, const int64_t*, const int64_t*,
                               const int64_t*, int64_t*);
template int32_t lay_out_graph(int32_t, const int64_t*, const int64_t*,
                               const int32_t*, int32_t*);
template int32_t lay_out_symmetric(int32_t, const int32_t*, const int32_t*,
                                   int32_t*);
template int64_t lay_out_symmetric(int64_t, const int64_t*, const int64_t*,
                                   int64_t*);
template int32_t lay_out_symmetric(int32_t, const int64_t*, const int64_t*,
                                   int32_t*);
template void build_graph(int32_t, const int32_t*, const int32_t*, int32_t*,
                          int32_t*, int32_t*, int32_t, int32_t*,
                          const double*, double*, bool);
template void build_graph(int64_t, const int64_t*, const int64_t*, int64_t*,
                          int64_t*, int64_t*, int64_t, int64_t*,
                          const double*, double*, bool);
template void build_graph(int32_t, const int64_t*, const int64_t*, int32_t*,
                          int32_t*, int32_t*, int32_t, int32_t*,
                          const double*, double*, bool);

}  // namespace kel

extern "C" {

void kel_1(int32_t n, const int32_t col_start[], const int32_t row_index[],
           int32_t perm[], int32_t inverse_perm[], int32_t length[],
           int32_t work_size, int32_t work[], const double control[],
           double info[]) {
    kel::build_graph(n, col_start, row_index, perm, inverse_perm, length,
                     work_size, work, control, info);
}

void kel_l1(int64_t n, const int64_t col_start[], const int64_t row_index[],
            int64_t perm[], int64_t inverse_perm[], int64_t length[],
            int64_t work_size, int64_t work[], const double control[],
            double info[]) {
    kel::build_graph(n, col_start, row_index, perm, inverse_perm, length,
                     work_size, work, control, info);
}

}  // extern "C"
