// engine.cpp - kel_2 / kel_l2: approximate minimum degree elimination on the
// quotient graph of A + A'. The main loop runs one step per pivot until
// every variable is eliminated, then writes the statistics and derives the
// permutation. It allocates nothing: all state lives in the caller's arrays.
#include "engine.hpp"
#include "../stage_times.hpp"

namespace kel {

// Gathers the caller's separate arrays into one state on the stack and runs the whole elimination
// in place, so start, pool and the other arrays are overwritten. On return prev holds the
// permutation and next its inverse.
template <class Index>
void engine(Index n, Index* start, Index* pool, Index* length, Index pool_size,
            Index pool_free, Index* weight, Index* next, Index* prev,
            Index* head, Index* elem_count, Index* degree, Index* mark,
            const double* control, double* info) {
    // The braces fill engine_arrays by position and nearly all members share a type, so this order
    // must match the struct's declaration: two swapped arrays would still compile. A null info
    // turns the statistics off.
    engine_state<Index> s =
        attach(engine_arrays<Index>{n, start, pool, length, pool_size,
                                    pool_free, weight, next, prev, head,
                                    elem_count, degree, mark},
               info != nullptr);
    initialise(s, control);
    eliminate_rest(s, info);
}

// Works from any state whose degree lists hold the variables still to be ordered, with
// s.eliminated counting the rest. info is passed on only when keep_stats is set, so it may be null
// otherwise.
template <class Index, class Arrays>
void eliminate_rest(engine_state<Index, Arrays>& s, double* info,
                    const output_team<Index>* post) {
    // The count must be exact, since select_pivot searches head without an upper bound. A step
    // adds the pivot's weight and that of variables eliminated with it: with n = 10 and 7 counted,
    // a pivot of weight 2 plus one such variable of weight 1 ends the loop.
    run_steps(s, s.n);
    KEL_STAGE("elimination");
    if (s.keep_stats) write_statistics(s, info);
    order_output(s.n, s.start, s.weight, s.elem_count, s.mark, s.head, s.next,
                 s.prev, post);
}

// Instantiated here because the header only declares the template, while the parallel ordering
// calls it too.
template void eliminate_rest<int32_t>(engine_state<int32_t>&, double*,
                                      const output_team<int32_t>*);
template void eliminate_rest<int64_t>(engine_state<int64_t>&, double*,
                                      const output_team<int64_t>*);

template void engine<int32_t>(int32_t, int32_t*, int32_t*, int32_t*, int32_t,
                              int32_t, int32_t*, int32_t*, int32_t*, int32_t*,
                              int32_t*, int32_t*, int32_t*, const double*,
                              double*);
template void engine<int64_t>(int64_t, int64_t*, int64_t*, int64_t*, int64_t,
                              int64_t, int64_t*, int64_t*, int64_t*, int64_t*,
                              int64_t*, int64_t*, int64_t*, const double*,
                              double*);

}  // namespace kel

extern "C" {

void kel_2(int32_t n, int32_t start[], int32_t pool[], int32_t length[],
           int32_t pool_size, int32_t pool_free, int32_t weight[],
           int32_t next[], int32_t prev[], int32_t head[],
           int32_t elem_count[], int32_t degree[], int32_t mark[],
           const double control[], double info[]) {
    kel::engine<int32_t>(n, start, pool, length, pool_size, pool_free, weight,
                         next, prev, head, elem_count, degree, mark, control,
                         info);
}

void kel_l2(int64_t n, int64_t start[], int64_t pool[], int64_t length[],
            int64_t pool_size, int64_t pool_free, int64_t weight[],
            int64_t next[], int64_t prev[], int64_t head[],
            int64_t elem_count[], int64_t degree[], int64_t mark[],
            const double control[], double info[]) {
    kel::engine<int64_t>(n, start, pool, length, pool_size, pool_free, weight,
                         next, prev, head, elem_count, degree, mark, control,
                         info);
}

}  // extern "C"
