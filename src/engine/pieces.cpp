// pieces.cpp - the engine of the pieces of the parallel ordering: a piece's
// interior eliminated with its boundary frozen, its eliminated nodes and
// the elements it leaves carried into the whole graph's state, and the
// elimination resumed there by kel_order's own eliminate_rest.
#include "pieces.hpp"

namespace kel {

template <class Index>
piece_result<Index> order_piece(const engine_arrays<Index>& a, Index interior,
                                const double* control, Index dense_count,
                                bool keep_stats) {
    const Index n = a.n;
    engine_state<Index> s = attach(a, keep_stats);
    s.dense_count = dense_count;
    s.aggressive = aggressive_absorption(control);
    s.first_frozen = interior;
    for (Index i = 0; i < n; i++) {
        s.prev[i] = NONE;
        s.head[i] = NONE;
        s.next[i] = NONE;
        s.weight[i] = 1;
        s.mark[i] = 1;
        s.elem_count[i] = 0;
        s.degree[i] = s.length[i];
    }
    s.mark_limit = family<Index>::max_index - n;
    s.mark_stamp = 2;
    s.eliminated = 0;
    // The frozen nodes are in no degree list. Every interior node had a
    // neighbour in the whole graph (empty rows never reach a piece), so even
    // one whose list here is empty (its neighbours are all dense) is a pivot
    // of its own, whose step counts the dense rows below it.
    for (Index i = 0; i < interior; i++) {
        insert_degree_list(s, i, s.degree[i]);
    }
    s.min_degree = 0;
    s.compactions = 0;
    s.max_elem_degree = 0;
    s.pivot = NONE;

    run_steps<Index, true>(s, interior);

    // The elements still live hold only boundary nodes now.
    piece_result<Index> r{};
    for (Index e = 0; e < interior; e++) {
        if (s.start[e] < 0) continue;
        Index count = 0;
        for (Index q = s.start[e]; q < s.start[e] + s.length[e]; q++) {
            if (s.pool[q] >= interior) count++;
        }
        r.live_entries += static_cast<uint64_t>(count);
        if (count > r.max_degree) r.max_degree = count;
    }
    r.compactions = s.compactions;
    r.max_front = s.max_front;
    r.l_nonzeros = s.l_nonzeros;
    r.divides = s.divides;
    r.mulsub_ldl = s.mulsub_ldl;
    r.mulsub_lu = s.mulsub_lu;
    return r;
}

template <class Index>
void carry_piece(const engine_arrays<Index>& whole,
                 const engine_arrays<Index>& local, Index interior,
                 const Index* global, Index live_first) {
    Index w = live_first;
    for (Index i = 0; i < interior; i++) {
        const Index v = global[i];
        const Index first = local.start[i];
        whole.weight[v] = local.weight[i];
        whole.elem_count[v] = local.elem_count[i];
        whole.next[v] = NONE;
        whole.prev[v] = NONE;
        whole.mark[v] = 0;
        whole.degree[v] = 0;
        whole.length[v] = 0;
        if (first == NONE) {
            whole.start[v] = NONE;
        } else if (first < 0) {
            whole.start[v] = neg_code(global[neg_code(first)]);
        } else {
            const Index begin = w;
            for (Index q = first; q < first + local.length[i]; q++) {
                if (local.pool[q] >= interior) {
                    whole.pool[w++] = global[local.pool[q]];
                }
            }
            const Index count = w - begin;
            whole.length[v] = count;
            whole.degree[v] = count;
            if (count == 0) {
                whole.start[v] = NONE;  // cannot happen, but would be a root
            } else {
                whole.start[v] = begin;
                whole.mark[v] = 1;
            }
        }
    }
}

template <class Index>
void keep_piece(const engine_arrays<Index>& local, Index interior,
                Index* kept) {
    // A live element's whole list (the carry picks its boundary nodes),
    // a boundary node's elements; a start below 0 holds no list.
    Index w = 0;
    for (Index i = 0; i < local.n; i++) {
        const Index first = local.start[i];
        if (first < 0) continue;
        const Index count =
            i < interior ? local.length[i] : local.elem_count[i];
        local.start[i] = w;
        for (Index q = first; q < first + count; q++) kept[w++] = local.pool[q];
    }
}

template <class Index>
void resume_from_pieces(const engine_arrays<Index>& whole, Index separators,
                        const Index* separator_nodes,
                        const piece_result<Index>& sum, Index dense_count,
                        Index dense_threshold, const double* control,
                        double* info, const output_team<Index>* post) {
    const Index n = whole.n;
    for (Index d = 0; d < n; d++) whole.head[d] = NONE;
    engine_state<Index> s = attach(whole, info != nullptr);
    s.first_frozen = n;
    s.dense_threshold = dense_threshold;
    s.aggressive = aggressive_absorption(control);
    s.dense_count = dense_count;
    s.eliminated = n - separators;
    s.min_degree = 0;
    s.mark_limit = family<Index>::max_index - n;
    s.mark_stamp = 2;
    s.max_elem_degree = sum.max_degree;
    s.pivot = NONE;
    s.compactions = sum.compactions;
    if (sum.max_front > s.max_front) s.max_front = sum.max_front;
    s.l_nonzeros = sum.l_nonzeros;
    s.divides = sum.divides;
    s.mulsub_ldl = sum.mulsub_ldl;
    s.mulsub_lu = sum.mulsub_lu;
    for (Index k = 0; k < separators; k++) {
        const Index v = separator_nodes[k];
        insert_degree_list(s, v, s.degree[v]);
    }
    eliminate_rest(s, info, post);
}

#define KEL_PIECES(I)                                                         \
    template piece_result<I> order_piece<I>(const engine_arrays<I>&, I,        \
                                            const double*, I, bool);           \
    template void keep_piece<I>(const engine_arrays<I>&, I, I*);               \
    template void carry_piece<I>(const engine_arrays<I>&,                      \
                                 const engine_arrays<I>&, I, const I*, I);     \
    template void resume_from_pieces<I>(const engine_arrays<I>&, I, const I*, \
                                        const piece_result<I>&, I, I,          \
                                        const double*, double*,                \
                                        const output_team<I>*);
KEL_PIECES(int32_t)
KEL_PIECES(int64_t)
#undef KEL_PIECES

}  // namespace kel
