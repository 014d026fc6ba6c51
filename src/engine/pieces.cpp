// pieces.cpp - the engine's two parts in the parallel ordering: the
// elimination of one piece's interior with its boundary frozen, and the
// elimination of everything left (the separators, next to the elements the
// pieces left behind) from a state the caller has assembled, followed by the
// statistics and the permutation.
#include "pieces.hpp"

namespace kel {

template <class Index>
void order_piece(engine_state<Index>& s, Index interior,
                 const double* control) {
    const Index n = s.n;
    s.aggressive =
        control ? control[KEL_CONTROL_AGGRESSIVE_ABSORPTION] != 0.0 : true;
    s.first_frozen = interior;
    for (Index i = 0; i < n; i++) {
        s.prev[i] = NONE;
        s.head[i] = NONE;
        s.next[i] = NONE;
        s.weight[i] = 1;
        s.mark[i] = 1;
        s.elem_count[i] = 0;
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

    while (s.eliminated < interior) {
        select_pivot(s);
        build_element<Index, true>(s);
        update_degrees<Index, true>(s);
        detect_supervariables<Index, true>(s);
        finalise_element<Index, true>(s);
        if (s.keep_stats) accumulate_statistics(s);
    }
}

template <class Index>
void order_rest(engine_state<Index>& s, double* info) {
    while (s.eliminated < s.n) {
        select_pivot(s);
        build_element(s);
        update_degrees(s);
        detect_supervariables(s);
        finalise_element(s);
        if (s.keep_stats) accumulate_statistics(s);
    }
    if (s.keep_stats) write_statistics(s, info);
    order_output(s.n, s.start, s.weight, s.elem_count, s.mark, s.head, s.next,
                 s.prev);
}

template void order_piece<int32_t>(engine_state<int32_t>&, int32_t,
                                   const double*);
template void order_piece<int64_t>(engine_state<int64_t>&, int64_t,
                                   const double*);
template void order_rest<int32_t>(engine_state<int32_t>&, double*);
template void order_rest<int64_t>(engine_state<int64_t>&, double*);

}  // namespace kel
