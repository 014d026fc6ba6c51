// postorder.cpp - depth-first postorder of a forest given by parent links
// (the engine's assembly tree). The child with the largest front size is
// visited last so that its subtree ends right before its parent; the
// traversal runs on the caller's stack array, never on the call stack, so a
// chain of millions of nodes is as cheap as a bushy tree.
#include "internal.hpp"
#include "postorder_walk.hpp"

namespace kel {

template <class Index>
Index post_tree(Index root, Index k, Index* child, const Index* sibling,
                Index* order, Index* stack) {
    return walk_subtree(
        root, k, child, sibling, [stack](Index t) -> Index& { return stack[t]; },
        [order](Index x, Index number) {
            order[x] = number;
            return number + 1;
        });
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

    // The child with the largest front size goes to the end of its list.
    for (Index i = 0; i < n; i++) {
        if (weight[i] > 0 && child[i] != NONE) {
            move_largest_last(i, front_size, child, sibling);
        }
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
