// postorder_walk.hpp - the pieces of the assembly-tree postorder that the
// sequential form (postorder.cpp) and the form on a team (postorder_on.cpp)
// share: the move of a node's largest child to the end of its list, and the
// depth-first walk of one subtree on an explicit stack.
#ifndef KEL_POSTORDER_WALK_HPP
#define KEL_POSTORDER_WALK_HPP

#include "internal.hpp"

namespace kel {

// Moves the child of x with the largest front size to the end of x's list.
// The >= makes the latest of equally large children win, which is the one
// already furthest back, so ties leave the list untouched. No child is
// chosen only when every front size is below -1, which the engine never
// produces; the list then keeps its order.
template <class Index>
inline void move_largest_last(Index x, const Index* front_size, Index* child,
                              Index* sibling) {
    Index largest = -1;
    Index chosen = NONE;
    Index before_chosen = NONE;
    Index previous = NONE;
    for (Index f = child[x]; f != NONE; f = sibling[f]) {
        if (front_size[f] >= largest) {
            chosen = f;
            before_chosen = previous;
            largest = front_size[f];
        }
        previous = f;
    }
    if (chosen == NONE || sibling[chosen] == NONE) return;
    if (before_chosen == NONE) {
        child[x] = sibling[chosen];
    } else {
        sibling[before_chosen] = sibling[chosen];
    }
    sibling[chosen] = NONE;
    sibling[previous] = chosen;
}

// Walks the subtree of root depth first, children in list order, and calls
// number(x, k) for every node once all of its children are done; it returns
// the next number (k + 1 for a node numbered on its own). slot(t) is the
// t-th entry of the stack, which never holds more nodes than the subtree.
//
// Invariant: a node on the stack either still has its child list (it is
// expanded when it reaches the top) or has child[x] == NONE, in which case
// everything pushed above it is already numbered. Each node is pushed once.
template <class Index, class Slot, class Number>
inline Index walk_subtree(Index root, Index k, Index* child,
                          const Index* sibling, Slot slot, Number number) {
    Index top = 0;
    slot(0) = root;
    while (top >= 0) {
        const Index x = slot(top);
        const Index first = child[x];
        if (first == NONE) {
            k = number(x, k);
            top--;
            continue;
        }
        Index count = 0;
        for (Index f = first; f != NONE; f = sibling[f]) count++;
        // The first child lands on top so that it is visited first; the last
        // (largest) child sits just above x and is numbered right before it.
        top += count;
        Index at = top;
        for (Index f = first; f != NONE; f = sibling[f]) {
            slot(at) = f;
            at--;
        }
        child[x] = NONE;
    }
    return k;
}

}  // namespace kel

#endif  // KEL_POSTORDER_WALK_HPP
