// output.cpp - the engine's final phase: decode the assembly tree, point every
// non-principal variable at the element that stands for it, number the
// elements in postorder and hand out positions (elements in postorder, each
// element's block holding its variables and then itself, dense rows last).
#include "engine.hpp"
#include "../stage_times.hpp"

namespace kel {

template <class Index>
void order_output(Index n, Index* start, const Index* weight,
                  Index* elem_count, Index* mark, Index* head, Index* next,
                  Index* prev, const output_team<Index>* post) {
    // With a team, the loops whose every step writes its own entries run on
    // it; the others stay as they are.
    team* const workers =
        post != nullptr && post->workers->size() > 1 ? post->workers : nullptr;

    // Parents and front sizes were kept as neg_code during elimination.
    auto decode = [&](int64_t, Index first, Index last) {
        for (Index i = first; i < last; i++) start[i] = neg_code(start[i]);
        for (Index i = first; i < last; i++) {
            elem_count[i] = neg_code(elem_count[i]);
        }
    };
    if (workers != nullptr) {
        for_ranges(*workers, n, decode);
    } else {
        decode(0, 0, n);
    }

    // A non-principal variable's start leads, through nodes of weight 0, to
    // an element; rewrite each chain to point there directly so that later
    // walks along it take one step.
    auto rewrite = [&](Index first, Index last) {
        for (Index i = first; i < last; i++) {
            // Elements and dense rows are left as they are.
            if (weight[i] != 0 || start[i] == NONE) continue;
            Index e = start[i];
            while (weight[e] == 0) e = start[e];
            Index j = i;
            for (;;) {
                const Index following = start[j];
                start[j] = e;
                if (weight[following] != 0) break;
                j = following;
            }
        }
    };
    if (workers == nullptr) {
        rewrite(0, n);
    } else {
        // On the team every variable first finds its element without
        // writing (head is free until the postorder), then points there;
        // the element a chain leads to is the same either way. A chain
        // longer than a few steps is left to the rewrite above, which then
        // finds the others done.
        constexpr int most_steps = 64;
        bool long_chain = false;  // through the __atomic builtins
        auto find = [&](int64_t, Index first, Index last) {
            for (Index i = first; i < last; i++) {
                if (weight[i] != 0 || start[i] == NONE) continue;
                Index e = start[i];
                for (int step = 0; weight[e] == 0 && step < most_steps;
                     step++) {
                    e = start[e];
                }
                if (weight[e] == 0) {
                    head[i] = NONE;
                    __atomic_store_n(&long_chain, true, __ATOMIC_RELAXED);
                } else {
                    head[i] = e;
                }
            }
        };
        auto point = [&](int64_t, Index first, Index last) {
            for (Index i = first; i < last; i++) {
                if (weight[i] != 0 || start[i] == NONE) continue;
                if (head[i] != NONE) start[i] = head[i];
            }
        };
        for_ranges(*workers, n, find);
        for_ranges(*workers, n, point);
        if (long_chain) rewrite(0, n);
    }

    // head, next and prev serve as the postorder's workspace first.
    KEL_STAGE("output prep");
    if (workers == nullptr) {
        postorder<Index>(n, start, weight, elem_count, mark, head, next, prev);
    } else {
        postorder_on<Index>(*workers, n, start, weight, elem_count, mark, head,
                            next, prev, post->root_of, post->base,
                            *post->parts);
    }

    KEL_STAGE("postorder");
    auto clear = [&](int64_t, Index first, Index last) {
        for (Index i = first; i < last; i++) {
            head[i] = NONE;
            next[i] = NONE;
        }
    };
    // The postorder numbers are distinct, so every element has a slot of
    // its own.
    auto by_number = [&](int64_t, Index first, Index last) {
        for (Index e = first; e < last; e++) {
            if (mark[e] != NONE) head[mark[e]] = e;
        }
    };
    if (workers != nullptr) {
        for_ranges(*workers, n, clear);
        for_ranges(*workers, n, by_number);
    } else {
        clear(0, 0, n);
        by_number(0, 0, n);
    }

    // Each element's block starts where the previous one ended ...
    Index position = 0;
    if (workers == nullptr) {
        for (Index p = 0; p < n; p++) {
            const Index e = head[p];
            if (e == NONE) break;
            next[e] = position;
            position += weight[e];
        }
    } else {
        // On the team, each range of the elements in postorder places its
        // blocks after the weights of the ranges before it.
        Index elements = 0;
        while (elements < n && head[elements] != NONE) elements++;
        uint64_t offset[stage_max_ranges];
        position = static_cast<Index>(range_offsets(
            *workers, elements, [&](Index p) { return weight[head[p]]; },
            offset));
        auto place = [&](int64_t k, Index first, Index last) {
            Index at = static_cast<Index>(offset[k]);
            for (Index p = first; p < last; p++) {
                const Index e = head[p];
                next[e] = at;
                at += weight[e];
            }
        };
        for_ranges(*workers, elements, place);
    }
    // ... its variables fill it in ascending order, which leaves the
    // element's own entry on the block's last position; dense rows follow
    // all blocks.
    for (Index i = 0; i < n; i++) {
        if (weight[i] != 0) continue;
        if (start[i] == NONE) {
            next[i] = position++;
        } else {
            next[i] = next[start[i]]++;
        }
    }
    // next is a permutation: every position is written once.
    auto invert = [&](int64_t, Index first, Index last) {
        for (Index i = first; i < last; i++) prev[next[i]] = i;
    };
    if (workers != nullptr) {
        for_ranges(*workers, n, invert);
    } else {
        invert(0, 0, n);
    }
    KEL_STAGE("output rest");
}

template void order_output<int32_t>(int32_t, int32_t*, const int32_t*,
                                    int32_t*, int32_t*, int32_t*, int32_t*,
                                    int32_t*, const output_team<int32_t>*);
template void order_output<int64_t>(int64_t, int64_t*, const int64_t*,
                                    int64_t*, int64_t*, int64_t*, int64_t*,
                                    int64_t*, const output_team<int64_t>*);

}  // namespace kel
