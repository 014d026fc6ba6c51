// init.cpp - engine initialisation: the control settings, the dense-row
// threshold, every per-node array, and the degree lists the first pivot is
// taken from.
#include <math.h>

#include "engine.hpp"

namespace kel {

template <class Index>
Index dense_threshold(Index n, const double* control) {
    const double parameter =
        control ? control[KEL_CONTROL_DENSE_ROW] : KEL_DEFAULT_DENSE_ROW;
    Index raw;
    if (parameter < 0.0) {
        // Only rows adjacent to every other node can exceed n - 2.
        raw = n - 2;
    } else {
        const double product = parameter * sqrt(static_cast<double>(n));
        if (isnan(product)) {
            raw = 0;  // counts as below the floor of 16
        } else if (product >= static_cast<double>(n)) {
            raw = n;  // also +inf: the conversion below would overflow
        } else {
            raw = static_cast<Index>(product);  // 0 <= product < n: fits
        }
    }
    // The floor of 16 comes before the cap at n, so for n <= 16 the
    // threshold is n and no row can be dense.
    Index threshold = raw > 16 ? raw : 16;
    return threshold < n ? threshold : n;
}

template <class Index, class Arrays>
void initialise(engine_state<Index, Arrays>& s, const double* control) {
    const Index n = s.n;
    s.aggressive = aggressive_absorption(control);
    s.dense_threshold = dense_threshold(n, control);

    const auto length = s.length;
    const auto weight = s.weight;
    const auto next = s.next;
    const auto prev = s.prev;
    const auto head = s.head;
    const auto elem_count = s.elem_count;
    const auto degree = s.degree;
    const auto mark = s.mark;

    // Every degree list starts empty; then one pass over the nodes sets each
    // node's entries and files it by its length. An insertion writes only
    // the node itself, head and the prev of a node already passed.
    for (Index i = 0; i < n; i++) head[i] = NONE;
    // Every mark is 1 then, below the first stamp; the margin of n below the
    // largest Index keeps stamp plus any counter representable.
    s.mark_limit = family<Index>::max_index - n;
    s.mark_stamp = 2;

    // The counts in locals, since stores into the arrays could alias the
    // state's copies.
    const Index threshold = s.dense_threshold;
    Index eliminated = 0;
    Index dense_count = 0;
    for (Index i = 0; i < n; i++) {
        const Index d = length[i];
        prev[i] = NONE;
        next[i] = NONE;
        weight[i] = 1;
        mark[i] = 1;
        elem_count[i] = 0;
        degree[i] = d;
        switch (classify_row(d, threshold)) {
            case row_kind::empty:
                encode_empty_row(s, i);
                eliminated++;
                break;
            case row_kind::dense:
                encode_dense_row(s, i);
                dense_count++;
                eliminated++;
                break;
            case row_kind::ordinary: {
                // At the front of list d, as insert_degree_list does.
                const Index first = head[d];
                next[i] = first;
                if (first != NONE) prev[first] = i;
                head[d] = i;
                break;
            }
        }
    }
    s.eliminated = eliminated;
    s.dense_count = dense_count;
    s.min_degree = 0;
    s.compactions = 0;
    s.max_elem_degree = 0;
    s.pivot = NONE;
}

template int32_t dense_threshold<int32_t>(int32_t, const double*);
template int64_t dense_threshold<int64_t>(int64_t, const double*);
template void initialise<int32_t>(engine_state<int32_t>&, const double*);
template void initialise<int64_t>(engine_state<int64_t>&, const double*);

}  // namespace kel
