// supervariables.cpp - the last phase of an elimination step: merge the new
// element's variables whose pruned lists are identical, give the survivors
// their new degrees and put them back into the degree lists, finalise the
// element, and write the predicted factorisation statistics at the end (they
// are accumulated step by step in engine.hpp).
#include "engine.hpp"

namespace kel {

namespace {

// Merges the members of a bucket, c and those after it through next, whose
// lists are identical. Members stand in decreasing pattern position, so in
// each group of indistinguishable variables the one furthest along the
// pattern absorbs the others. Out of line: most buckets hold one variable,
// and the loops that take them keep fewer values without this one.
template <class Index, class Arrays>
__attribute__((noinline)) void merge_members(engine_state<Index, Arrays>& s,
                                             Index c) {
    const auto next = s.next;
    const auto start = s.start;
    const auto length = s.length;
    const auto pool = s.pool;
    const auto weight = s.weight;
    const auto elem_count = s.elem_count;
    const auto mark = s.mark;
    // The stamp is kept in a local: mark stores could otherwise alias it.
    Index stamp = s.mark_stamp;
    while (c != NONE && next[c] != NONE) {
        const Index c_first = start[c];
        const Index c_len = length[c];
        const Index c_elems = elem_count[c];
        // Every list begins with the pivot, which is not compared.
        for (Index q = c_first + 1; q < c_first + c_len; q++) {
            mark[pool[q]] = stamp;
        }
        Index before = c;
        for (Index j = next[c]; j != NONE; j = next[j]) {
            bool same = length[j] == c_len && elem_count[j] == c_elems;
            const Index j_first = start[j];
            for (Index q = j_first + 1; same && q < j_first + c_len; q++) {
                same = mark[pool[q]] == stamp;
            }
            if (same) {
                start[j] = neg_code(c);
                weight[c] += weight[j];  // both negative
                weight[j] = 0;
                elem_count[j] = NONE;
                next[before] = next[j];
            } else {
                before = j;
            }
        }
        stamp++;
        c = next[c];
    }
    s.mark_stamp = stamp;
}

// Takes the bucket of pattern variable i out whole (a later member of the
// pattern with the same key then finds it empty) and merges its members.
template <class Index, class Arrays>
inline void merge_bucket(engine_state<Index, Arrays>& s, Index i) {
    const Index c = take_bucket_of(s, i);
    // A bucket of one variable merges nothing (the usual case).
    if (c != NONE && s.next[c] != NONE) merge_members(s, c);
}

// Gives every variable left in the pattern (those still flagged by a
// negative weight) its weight back, its new degree and its place at the
// front of that degree list (a frozen node none of them), drops the others
// from the pattern, and closes the element. With Take, each variable first
// has its bucket taken from the table and merged (detect_supervariables'
// work), which is sound in one pass: a bucket is taken at its member first
// in the pattern and all its members lie at or after that one, so once the
// variable at p has had its bucket taken (and was not merged into a later
// member) nothing of this step changes it again. Placing it writes its own
// links, head and the prev of a variable already in a degree list, none of
// which the buckets still to be taken use, and the pool at or below p,
// which is read no more.
template <class Index, bool Frozen, bool Take, class Arrays>
inline void place_pattern(engine_state<Index, Arrays>& s) {
    using uindex = typename family<Index>::uindex;
    // The arrays and scalars in locals: stores into the arrays could
    // otherwise alias the state's copies.
    const auto pool = s.pool;
    const auto weight = s.weight;
    const auto degree = s.degree;
    const auto next = s.next;
    const auto prev = s.prev;
    const Index elem_first = s.elem_first;
    const Index elem_last = s.elem_last;
    // Variables other than those of i still to be eliminated cap its degree.
    const uindex remaining = static_cast<uindex>(s.n - s.eliminated);
    const uindex pivot_degree = static_cast<uindex>(s.pivot_degree);
    Index min_degree = s.min_degree;
    Index w = elem_first;
    const bool fetch = !Take && long_pattern(s);
    for (Index p = elem_first; p <= elem_last; p++) {
        if (fetch) prefetch_ahead(pool, p, elem_last, weight, degree, next);
        const Index i = pool[p];
        Index flagged = weight[i];
        if (flagged >= 0) continue;  // mass-eliminated or merged
        if (is_frozen<Index, Frozen>(s, i)) {
            // In no bucket and no degree list; it stays in the pattern.
            weight[i] = -flagged;
            pool[w++] = i;
            continue;
        }
        if constexpr (Take) {
            // The table's slot is free at once: nothing probes it again
            // this step, and a later member of the bucket finds it empty.
            bucket_slot<Index>& b = s.buckets[prev[i]];
            const Index c = b.first;
            b.tag = 0;
            b.first = NONE;
            if (c != NONE && next[c] != NONE) {
                merge_members(s, c);
                flagged = weight[i];
                if (flagged >= 0) continue;  // merged just now
            }
        }
        const Index wi = -flagged;
        weight[i] = wi;
        // The bound is min(degree + pivot_degree, remaining) - wi. The sum
        // of two non-negative Index values always fits the unsigned type of
        // the width, and the difference wraps to the same bits as a wide
        // one.
        const uindex sum = static_cast<uindex>(degree[i]) + pivot_degree;
        const Index d = static_cast<Index>((sum < remaining ? sum : remaining) -
                                           static_cast<uindex>(wi));
        insert_degree_list(s, i, d);  // overwrites the hash key in prev[i]
        if (d < min_degree) min_degree = d;
        degree[i] = d;
        pool[w++] = i;
    }
    s.min_degree = min_degree;

    // The element keeps the variables placed, and the pivot its weight.
    const Index pivot = s.pivot;
    weight[pivot] = s.pivot_weight;
    const Index len = w - elem_first;
    s.length[pivot] = len;
    if (len == 0) {
        // No variable lists the element any more: a root of the tree.
        s.start[pivot] = NONE;
        s.mark[pivot] = 0;
    }
    // An element appended at the end of the pool gives back the positions
    // of its dropped variables; one built in place leaves pool_free alone.
    if (s.pivot_elem_count != 0) s.pool_free = w;
}

}  // namespace

template <class Index, bool Frozen, class Arrays>
void detect_supervariables(engine_state<Index, Arrays>& s) {
    const auto pool = s.pool;
    const auto weight = s.weight;
    const auto prev = s.prev;
    const Index elem_last = s.elem_last;
    const bool fetch = !s.local_buckets && long_pattern(s);
    for (Index p = s.elem_first; p <= elem_last; p++) {
        if (fetch) prefetch_ahead(pool, p, elem_last, weight, prev);
        if (fetch && p + prefetch_distance / 2 <= elem_last) {
            // Its key arrived by now: fetch its bucket's anchor. Only a
            // variable still flagged holds a key.
            const Index near = pool[p + prefetch_distance / 2];
            if (weight[near] < 0 && !is_frozen<Index, Frozen>(s, near)) {
                prefetch(s.head, prev[near]);
            }
        }
        const Index i = pool[p];
        if (weight[i] >= 0) continue;  // mass-eliminated or merged already
        if (is_frozen<Index, Frozen>(s, i)) continue;  // in no bucket
        merge_bucket(s, i);
    }
}

template <class Index, bool Frozen, class Arrays>
void finalise_element(engine_state<Index, Arrays>& s) {
    place_pattern<Index, Frozen, false>(s);
}

template <class Index, bool Frozen, class Arrays>
void merge_and_finalise(engine_state<Index, Arrays>& s) {
    if (s.local_buckets) {
        place_pattern<Index, Frozen, true>(s);
    } else {
        // Buckets anchored in head share it with the degree lists, so every
        // bucket is taken before any variable goes back into a list.
        detect_supervariables<Index, Frozen>(s);
        finalise_element<Index, Frozen>(s);
    }
}

template <class Index, class Arrays>
void write_statistics(const engine_state<Index, Arrays>& s, double* info) {
    // The dense rows form a last block with no rows below it.
    const double d = static_cast<double>(s.dense_count);
    const double max_front = s.max_front > d ? s.max_front : d;
    const double b = (d - 1) * d;
    const double c = ((d * 2 - 1) * b) / 6;
    info[KEL_INFO_STATUS] = KEL_STATUS_OK;
    info[KEL_INFO_DENSE] = d;
    info[KEL_INFO_COMPACTIONS] = static_cast<double>(s.compactions);
    info[KEL_INFO_L_NONZEROS] = b * 0.5 + s.l_nonzeros;
    info[KEL_INFO_DIVIDES] = b * 0.5 + s.divides;
    info[KEL_INFO_MULSUB_LDL] = (c + b * 0.5) * 0.5 + s.mulsub_ldl;
    info[KEL_INFO_MULSUB_LU] = c + s.mulsub_lu;
    info[KEL_INFO_MAX_COLUMN] = max_front;
}

template void detect_supervariables<int32_t>(engine_state<int32_t>&);
template void detect_supervariables<int64_t>(engine_state<int64_t>&);
template void detect_supervariables<int32_t, true>(engine_state<int32_t>&);
template void detect_supervariables<int64_t, true>(engine_state<int64_t>&);
template void finalise_element<int32_t>(engine_state<int32_t>&);
template void finalise_element<int64_t>(engine_state<int64_t>&);
template void finalise_element<int32_t, true>(engine_state<int32_t>&);
template void finalise_element<int64_t, true>(engine_state<int64_t>&);
template void merge_and_finalise<int32_t>(engine_state<int32_t>&);
template void merge_and_finalise<int64_t>(engine_state<int64_t>&);
template void merge_and_finalise<int32_t, true>(engine_state<int32_t>&);
template void merge_and_finalise<int64_t, true>(engine_state<int64_t>&);
template void write_statistics<int32_t>(const engine_state<int32_t>&,
                                        double*);
template void write_statistics<int64_t>(const engine_state<int64_t>&,
                                        double*);

}  // namespace kel
