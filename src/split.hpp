// split.hpp - the recursive bisection of the parallel ordering: the graph it
// reads, the labels, distances and scratch it works in, the routine that
// measures the distances and the one that cuts a domain in two.
#ifndef KEL_SPLIT_HPP
#define KEL_SPLIT_HPP

#include "internal.hpp"
#include "team.hpp"

namespace kel {

// Labels: a node of domain d carries d (the root domain is 0, the children
// of d are 2d + 1 and 2d + 2); a separator node carries split_separator and
// a node left out of the dissection (dense or empty) split_excluded.
inline constexpr int split_separator = -2;
inline constexpr int split_excluded = -3;
// The dissection goes at most this deep, so domains are numbered below
// split_domain_bound; while a domain is cut its nodes carry labels below
// every domain's.
inline constexpr int split_max_depth = 12;
inline constexpr int split_domain_bound = 1 << 14;
static_assert((2 << split_max_depth) <= split_domain_bound,
              "the deepest cuts number their children below the bound");

// A domain's label entries are read and written while the other domains of
// the same depth relabel their own nodes; such a node never carries this
// domain's label, before or after, so relaxed accesses suffice.
template <class Index>
inline Index load(const Index* label, Index v) {
    return __atomic_load_n(label + v, __ATOMIC_RELAXED);
}

template <class Index>
inline void store(Index* label, Index v, Index value) {
    __atomic_store_n(label + v, value, __ATOMIC_RELAXED);
}

// The graph of A + A' as the engine's pool lays it out: node v's neighbours
// are pool[start[v] .. start[v] + length[v]).
template <class Index>
struct split_graph {
    const Index* start;
    const Index* length;
    const Index* pool;
};

// A walk over the nodes of a sequence (a search's queue, a piece's nodes)
// runs at the speed of its cache misses, and the nodes ahead are known:
// before sequence[i] is visited, the start and length of the node Far
// places on, every cache line of the list of the node Mid places on, and
// the entries of per_node (distances, labels) that the list of the node
// Near places on names are fetched, the farther the earlier in the chain
// of loads. It is inlined by force: a call of a function that only
// prefetches has no effect the compiler must keep, and GCC drops such
// calls before it would inline them.
template <int Far, int Mid, int Near, class Index>
__attribute__((always_inline)) inline void fetch_ahead(
    const split_graph<Index>& g, const Index* per_node, const Index* sequence,
    Index i, Index end) {
    static_assert(Far > Mid && Mid > Near && Near > 0);
    if (i + Far < end) {
        const Index a = sequence[i + Far];
        __builtin_prefetch(g.start + a);
        __builtin_prefetch(g.length + a);
    }
    if (i + Mid < end) {
        // A list of a 27-point grid spans two or three lines.
        const Index c = sequence[i + Mid];
        const Index* const list = g.pool + g.start[c];
        const Index count = g.length[c];
        constexpr Index line = 64 / static_cast<Index>(sizeof(Index));
        for (Index k = 0; k < count; k += line) __builtin_prefetch(list + k);
        if (count > 0) __builtin_prefetch(list + count - 1);
    }
    if (i + Near < end) {
        const Index b = sequence[i + Near];
        const Index* const adj = g.pool + g.start[b];
        for (Index k = 0; k < g.length[b]; k++) {
            __builtin_prefetch(per_node + adj[k]);
        }
    }
}

// Up to this many nodes a domain is also cut by the multilevel method,
// where the multilevel cuts' scratch is given.
inline constexpr int split_multilevel_size = 1 << 17;

// The distances every cut chooses from.
inline constexpr int split_distances = 3;

// order holds the nodes of every domain of the current depth, each domain's
// in ascending order at domain_first[d], domain_count[d] of them; label,
// queue and the distances have an entry per node.
template <class Index>
struct split_state {
    Index n;
    Index* label;
    Index* distance[split_distances];
    Index* order;
    Index* queue;
    Index* domain_first;
    Index* domain_count;
    // The refinement's place of each node in its heaps, or null for cuts
    // left as the levels give them.
    Index* position;
    // The multilevel cut's scratch, coarse_share entries per place of
    // order (a domain's stretch starts at its first place), or null for
    // cuts taken from the levels alone.
    Index* coarse;
    uint64_t coarse_share;
    // Where coarse is null, asked once a domain's cut from the levels
    // stands, before the multilevel cut would be tried: it may give the
    // multilevel cuts' scratch (coarse and coarse_share) for this domain
    // and those that follow; null to ask nothing.
    void (*provide_coarse)(split_state& s, void* context) = nullptr;
    void* provide_context = nullptr;
    // Whether every cut leaves its children the bounds of its distances in
    // their scratch, so that a child need not find them (set where every
    // domain is cut after its parent, as the plan cuts them).
    bool inherit_bounds = false;
};

// Gives every node in order[0 .. members) its distances, component by
// component; the other nodes get -2. Returns false, before the second and
// third searches, when a component of most of the graph is plainly not
// worth cutting (bands, random and small-world graphs). The searches'
// levels of at least `wide` nodes are expanded on the team (0 chooses by
// the average length of a list); the distances are the same whatever the
// team and the width, and the queue is left as scratch. The heap places
// (position), where given, are all -1 afterwards; on a team they may have
// served as a search's queue or as its owners' lists meanwhile.
template <class Index>
bool measure(const split_graph<Index>& g, split_state<Index>& s, Index members,
             team& workers, Index wide = 0);

// Cuts domain d into its children and a separator, relabels its nodes and
// lays the children's nodes out in its place in order. Given a team (for a
// domain cut while no other is, the root), the passes over all its nodes
// that find the levels and lay out the children run over ranges on it; the
// cut is the same.
template <class Index>
void bisect(const split_graph<Index>& g, split_state<Index>& s, Index d,
            team* workers = nullptr);

}  // namespace kel

#endif  // KEL_SPLIT_HPP
