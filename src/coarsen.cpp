// coarsen.cpp - the multilevel cut of a domain. The domain's graph is
// coarsened by heavy-edge matching (nodes visited in index order, the
// heaviest edge to an unmatched neighbour taken, the lighter and then the
// lower neighbour among equals, no pair heavier than a set share of the
// domain), node weights summed and parallel edges merged, down to a few
// hundred nodes. The coarsest graph is cut from several roots: a region is
// grown breadth-first to half the domain's weight, its boundary becomes the
// separator, and the separator is refined by weighted moves in the manner
// of Fiduccia and Mattheyses (refine.hpp, which the distance levels' cuts
// share); the lightest separator wins. The cut is then
// carried back level by level and refined again on each. Every step
// follows the graph's numbering, so the cut depends on the domain alone.
// All the levels live in the domain's own scratch: what lasts to the end
// is taken from its front, what serves one step from its back.
#include "coarsen.hpp"

#include "refine.hpp"

namespace kel {

namespace {

// Coarsening stops at this many nodes, or when a level keeps more than
// coarsen_keep / 8 of the one before.
constexpr int coarsest_nodes = 160;
constexpr int coarsen_keep = 7;
constexpr int max_levels = 48;
// Roots the coarsest graph is cut from.
constexpr int cut_trials = 8;
// Refinement: passes per level, the moves a pass goes on without a lighter
// separator (this many plus a fm_stall_share-th of the level's nodes), and
// the most a side may weigh (half the domain and a balance_slack-th more).
constexpr int fm_passes = 8;
constexpr int fm_stall = 64;
constexpr int fm_stall_share = 32;
constexpr int balance_slack = 20;

// The domain's scratch: lasting blocks from the front, passing ones from
// the back (given back in the reverse order).
template <class Index>
struct arena {
    Index* front;
    Index* back;
    uint64_t left() const { return static_cast<uint64_t>(back - front); }
    Index* take(uint64_t k) {
        if (left() < k) return nullptr;
        Index* const p = front;
        front += k;
        return p;
    }
    Index* borrow(uint64_t k) {
        if (left() < k) return nullptr;
        back -= k;
        return back;
    }
    void give_back(uint64_t k) { back += k; }
};

// A coarse level: node i's neighbours and the weights of the edges to them
// are the pairs edge[2k], edge[2k + 1] for k in [xadj[i], xadj[i + 1]).
// Once the next level is built the weights are dropped (the refinement
// weighs nodes only) and the neighbours close up: stride 1.
template <class Index>
struct level {
    Index n;
    Index* xadj;
    Index* edge;
    Index stride;
    Index* weight;
    Index* map;   // the node of the next coarser level each node joins
    Index* side;  // 0, 1, or 2 for the separator
    Index to(Index k) const { return edge[stride * k]; }
};

// The domain itself, the finest level: a node's neighbours are those that
// carry one of the domain's labels, numbered by their place in the domain.
template <class Index>
struct fine_view {
    const split_graph<Index>* g;
    const Index* label;
    const Index* position;
    const Index* nodes;
    Index low;      // the domain's labels are low .. low + span
    uint64_t span;
    Index node_weight(Index) const { return 1; }
    template <class F>
    void each(Index i, F&& f) const {
        const Index v = nodes[i];
        const Index* adj = g->pool + g->start[v];
        for (Index k = 0; k < g->length[v]; k++) {
            const Index u = adj[k];
            // One unsigned comparison tells the domain's labels.
            const uint64_t offset = static_cast<uint64_t>(
                static_cast<int64_t>(load(label, u)) - low);
            if (offset <= span) f(position[u], Index{1});
        }
    }
};

template <class Index>
struct coarse_view {
    const level<Index>* l;
    Index node_weight(Index i) const { return l->weight[i]; }
    template <class F>
    void each(Index i, F&& f) const {
        for (Index k = l->xadj[i]; k < l->xadj[i + 1]; k++) {
            f(l->edge[2 * k], l->edge[2 * k + 1]);
        }
    }
};

// Matches the n nodes of view and builds the next level; map receives each
// node's coarse node. Returns false where the level does not fit.
template <class Index, class View>
bool coarsen(const View& view, Index n, Index heaviest, Index* map,
             arena<Index>& a, level<Index>& next) {
    Index* const match = a.borrow(static_cast<uint64_t>(n));
    if (match == nullptr) return false;
    for (Index i = 0; i < n; i++) match[i] = -1;
    Index nc = 0;
    for (Index i = 0; i < n; i++) {
        if (match[i] != -1) continue;
        const Index wi = view.node_weight(i);
        Index best = -1;
        Index best_edge = 0;
        Index best_node = 0;
        view.each(i, [&](Index j, Index w) {
            if (j == i || match[j] != -1) return;
            const Index wj = view.node_weight(j);
            if (wi + wj > heaviest) return;
            if (best < 0 || w > best_edge ||
                (w == best_edge &&
                 (wj < best_node || (wj == best_node && j < best)))) {
                best = j;
                best_edge = w;
                best_node = wj;
            }
        });
        match[i] = best < 0 ? i : best;
        map[i] = nc;
        if (best >= 0) {
            match[best] = i;
            map[best] = nc;
        }
        nc++;
    }
    next.n = nc;
    next.xadj = a.take(static_cast<uint64_t>(nc) + 1);
    next.weight = a.take(static_cast<uint64_t>(nc));
    next.side = a.take(static_cast<uint64_t>(nc));
    Index* const mark = a.borrow(static_cast<uint64_t>(nc));
    if (next.xadj == nullptr || next.weight == nullptr ||
        next.side == nullptr || mark == nullptr) {
        return false;
    }
    for (Index c = 0; c < nc; c++) mark[c] = -1;
    next.edge = a.front;
    next.stride = 2;
    const uint64_t room = a.left() / 2;
    uint64_t e = 0;
    bool full = false;
    Index c = 0;
    for (Index i = 0; i < n && !full; i++) {
        const Index j = match[i];
        if (j < i) continue;  // the second of a pair, done with the first
        next.xadj[c] = static_cast<Index>(e);
        next.weight[c] =
            view.node_weight(i) + (j != i ? view.node_weight(j) : Index{0});
        auto add = [&](Index u, Index w) {
            const Index cu = map[u];
            if (cu == c) return;
            if (mark[cu] >= 0) {
                next.edge[2 * mark[cu] + 1] += w;
                return;
            }
            if (e >= room) {
                full = true;
                return;
            }
            mark[cu] = static_cast<Index>(e);
            next.edge[2 * e] = cu;
            next.edge[2 * e + 1] = w;
            e++;
        };
        view.each(i, add);
        if (j != i) view.each(j, add);
        for (uint64_t k = static_cast<uint64_t>(next.xadj[c]); k < e; k++) {
            mark[next.edge[2 * k]] = -1;
        }
        c++;
    }
    if (full) return false;
    next.xadj[nc] = static_cast<Index>(e);
    a.give_back(static_cast<uint64_t>(nc) + static_cast<uint64_t>(n));
    a.take(2 * e);
    return true;
}

// A coarse level as the refinement reads it.
template <class Index>
struct level_view {
    level<Index>* l;
    int side(Index v) const { return static_cast<int>(l->side[v]); }
    void set(Index v, int s) { l->side[v] = static_cast<Index>(s); }
    Index weight(Index v) const { return l->weight[v]; }
    Index degree(Index v) const { return l->xadj[v + 1] - l->xadj[v]; }
    template <class F>
    void each(Index v, F&& f) const {
        for (Index k = l->xadj[v]; k < l->xadj[v + 1]; k++) f(l->to(k));
    }
};

template <class Index>
using moves = separator_refinement<Index, level_view<Index>>;

// Refines the cut of level l (its sides set); total is the domain's weight.
// The sides' weights and the separator's list come from one sweep of the
// level, the list in index order at the end of the log's space.
template <class Index>
void refine_level(moves<Index>& m, level<Index>& l, Index total) {
    m.view.l = &l;
    m.weight[0] = m.weight[1] = m.weight[2] = 0;
    Index listed = 0;
    for (Index v = 0; v < l.n; v++) {
        m.weight[l.side[v]] += l.weight[v];
        if (l.side[v] == 2) m.log[listed++] = v;
    }
    for (Index k = listed; k > 0; k--) {
        m.log[m.log_capacity - listed + k - 1] = m.log[k - 1];
    }
    m.list_size = listed;
    m.limit = total / 2 + total / balance_slack;
    if (m.weight[0] > m.limit) m.limit = m.weight[0];
    if (m.weight[1] > m.limit) m.limit = m.weight[1];
    m.run(fm_passes, fm_stall + l.n / fm_stall_share);
}

// Cuts the coarsest level from cut_trials roots (two where it stayed large)
// and keeps the lightest
// refined separator (the better balanced, then the first, among equals).
// queue, which may be the refinement's log, and best have an entry per
// node.
template <class Index>
void cut_coarsest(level<Index>& c, moves<Index>& m, Index total,
                  Index* queue, Index* best) {
    const Index n = c.n;
    Index* const side = c.side;
    Index best_weight = -1;
    Index best_heavier = 0;
    // The side array marks the nodes a search has reached: 3 unreached.
    auto search = [&](Index root, Index* tail) {
        Index head = *tail;
        side[root] = 0;
        queue[(*tail)++] = root;
        while (head < *tail) {
            const Index v = queue[head++];
            for (Index k = c.xadj[v]; k < c.xadj[v + 1]; k++) {
                const Index u = c.to(k);
                if (side[u] != 3) continue;
                side[u] = 0;
                queue[(*tail)++] = u;
            }
        }
    };
    // A level that stayed large (the scratch ran short) is cut from fewer.
    const int trials = n > 8 * coarsest_nodes ? 2 : cut_trials;
    for (int t = 0; t < trials; t++) {
        const Index start = static_cast<Index>(
            static_cast<uint64_t>(t) * static_cast<uint64_t>(n) / trials);
        if (t > 0 && start == static_cast<Index>(
                             static_cast<uint64_t>(t - 1) *
                             static_cast<uint64_t>(n) / trials)) {
            continue;
        }
        // The root: the last node a search from start reaches.
        for (Index v = 0; v < n; v++) side[v] = 3;
        Index tail = 0;
        search(start, &tail);
        const Index root = queue[tail - 1];
        // The region grows in the order of a search from the root, and from
        // the lowest unreached node when a component runs out.
        for (Index v = 0; v < n; v++) side[v] = 3;
        tail = 0;
        search(root, &tail);
        Index grown = 0;
        Index q = 0;
        Index next = 0;
        for (;;) {
            for (; q < tail && grown < total / 2; q++) {
                grown += c.weight[queue[q]];
            }
            if (grown >= total / 2 || tail == n) break;
            while (side[next] != 3) next++;
            search(next, &tail);
        }
        for (Index k = 0; k < n; k++) side[k] = 1;
        for (Index k = 0; k < q; k++) side[queue[k]] = 0;
        // The grown region's boundary is the separator.
        for (Index k = 0; k < q; k++) {
            const Index v = queue[k];
            for (Index e = c.xadj[v]; e < c.xadj[v + 1]; e++) {
                if (side[c.to(e)] == 1) {
                    side[v] = 2;
                    break;
                }
            }
        }
        refine_level(m, c, total);
        const Index heavier = m.heavier();
        if (best_weight < 0 || m.weight[2] < best_weight ||
            (m.weight[2] == best_weight && heavier < best_heavier)) {
            best_weight = m.weight[2];
            best_heavier = heavier;
            for (Index v = 0; v < n; v++) best[v] = side[v];
        }
    }
    for (Index v = 0; v < n; v++) side[v] = best[v];
}

}  // namespace

template <class Index>
Index multilevel_cut(const split_graph<Index>& g, const Index* label,
                     Index* position, const Index* nodes, Index count,
                     Index low, Index high, Index* fine_map, Index* space,
                     uint64_t room, Index* sizes) {
    if (count < 2 * coarsest_nodes || space == nullptr) return -1;
    arena<Index> a{space, space + room};
    for (Index i = 0; i < count; i++) position[nodes[i]] = i;
    level<Index> levels[max_levels];
    auto fail = [&]() {
        for (Index i = 0; i < count; i++) position[nodes[i]] = -1;
        return Index{-1};
    };
    const Index heaviest = static_cast<Index>(
        static_cast<uint64_t>(count) * 3 / (2 * coarsest_nodes)) + 1;

    const fine_view<Index> fine{&g, label, position, nodes, low,
                                static_cast<uint64_t>(high - low)};
    if (!coarsen(fine, count, heaviest, fine_map, a, levels[0])) {
        return fail();
    }
    if (levels[0].n > count / 8 * coarsen_keep) return fail();
    // The refinement's scratch, for the finest coarse level, the largest:
    // the heaps' node-indexed places, their entries (room for an eighth of
    // the level, more than a separator needs; a node that finds the heaps
    // full stays where it is), and the log with the separator's list.
    const uint64_t n1 = static_cast<uint64_t>(levels[0].n);
    const uint64_t heap_room = n1 / 8 + 64;
    const uint64_t log_room = n1 + 64;
    Index* const work = a.borrow(3 * n1 + 4 * heap_room + log_room);
    if (work == nullptr) return fail();
    moves<Index> m{};
    Index* const places = work;
    Index* const heaps = work + n1;
    const Index hr = static_cast<Index>(heap_room);
    m.heap = {{heaps, heaps + hr},
              {heaps + 2 * hr, heaps + 3 * hr},
              {heaps + 4 * hr, heaps + 5 * hr},
              places,
              0,
              hr};
    m.log = heaps + 6 * hr;
    m.log_capacity = static_cast<Index>(2 * n1 + log_room - 2 * heap_room);
    // A pass logs a moved node and each node it pulls in once.
    m.log_limit = static_cast<Index>(log_room / 2);
    for (uint64_t i = 0; i < n1; i++) places[i] = -1;

    int depth = 1;  // coarse levels built, levels[0 .. depth)
    while (depth < max_levels && levels[depth - 1].n > coarsest_nodes) {
        level<Index>& l = levels[depth - 1];
        l.map = a.take(static_cast<uint64_t>(l.n));
        if (l.map == nullptr) break;
        const arena<Index> before = a;
        if (!coarsen(coarse_view<Index>{&l}, l.n, heaviest, l.map, a,
                     levels[depth])) {
            a = before;
            break;
        }
        // l's weights go, and what follows its neighbours moves down.
        level<Index>& next = levels[depth];
        const uint64_t e = static_cast<uint64_t>(l.xadj[l.n]);
        for (uint64_t k = 0; k < e; k++) l.edge[k] = l.edge[2 * k];
        l.stride = 1;
        for (Index* p = l.edge + 2 * e; p < a.front; p++) *(p - e) = *p;
        l.map -= e;
        next.xadj -= e;
        next.weight -= e;
        next.side -= e;
        next.edge -= e;
        a.front -= e;
        const bool kept_most = next.n > l.n / 8 * coarsen_keep;
        depth++;
        if (kept_most) break;
    }

    // The coarsest level's cut: its searches' queue is the log's space,
    // free until the refinement starts; the best cut so far has its own.
    level<Index>& coarsest = levels[depth - 1];
    const uint64_t nc = static_cast<uint64_t>(coarsest.n);
    Index* const best = a.borrow(nc);
    if (best == nullptr) return fail();
    cut_coarsest(coarsest, m, count, m.log, best);
    a.give_back(nc);

    // Back level by level, refined on each.
    for (int k = depth - 2; k >= 0; k--) {
        level<Index>& l = levels[k];
        const level<Index>& up = levels[k + 1];
        for (Index i = 0; i < l.n; i++) l.side[i] = up.side[l.map[i]];
        refine_level(m, l, count);
    }
    sizes[0] = sizes[1] = 0;
    Index in_separator = 0;
    for (Index i = 0; i < count; i++) {
        const Index s = levels[0].side[fine_map[i]];
        fine_map[i] = s;
        if (s == 2) {
            in_separator++;
        } else {
            sizes[s]++;
        }
    }
    for (Index i = 0; i < count; i++) position[nodes[i]] = -1;
    return in_separator;
}

template int32_t multilevel_cut<int32_t>(const split_graph<int32_t>&,
                                         const int32_t*, int32_t*,
                                         const int32_t*, int32_t, int32_t,
                                         int32_t, int32_t*, int32_t*, uint64_t,
                                         int32_t*);
template int64_t multilevel_cut<int64_t>(const split_graph<int64_t>&,
                                         const int64_t*, int64_t*,
                                         const int64_t*, int64_t, int64_t,
                                         int64_t, int64_t*, int64_t*, uint64_t,
                                         int64_t*);

}  // namespace kel
