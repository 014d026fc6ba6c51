// refine.hpp - the refinement of a vertex separator in the manner of
// Fiduccia and Mattheyses, one routine for every cut of the parallel
// ordering: the distance levels' cut of a domain (every node weighing one)
// and the multilevel cut's coarse levels (nodes weighing what they merged).
// The graph and the sides are read through a view, so the same moves run
// over the labels of the whole graph and over a coarse level's own arrays.
#ifndef KEL_REFINE_HPP
#define KEL_REFINE_HPP

#include "internal.hpp"

namespace kel {

// Two max-heaps over the same separator nodes, keyed by the gain of a move
// to side 0 (heap 0) and to side 1 (heap 1), the lower node first among
// equal gains. They always hold the same nodes, so one node-indexed array
// serves both: position[v] is v's place in heap 0 (-1 when v is in
// neither, -2 when v may not move again in this pass), and twin[0][i] is
// the place in heap 1 of the node at place i of heap 0, twin[1] the
// reverse. Since (gain, node) orders the nodes totally, the top of a heap
// depends on which nodes it holds, never on the order they came in.
template <class Index>
struct twin_heaps {
    Index* node[2];
    Index* key[2];
    Index* twin[2];
    Index* position;
    Index size;
    Index capacity;

    Index place(int h, Index v) const {
        return h == 0 ? position[v] : twin[0][position[v]];
    }
    bool above(int h, Index a, Index b) const {
        return key[h][a] > key[h][b] ||
               (key[h][a] == key[h][b] && node[h][a] < node[h][b]);
    }
    // Puts node v with key k and twin t at place `to` of heap h, keeping
    // the links.
    void put(int h, Index to, Index v, Index k, Index t) {
        node[h][to] = v;
        key[h][to] = k;
        twin[h][to] = t;
        twin[1 - h][t] = to;
        if (h == 0) position[v] = to;
    }
    void swap_places(int h, Index a, Index b) {
        const Index va = node[h][a];
        const Index ka = key[h][a];
        const Index ta = twin[h][a];
        put(h, a, node[h][b], key[h][b], twin[h][b]);
        put(h, b, va, ka, ta);
    }
    Index up(int h, Index i) {
        while (i > 0) {
            const Index parent = (i - 1) / 2;
            if (!above(h, i, parent)) break;
            swap_places(h, i, parent);
            i = parent;
        }
        return i;
    }
    void down(int h, Index i) {
        for (;;) {
            const Index l = 2 * i + 1;
            if (l >= size) return;
            Index c = l;
            if (l + 1 < size && above(h, l + 1, l)) c = l + 1;
            if (!above(h, c, i)) return;
            swap_places(h, c, i);
            i = c;
        }
    }
    bool push(Index v, Index to_0, Index to_1) {
        if (size == capacity) return false;
        const Index i = size++;
        put(0, i, v, to_0, i);
        put(1, i, v, to_1, i);
        up(0, i);
        up(1, place(1, v));
        return true;
    }
    void remove(Index v) {
        const Index at[2] = {place(0, v), place(1, v)};
        const Index last = --size;
        for (int h = 0; h < 2; h++) {
            if (at[h] == last) continue;
            put(h, at[h], node[h][last], key[h][last], twin[h][last]);
        }
        position[v] = -2;
        for (int h = 0; h < 2; h++) {
            if (at[h] == last) continue;
            down(h, up(h, at[h]));
        }
    }
    void add(int h, Index v, Index delta) {
        const Index i = place(h, v);
        key[h][i] += delta;
        if (delta > 0) {
            up(h, i);
        } else {
            down(h, i);
        }
    }
};

// Sorts a[0 .. n) into ascending order in place (a heap sort: no scratch).
template <class Index>
void sort_ascending(Index* a, Index n) {
    auto sift = [a](Index i, Index size) {
        for (;;) {
            const Index l = 2 * i + 1;
            if (l >= size) return;
            Index c = l;
            if (l + 1 < size && a[l + 1] > a[l]) c = l + 1;
            if (a[c] <= a[i]) return;
            const Index t = a[c];
            a[c] = a[i];
            a[i] = t;
            i = c;
        }
    };
    for (Index i = n / 2; i > 0; i--) sift(i - 1, n);
    for (Index end = n; end > 1; end--) {
        const Index t = a[0];
        a[0] = a[end - 1];
        a[end - 1] = t;
        sift(0, end - 1);
    }
}

// Moves of separator nodes to a side improve a vertex separator: a node
// moved to one side takes the separator's place there and pulls its
// neighbours of the other side into the separator, so the move gains its
// own weight less theirs. The best move is taken every time, whatever its
// gain, as long as the side it goes to stays within limit (between equal
// gains, the move to the lighter side, side 0 when they weigh the same);
// each node moves once per pass, and the pass goes back to the lightest
// separator it met (the better balanced among equals). Passes repeat
// while they make it lighter.
//
// The view gives, for a node v: side(v), 0 or 1 for the sides, 2 for the
// separator and 3 for a node outside the cut (which the moves never
// touch); set(v, s); weight(v); degree(v), the length of its list; and
// each(v, f), which calls f(u) for every neighbour u.
//
// The separator's nodes are listed (list_size of them, each once) at the
// end of the log's space, and every node of the cut has heap position -1
// between passes, so a pass costs what it touches, not the graph's size.
template <class Index, class View>
struct separator_refinement {
    View view;
    Index weight[3];  // of the sides and the separator
    Index limit;
    twin_heaps<Index> heap;
    Index* log;
    Index log_size;
    Index log_capacity;  // the log's space, the list at its end included
    Index log_limit;     // the most entries a pass may log
    Index list_size;

    Index* list() const { return log + log_capacity - list_size; }

    // The gains of moving separator node v to side 0 and to side 1.
    void gains(Index v, Index* to_0, Index* to_1) const {
        Index on[2] = {0, 0};
        view.each(v, [&](Index u) {
            const int s = view.side(u);
            if (s < 2) on[s] += view.weight(u);
        });
        const Index w = view.weight(v);
        *to_0 = w - on[1];
        *to_1 = w - on[0];
    }

    void enter(Index v) {
        Index to_0 = 0;
        Index to_1 = 0;
        gains(v, &to_0, &to_1);
        if (!heap.push(v, to_0, to_1)) heap.position[v] = -2;
    }

    // Moves v to side, logging the nodes it pulls into the separator and
    // then v itself (as -1 - v).
    void move(Index v, int side) {
        const Index wv = view.weight(v);
        heap.remove(v);
        view.set(v, side);
        weight[side] += wv;
        weight[2] -= wv;
        // Separator neighbours now have more on this side, which a move to
        // the other side would pull in.
        view.each(v, [&](Index w) {
            if (view.side(w) == 2 && heap.position[w] >= 0) {
                heap.add(1 - side, w, -wv);
            }
        });
        const Index pulled = log_size;
        view.each(v, [&](Index u) {
            if (view.side(u) != 1 - side) return;
            const Index wu = view.weight(u);
            view.set(u, 2);
            weight[1 - side] -= wu;
            weight[2] += wu;
            log[log_size++] = u;
            // Those next to u no longer pull it by a move to this side.
            view.each(u, [&](Index w) {
                if (view.side(w) == 2 && heap.position[w] >= 0) {
                    heap.add(side, w, wu);
                }
            });
        });
        // The nodes pulled in join the heaps with their gains as they stand.
        for (Index q = pulled; q < log_size; q++) {
            const Index u = log[q];
            if (heap.position[u] == -1) enter(u);
        }
        log[log_size++] = -1 - v;
    }

    // Takes back the moves logged after mark, latest first.
    void undo(Index mark) {
        while (log_size > mark) {
            const Index v = -1 - log[--log_size];
            const int side = view.side(v);
            const Index wv = view.weight(v);
            view.set(v, 2);
            weight[side] -= wv;
            weight[2] += wv;
            while (log_size > mark && log[log_size - 1] >= 0) {
                const Index u = log[--log_size];
                const Index wu = view.weight(u);
                view.set(u, 1 - side);
                weight[1 - side] += wu;
                weight[2] -= wu;
            }
        }
    }

    Index heavier() const {
        return weight[0] > weight[1] ? weight[0] : weight[1];
    }

    // One pass; returns whether it made the separator lighter (a pass that
    // only balances it better keeps that, but is not worth another).
    bool pass(Index stall) {
        // The separator enters both heaps at once, which are then ordered
        // from the bottom up: linear in its size. Where it does not fit,
        // its lowest nodes enter.
        Index* const listed = list();
        if (list_size > heap.capacity) sort_ascending(listed, list_size);
        heap.size = 0;
        for (Index k = 0; k < list_size && heap.size < heap.capacity; k++) {
            const Index i = heap.size++;
            Index to_0 = 0;
            Index to_1 = 0;
            gains(listed[k], &to_0, &to_1);
            heap.put(0, i, listed[k], to_0, i);
            heap.put(1, i, listed[k], to_1, i);
        }
        for (Index k = heap.size; k < list_size; k++) {
            heap.position[listed[k]] = -2;
        }
        for (int h = 0; h < 2; h++) {
            for (Index i = heap.size / 2; i > 0; i--) heap.down(h, i - 1);
        }
        const Index space = log_capacity - list_size;
        const Index room = log_limit < space ? log_limit : space;
        log_size = 0;
        const Index start_weight = weight[2];
        Index best_weight = weight[2];
        Index best_heavier = heavier();
        Index best_mark = 0;
        Index since_best = 0;
        while (since_best < stall && heap.size > 0) {
            int side = -1;
            for (int t = 0; t < 2; t++) {
                if (weight[t] + view.weight(heap.node[t][0]) > limit) {
                    continue;
                }
                if (side < 0) {
                    side = t;
                    continue;
                }
                const Index a = heap.key[side][0];
                const Index b = heap.key[t][0];
                if (b > a || (b == a && weight[t] < weight[side])) side = t;
            }
            if (side < 0) break;
            const Index v = heap.node[side][0];
            if (log_size + view.degree(v) + 1 > room) break;
            move(v, side);
            since_best++;
            if (weight[2] < best_weight ||
                (weight[2] == best_weight && heavier() < best_heavier)) {
                best_weight = weight[2];
                best_heavier = heavier();
                best_mark = log_size;
                since_best = 0;
            }
        }
        const Index reach = log_size;
        undo(best_mark);
        // Every node the pass touched is in the old list or in the log as
        // far as it reached (undo leaves the entries in place); they get
        // position -1 again, and those left in the separator, each once
        // (marked -3 meanwhile), make the next list. The new list is
        // written from the front, never past what is still to be read.
        for (Index q = 0; q < reach; q++) {
            const Index v = log[q] >= 0 ? log[q] : -1 - log[q];
            heap.position[v] = -1;
        }
        for (Index k = 0; k < list_size; k++) heap.position[listed[k]] = -1;
        Index w = 0;
        for (Index q = 0; q < reach; q++) {
            const Index v = log[q] >= 0 ? log[q] : -1 - log[q];
            if (view.side(v) == 2 && heap.position[v] == -1) {
                heap.position[v] = -3;
                log[w++] = v;
            }
        }
        for (Index k = 0; k < list_size; k++) {
            const Index v = listed[k];
            if (view.side(v) == 2 && heap.position[v] == -1) {
                heap.position[v] = -3;
                log[w++] = v;
            }
        }
        for (Index k = w; k > 0; k--) {
            const Index v = log[k - 1];
            heap.position[v] = -1;
            log[log_capacity - w + k - 1] = v;
        }
        list_size = w;
        return best_weight < start_weight;
    }

    // Up to `passes` passes, while they make the separator lighter.
    void run(int passes, Index stall) {
        for (int p = 0; p < passes; p++) {
            if (!pass(stall)) break;
        }
    }
};

}  // namespace kel

#endif  // KEL_REFINE_HPP
