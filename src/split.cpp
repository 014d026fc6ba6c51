// split.cpp - the dissection behind the parallel ordering. Three
// breadth-first searches over the whole graph give every node three
// distances (from the lowest node of its component, from the far node that
// search ends on, and from the lowest node of that second search's middle
// level). Along any edge a distance changes by at most one, so the nodes of
// a domain at one distance separate those nearer from those farther: each
// domain is cut at the median of whichever distance gives the smallest cut,
// and the cut is trimmed of the nodes that separate nothing. Every choice
// depends on the graph alone (nodes are taken in index order, ties go to
// the lower index or the earlier distance), so the pieces are the same
// whichever threads cut them; the domains of one depth are cut
// concurrently, each touching only its own nodes and scratch.
#include "split.hpp"

namespace kel {

namespace {

constexpr int split_cut_share = 32;
constexpr int split_balance = 3;
constexpr int split_thin = 16;

template <class Index>
inline Index load(const Index* label, Index v) {
    // Other domains of the same depth relabel their own nodes meanwhile;
    // such a node never carries this domain's label, before or after.
    return __atomic_load_n(label + v, __ATOMIC_RELAXED);
}

template <class Index>
inline void store(Index* label, Index v, Index value) {
    __atomic_store_n(label + v, value, __ATOMIC_RELAXED);
}

// Breadth-first search from root over the nodes whose distance is still -1,
// writing their distances and appending them to queue from tail on; returns
// the new tail. The queue holds the search level by level; when middle falls
// among the nodes appended, *middle_level receives the distance of the level
// holding it.
template <class Index>
Index search(const split_graph<Index>& g, Index* distance, Index* queue,
             Index tail, Index root, Index middle, Index* middle_level) {
    Index head = tail;
    distance[root] = 0;
    queue[tail++] = root;
    Index level = 0;
    Index end = tail;
    for (;;) {
        if (head <= middle && middle < end) *middle_level = level;
        for (; head < end; head++) {
            // The search runs at the speed of its cache misses; the nodes
            // waiting in the queue are known, so their lists are fetched
            // ahead.
            if (head + 32 < tail) {
                const Index a = queue[head + 32];
                __builtin_prefetch(g.start + a);
                __builtin_prefetch(g.length + a);
            }
            if (head + 16 < tail) {
                __builtin_prefetch(g.pool + g.start[queue[head + 16]]);
            }
            if (head + 8 < tail) {
                const Index b = queue[head + 8];
                const Index* adj = g.pool + g.start[b];
                for (Index k = 0; k < g.length[b]; k++) {
                    __builtin_prefetch(distance + adj[k]);
                }
            }
            const Index v = queue[head];
            const Index* adj = g.pool + g.start[v];
            const Index count = g.length[v];
            for (Index k = 0; k < count; k++) {
                const Index u = adj[k];
                if (distance[u] == -1) {
                    distance[u] = level + 1;
                    queue[tail++] = u;
                }
            }
        }
        if (tail == end) return tail;
        level++;
        end = tail;
    }
}

// Whether v has a neighbour labelled side.
template <class Index>
bool touches(const split_graph<Index>& g, const Index* label, Index v,
             Index side) {
    const Index* adj = g.pool + g.start[v];
    for (Index k = 0; k < g.length[v]; k++) {
        if (load(label, adj[k]) == side) return true;
    }
    return false;
}

// The median of one distance over a domain and how many of its nodes
// share it, given the distance's least and greatest value there. A
// connected domain's distances span fewer values than it has nodes, so they
// are counted in the domain's own stretch of scratch; a scattered domain
// whose span is wider is searched by bisection over the values instead.
template <class Index>
void median(const Index* order, const Index* distance, Index* scratch,
            Index count, Index low, Index high, Index* value, Index* ties) {
    const Index rank = count / 2;  // the middle node, counted from 0
    if (high - low < count) {
        Index* histogram = scratch;
        for (Index x = 0; x <= high - low; x++) histogram[x] = 0;
        for (Index k = 0; k < count; k++) histogram[distance[order[k]] - low]++;
        Index below = 0;
        Index x = 0;
        while (below + histogram[x] <= rank) below += histogram[x++];
        // Levels near the median that leave each side at least a
        // split_balance-th of the domain compete: the smallest wins, the
        // nearest to the median among equals.
        const Index least = count / split_balance;
        Index best = x;
        Index before = below;
        for (Index y = x; y > 0; y--) {
            before -= histogram[y - 1];
            if (before < least) break;
            if (histogram[y - 1] < histogram[best]) best = y - 1;
        }
        Index after = count - below - histogram[x];
        for (Index y = x + 1; y <= high - low; y++) {
            after -= histogram[y];
            if (after < least) break;
            if (histogram[y] < histogram[best]) best = y;
        }
        *value = low + best;
        *ties = histogram[best];
        return;
    }
    // The smallest value with more than rank nodes at or below it.
    while (low < high) {
        const Index mid = low + (high - low) / 2;
        Index at_most = 0;
        for (Index k = 0; k < count; k++) at_most += distance[order[k]] <= mid;
        if (at_most > rank) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    Index equal = 0;
    for (Index k = 0; k < count; k++) equal += distance[order[k]] == low;
    *value = low;
    *ties = equal;
}

// Whether the component in queue[begin .. end), in the order of a search
// from its first node, is plainly not worth cutting: its thinnest level
// that leaves a third of it on either side still holds a 16th of it, or the
// component is more than 64 times longer than that level is wide. The
// margins are twice and four times those of bisect, so that only graphs
// far beyond what bisect would cut (bands, random and small-world graphs)
// are refused on the first distance alone.
template <class Index>
bool hopeless(const Index* queue, const Index* distance, Index begin,
              Index end) {
    const Index count = end - begin;
    Index thinnest = count;
    Index q = begin;
    while (q < end) {
        const Index level = distance[queue[q]];
        Index r = q;
        while (r < end && distance[queue[r]] == level) r++;
        if (q - begin >= count / 3 && end - r >= count / 3 &&
            r - q < thinnest) {
            thinnest = r - q;
        }
        q = r;
    }
    const Index span = distance[queue[end - 1]] + 1;
    return thinnest > count / 16 || span / 64 > thinnest;
}

}  // namespace

template <class Index>
bool measure(const split_graph<Index>& g, split_state<Index>& s,
             Index members) {
    Index* const order = s.order;
    Index* const queue = s.queue;
    Index* const near = s.distance[0];
    Index* const far = s.distance[1];
    Index* const across = s.distance[2];
    const Index n = s.n;
    // Nodes outside the dissection carry a distance no search takes.
    for (Index v = 0; v < n; v++) near[v] = far[v] = across[v] = -2;
    for (Index k = 0; k < members; k++) {
        const Index v = order[k];
        near[v] = far[v] = across[v] = -1;
    }
    // The first search of every component, in the order of their lowest
    // nodes; the queue then holds each component in the order of its
    // search, its root (distance 0) first.
    Index tail = 0;
    Index unused = 0;
    for (Index k = 0; k < members; k++) {
        const Index root = order[k];
        if (near[root] != -1) continue;
        tail = search(g, near, queue, tail, root, Index{-1}, &unused);
    }
    // A component of most of the graph that is plainly not worth cutting
    // spares the other searches.
    for (Index begin = 0; begin < members;) {
        Index end = begin + 1;
        while (end < members && near[queue[end]] != 0) end++;
        if (end - begin > members / 2 && hopeless(queue, near, begin, end)) {
            return false;
        }
        begin = end;
    }
    for (Index begin = 0; begin < members;) {
        Index end = begin + 1;
        while (end < members && near[queue[end]] != 0) end++;
        const Index middle = begin + (end - begin) / 2;
        Index middle_level = 0;
        search(g, far, queue, begin, queue[end - 1], middle, &middle_level);
        // The third search starts at an end of the far search's middle
        // level: the node of that level farthest from the first root (the
        // lowest of those).
        Index across_root = NONE;
        for (Index q = begin; q < end; q++) {
            const Index v = queue[q];
            if (far[v] != middle_level) continue;
            if (across_root == NONE || near[v] > near[across_root] ||
                (near[v] == near[across_root] && v < across_root)) {
                across_root = v;
            }
        }
        search(g, across, queue, begin, across_root, Index{-1}, &unused);
        begin = end;
    }
    return true;
}

template <class Index>
void bisect(const split_graph<Index>& g, split_state<Index>& s, Index d) {
    const Index first = s.domain_first[d];
    const Index count = s.domain_count[d];
    const Index left = 2 * d + 1;
    const Index right = 2 * d + 2;
    Index* const order = s.order;
    Index* const queue = s.queue;
    Index* const label = s.label;
    if (count == 0) {
        s.domain_first[left] = s.domain_first[right] = first;
        s.domain_count[left] = s.domain_count[right] = 0;
        return;
    }

    // The distance whose median level is the smallest cut.
    Index low[split_distances];
    Index high[split_distances];
    for (int f = 0; f < split_distances; f++) {
        low[f] = high[f] = s.distance[f][order[first]];
    }
    for (Index k = first; k < first + count; k++) {
        const Index v = order[k];
        for (int f = 0; f < split_distances; f++) {
            const Index x = s.distance[f][v];
            if (x < low[f]) low[f] = x;
            if (x > high[f]) high[f] = x;
        }
    }
    const Index* distance = nullptr;
    Index cut = 0;
    Index best = 0;
    Index span = 0;
    for (int f = 0; f < split_distances; f++) {
        Index value = 0;
        Index ties = 0;
        median(order + first, s.distance[f], queue + first, count, low[f],
               high[f], &value, &ties);
        if (distance == nullptr || ties < best) {
            distance = s.distance[f];
            cut = value;
            best = ties;
            span = high[f] - low[f] + 1;
        }
    }

    // A cut through more than a split_cut_share-th of the domain would
    // leave a large dense block at the end of the ordering, which costs more
    // fill than the parallelism is worth: such a domain (a small-world
    // graph, say) stays whole, as the left child.
    // A domain far longer than the cut is wide (a band, a strip) is no
    // better for being cut either: every front inside the pieces would carry
    // the separators beside it, which doubles the fill of a band.
    if (best > count / split_cut_share || span > split_thin * best) {
        s.domain_first[left] = first;
        s.domain_count[left] = count;
        s.domain_first[right] = first + count;
        s.domain_count[right] = 0;
        for (Index k = first; k < first + count; k++) {
            store(label, order[k], left);
        }
        return;
    }

    // The separator's nodes are listed from the end of the domain's scratch.
    Index* const separator = queue + first + count - best;
    Index j = 0;
    for (Index k = first; k < first + count; k++) {
        const Index v = order[k];
        const Index x = distance[v];
        if (x == cut) separator[j++] = v;
        store(label, v,
              x < cut ? left : (x > cut ? right : Index{split_separator}));
    }

    // A separator node with no neighbour on one side separates nothing and
    // joins the other side.
    for (j = 0; j < best; j++) {
        const Index v = separator[j];
        if (!touches(g, label, v, right)) store(label, v, left);
    }
    for (j = 0; j < best; j++) {
        const Index v = separator[j];
        if (load(label, v) == split_separator && !touches(g, label, v, left)) {
            store(label, v, right);
        }
    }

    // The children's nodes, each side in ascending order, replace the
    // domain's in order: the left ones in place, the right ones through
    // the scratch.
    Index w = first;
    Index r = first;
    for (Index k = first; k < first + count; k++) {
        const Index v = order[k];
        const Index l = load(label, v);
        if (l == left) {
            order[w++] = v;
        } else if (l == right) {
            queue[r++] = v;
        }
    }
    s.domain_first[left] = first;
    s.domain_count[left] = w - first;
    s.domain_first[right] = w;
    s.domain_count[right] = r - first;
    for (Index k = first; k < r; k++) order[w++] = queue[k];
}

template bool measure<int32_t>(const split_graph<int32_t>&,
                               split_state<int32_t>&, int32_t);
template bool measure<int64_t>(const split_graph<int64_t>&,
                               split_state<int64_t>&, int64_t);
template void bisect<int32_t>(const split_graph<int32_t>&,
                              split_state<int32_t>&, int32_t);
template void bisect<int64_t>(const split_graph<int64_t>&,
                              split_state<int64_t>&, int64_t);

}  // namespace kel
