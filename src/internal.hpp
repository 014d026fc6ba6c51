// internal.hpp - what every routine of the library shares: the index-family
// traits, the NONE / neg_code encodings, and the templates behind the C entry
// points (each defined in its own source and instantiated there for int32_t
// and int64_t).
#ifndef KEL_INTERNAL_HPP
#define KEL_INTERNAL_HPP

#include <stddef.h>
#include <stdint.h>

#include "kel.h"

namespace kel {

// The family constants, selected by the index type, so that no routine tests
// sizeof on its own.
template <class Index>
struct family;

template <>
struct family<int32_t> {
    using uindex = uint32_t;
    static constexpr int32_t max_index = INT32_MAX;
    static constexpr int index_bytes = 4;  // also the size the reports print
};

template <>
struct family<int64_t> {
    using uindex = uint64_t;
    static constexpr int64_t max_index = INT64_MAX;
    static constexpr int index_bytes = 8;
};

// No entry, no list, no link, no parent.
inline constexpr int NONE = -1;

// The self-inverse tag x -> -x-2: maps 0, 1, 2, ... to -2, -3, -4, ... and
// leaves NONE unchanged, so a tagged node reference is always <= -2.
template <class Index>
constexpr Index neg_code(Index x) {
    return -x - 2;
}

// The checks on a pattern's dimensions and pointers that come before any
// column is read: both dimensions at least 0, both arrays given, the first
// column starting at 0 and the entry count at least 0.
template <class Index>
inline bool header_valid(Index n_row, Index n_col, const Index* col_start,
                         const Index* row_index) {
    return n_row >= 0 && n_col >= 0 && col_start != nullptr &&
           row_index != nullptr && col_start[0] == 0 && col_start[n_col] >= 0;
}

template <class Index>
Index valid(Index n_row, Index n_col, const Index* col_start,
            const Index* row_index);

template <class Index>
void preprocess(Index n, const Index* col_start, const Index* row_index,
                Index* out_start, Index* out_index, Index* count, Index* flag);

template <class Index>
uint64_t aat(Index n, const Index* col_start, const Index* row_index,
             Index* length, Index* scan_pos, double* info,
             bool* symmetric = nullptr);

// The workspace of kel_1 (and of kel_order, which hands it one): six arrays
// of n entries, then the pool. Its regions are the engine's per-node arrays
// (start, weight, head, elem_count, degree, mark, in this order) and pool;
// before the engine runs, graph construction and the parallel ordering's
// split use them as scratch under their own names.
template <class Index>
struct workspace_regions {
    Index* start;       // [0, n)
    Index* weight;      // [n, 2n)
    Index* head;        // [2n, 3n)
    Index* elem_count;  // [3n, 4n)
    Index* degree;      // [4n, 5n)
    Index* mark;        // [5n, 6n)
    Index* pool;        // [6n, work_size)
    Index pool_size;    // work_size - 6n
};

template <class Index>
inline workspace_regions<Index> workspace_layout(Index n, Index* work,
                                                 Index work_size) {
    const size_t un = static_cast<size_t>(n);
    return {work,          work + un,     work + 2 * un, work + 3 * un,
            work + 4 * un, work + 5 * un, work + 6 * un, work_size - 6 * n};
}

// The layout step of build_graph: packs the lists of A + A' into the pool
// part of work (after its six per-node arrays) and returns pool_free. The
// layouts and build_graph read a pattern of the workspace's own width, or
// (In int64_t, Index int32_t) a 64-bit one whose values fit in 32 bits,
// which the 32-bit engine then orders without a narrowed copy.
template <class Index, class In>
Index lay_out_graph(Index n, const In* col_start, const In* row_index,
                    const Index* length, Index* work);

// lay_out_graph for a symmetric pattern: the same lists and pool_free,
// copied from the columns; only start and the pool (up to its first free
// entry, which may receive a stray copy) are written.
template <class Index, class In>
Index lay_out_symmetric(Index n, const In* col_start, const In* row_index,
                        Index* work);

// symmetric: the pattern is known to be symmetric (aat said so), which lets
// its lists be copied from the columns; the lists come out the same.
template <class Index, class In>
void build_graph(Index n, const In* col_start, const In* row_index,
                 Index* perm, Index* inverse_perm, Index* length,
                 Index work_size, Index* work, const double* control,
                 double* info, bool symmetric = false);

template <class Index>
void engine(Index n, Index* start, Index* pool, Index* length, Index pool_size,
            Index pool_free, Index* weight, Index* next, Index* prev,
            Index* head, Index* elem_count, Index* degree, Index* mark,
            const double* control, double* info);

template <class Index>
Index postorder(Index n, const Index* parent, const Index* weight,
                const Index* front_size, Index* order, Index* child,
                Index* sibling, Index* stack);

template <class Index>
Index post_tree(Index root, Index k, Index* child, const Index* sibling,
                Index* order, Index* stack);

// The driver's workspace size, pattern_nz + pattern_nz / 5 + 7n, with every
// wrap-around and size limit checked; returns whether the size is usable.
template <class Index>
bool size_workspace(uint64_t pattern_nz, Index n, uint64_t* work_size);

template <class Index>
Index order(Index n, const Index* col_start, const Index* row_index,
            Index* perm, const double* control, double* info);

template <class Index>
Index order_parallel(Index n, const Index* col_start, const Index* row_index,
                     Index* perm, const double* control, double* info,
                     int threads, Index grain);

template <class Index>
void print_control(const double* control);

void print_info(const double* info);

void defaults(double* control);

}  // namespace kel

#endif  // KEL_INTERNAL_HPP
