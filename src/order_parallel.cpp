// order_parallel.cpp - kel_order_parallel / kel_l_order_parallel: the
// ordering on a team of threads. The driver of order.hpp checks, cleans,
// counts and allocates exactly as for kel_order, the check, the cleaning and
// the count on the team (stages.cpp, pattern_on.cpp), and a symmetric
// pattern's lists are laid out on the team too, with the sequential stages'
// results. A matrix of more rows than the grain is then cut by recursive
// bisection (split.cpp) into pieces and separators; each piece's interior is
// ordered on its own, concurrently, with the separator nodes around it
// frozen (engine/pieces.cpp); and the separators are ordered last, next to
// the elements the pieces left, by the sequential engine, which also yields
// the statistics and the permutation, the postorder of the pieces' subtrees
// on the team. Which thread orders which piece changes nothing: every piece
// works in a block of its own, and the results are gathered in piece order.
#include <stdint.h>
#include <stdlib.h>

#include "engine/pieces.hpp"
#include "order.hpp"
#include "split.hpp"
#include "team.hpp"
#include "stage_times.hpp"

namespace kel {

namespace {

// A piece: its interior (nodes of one leaf domain, ascending) and its halo
// (the separator nodes next to it, ascending), numbered locally in that
// order, and where its block lies. Filled before the team orders it; the
// result after.
template <class Index>
struct piece {
    Index interior;
    Index halo;
    Index first;       // of its interior in the split's order
    Index halo_first;  // of its halo in the halo lists
    uint64_t block;    // entry offset of its block
    uint64_t nodes;    // interior + halo
    uint64_t lists;    // entries of its local lists, at most
    uint64_t pool_size;
    union {
        // While the pieces are ordered: the entry offset of its own
        // stretch of the working part, where the slots do not fit.
        uint64_t work;
        // Then: where the elements it leaves go in the final pool.
        uint64_t live_first;
    };
    piece_result<Index> result;
};

// The local arrays of a piece's block, in this order, nodes entries each,
// then the pool: what the piece's elimination leaves for the carry and the
// separators' lists.
enum : int {
    local_start,
    local_length,
    local_weight,
    local_elem_count,
    local_global,  // the global number of each local node
    local_arrays
};

// The arrays only the elimination of a piece reads (it sets them all
// first), nodes entries each. They lie in the working part of the pieces'
// block, which has as many entries per node as all the pieces have nodes.
// Where its slots fit in that part, each thread works in its own slot,
// piece after piece, so that the part is touched once per thread rather
// than once per piece: the kernel zeroes every fresh page at its first
// touch, which costs more than the elimination's work on it. Otherwise
// each piece works in its own stretch of the part. Where a whole pool fits
// in each slot too, the pieces are eliminated there, and only what the
// carry reads of it is kept in the piece's own pool.
enum : int {
    work_next,
    work_prev,
    work_head,
    work_degree,
    work_mark,
    work_arrays
};

template <class Index>
struct context {
    Index n;
    Index depth;
    split_graph<Index> graph;
    split_state<Index> split;
    piece<Index>* pieces;
    Index* blocks;
    // Each thread's slot in the working part of the block, of
    // work_arrays * slot_nodes + slot_pool entries, from blocks +
    // work_first; slot_nodes is 0 where the pieces work in their own
    // stretches, slot_pool where they work in their own pools.
    uint64_t work_first;
    uint64_t slot_nodes;
    uint64_t slot_pool;
    Index* schedule;    // the pieces, largest first
    Index* halo_nodes;  // every piece's halo, concatenated
    // The separators in ascending order; for separator k, the pieces it
    // borders with its local number in each, and its separator neighbours.
    Index separators;
    Index* separator_nodes;
    Index* separator_first;
    Index* separator_piece;
    Index* separator_local;
    Index* neighbour_first;
    Index* neighbours;
    // The local number of each interior node, the rank of each separator.
    Index* local_of;
    const double* control;
    bool keep_stats;
    Index dense_threshold;
    Index dense_count;
    Index members;  // nodes neither dense nor empty
    uint64_t coarse_entries;  // of the multilevel cuts' block
    // The state of the whole graph, which the pieces are carried into.
    engine_arrays<Index> whole;
};

template <class Index>
Index* local_array(const context<Index>& c, const piece<Index>& p, int k) {
    return c.blocks + p.block + static_cast<uint64_t>(k) * p.nodes;
}

// The engine's arrays of a piece's block, with the working arrays from
// `work` on (null where only what the elimination leaves is read) and the
// pool at `pool`.
template <class Index>
engine_arrays<Index> local_engine(const context<Index>& c,
                                  const piece<Index>& p, Index* work,
                                  Index* pool) {
    auto at = [&](int k) {
        return work == nullptr ? nullptr
                               : work + static_cast<uint64_t>(k) * p.nodes;
    };
    return {static_cast<Index>(p.nodes),
            local_array(c, p, local_start),
            pool,
            local_array(c, p, local_length),
            static_cast<Index>(p.pool_size),
            0,
            local_array(c, p, local_weight),
            at(work_next),
            at(work_prev),
            at(work_head),
            local_array(c, p, local_elem_count),
            at(work_degree),
            at(work_mark)};
}

// What a piece's elimination left: its engine's arrays without the working
// ones.
template <class Index>
engine_arrays<Index> kept_engine(const context<Index>& c,
                                 const piece<Index>& p) {
    return local_engine(c, p, static_cast<Index*>(nullptr),
                        local_array(c, p, local_arrays));
}

// The domains below the root are cut on the team as they become ready, a
// domain's children once it is cut. A party goes on with the first child
// of the domain it cut, which finds the domain's entries still in its
// cache, and stacks the second; a party with nothing of its own takes the
// bottom of another's stack, the shallowest domain waiting there and so
// the most work. A stack holds one domain per depth at most (its party
// takes from the top, and what it stacks on the way down lies deeper), so
// split_max_depth entries hold it. Which party cuts which domain, and
// when, changes nothing: a cut reads and writes its own nodes' entries and
// its own stretch of the scratch, and of its neighbours outside only their
// labels, which no other domain's cut labels take for their own.
struct cut_stack {
    int lock;
    int16_t bottom;
    int16_t top;  // one past the last entry
    int16_t domain[split_max_depth];
};
static_assert((1 << split_max_depth) <= INT16_MAX);

// The job lives on the caller's stack, a stack per thread the team can
// hold (32 bytes each), so that cutting allocates nothing.
template <class Index>
struct cut_job {
    context<Index>* c;
    Index uncut;        // the first domain not cut, 2^depth - 1
    int64_t remaining;  // domains not yet cut
    int parties;
    cut_stack stacks[team::max_team];
};

inline void lock_stack(cut_stack& s) {
    while (__atomic_exchange_n(&s.lock, 1, __ATOMIC_ACQUIRE) != 0) {
        while (__atomic_load_n(&s.lock, __ATOMIC_RELAXED) != 0) relax_cpu();
    }
}

inline void unlock_stack(cut_stack& s) {
    __atomic_store_n(&s.lock, 0, __ATOMIC_RELEASE);
}

// The top of party k's own stack, or failing that the shallowest bottom
// of the others'; -1 where every stack is empty.
template <class Index>
Index take_domain(cut_job<Index>& job, int k) {
    cut_stack& own = job.stacks[k];
    Index d = -1;
    lock_stack(own);
    if (own.top > own.bottom) d = own.domain[--own.top];
    unlock_stack(own);
    if (d >= 0) return d;
    for (;;) {
        int from = -1;
        Index best = job.uncut;
        for (int p = 0; p < job.parties; p++) {
            cut_stack& s = job.stacks[p];
            lock_stack(s);
            if (s.top > s.bottom && Index{s.domain[s.bottom]} < best) {
                best = s.domain[s.bottom];
                from = p;
            }
            unlock_stack(s);
        }
        if (from < 0) return -1;
        cut_stack& s = job.stacks[from];
        lock_stack(s);
        if (s.top > s.bottom && s.domain[s.bottom] == best) {
            d = s.domain[s.bottom++];
        }
        unlock_stack(s);
        if (d >= 0) return d;
    }
}

template <class Index>
void cut_item(void* raw, int64_t k, int) {
    auto& job = *static_cast<cut_job<Index>*>(raw);
    context<Index>& c = *job.c;
    cut_stack& own = job.stacks[k];
    int spins = 0;
    Index d = -1;
    for (;;) {
        if (d < 0) d = take_domain(job, static_cast<int>(k));
        if (d < 0) {
            if (__atomic_load_n(&job.remaining, __ATOMIC_ACQUIRE) == 0) return;
            spin_wait(spins);
            continue;
        }
        spins = 0;
        bisect(c.graph, c.split, d);
        const Index first_child = 2 * d + 1;
        Index next = -1;
        if (first_child < job.uncut) {
            lock_stack(own);
            if (own.top == split_max_depth) {
                // What others took from the bottom is free again.
                int to = 0;
                for (int i = own.bottom; i < own.top; i++) {
                    own.domain[to++] = own.domain[i];
                }
                own.bottom = 0;
                own.top = static_cast<int16_t>(to);
            }
            own.domain[own.top++] = static_cast<int16_t>(first_child + 1);
            unlock_stack(own);
            next = first_child;
        }
        __atomic_sub_fetch(&job.remaining, 1, __ATOMIC_ACQ_REL);
        d = next;
    }
}

// Lays out the piece's local graph and eliminates its interior.
template <class Index>
void order_item(void* raw, int64_t k, int slot) {
    auto& c = *static_cast<context<Index>*>(raw);
    const Index which = c.schedule[k];
    piece<Index>& p = c.pieces[which];
    if (p.interior == 0) return;
    Index* const own_pool = local_array(c, p, local_arrays);
    Index* work = c.blocks + c.work_first + p.work;
    Index* pool = own_pool;
    if (c.slot_nodes > 0) {
        work = c.blocks + c.work_first +
               static_cast<uint64_t>(slot) *
                   (work_arrays * c.slot_nodes + c.slot_pool);
        if (c.slot_pool > 0) pool = work + work_arrays * c.slot_nodes;
    }
    engine_arrays<Index> a = local_engine(c, p, work, pool);
    const Index nodes = a.n;
    const Index leaf = (Index{1} << c.depth) - 1 + which;
    Index* const global = local_array(c, p, local_global);
    const Index* const halo = c.halo_nodes + p.halo_first;
    const Index* const label = c.split.label;
    const split_graph<Index>& g = c.graph;

    for (Index i = 0; i < p.interior; i++) {
        const Index v = c.split.order[p.first + i];
        global[i] = v;
        c.local_of[v] = i;
    }
    for (Index j = 0; j < p.halo; j++) global[p.interior + j] = halo[j];

    // Interior lists keep their neighbours inside the piece and on its
    // boundary; boundary lists keep only the interior ones. A boundary
    // node's local number is found among the few pieces its separator node
    // borders (local_of holds each separator node's rank), and the lists
    // a few nodes on are fetched ahead, their neighbours' labels too: the
    // piece's nodes lie scattered over the whole graph's arrays. The
    // distances are those measured best for this loop, nearer than a
    // search's.
    const Index* const local_of = c.local_of;
    const Index* const member_first = c.separator_first;
    const Index* const member_piece = c.separator_piece;
    const Index* const member_local = c.separator_local;
    Index w = 0;
    for (Index i = 0; i < nodes; i++) {
        fetch_ahead<8, 4, 2>(g, label, global, i, nodes);
        const Index v = global[i];
        const Index begin = w;
        const Index* const adj = g.pool + g.start[v];
        const Index count = g.length[v];
        Index* const out = a.pool;
        if (i < p.interior) {
            for (Index q = 0; q < count; q++) {
                const Index u = adj[q];
                const Index lu = label[u];
                if (lu == leaf) {
                    out[w++] = local_of[u];
                } else if (lu == split_separator) {
                    const Index k = local_of[u];
                    Index m = member_first[k];
                    while (member_piece[m] != which) m++;
                    out[w++] = member_local[m];
                }
            }
        } else {
            for (Index q = 0; q < count; q++) {
                const Index u = adj[q];
                if (label[u] == leaf) out[w++] = local_of[u];
            }
        }
        a.start[i] = begin;
        a.length[i] = w - begin;
    }
    a.pool_free = w;
    p.result =
        order_piece(a, p.interior, c.control, c.dense_count, c.keep_stats);
    if (pool != own_pool) keep_piece(a, p.interior, own_pool);
}

// Carries a piece's eliminated nodes and the elements it leaves into the
// state of the whole graph.
template <class Index>
void carry_item(void* raw, int64_t k, int) {
    auto& c = *static_cast<context<Index>*>(raw);
    const piece<Index>& p = c.pieces[k];
    if (p.interior == 0) return;
    carry_piece(c.whole, kept_engine(c, p), p.interior,
                local_array(c, p, local_global),
                static_cast<Index>(p.live_first));
}

// The smallest depth whose pieces have at most grain nodes, within what the
// domain tables can hold; 0 for a matrix of fewer than four pieces, which
// could not keep even four threads busy and gains less from them than the
// cutting costs.
template <class Index>
Index split_depth(Index n, Index grain) {
    Index depth = 0;
    if (n / 4 < grain) return 0;
    while (depth < split_max_depth && (n >> depth) > grain &&
           (Index{4} << (depth + 1)) <= n) {
        depth++;
    }
    return depth;
}

// The block obtained once the first cut is known: the multilevel cuts'
// scratch, coarse_share entries per node of the dissection, and then the
// pieces' block wherever they fit in it. Room for the coarse graphs of a
// domain of the graph's mean degree (their edges shrink more slowly than
// their nodes where the degree is high), within 1.4 times the entries of
// kel_order's figure (base), and at least what the pieces of a mesh take.
inline uint64_t coarse_share(uint64_t members, uint64_t entries,
                             double base) {
    const uint64_t degree = (entries + members - 1) / members;
    const uint64_t wanted = 13 + degree + degree * degree / 32;
    const uint64_t most =
        static_cast<uint64_t>(1.4 * base / static_cast<double>(members));
    const uint64_t pieces =
        14 + (5 * entries + 4 * members - 1) / (4 * members);
    const uint64_t share = wanted < most ? wanted : most;
    return share > pieces ? share : pieces;
}

// Graphs of at most this many nodes in the dissection get multilevel cuts;
// on larger ones (grids of 10^6 rows) the cuts of the distance levels are
// close enough and the coarsening would cost much of the speed-up.
constexpr uint64_t coarse_members = uint64_t{1} << 18;

// The multilevel cuts' block, given to a graph of at most coarse_members
// nodes in the dissection when its root's cut stands (c.split.coarse,
// c.coarse_entries entries); out_of_memory where it could not be had.
template <class Index>
struct coarse_request {
    context<Index>* c;
    uint64_t entries;
    double base;
    bool out_of_memory;
};

template <class Index>
void provide_coarse(split_state<Index>& s, void* request) {
    coarse_request<Index>& r = *static_cast<coarse_request<Index>*>(request);
    const uint64_t members = static_cast<uint64_t>(r.c->members);
    if (members > coarse_members) return;
    const uint64_t share = coarse_share(members, r.entries, r.base);
    const uint64_t total = share * members;
    if (total >= driver::entry_limit<Index>) {
        r.out_of_memory = true;
        return;
    }
    s.coarse = driver::allocate<Index>(total);
    if (s.coarse == nullptr) {
        r.out_of_memory = true;
        return;
    }
    s.coarse_share = share;
    r.c->coarse_entries = total;
}

// The plan: dense and empty rows stay out of the pieces, as they stay out
// of kel_order's elimination, and the rest is bisected depth times on the
// team. Returns plan_result::whole where the graph is better left whole:
// plainly not worth cutting, or its first cut from the levels refused. A
// graph whose first cut from the levels stands, if small enough, gets the
// multilevel cuts' block (c.split.coarse, c.coarse_entries entries; null
// where it could not be had, with plan_result::out_of_memory) before the
// multilevel cut is tried beside that one.
enum class plan_result { cut, whole, out_of_memory };

template <class Index>
plan_result plan(context<Index>& c, team& workers, Index depth,
                 const Index* length, uint64_t entries, double base) {
    const Index n = c.n;
    // The rows are classified over ranges on the team, which also shares
    // out the first touch of the labels and the order: each range lists
    // its ordinary rows after those of the ranges before it (counted
    // first, except by a team of one, which takes all rows as one range).
    const Index dense_threshold = c.dense_threshold;
    uint64_t offset[stage_max_ranges];
    Index dense_in[stage_max_ranges];
    Index listed_end[stage_max_ranges];
    auto classify = [&](int64_t k, Index first, Index last) {
        Index* const label = c.split.label;
        Index* const order = c.split.order;
        Index at = static_cast<Index>(offset[k]);
        Index dense = 0;
        for (Index v = first; v < last; v++) {
            const row_kind kind = classify_row(length[v], dense_threshold);
            if (kind != row_kind::ordinary) {
                label[v] = split_excluded;
                if (kind == row_kind::dense) dense++;
            } else {
                label[v] = 0;
                order[at++] = v;
            }
        }
        dense_in[k] = dense;
        listed_end[k] = at;
    };
    int ranges = 1;
    if (workers.size() == 1) {
        offset[0] = 0;
        classify(0, 0, n);
    } else {
        range_offsets(
            workers, n,
            [&](Index v) {
                return classify_row(length[v], dense_threshold) ==
                       row_kind::ordinary;
            },
            offset);
        for_ranges(workers, n, classify);
        ranges = stage_ranges(n);
    }
    const Index members = listed_end[ranges - 1];
    Index dense = 0;
    for (int k = 0; k < ranges; k++) dense += dense_in[k];
    c.dense_count = dense;
    c.members = members;
    c.split.domain_first[0] = 0;
    c.split.domain_count[0] = members;
    KEL_STAGE("classify");

    if (!measure(c.graph, c.split, members, workers)) {
        return plan_result::whole;
    }
    KEL_STAGE("first searches");
    c.depth = 0;
    // The root's cut asks for the multilevel cuts' block once its cut from
    // the levels stands, so that a graph left whole never takes it and the
    // root's cut from the levels is made once, with the multilevel one
    // beside it (a root too large for that keeps the levels' cut; only
    // its descendants use the block).
    coarse_request<Index> request{&c, entries, base, false};
    c.split.inherit_bounds = true;
    if (c.split.position != nullptr) {
        c.split.provide_coarse = provide_coarse<Index>;
        c.split.provide_context = &request;
    }
    // The root's passes over its nodes run on the team, where there is one.
    bisect(c.graph, c.split, Index{0},
           workers.size() > 1 ? &workers : nullptr);
    c.split.provide_coarse = nullptr;
    c.split.provide_context = nullptr;
    if (request.out_of_memory) return plan_result::out_of_memory;
    if (c.split.domain_count[1] == members) return plan_result::whole;
    if (depth > 1) {
        cut_job<Index> job{};
        job.c = &c;
        job.uncut = (Index{1} << depth) - 1;
        job.remaining = (int64_t{1} << depth) - 2;
        job.parties = workers.size();
        // The root's two children start on two parties.
        cut_stack& first = job.stacks[0];
        cut_stack& second = job.stacks[job.parties > 1 ? 1 : 0];
        first.domain[first.top++] = 1;
        second.domain[second.top++] = 2;
        workers.run(cut_item<Index>, &job, job.parties, 1);
    }
    KEL_STAGE("bisect");
    c.depth = depth;
    return plan_result::cut;
}

// The ranges of the separators that the schedule's passes over their lists
// run on, and the tables of each: for every piece, the separator the range
// last found next to it, its count of those separators (then the first
// place it fills in the piece's halo) and its entries between them. As many
// ranges as the stages cut that many columns into, fewer where the tables
// would not fit in the entries given, at least one; they depend on the
// number of separators and pieces alone.
template <class Index>
struct separator_ranges {
    Index separators;
    Index pieces;
    int count;

    separator_ranges(Index separators_, Index pieces_, uint64_t entries)
        : separators(separators_), pieces(pieces_) {
        const uint64_t fit = entries / (3 * static_cast<uint64_t>(pieces));
        const int most = stage_ranges(separators);
        count = fit < static_cast<uint64_t>(most) ? static_cast<int>(fit)
                                                  : most;
        if (count < 1) count = 1;
    }
    Index first(int64_t r) const {
        return static_cast<Index>(static_cast<int64_t>(separators) * r /
                                  count);
    }
    Index* row(Index* table, int64_t r, int which) const {
        return table + (3 * static_cast<uint64_t>(r) +
                        static_cast<uint64_t>(which)) *
                           static_cast<uint64_t>(pieces);
    }
    Index* seen(Index* table, int64_t r) const { return row(table, r, 0); }
    Index* halo(Index* table, int64_t r) const { return row(table, r, 1); }
    Index* boundary(Index* table, int64_t r) const { return row(table, r, 2); }
};

// The schedule: the separators in ascending order and around each the
// pieces it borders (a first pass counts, a second fills), the pieces'
// blocks, allocated as one, and the order in which the team takes the
// pieces. scratch holds 3 * pieces entries; range_table, of
// range_table_entries (at least 3 * pieces), holds the ranges' tables.
// Returns the block, or null where it cannot be allocated; entries receives
// the size of a block it allocated, 0 where the multilevel cuts' block
// serves.
template <class Index>
Index* schedule(context<Index>& c, team& workers, const Index* length,
                Index* scratch, Index* range_table,
                uint64_t range_table_entries, uint64_t& entries) {
    const Index n = c.n;
    const Index pieces = Index{1} << c.depth;
    const Index first_leaf = pieces - 1;
    Index* const halo_count = scratch;
    // Entries of A + A' between each piece and its boundary, fewer than the
    // workspace holds.
    Index* const boundary_entries = scratch + pieces;
    // The entries of each piece's interior lists (below the workspace's
    // size, so an Index holds them).
    Index* const interior_entries = scratch + 2 * pieces;

    // The separators in ascending order, range by range: a pass counts each
    // range's, a second writes them from the range's first place on.
    uint64_t range_first[stage_max_ranges];
    const Index separators = static_cast<Index>(range_offsets(
        workers, n,
        [&](Index v) { return c.split.label[v] == split_separator; },
        range_first));
    auto list_separators = [&](int64_t k, Index first, Index last) {
        Index w = static_cast<Index>(range_first[k]);
        for (Index v = first; v < last; v++) {
            if (c.split.label[v] == split_separator) c.split.queue[w++] = v;
        }
    };
    for_ranges(workers, n, list_separators);
    auto count_interior = [&](int64_t p) {
        const Index first = c.split.domain_first[first_leaf + p];
        const Index count = c.split.domain_count[first_leaf + p];
        Index sum = 0;
        for (Index i = first; i < first + count; i++) {
            sum += length[c.split.order[i]];
        }
        interior_entries[p] = sum;
    };
    for_items(workers, pieces, count_interior);
    // The separators' lists are read range by range on the team: a range
    // counts, per piece, the separators it holds next to that piece and the
    // entries between them, in its own rows of the tables; the counts added
    // up in range order then give each range its first places, and a second
    // pass fills them, so that every list comes out as one pass over the
    // separators in ascending order writes it. The ranges depend on the
    // graph and the pieces alone, and their tables take what head holds
    // free (range_table_entries at most).
    const separator_ranges<Index> ranges(separators, pieces,
                                         range_table_entries);
    uint64_t range_memberships[stage_max_ranges];
    uint64_t range_edges[stage_max_ranges];
    auto count_separators = [&](int64_t r) {
        Index* const seen = ranges.seen(range_table, r);
        Index* const halo = ranges.halo(range_table, r);
        Index* const boundary = ranges.boundary(range_table, r);
        for (Index p = 0; p < pieces; p++) {
            seen[p] = NONE;
            halo[p] = 0;
            boundary[p] = 0;
        }
        uint64_t memberships_r = 0;
        uint64_t edges_r = 0;
        for (Index k = ranges.first(r); k < ranges.first(r + 1); k++) {
            const Index v = c.split.queue[k];
            const Index* adj = c.graph.pool + c.graph.start[v];
            for (Index q = 0; q < length[v]; q++) {
                const Index l = c.split.label[adj[q]];
                if (l == split_separator) {
                    edges_r++;
                } else if (l >= first_leaf) {
                    const Index p = l - first_leaf;
                    boundary[p]++;
                    if (seen[p] != k) {
                        seen[p] = k;
                        halo[p]++;
                        memberships_r++;
                    }
                }
            }
        }
        range_memberships[r] = memberships_r;
        range_edges[r] = edges_r;
    };
    for_items(workers, ranges.count, count_separators);
    // Each piece's totals, and each range's row of halo counts turned into
    // the range's first place in the piece's halo.
    auto add_up_ranges = [&](int64_t p) {
        Index halo_sum = 0;
        Index boundary_sum = 0;
        for (int r = 0; r < ranges.count; r++) {
            Index* const halo = ranges.halo(range_table, r);
            const Index h = halo[p];
            halo[p] = halo_sum;
            halo_sum += h;
            boundary_sum += ranges.boundary(range_table, r)[p];
        }
        halo_count[p] = halo_sum;
        boundary_entries[p] = boundary_sum;
    };
    for_items(workers, pieces, add_up_ranges);
    const uint64_t memberships =
        exclusive_sums(range_memberships, ranges.count);
    const uint64_t separator_edges = exclusive_sums(range_edges, ranges.count);

    // The block: the piece table, the halo lists, each separator's pieces
    // and local numbers, its separator neighbours, and then one block per
    // piece.
    const uint64_t us = static_cast<uint64_t>(separators);
    const uint64_t table_entries =
        (sizeof(piece<Index>) * static_cast<uint64_t>(pieces) + sizeof(Index) -
         1) /
        sizeof(Index);
    const uint64_t tables = table_entries + memberships + (us + 1) +
                            2 * memberships + (us + 1) + separator_edges + us +
                            static_cast<uint64_t>(pieces);
    uint64_t total = tables;
    const uint64_t limit = driver::entry_limit<Index>;
    for (Index p = 0; p < pieces; p++) {
        const uint64_t interior_lists =
            static_cast<uint64_t>(interior_entries[p]);
        const Index count = c.split.domain_count[first_leaf + p];
        const uint64_t nodes = static_cast<uint64_t>(count) +
                               static_cast<uint64_t>(halo_count[p]);
        const uint64_t lists_p =
            interior_lists + static_cast<uint64_t>(boundary_entries[p]);
        const uint64_t pool_p = lists_p + lists_p / 5 + nodes;
        total += (uint64_t{local_arrays} + work_arrays) * nodes + pool_p;
    }
    // The multilevel cuts' block serves where the pieces fit in it;
    // otherwise it goes before a larger one comes. Each piece's engine
    // works within its own part of the block.
    Index* block = c.split.coarse;
    entries = 0;
    if (total > c.coarse_entries) {
        free(c.split.coarse);
        block =
            total < limit ? driver::allocate<Index>(total, false) : nullptr;
        entries = total;
    }
    c.split.coarse = nullptr;
    if (block == nullptr) return nullptr;

    c.pieces = reinterpret_cast<piece<Index>*>(block);
    Index* const halo_nodes = block + table_entries;
    Index* const separator_first = halo_nodes + memberships;
    Index* const separator_piece = separator_first + (us + 1);
    Index* const separator_local = separator_piece + memberships;
    Index* const neighbour_first = separator_local + memberships;
    Index* const neighbours = neighbour_first + (us + 1);
    Index* const separator_nodes = neighbours + separator_edges;
    c.schedule = separator_nodes + separators;
    c.separators = separators;
    c.separator_nodes = separator_nodes;
    c.separator_first = separator_first;
    c.separator_piece = separator_piece;
    c.separator_local = separator_local;
    c.neighbour_first = neighbour_first;
    c.neighbours = neighbours;
    c.halo_nodes = halo_nodes;
    c.blocks = block;
    uint64_t offset = tables;
    uint64_t work = 0;
    uint64_t most_nodes = 0;
    uint64_t most_pool = 0;
    Index halo_first = 0;
    for (Index p = 0; p < pieces; p++) {
        piece<Index>& pc = c.pieces[p];
        pc = piece<Index>{};
        pc.first = c.split.domain_first[first_leaf + p];
        pc.interior = c.split.domain_count[first_leaf + p];
        pc.halo = halo_count[p];
        pc.halo_first = halo_first;
        halo_first += pc.halo;
        const uint64_t interior_lists =
            static_cast<uint64_t>(interior_entries[p]);
        pc.nodes = static_cast<uint64_t>(pc.interior) +
                   static_cast<uint64_t>(pc.halo);
        pc.lists = interior_lists + static_cast<uint64_t>(boundary_entries[p]);
        pc.pool_size = pc.lists + pc.lists / 5 + pc.nodes;
        pc.block = offset;
        offset += local_arrays * pc.nodes + pc.pool_size;
        pc.work = work;
        work += work_arrays * pc.nodes;
        if (pc.nodes > most_nodes) most_nodes = pc.nodes;
        if (pc.pool_size > most_pool) most_pool = pc.pool_size;
    }
    c.work_first = offset;
    const uint64_t slots = static_cast<uint64_t>(workers.size());
    c.slot_nodes = 0;
    c.slot_pool = 0;
    if (slots * (work_arrays * most_nodes + most_pool) <= work) {
        c.slot_nodes = most_nodes;
        c.slot_pool = most_pool;
    } else if (slots * work_arrays * most_nodes <= work) {
        c.slot_nodes = most_nodes;
    }
    auto fill_separators = [&](int64_t r) {
        Index* const seen = ranges.seen(range_table, r);
        Index* const place = ranges.halo(range_table, r);
        for (Index p = 0; p < pieces; p++) seen[p] = NONE;
        Index membership = static_cast<Index>(range_memberships[r]);
        Index edge = static_cast<Index>(range_edges[r]);
        for (Index k = ranges.first(r); k < ranges.first(r + 1); k++) {
            const Index v = c.split.queue[k];
            separator_first[k] = membership;
            neighbour_first[k] = edge;
            const Index* adj = c.graph.pool + c.graph.start[v];
            for (Index q = 0; q < length[v]; q++) {
                const Index u = adj[q];
                const Index l = c.split.label[u];
                if (l == split_separator) {
                    neighbours[edge++] = u;
                } else if (l >= first_leaf) {
                    const Index p = l - first_leaf;
                    if (seen[p] == k) continue;
                    seen[p] = k;
                    const piece<Index>& pc = c.pieces[p];
                    const Index j = place[p]++;
                    halo_nodes[pc.halo_first + j] = v;
                    separator_piece[membership] = p;
                    separator_local[membership] = pc.interior + j;
                    membership++;
                }
            }
            // The separators' own list, kept beyond the split's use of
            // queue, and each separator node's rank in local_of, where the
            // pieces find its memberships (a node is a separator or in one
            // piece, so the entries the pieces write are the others).
            separator_nodes[k] = v;
            c.local_of[v] = k;
        }
    };
    for_items(workers, ranges.count, fill_separators);
    separator_first[separators] = static_cast<Index>(memberships);
    neighbour_first[separators] = static_cast<Index>(separator_edges);

    // The largest pieces are handed out first, so that the team does not
    // end waiting on one started last; the order changes who works when,
    // never what a piece yields.
    for (Index p = 0; p < pieces; p++) c.schedule[p] = p;
    for (Index gap = pieces / 2; gap > 0; gap /= 2) {
        for (Index i = gap; i < pieces; i++) {
            const Index x = c.schedule[i];
            Index j = i;
            for (; j >= gap &&
                   c.pieces[c.schedule[j - gap]].lists < c.pieces[x].lists;
                 j -= gap) {
                c.schedule[j] = c.schedule[j - gap];
            }
            c.schedule[j] = x;
        }
    }
    return block;
}

// The run on the team: every piece ordered, then carried, in piece order,
// into the state of the whole graph, which takes the places of kel_order's
// engine (the elements the pieces leave first in its pool, in piece order).
// Returns the pieces' results added up.
template <class Index>
piece_result<Index> run_pieces(context<Index>& c, team& workers) {
    const Index pieces = Index{1} << c.depth;
    // The pieces are long items, largest first: one at a time.
    workers.run(order_item<Index>, &c, pieces, 1);
    piece_result<Index> sum{};
    for (Index p = 0; p < pieces; p++) {
        c.pieces[p].live_first = sum.live_entries;
        add_piece(sum, c.pieces[p].result);
    }
    workers.run(carry_item<Index>, &c, pieces);
    return sum;
}

// A piece's interior nodes, ascending, for the postorder part by part: the
// subtrees of a piece's elements hang below separators or are roots.
template <class Index>
void piece_nodes(const void* raw, Index k, const Index** first, Index* size) {
    const auto& c = *static_cast<const context<Index>*>(raw);
    const piece<Index>& p = c.pieces[k];
    *first = local_array(c, p, local_global);
    *size = p.interior;
}

// The end of the run: the nodes no piece ordered (separators, dense and
// empty rows) join the whole graph's state, each separator's list after
// the elements, and the elimination resumes there; the statistics and the
// permutation follow.
template <class Index>
void finish(context<Index>& c, team& workers, const piece_result<Index>& sum,
            double* info) {
    const Index n = c.n;
    const engine_arrays<Index>& whole = c.whole;
    auto encode = [&](int64_t, Index first, Index last) {
        for (Index v = first; v < last; v++) {
            const Index l = whole.weight[v];  // the label of a node not carried
            if (l >= 0) continue;             // carried from its piece
            const row_kind kind =
                l == split_separator ? row_kind::ordinary
                                     : classify_row(whole.length[v],
                                                    c.dense_threshold);
            encode_unordered_row(whole, v, kind);
        }
    };
    for_ranges(workers, n, encode);

    // A separator's list: the live elements its pieces left next to it,
    // piece by piece, then its separator neighbours. Its degree bound counts
    // every other node of those lists once per list. Separator k's list is
    // written from w on; returns where it ends.
    const Index separators = c.separators;
    auto write_list = [&](Index k, Index w) {
        const Index v = c.separator_nodes[k];
        const Index begin = w;
        int64_t bound = 0;
        for (Index q = c.separator_first[k]; q < c.separator_first[k + 1];
             q++) {
            const piece<Index>& pc = c.pieces[c.separator_piece[q]];
            w += carry_element_list(
                whole, kept_engine(c, pc), local_array(c, pc, local_global),
                c.separator_local[q], whole.pool + w, bound);
        }
        whole.elem_count[v] = w - begin;
        for (Index q = c.neighbour_first[k]; q < c.neighbour_first[k + 1];
             q++) {
            whole.pool[w++] = c.neighbours[q];
        }
        bound += c.neighbour_first[k + 1] - c.neighbour_first[k];
        whole.start[v] = begin;
        whole.length[v] = w - begin;
        const int64_t cap = separators - 1;
        whole.degree[v] = static_cast<Index>(bound < cap ? bound : cap);
        return w;
    };
    const Index live = static_cast<Index>(sum.live_entries);
    Index w = live;
    if (workers.size() == 1) {
        for (Index k = 0; k < separators; k++) w = write_list(k, w);
    } else {
        // On the team each range of separators counts its lists' entries
        // first, so that it writes them after those of the ranges before.
        Index range_entries[stage_max_ranges];
        auto count = [&](int64_t r, Index a, Index b) {
            Index entries = 0;
            for (Index k = a; k < b; k++) {
                for (Index q = c.separator_first[k];
                     q < c.separator_first[k + 1]; q++) {
                    const piece<Index>& pc = c.pieces[c.separator_piece[q]];
                    entries += live_element_count(kept_engine(c, pc),
                                                  c.separator_local[q]);
                }
                entries += c.neighbour_first[k + 1] - c.neighbour_first[k];
            }
            range_entries[r] = entries;
        };
        for_ranges(workers, separators, count);
        w += exclusive_sums(range_entries, stage_ranges(separators));
        auto write = [&](int64_t r, Index a, Index b) {
            Index at = live + range_entries[r];
            for (Index k = a; k < b; k++) at = write_list(k, at);
        };
        for_ranges(workers, separators, write);
    }
    KEL_STAGE("separator lists");
    engine_arrays<Index> resumed = whole;
    resumed.pool_free = w;
    // Once the elimination ends, degree and length are free: they serve the
    // postorder as scratch.
    const tree_parts<Index> parts{Index{1} << c.depth, &c, piece_nodes<Index>};
    const output_team<Index> post{&workers, &parts, whole.degree,
                                  whole.length};
    resume_from_pieces(resumed, separators, c.separator_nodes, sum,
                       c.dense_count, c.dense_threshold, c.control, info,
                       &post);
}

}  // namespace

template <class Index>
Index order_parallel(Index n, const Index* col_start, const Index* row_index,
                     Index* perm, const double* control, double* info,
                     int threads, Index grain) {
    constexpr double index_bytes = family<Index>::index_bytes;
    if (grain <= 0) grain = KEL_DEFAULT_GRAIN;
    // A matrix of fewer than four pieces is kel_order's, with no team. For
    // one that may be cut, the team starts first: the check, the cleaning,
    // the count and the layout of a symmetric pattern run on it, and it
    // stays for the pieces and the postorder.
    const Index depth = split_depth(n, grain);
    team workers;
    if (depth > 0) workers.start(threads);
    bool symmetric = false;
    return driver::order_with(
        n, col_start, row_index, perm, info,
        [&](const Index* pattern_start, const Index* pattern_index,
            Index* length, Index* inverse_perm, uint64_t pattern_nz,
            uint64_t work_size, Index* work, double m) {
            if (depth == 0) {
                // One piece: kel_order itself.
                if (info != nullptr) info[KEL_INFO_MEMORY] = m * index_bytes;
                order_in_workspace(n, pattern_start, pattern_index, perm,
                                   inverse_perm, length, pattern_nz, work_size,
                                   work, control, info, symmetric);
                return true;
            }
            const workspace_regions<Index> ws =
                workspace_layout(n, work, static_cast<Index>(work_size));
            const Index pool_used =
                symmetric ? lay_out_symmetric_on(workers, n, pattern_start,
                                                 pattern_index, length, work)
                          : lay_out_graph(n, pattern_start, pattern_index,
                                          length, work);

            KEL_STAGE("layout");
            context<Index> c{};
            c.n = n;
            c.control = control;
            c.keep_stats = info != nullptr;
            c.dense_threshold = dense_threshold(n, control);
            c.graph = {ws.start, length, ws.pool};
            // Until the pieces are done, the engine's per-node arrays and
            // the permutation serve the split.
            c.split.n = n;
            c.split.label = ws.weight;
            c.split.distance[0] = ws.head;
            c.split.order = ws.elem_count;
            c.split.queue = ws.degree;
            c.split.distance[1] = ws.mark;
            c.split.distance[2] = perm;
            c.split.domain_first = inverse_perm;
            c.split.domain_count = inverse_perm + (Index{1} << (depth + 1));
            c.local_of = perm;
            // The refinement's heap places take the pool's free stretch.
            c.split.position = ws.pool_size - pool_used >= n
                                   ? ws.pool + pool_used
                                   : nullptr;
            // The pieces are carried into the engine's arrays; the labels
            // in weight mark the nodes no piece holds.
            c.whole = {n,         ws.start,     ws.pool,      length,
                       ws.pool_size, 0,         ws.weight,    inverse_perm,
                       perm,      ws.head,      ws.elem_count, ws.degree,
                       ws.mark};

            Index* block = nullptr;
            piece_result<Index> sum{};
            const plan_result planned =
                plan(c, workers, depth, length,
                     static_cast<uint64_t>(pool_used), m);
            if (planned == plan_result::out_of_memory) return false;
            m += static_cast<double>(c.coarse_entries);
            const bool whole = planned == plan_result::whole;
            if (!whole) {
                uint64_t entries = 0;
                // The distances are free once the cuts are made: the first
                // holds the schedule's range tables.
                block = schedule(c, workers, length, ws.mark, ws.head,
                                 static_cast<uint64_t>(n), entries);
                if (block == nullptr) return false;
                KEL_STAGE("schedule");
                m += static_cast<double>(entries);
                if (info != nullptr) info[KEL_INFO_MEMORY] = m * index_bytes;
                sum = run_pieces(c, workers);
                KEL_STAGE("pieces");
            }
            if (whole) {
                // The graph is ordered whole by kel_order's engine where it
                // lies (the split wrote only into arrays the engine
                // initialises), which makes the result kel_order's.
                if (info != nullptr) info[KEL_INFO_MEMORY] = m * index_bytes;
                engine(n, ws.start, ws.pool, length, ws.pool_size, pool_used,
                       ws.weight, inverse_perm, perm, ws.head, ws.elem_count,
                       ws.degree, ws.mark, control, info);
                return true;
            }
            finish(c, workers, sum, info);
            free(block);
            return true;
        },
        depth > 0 ? &workers : nullptr, &symmetric);
}

template int32_t order_parallel<int32_t>(int32_t, const int32_t*,
                                         const int32_t*, int32_t*,
                                         const double*, double*, int, int32_t);
template int64_t order_parallel<int64_t>(int64_t, const int64_t*,
                                         const int64_t*, int64_t*,
                                         const double*, double*, int, int64_t);

}  // namespace kel

extern "C" {

int32_t kel_order_parallel(int32_t n, const int32_t col_start[],
                           const int32_t row_index[], int32_t perm[],
                           const double control[], double info[], int threads,
                           int32_t grain) {
    return kel::order_parallel(n, col_start, row_index, perm, control, info,
                               threads, grain);
}

int64_t kel_l_order_parallel(int64_t n, const int64_t col_start[],
                             const int64_t row_index[], int64_t perm[],
                             const double control[], double info[], int threads,
                             int64_t grain) {
    return kel::order_parallel(n, col_start, row_index, perm, control, info,
                               threads, grain);
}

}  // extern "C"
