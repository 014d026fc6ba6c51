// degree.cpp - the second phase of an elimination step: measure how much of
// each older element lies outside the new one, prune the lists of the new
// element's variables (absorbing covered elements), bound their degrees,
// eliminate the variables left adjacent to the new element alone, and file
// the rest in hash buckets for supervariable detection.
#include "engine.hpp"

namespace kel {

namespace {

// Scan 2 of update_degrees: prunes each pattern variable's list in place,
// bounds its degree and files it in its bucket, in the table (Local) or
// through head; one copy for each, so that the loop carries no test of it.
// With Fetch (a long pattern, through head), the entries of the variables
// ahead are fetched as in scan 1, and each variable is filed once the next
// one is pruned, its bucket's head fetched in between; the buckets are
// filed in the same order, and pruning reads nothing filing writes.
template <class Index, bool Frozen, bool Local, bool Fetch, class Arrays>
inline void prune_lists(engine_state<Index, Arrays>& s, Index stamp) {
    using uindex = typename family<Index>::uindex;
    const Index pivot = s.pivot;
    const Index elem_first = s.elem_first;
    const Index elem_last = s.elem_last;
    // In locals, since stores into the arrays could alias the state's copies.
    const auto start = s.start;
    const auto length = s.length;
    const auto pool = s.pool;
    const auto weight = s.weight;
    const auto elem_count = s.elem_count;
    const auto degree = s.degree;
    const auto mark = s.mark;
    const fixed_divisor<uindex> key_divisor = s.key_divisor;
    bucket_slot<Index>* const buckets = s.buckets;
    const uint64_t bucket_mask = static_cast<uint64_t>(s.bucket_mask);
    const int bucket_shift = s.bucket_shift;
    const auto next = s.next;
    const auto prev = s.prev;

    // Scan 2: prune each pattern variable's list in place.
    const bool aggressive = s.aggressive;
    Index pending = NONE;  // the variable still to be filed, and its key
    Index pending_key = 0;
    for (Index p = elem_first; p <= elem_last; p++) {
        if constexpr (Fetch) {
            prefetch_ahead(pool, p, elem_last, elem_count, start, length,
                           degree);
            prefetch_list_ahead(pool, start, p, elem_last);
        }
        const Index i = pool[p];
        const Index first = start[i];
        const Index elems = elem_count[i];
        const Index len = length[i];
        uindex hash = 0;
        // One external size per kept element can add up to about n^2, so
        // the sum is kept in 64 bits; it only enters min(degree, sum).
        int64_t degree_sum = 0;
        Index w = first;

        for (Index q = first; q < first + elems; q++) {
            const Index e = pool[q];
            const Index we = mark[e];
            if (we == 0) continue;  // dead element
            const Index external = we - stamp;
            if (aggressive && external <= 0) {
                // e lies wholly inside the new element: absorb it. Its mark
                // of 0 makes later pattern variables drop it too.
                start[e] = neg_code(pivot);
                mark[e] = 0;
                continue;
            }
            pool[w++] = e;
            degree_sum += external;
            hash += static_cast<uindex>(e);
        }
        const Index kept_elems_end = w;
        elem_count[i] = (kept_elems_end - first) + 1;

        for (Index q = first + elems; q < first + len; q++) {
            const Index j = pool[q];
            const Index wj = weight[j];
            if (wj > 0) {
                pool[w++] = j;
                degree_sum += wj;
                hash += static_cast<uindex>(j);
            }
        }

        if (is_frozen<Index, Frozen>(s, i)) {
            // A frozen node keeps its pruned list, the new element in front,
            // but no degree and no bucket: it is never a pivot and never
            // merged. Its list holds at least the entry that brought it into
            // the pattern, so the new element has a place even when nothing
            // else is kept.
            pool[w] = pool[kept_elems_end];
            pool[kept_elems_end] = pool[first];
            pool[first] = pivot;
            length[i] = (w - first) + 1;
            continue;
        }

        if (w == first) {
            // Adjacent to the new element alone: eliminated with the pivot.
            const Index wi = -weight[i];
            start[i] = neg_code(pivot);
            s.pivot_weight += wi;
            s.eliminated += wi;
            s.pivot_degree -= wi;
            weight[i] = 0;
            elem_count[i] = NONE;
            continue;
        }

        if (degree_sum < degree[i]) degree[i] = static_cast<Index>(degree_sum);
        // The new element goes in front: the first kept variable moves to
        // the end, the first kept element into the variables' place.
        pool[w] = pool[kept_elems_end];
        pool[kept_elems_end] = pool[first];
        pool[first] = pivot;
        length[i] = (w - first) + 1;

        // The key is the sum's remainder by n.
        const Index h = static_cast<Index>(key_divisor.mod(hash));
        if constexpr (Local) {
            const Index slot = find_slot(buckets, bucket_mask, bucket_shift, h);
            bucket_slot<Index>& b = buckets[slot];
            if (b.tag == 0) {
                b.tag = h + 1;
                next[i] = NONE;
            } else {
                next[i] = b.first;
            }
            b.first = i;
            prev[i] = slot;
        } else if constexpr (Fetch) {
            prefetch(s.head, h);
            if (pending != NONE) insert_head_bucket(s, pending, pending_key);
            pending = i;
            pending_key = h;
        } else {
            insert_head_bucket(s, i, h);
        }
    }
    if constexpr (Fetch) {
        if (pending != NONE) insert_head_bucket(s, pending, pending_key);
    }
}

}  // namespace

template <class Index, bool Frozen, class Arrays>
void update_degrees(engine_state<Index, Arrays>& s) {
    using uindex = typename family<Index>::uindex;
    const Index n = s.n;
    const Index pivot = s.pivot;
    const Index elem_first = s.elem_first;
    const Index elem_last = s.elem_last;
    const auto start = s.start;
    const auto length = s.length;
    const auto pool = s.pool;
    const auto weight = s.weight;
    const auto elem_count = s.elem_count;
    const auto degree = s.degree;
    const auto mark = s.mark;

    reset_marks_if_needed(s);
    const Index stamp = s.mark_stamp;

    // Scan 1: after it, mark[e] - stamp is the external size of every live
    // element e next to the new pattern: its degree less the weight of its
    // variables that now lie in the new element.
    for (Index p = elem_first; p <= elem_last; p++) {
        prefetch_ahead(pool, p, elem_last, elem_count, weight, start, length);
        prefetch_list_ahead(pool, start, p, elem_last);
        const Index i = pool[p];
        const Index elems = elem_count[i];
        if (elems <= 0) continue;
        const Index wi = -weight[i];
        const Index first = start[i];
        for (Index q = first; q < first + elems; q++) {
            const Index e = pool[q];
            const Index we = mark[e];
            if (we >= stamp) {
                mark[e] = we - wi;
            } else if (we != 0) {
                mark[e] = degree[e] + (stamp - wi);
            }
        }
    }

    // The step's buckets: in the engine's table, of twice the pattern's
    // length in slots or more, when the pattern fits; the key's divisor set
    // on the first step.
    const Index pattern = elem_last - elem_first + 1;
    const bool use_table =
        s.bucket_policy == 0 ? static_cast<int64_t>(n) >= bucket_table_nodes
                             : s.bucket_policy == 2;
    s.local_buckets = use_table && pattern <= bucket_slots / 2;
    if (s.local_buckets && pattern > 0) {
        // bits: the table's, at least 1; 2 * pattern - 1 >= 1.
        const unsigned long long largest =
            static_cast<unsigned long long>(2 * pattern - 1);
        const int bits = 64 - __builtin_clzll(largest);
        s.bucket_mask = (Index{1} << bits) - 1;
        s.bucket_shift = 64 - bits;
    }
    if (s.key_divisor.d != static_cast<uindex>(n)) {
        s.key_divisor.set(static_cast<uindex>(n));
    }
    if (s.local_buckets) {
        prune_lists<Index, Frozen, true, false>(s, stamp);
    } else if (long_pattern(s)) {
        prune_lists<Index, Frozen, false, true>(s, stamp);
    } else {
        prune_lists<Index, Frozen, false, false>(s, stamp);
    }

    degree[pivot] = s.pivot_degree;
    if (s.pivot_degree > s.max_elem_degree) s.max_elem_degree = s.pivot_degree;
    // Every mark of this step lies below the advanced stamp, so all of them
    // are stale at once.
    s.mark_stamp += s.max_elem_degree;
    reset_marks_if_needed(s);
}

template void update_degrees<int32_t>(engine_state<int32_t>&);
template void update_degrees<int64_t>(engine_state<int64_t>&);
template void update_degrees<int32_t, true>(engine_state<int32_t>&);
template void update_degrees<int64_t, true>(engine_state<int64_t>&);

}  // namespace kel
