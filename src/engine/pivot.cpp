// pivot.cpp - the first phase of an elimination step (after select_pivot,
// in engine.hpp): build the new element from the pivot's elements and
// own variables (absorbing those elements), and compact the pool when the
// pattern being written finds it full.
#include "engine.hpp"

namespace kel {

namespace {

// Takes variable i into the pattern: its weight goes into the element's
// degree and is negated (the membership flag), and it leaves its degree
// list (a frozen node is in none). Writing it into the pool is the caller's
// part.
template <class Index, bool Frozen, class Arrays>
inline void take_variable(engine_state<Index, Arrays>& s, Index i) {
    const Index wi = s.weight[i];
    s.pivot_degree += wi;
    s.weight[i] = -wi;
    if (!is_frozen<Index, Frozen>(s, i)) remove_degree_list(s, i);
}

// Slides every live list to the bottom of the pool, dropping dead entries,
// and moves the partial pattern down behind them. The first entry of each
// live list is swapped for a marker neg_code(j) and kept in start[j], so one
// sweep in pool order finds every list without sorting; every dead entry is
// a node index (>= 0), so a marker cannot be mistaken for one.
template <class Index, class Arrays>
void compact_pool(engine_state<Index, Arrays>& s) {
    const Index n = s.n;
    const auto start = s.start;
    const auto length = s.length;
    const auto pool = s.pool;
    s.compactions++;

    for (Index j = 0; j < n; j++) {
        const Index p = start[j];
        if (p >= 0) {
            start[j] = pool[p];
            pool[p] = neg_code(j);
        }
    }

    Index dst = 0;
    Index src = 0;
    const Index end = s.elem_first;
    while (src < end) {
        const Index v = pool[src++];
        if (v >= NONE) continue;  // a dead entry
        const Index j = neg_code(v);
        pool[dst] = start[j];
        start[j] = dst++;
        for (Index c = length[j] - 1; c > 0; c--) pool[dst++] = pool[src++];
    }

    const Index first = dst;
    for (Index p = s.elem_first; p < s.pool_free; p++) pool[dst++] = pool[p];
    s.elem_first = first;
    s.pool_free = dst;
}

}  // namespace

template <class Index, bool Frozen, class Arrays>
void build_element(engine_state<Index, Arrays>& s) {
    const Index pivot = s.pivot;
    const auto start = s.start;
    const auto length = s.length;
    const auto pool = s.pool;
    const auto weight = s.weight;
    const auto mark = s.mark;

    if (s.pivot_elem_count == 0) {
        // The pivot's list holds variables only: build the pattern in place,
        // the write position never passing the read position.
        const Index first = start[pivot];
        const Index end = first + length[pivot];
        Index w = first;
        for (Index p = first; p < end; p++) {
            prefetch_ahead(pool, p, end - 1, weight, s.degree);
            const Index i = pool[p];
            if (weight[i] > 0) {
                take_variable<Index, Frozen>(s, i);
                pool[w++] = i;
            }
        }
        s.elem_first = first;
        s.elem_last = w - 1;
    } else {
        // The pattern is the union of the patterns of the pivot's elements
        // and of its own variables, appended at the free end of the pool.
        const Index elems = s.pivot_elem_count;
        const Index pivot_length = length[pivot];
        const Index own = pivot_length - elems;
        Index pivot_pos = start[pivot];
        // pool_free lives in a local while the pattern is written, since a
        // store into the pool could otherwise alias the state's copy.
        const Index pool_size = s.pool_size;
        Index pool_free = s.pool_free;
        s.elem_first = pool_free;
        for (Index k = 1; k <= elems + 1; k++) {
            Index e;
            Index p;
            Index count;
            if (k <= elems) {
                e = pool[pivot_pos++];
                p = start[e];
                count = length[e];
                // The next element's list, and where the one after starts.
                if (k < elems) prefetch(pool, start[pool[pivot_pos]]);
                if (k + 1 < elems) {
                    prefetch(start, pool[pivot_pos + 1]);
                    prefetch(length, pool[pivot_pos + 1]);
                }
            } else {
                e = pivot;
                p = pivot_pos;
                count = own;
            }
            const Index last = p + count - 1;
            for (Index left = count; left > 0; left--) {
                prefetch_ahead(pool, p, last, weight, s.degree, s.next, s.prev);
                const Index i = pool[p++];
                if (weight[i] <= 0) continue;
                take_variable<Index, Frozen>(s, i);
                if (pool_free >= pool_size) {
                    // Keep only the unread parts of the two lists being
                    // scanned; compaction drops everything already read.
                    Index pivot_left = pivot_length - k;
                    start[pivot] = pivot_left == 0 ? NONE : pivot_pos;
                    length[pivot] = pivot_left;
                    Index e_left = left - 1;
                    start[e] = e_left == 0 ? NONE : p;
                    length[e] = e_left;
                    s.pool_free = pool_free;
                    compact_pool(s);
                    pool_free = s.pool_free;
                    pivot_pos = start[pivot];
                    p = start[e];
                }
                pool[pool_free++] = i;
            }
            if (e != pivot) {
                start[e] = neg_code(pivot);
                mark[e] = 0;
            }
        }
        s.pool_free = pool_free;
        s.elem_last = pool_free - 1;
    }

    s.degree[pivot] = s.pivot_degree;
    start[pivot] = s.elem_first;
    length[pivot] = s.elem_last - s.elem_first + 1;
    s.elem_count[pivot] = neg_code(s.pivot_weight + s.pivot_degree);
}

template void build_element<int32_t>(engine_state<int32_t>&);
template void build_element<int64_t>(engine_state<int64_t>&);
template void build_element<int32_t, true>(engine_state<int32_t>&);
template void build_element<int64_t, true>(engine_state<int64_t>&);

}  // namespace kel
