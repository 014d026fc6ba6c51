// engine_input.hpp - a pattern's A + A' graph laid out as the elimination
// engine receives it, and one engine run on it, so that tests and benchmarks
// can drive the engine directly. The layout is the library's own (kel::aat
// counts the lists, kel::lay_out_graph fills them), so the engine sees
// exactly the list order, and hence the tie-breaks, of a driver call.
#ifndef KEL_TESTS_SUPPORT_ENGINE_INPUT_HPP
#define KEL_TESTS_SUPPORT_ENGINE_INPUT_HPP

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "internal.hpp"
#include "support/patterns.hpp"

namespace kel_test {

// The nine per-node arrays and the pool, laid out as the graph construction
// hands them to the engine. The arrays that the engine initialises itself
// are filled with junk, so nothing can come to depend on their contents.
template <class I>
struct EngineInput {
    static constexpr I junk = 0x5EED;

    I n = 0;
    I pool_size = 0;
    I pool_free = 0;
    std::vector<I> start, length, weight, next, prev, head, elem_count, degree,
        mark, pool;
};

// The outputs of one engine run (the arrays as the engine left them).
template <class I>
struct EngineResult {
    EngineInput<I> state;
    double info[KEL_INFO_SIZE];
    bool has_info = false;

    const std::vector<I>& perm() const { return state.prev; }
    const std::vector<I>& inverse() const { return state.next; }
};

// The elbow room that the ordering driver leaves: a fifth of the lists
// plus n.
inline int64_t driver_elbow_room(int64_t pool_free, int64_t n) {
    return pool_free / 5 + n;
}

// Lays out the A + A' graph of p, diagonal left out, as the ordering driver
// does: a jumbled pattern is first replaced by its sorted, duplicate-free
// transpose, then the library counts and lays out the lists. The pool
// receives pool_free + elbow_room entries; elbow_room < 0 means the
// driver's room (driver_elbow_room).
template <class I>
EngineInput<I> layout_graph(const Pattern<I>& input, int64_t elbow_room = -1) {
    Pattern<I> transposed;
    const Pattern<I>* a = &input;
    if (has_jumbled_column(input)) {
        transposed = sorted_transpose(input);
        a = &transposed;
    }
    const int64_t n = a->n;
    const size_t un = static_cast<size_t>(n);
    const I junk = EngineInput<I>::junk;

    EngineInput<I> in;
    in.n = a->n;
    in.length.assign(un, 0);
    std::vector<I> scan_pos(un);
    const uint64_t pattern_nz =
        kel::aat<I>(a->n, a->col_start.data(), a->rows(), in.length.data(),
                    scan_pos.data(), nullptr);
    const int64_t room =
        elbow_room < 0 ? driver_elbow_room(int64_t(pattern_nz), n) : elbow_room;

    // The library's workspace: six per-node arrays, then the pool. It starts
    // as junk, so the free room past the lists holds junk too.
    std::vector<I> work(6 * un + pattern_nz + static_cast<size_t>(room), junk);
    in.pool_free = kel::lay_out_graph<I>(a->n, a->col_start.data(), a->rows(),
                                         in.length.data(), work.data());
    in.pool_size = static_cast<I>(in.pool_free + room);
    in.start.assign(work.begin(), work.begin() + n);
    in.pool.assign(work.begin() + 6 * n, work.end());

    for (std::vector<I>* v : {&in.weight, &in.next, &in.prev, &in.head,
                              &in.elem_count, &in.degree, &in.mark})
        v->assign(un, junk);
    return in;
}

// Runs the engine on s in place.
template <class I>
void call_engine(EngineInput<I>& s, const double* control, double* info) {
    kel::engine<I>(s.n, s.start.data(), s.pool.data(), s.length.data(),
                   s.pool_size, s.pool_free, s.weight.data(), s.next.data(),
                   s.prev.data(), s.head.data(), s.elem_count.data(),
                   s.degree.data(), s.mark.data(), control, info);
}

// Runs the engine on a copy of the input. With with_info set, the info
// array is first filled with `info_fill` so that the caller can see which
// entries the engine wrote.
template <class I>
EngineResult<I> run_engine(const EngineInput<I>& in,
                           const double* control = nullptr,
                           bool with_info = true, double info_fill = -1.0) {
    EngineResult<I> r;
    r.state = in;
    r.has_info = with_info;
    std::fill(r.info, r.info + KEL_INFO_SIZE, info_fill);
    call_engine(r.state, control, with_info ? r.info : nullptr);
    return r;
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_ENGINE_INPUT_HPP
