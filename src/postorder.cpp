// postorder.cpp - depth-first postorder of a forest given by parent links
// (the engine's assembly tree). The child with the largest front size is
// visited last so that its subtree ends right before its parent; the
// traversal runs on the caller's stack array, never on the call stack, so a
// chain of millions of nodes is as cheap as a bushy tree.
#include "internal.hpp"

namespace kel {

template <class Index>
Index post_tree(Index root, Index k, Index* child, const Index* sibling,
                Index* order, Index* stack) {
    // Invariant: a node on the stack either still has its child list (it is
    // expanded when it reaches the top) or has child[x] == NONE, in which
    // case everything pushed above it is already numbered. Each node is
    // pushed once, so the stack never outgrows the tree.
    Index top = 0;
    stack[0] = root;
    while (top >= 0) {
        const Index x = stack[top];
        const Index first = child[x];
        if (first == NONE) {
            order[x] = k;
            k++;
            top--;
            continue;
        }
        Index count = 0;
        for (Index f = first; f != NONE; f = sibling[f]) count++;
        // The first child lands on top so that it is visited first; the last
        // (largest) child sits just above x and is numbered right before it.
        top += count;
        Index slot = top;
        for (Index f = first; f != NONE; f = sibling[f]) {
            stack[slot] = f;
            slot--;
        }
        child[x] = NONE;
    }
    return k;
}

template <class Index>
Index postorder(Index n, const Index* parent, const Index* weight,
                const Index* front_size, Index* order, Index* child,
                Index* sibling, Index* stack) {
    for (Index j = 0; j < n; j++) {
        child[j] = NONE;
        sibling[j] = NONE;
    }

    // Prepending in descending index order leaves every child list
    // ascending. Only the node's own weight decides; a child of a
    // non-participating parent is linked but never reached.
    for (Index j = n - 1; j >= 0; j--) {
        if (weight[j] > 0 && parent[j] != NONE) {
            sibling[j] = child[parent[j]];
            child[parent[j]] = j;
        }
    }

    // Move the child with the largest front size to the end of its list.
    // The >= makes the latest of equally large children win, which is the
    // one already furthest back, so ties leave the list untouched.
    for (Index i = 0; i < n; i++) {
        if (weight[i] <= 0 || child[i] == NONE) continue;
        Index largest = -1;
        Index chosen = NONE;
        Index before_chosen = NONE;
        Index previous = NONE;
        for (Index f = child[i]; f != NONE; f = sibling[f]) {
            if (front_size[f] >= largest) {
                chosen = f;
                before_chosen = previous;
                largest = front_size[f];
            }
            previous = f;
        }
        // No chosen child only when every front size is below -1, which the
        // engine never produces; the list then keeps its order.
        if (chosen == NONE || sibling[chosen] == NONE) continue;
        const Index last = previous;
        if (before_chosen == NONE) {
            child[i] = sibling[chosen];
        } else {
            sibling[before_chosen] = sibling[chosen];
        }
        sibling[chosen] = NONE;
        sibling[last] = chosen;
    }

    for (Index j = 0; j < n; j++) order[j] = NONE;

    Index k = 0;
    for (Index i = 0; i < n; i++) {
        if (parent[i] == NONE && weight[i] > 0) {
            k = post_tree(i, k, child, sibling, order, stack);
        }
    }
    return k;
}

template int32_t post_tree<int32_t>(int32_t, int32_t, int32_t*,
                                    const int32_t*, int32_t*, int32_t*);
template int64_t post_tree<int64_t>(int64_t, int64_t, int64_t*,
                                    const int64_t*, int64_t*, int64_t*);
template int32_t postorder<int32_t>(int32_t, const int32_t*, const int32_t*,
                                    const int32_t*, int32_t*, int32_t*,
                                    int32_t*, int32_t*);
template int64_t postorder<int64_t>(int64_t, const int64_t*, const int64_t*,
                                    const int64_t*, int64_t*, int64_t*,
                                    int64_t*, int64_t*);

}  // namespace kel

extern "C" {

int32_t kel_postorder(int32_t n, const int32_t parent[],
                      const int32_t weight[], const int32_t front_size[],
                      int32_t order[], int32_t child[], int32_t sibling[],
                      int32_t stack[]) {
    return kel::postorder<int32_t>(n, parent, weight, front_size, order, child,
                                   sibling, stack);
}

int64_t kel_l_postorder(int64_t n, const int64_t parent[],
                        const int64_t weight[], const int64_t front_size[],
                        int64_t order[], int64_t child[], int64_t sibling[],
                        int64_t stack[]) {
    return kel::postorder<int64_t>(n, parent, weight, front_size, order, child,
                                   sibling, stack);
}

int32_t kel_post_tree(int32_t root, int32_t k, int32_t child[],
                      const int32_t sibling[], int32_t order[],
                      int32_t stack[]) {
    return kel::post_tree<int32_t>(root, k, child, sibling, order, stack);
}

int64_t kel_l_post_tree(int64_t root, int64_t k, int64_t child[],
                        const int64_t sibling[], int64_t order[],
                        int64_t stack[]) {
    return kel::post_tree<int64_t>(root, k, child, sibling, order, stack);
}

}  // extern "C"
