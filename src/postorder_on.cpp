// postorder_on.cpp - the assembly-tree postorder on a team of threads: the
// subtrees inside each part of the forest (the pieces of the parallel
// ordering) are numbered concurrently from 0, the rest of the forest is
// walked once on one thread, where each part's subtree stands as one leaf
// that takes as many numbers as it holds, and the parts then shift their
// numbers into place. The walk visits nodes exactly as postorder does, so
// the numbering is postorder's.
#include "postorder_walk.hpp"
#include "stages.hpp"

namespace kel {

namespace {

// root_of marks: a node in no part, and a node of a part not (yet) reached
// from one of the part's roots. A reached node of a part holds its root.
constexpr int outside_parts = -2;
constexpr int not_reached = -3;

template <class Index>
struct post_job {
    const Index* parent;
    const Index* weight;
    const Index* front_size;
    Index* order;
    Index* child;
    Index* sibling;
    Index* stack;
    Index* root_of;
    Index* base;
    const tree_parts<Index>* parts;
};

// Numbers the subtrees of one part from 0, root after root in ascending
// order. A node's parent belongs to the part unless it is NONE or marked
// outside the parts. The walk keeps its stack in the stack entries of the
// part's own nodes (the t-th entry at stack[nodes[t]]), since it never holds
// more nodes than the part has.
template <class Index>
void part_item(void* raw, int64_t k, int) {
    auto& c = *static_cast<post_job<Index>*>(raw);
    const Index* nodes;
    Index size;
    c.parts->nodes(c.parts->context, static_cast<Index>(k), &nodes, &size);
    const Index* const parent = c.parent;
    const Index* const weight = c.weight;
    Index* const child = c.child;
    Index* const sibling = c.sibling;
    Index* const root_of = c.root_of;
    for (Index t = 0; t < size; t++) root_of[nodes[t]] = not_reached;
    for (Index t = size - 1; t >= 0; t--) {
        const Index x = nodes[t];
        const Index p = parent[x];
        if (weight[x] > 0 && p != NONE && root_of[p] != outside_parts) {
            sibling[x] = child[p];
            child[p] = x;
        }
    }
    for (Index t = 0; t < size; t++) {
        const Index x = nodes[t];
        if (weight[x] > 0 && child[x] != NONE) {
            move_largest_last(x, c.front_size, child, sibling);
        }
    }
    Index number = 0;
    for (Index t = 0; t < size; t++) {
        const Index r = nodes[t];
        const Index p = parent[r];
        if (weight[r] <= 0 || (p != NONE && root_of[p] != outside_parts)) {
            continue;
        }
        c.base[r] = number;
        number = walk_subtree(
            r, number, child, sibling,
            [&](Index i) -> Index& { return c.stack[nodes[i]]; },
            [&](Index x, Index next) {
                c.order[x] = next;
                root_of[x] = r;
                return next + 1;
            });
    }
}

// Shifts a part's numbers by where its roots were placed; nodes whose root
// was never reached get NONE.
template <class Index>
void shift_item(void* raw, int64_t k, int) {
    auto& c = *static_cast<post_job<Index>*>(raw);
    const Index* nodes;
    Index size;
    c.parts->nodes(c.parts->context, static_cast<Index>(k), &nodes, &size);
    for (Index t = 0; t < size; t++) {
        const Index x = nodes[t];
        const Index r = c.root_of[x];
        if (r >= 0 && c.child[r] != NONE) {
            c.order[x] += c.base[r];
        } else {
            c.order[x] = NONE;
        }
    }
}

}  // namespace

template <class Index>
Index postorder_on(team& workers, Index n, const Index* parent,
                   const Index* weight, const Index* front_size, Index* order,
                   Index* child, Index* sibling, Index* stack, Index* root_of,
                   Index* base, const tree_parts<Index>& parts) {
    post_job<Index> c;
    c.parent = parent;
    c.weight = weight;
    c.front_size = front_size;
    c.order = order;
    c.child = child;
    c.sibling = sibling;
    c.stack = stack;
    c.root_of = root_of;
    c.base = base;
    c.parts = &parts;
    auto clear = [&](int64_t, Index first, Index last) {
        for (Index v = first; v < last; v++) {
            child[v] = NONE;
            sibling[v] = NONE;
            order[v] = NONE;
            root_of[v] = outside_parts;
        }
    };
    for_ranges(workers, n, clear);
    workers.run(part_item<Index>, &c, parts.count);

    // The rest of the forest: nodes in no part and the parts' roots, linked
    // under their parents in ascending order (the roots of the forest in a
    // list of their own, through sibling), and the nodes given children
    // listed through base for the move of their largest child. They are
    // found on the team and listed in ascending order in stack, which is
    // free between the parts' walks and the walk below, and linked from
    // the last.
    auto in_rest = [&](Index v) {
        const Index r = root_of[v];
        return weight[v] > 0 && (r == outside_parts || r == v);
    };
    uint64_t offset[stage_max_ranges];
    const uint64_t listed = range_offsets(
        workers, n, [&](Index v) { return in_rest(v) ? 1 : 0; }, offset);
    auto list = [&](int64_t k, Index first, Index last) {
        Index* at = stack + offset[k];
        for (Index v = first; v < last; v++) {
            if (in_rest(v)) *at++ = v;
        }
    };
    for_ranges(workers, n, list);
    Index roots = NONE;
    Index parents = NONE;
    for (Index t = static_cast<Index>(listed) - 1; t >= 0; t--) {
        const Index v = stack[t];
        const Index p = parent[v];
        if (p == NONE) {
            sibling[v] = roots;
            roots = v;
        } else {
            if (child[p] == NONE) {
                base[p] = parents;
                parents = p;
            }
            sibling[v] = child[p];
            child[p] = v;
        }
    }
    for (Index p = parents; p != NONE; p = base[p]) {
        if (weight[p] > 0) move_largest_last(p, front_size, child, sibling);
    }

    // The walk: a part's root takes the numbers of its whole subtree, and
    // keeps in base the shift of its part's numbers and in child a mark
    // (itself) that it was placed.
    Index k = 0;
    for (Index r = roots; r != NONE; r = sibling[r]) {
        k = walk_subtree(
            r, k, child, sibling, [stack](Index t) -> Index& { return stack[t]; },
            [&](Index x, Index next) {
                if (root_of[x] < 0) {
                    order[x] = next;
                    return next + 1;
                }
                const Index count = order[x] - base[x] + 1;
                base[x] = next - base[x];
                child[x] = x;
                return next + count;
            });
    }
    workers.run(shift_item<Index>, &c, parts.count);
    return k;
}

template int32_t postorder_on<int32_t>(team&, int32_t, const int32_t*,
                                       const int32_t*, const int32_t*,
                                       int32_t*, int32_t*, int32_t*, int32_t*,
                                       int32_t*, int32_t*,
                                       const tree_parts<int32_t>&);
template int64_t postorder_on<int64_t>(team&, int64_t, const int64_t*,
                                       const int64_t*, const int64_t*,
                                       int64_t*, int64_t*, int64_t*, int64_t*,
                                       int64_t*, int64_t*,
                                       const tree_parts<int64_t>&);

}  // namespace kel
