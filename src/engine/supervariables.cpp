// supervariables.cpp - the last phase of an elimination step: merge the new
// element's variables whose pruned lists are identical, give the survivors
// their new degrees and put them back into the degree lists, finalise the
// element, and accumulate (and at the end write) the predicted factorisation
// statistics.
#include "engine.hpp"

namespace kel {

template <class Index, bool Frozen, class Arrays>
void detect_supervariables(engine_state<Index, Arrays>& s) {
    const auto start = s.start;
    const auto length = s.length;
    const auto pool = s.pool;
    const auto weight = s.weight;
    const auto next = s.next;
    const auto elem_count = s.elem_count;
    const auto mark = s.mark;

    for (Index p = s.elem_first; p <= s.elem_last; p++) {
        const Index i = pool[p];
        if (weight[i] >= 0) continue;  // mass-eliminated or merged already
        if (is_frozen<Index, Frozen>(s, i)) continue;  // in no bucket

        // Take i's whole bucket out; a later member of the pattern with the
        // same key then finds it empty.
        Index c = take_bucket_of(s, i);
        if (c == NONE) continue;

        // Members stand in decreasing pattern position, so in each group of
        // indistinguishable variables the one furthest along the pattern
        // absorbs the others.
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
}

template <class Index, bool Frozen, class Arrays>
void finalise_element(engine_state<Index, Arrays>& s) {
    const Index pivot = s.pivot;
    const Index pivot_degree = s.pivot_degree;
    const auto pool = s.pool;
    const auto weight = s.weight;
    const auto degree = s.degree;

    // Variables other than those of i still to be eliminated cap its degree.
    const Index remaining = s.n - s.eliminated;
    Index min_degree = s.min_degree;
    Index w = s.elem_first;
    for (Index p = s.elem_first; p <= s.elem_last; p++) {
        const Index i = pool[p];
        if (weight[i] >= 0) continue;  // dropped from the pattern
        const Index wi = -weight[i];
        weight[i] = wi;
        if (is_frozen<Index, Frozen>(s, i)) {
            pool[w++] = i;  // stays in the pattern, out of the degree lists
            continue;
        }
        // degree + pivot_degree can pass the 32-bit range only for absurd n,
        // but the sum is formed wide so that it never overflows.
        const int64_t bound = static_cast<int64_t>(degree[i]) +
                              static_cast<int64_t>(pivot_degree) - wi;
        const int64_t cap = remaining - wi;
        const Index d = static_cast<Index>(bound < cap ? bound : cap);
        insert_degree_list(s, i, d);  // overwrites the hash key in prev[i]
        if (d < min_degree) min_degree = d;
        degree[i] = d;
        pool[w++] = i;
    }
    s.min_degree = min_degree;

    weight[pivot] = s.pivot_weight;
    const Index len = w - s.elem_first;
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

template <class Index, class Arrays>
void accumulate_statistics(engine_state<Index, Arrays>& s) {
    // f pivots over r rows below them, every dense row counted in r; the
    // grouping of every operation is fixed so that both families and every
    // build give the same bits.
    const double f = static_cast<double>(s.pivot_weight);
    const double r = static_cast<double>(s.pivot_degree + s.dense_count);
    const double front = r + f;
    if (!(s.max_front > front)) s.max_front = front;
    const double a = f * (f - 1);
    const double t = a * 0.5 + r * f;
    const double m = (r * (f - 1)) * f + r * (r * f) + ((f * 2 - 1) * a) / 6;
    s.l_nonzeros += t;
    s.divides += t;
    s.mulsub_lu += m;
    s.mulsub_ldl += (m + t) * 0.5;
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
template void accumulate_statistics<int32_t>(engine_state<int32_t>&);
template void accumulate_statistics<int64_t>(engine_state<int64_t>&);
template void write_statistics<int32_t>(const engine_state<int32_t>&,
                                        double*);
template void write_statistics<int64_t>(const engine_state<int64_t>&,
                                        double*);

}  // namespace kel
