// pieces.cpp - the engine of one piece of the parallel ordering: its
// interior eliminated with its boundary frozen. What the pieces leave is
// finished by kel_order's own eliminate_rest.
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

    run_steps<Index, true>(s, interior);
}

template void order_piece<int32_t>(engine_state<int32_t>&, int32_t,
                                   const double*);
template void order_piece<int64_t>(engine_state<int64_t>&, int64_t,
                                   const double*);

}  // namespace kel
