// stages.hpp - the driver's stages on a team of threads: the input check,
// the count of A + A' and, for a symmetric pattern, the layout of its
// lists, each over ranges of columns; the transpose of a jumbled pattern,
// band by band of its rows (pattern_on.cpp holds it and the count of a
// pattern of any shape); and the postorder of the assembly tree subtree by
// subtree (postorder_on.cpp). Each gives exactly what its sequential
// counterpart gives (valid, preprocess, aat, lay_out_graph, postorder),
// whatever the number of threads: the ranges are fixed by the matrix alone,
// every range or band writes only its own part of the output, and what
// ranges add up together is an integer.
#ifndef KEL_STAGES_HPP
#define KEL_STAGES_HPP

#include <stdint.h>

#include "internal.hpp"
#include "team.hpp"

namespace kel {

// The most ranges a stage cuts its columns into. The partial results of the
// ranges live in the stage's own frame, so the count is bounded.
inline constexpr int stage_max_ranges = 256;

// The number of ranges for n columns: one per stage_range_columns of them,
// at least one, at most stage_max_ranges; it depends on n alone.
inline constexpr int64_t stage_range_columns = 2048;
int stage_ranges(int64_t n);

// Runs body(k, first, last) for every range k of the stage_ranges(n)
// ranges of [0, n), on the team. The body must write only what belongs to
// its own range (or to its own k).
template <class Index, class Body>
void for_ranges(team& workers, Index n, Body& body) {
    struct job {
        Body* body;
        Index n;
        int ranges;
        static void item(void* raw, int64_t k, int) {
            const job& j = *static_cast<const job*>(raw);
            const int64_t n64 = static_cast<int64_t>(j.n);
            (*j.body)(k, static_cast<Index>(n64 * k / j.ranges),
                      static_cast<Index>(n64 * (k + 1) / j.ranges));
        }
    } j{&body, n, stage_ranges(n)};
    workers.run(job::item, &j, j.ranges);
}

// Runs body(k) for every k in [0, count) on the team; the body must write
// only what belongs to its own k.
template <class Body>
void for_items(team& workers, int64_t count, Body& body) {
    struct job {
        Body* body;
        static void item(void* raw, int64_t k, int) {
            (*static_cast<const job*>(raw)->body)(k);
        }
    } j{&body};
    workers.run(job::item, &j, count);
}

// Replaces each of value[0 .. count) by the sum of those before it; returns
// the sum of all.
template <class T>
T exclusive_sums(T* value, int count) {
    T total = 0;
    for (int k = 0; k < count; k++) {
        const T s = value[k];
        value[k] = total;
        total += s;
    }
    return total;
}

// The sum of value(v) over each range k of [0, n) into offset[k], then
// turned into the sum over the ranges before k; returns the total.
template <class Index, class Value>
uint64_t range_offsets(team& workers, Index n, Value value, uint64_t* offset) {
    auto sum = [&](int64_t k, Index first, Index last) {
        uint64_t s = 0;
        for (Index v = first; v < last; v++) {
            s += static_cast<uint64_t>(value(v));
        }
        offset[k] = s;
    };
    for_ranges(workers, n, sum);
    return exclusive_sums(offset, stage_ranges(n));
}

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

// valid(n_row, n_col, col_start, row_index), on the team.
template <class Index>
Index valid_on(team& workers, Index n_row, Index n_col,
               const Index* col_start, const Index* row_index);

// aat(n, col_start, row_index, length, scan_pos, info) for a sorted,
// duplicate-free pattern, on the team, when that pattern is symmetric
// (every off-diagonal entry has its mirror): then the lengths, the info
// entries and the result are aat's, and *symmetric is set. Otherwise
// *symmetric is cleared, length and info hold nothing of use, and the
// caller counts with aat itself.
template <class Index>
uint64_t aat_symmetric_on(team& workers, Index n, const Index* col_start,
                          const Index* row_index, Index* length, double* info,
                          bool* symmetric);

// lay_out_graph(n, col_start, row_index, length, work) for a sorted,
// duplicate-free symmetric pattern whose lengths aat_symmetric_on counted,
// on the team: the same start, fill positions, scan positions and pool.
template <class Index>
Index lay_out_symmetric_on(team& workers, Index n, const Index* col_start,
                           const Index* row_index, const Index* length,
                           Index* work);

// preprocess(n, col_start, row_index, out_start, out_index, count, flag)
// on the team: the same out_start, out_index, count and flag
// (pattern_on.cpp).
template <class Index>
void preprocess_on(team& workers, Index n, const Index* col_start,
                   const Index* row_index, Index* out_start, Index* out_index,
                   Index* count, Index* flag);

// aat(n, col_start, row_index, length, scan_pos, info, symmetric) for any
// sorted, duplicate-free pattern, on the team: the same lengths, result,
// info entries and symmetry; it needs no scan positions.
template <class Index>
uint64_t aat_on(team& workers, Index n, const Index* col_start,
                const Index* row_index, Index* length, double* info,
                bool* symmetric);

// The parts of a forest whose subtrees postorder_on numbers concurrently:
// nodes(context, k, &first, &size) gives part k's nodes, ascending. No node
// lies in two parts. The parent of a node of a part (of positive weight) is
// in the same part, in no part, or NONE; a node in no part (of positive
// weight) never has its parent in a part. So every part's nodes form whole
// subtrees hanging from nodes in no part, or roots.
template <class Index>
struct tree_parts {
    Index count;
    const void* context;
    void (*nodes)(const void* context, Index part, const Index** first,
                  Index* size);
};

// postorder(n, parent, weight, front_size, order, child, sibling, stack) on
// the team, with the parts' subtrees numbered concurrently and the rest of
// the forest on one thread: the same order and result. root_of and base
// are scratch of n entries each; child, sibling and stack are scratch too
// (left otherwise than postorder leaves them).
template <class Index>
Index postorder_on(team& workers, Index n, const Index* parent,
                   const Index* weight, const Index* front_size, Index* order,
                   Index* child, Index* sibling, Index* stack, Index* root_of,
                   Index* base, const tree_parts<Index>& parts);

}  // namespace kel

#endif  // KEL_STAGES_HPP
