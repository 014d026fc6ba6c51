// order_parallel.cpp - kel_order_parallel / kel_l_order_parallel: the
// ordering on a team of threads. The driver of order.hpp checks, cleans,
// counts and allocates exactly as for kel_order. A matrix of more rows than
// the grain is then cut by recursive bisection (split.cpp) into pieces and
// separators; each piece's interior is ordered on its own, concurrently,
// with the separator nodes around it frozen (engine/pieces.cpp); and the
// separators are ordered last, next to the elements the pieces left, by the
// sequential engine, which also yields the statistics and the permutation.
// Which thread orders which piece changes nothing: every piece works in a
// block of its own, and the results are gathered in piece order.
#include <stdint.h>
#include <stdlib.h>

#include "engine/pieces.hpp"
#include "order.hpp"
#include "split.hpp"
#include "team.hpp"

namespace kel {

namespace {

// A piece: its interior (nodes of one leaf domain, ascending) and its halo
// (the separator nodes next to it, ascending), numbered locally in that
// order, and where its block lies. Filled before the team orders it; the
// statistics after.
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
    // Results of its elimination.
    uint64_t live_entries;  // separator entries of the elements it leaves
    uint64_t live_first;    // where they go in the final pool
    Index max_degree;       // the largest of those elements
    Index compactions;
    double max_front;
    double l_nonzeros;
    double divides;
    double mulsub_ldl;
    double mulsub_lu;
};

// The local arrays of a piece's block, in this order, nodes entries each,
// then the pool.
enum : int {
    local_start,
    local_length,
    local_weight,
    local_next,
    local_prev,
    local_head,
    local_elem_count,
    local_degree,
    local_mark,
    local_global,  // the global number of each local node
    local_arrays
};

template <class Index>
struct context {
    Index n;
    Index depth;
    split_graph<Index> graph;
    split_state<Index> split;
    piece<Index>* pieces;
    Index* blocks;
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
    Index* local_of;  // local number of each interior node
    const double* control;
    bool keep_stats;
    Index dense_count;
    // The final state, once the pieces are done.
    Index* start;
    Index* length;
    Index* weight;
    Index* elem_count;
    Index* degree;
    Index* mark;
    Index* next;
    Index* prev;
    Index* pool;
};

template <class Index>
Index* local_array(const context<Index>& c, const piece<Index>& p, int k) {
    return c.blocks + p.block + static_cast<uint64_t>(k) * p.nodes;
}

template <class Index>
void bisect_item(void* raw, int64_t k, int) {
    auto& c = *static_cast<context<Index>*>(raw);
    const Index d = (Index{1} << c.depth) - 1 + static_cast<Index>(k);
    bisect(c.graph, c.split, d);
}

// Lays out the piece's local graph and eliminates its interior.
template <class Index>
void order_item(void* raw, int64_t k, int) {
    auto& c = *static_cast<context<Index>*>(raw);
    const Index which = c.schedule[k];
    piece<Index>& p = c.pieces[which];
    if (p.interior == 0) return;
    const Index nodes = static_cast<Index>(p.nodes);
    const Index leaf = (Index{1} << c.depth) - 1 + which;
    Index* const global = local_array(c, p, local_global);
    Index* const start = local_array(c, p, local_start);
    Index* const length = local_array(c, p, local_length);
    Index* const pool = local_array(c, p, local_arrays);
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
    // boundary; boundary lists keep only the interior ones.
    Index* const degree = local_array(c, p, local_degree);
    Index w = 0;
    for (Index i = 0; i < nodes; i++) {
        const Index v = global[i];
        start[i] = w;
        const Index* adj = g.pool + g.start[v];
        for (Index q = 0; q < g.length[v]; q++) {
            const Index u = adj[q];
            const Index lu = label[u];
            if (lu == leaf) {
                pool[w++] = c.local_of[u];
            } else if (lu == split_separator && i < p.interior) {
                Index lo = 0;
                Index hi = p.halo;  // u is in the halo: search [lo, hi)
                while (hi - lo > 1) {
                    const Index mid = lo + (hi - lo) / 2;
                    if (halo[mid] <= u) {
                        lo = mid;
                    } else {
                        hi = mid;
                    }
                }
                pool[w++] = p.interior + lo;
            }
        }
        length[i] = w - start[i];
        degree[i] = length[i];
    }

    engine_state<Index> s{};
    s.n = nodes;
    s.start = start;
    s.pool = pool;
    s.length = length;
    s.pool_size = static_cast<Index>(p.pool_size);
    s.pool_free = w;
    s.weight = local_array(c, p, local_weight);
    s.next = local_array(c, p, local_next);
    s.prev = local_array(c, p, local_prev);
    s.head = local_array(c, p, local_head);
    s.elem_count = local_array(c, p, local_elem_count);
    s.degree = local_array(c, p, local_degree);
    s.mark = local_array(c, p, local_mark);
    s.keep_stats = c.keep_stats;
    s.max_front = 1.0;
    s.dense_count = c.dense_count;
    order_piece(s, p.interior, c.control);

    // The elements still live hold only boundary nodes now.
    uint64_t entries = 0;
    Index max_degree = 0;
    for (Index e = 0; e < p.interior; e++) {
        if (start[e] < 0) continue;
        Index count = 0;
        for (Index q = start[e]; q < start[e] + length[e]; q++) {
            if (pool[q] >= p.interior) count++;
        }
        entries += static_cast<uint64_t>(count);
        if (count > max_degree) max_degree = count;
    }
    p.live_entries = entries;
    p.max_degree = max_degree;
    p.compactions = s.compactions;
    p.max_front = s.max_front;
    p.l_nonzeros = s.l_nonzeros;
    p.divides = s.divides;
    p.mulsub_ldl = s.mulsub_ldl;
    p.mulsub_lu = s.mulsub_lu;
}

// Carries a piece's eliminated nodes into the final state, in global
// numbers, and writes the elements it leaves into the final pool.
template <class Index>
void gather_item(void* raw, int64_t k, int) {
    auto& c = *static_cast<context<Index>*>(raw);
    const piece<Index>& p = c.pieces[k];
    if (p.interior == 0) return;
    const Index* const global = local_array(c, p, local_global);
    const Index* const start = local_array(c, p, local_start);
    const Index* const length = local_array(c, p, local_length);
    const Index* const weight = local_array(c, p, local_weight);
    const Index* const elem_count = local_array(c, p, local_elem_count);
    const Index* const pool = local_array(c, p, local_arrays);
    Index w = static_cast<Index>(p.live_first);
    for (Index i = 0; i < p.interior; i++) {
        const Index v = global[i];
        const Index first = start[i];
        c.weight[v] = weight[i];
        c.elem_count[v] = elem_count[i];
        c.next[v] = NONE;
        c.prev[v] = NONE;
        c.mark[v] = 0;
        c.degree[v] = 0;
        c.length[v] = 0;
        if (first == NONE) {
            c.start[v] = NONE;
        } else if (first < 0) {
            c.start[v] = neg_code(global[neg_code(first)]);
        } else {
            const Index begin = w;
            for (Index q = first; q < first + length[i]; q++) {
                if (pool[q] >= p.interior) c.pool[w++] = global[pool[q]];
            }
            const Index count = w - begin;
            c.length[v] = count;
            c.degree[v] = count;
            if (count == 0) {
                c.start[v] = NONE;  // cannot happen, but would be a root
            } else {
                c.start[v] = begin;
                c.mark[v] = 1;
            }
        }
    }
}

// Gathers what the pieces left into the final state, which takes the places
// of kel_order's engine (the elements the pieces leave first in its pool, in
// piece order, the separators' lists after them), and orders the separators
// there; the statistics and the permutation follow.
template <class Index>
void order_separators(context<Index>& c, team& workers, Index* work,
                      uint64_t work_size, Index* length, Index* inverse_perm,
                      Index* perm, Index threshold, double* info) {
    const Index n = c.n;
    const size_t un = static_cast<size_t>(n);
    const Index pieces = Index{1} << c.depth;
    const Index separators = c.separators;
    const Index* const separator_nodes = c.separator_nodes;
    const Index* const separator_first = c.separator_first;
    const Index* const separator_piece = c.separator_piece;
    const Index* const separator_local = c.separator_local;
    const Index* const neighbour_first = c.neighbour_first;
    const Index* const neighbours = c.neighbours;
    const double* const control = c.control;
    c.start = work;
    c.length = length;
    c.weight = work + un;  // still the labels of the nodes not gathered
    Index* const head = work + 2 * un;
    c.elem_count = work + 3 * un;
    c.degree = work + 4 * un;
    c.mark = work + 5 * un;
    c.next = inverse_perm;
    c.prev = perm;
    c.pool = work + 6 * un;
    uint64_t live = 0;
    Index max_degree = 0;
    for (Index p = 0; p < pieces; p++) {
        c.pieces[p].live_first = live;
        live += c.pieces[p].live_entries;
        if (c.pieces[p].max_degree > max_degree) {
            max_degree = c.pieces[p].max_degree;
        }
    }
    workers.run(gather_item<Index>, &c, pieces);
    workers.stop();

    for (Index v = 0; v < n; v++) {
        const Index l = c.weight[v];
        if (l >= 0) continue;  // gathered from its piece
        c.next[v] = NONE;
        c.prev[v] = NONE;
        c.degree[v] = length[v];
        if (l == split_separator) {
            c.weight[v] = 1;
            c.mark[v] = 1;
        } else if (length[v] == 0) {
            c.weight[v] = 1;
            c.elem_count[v] = neg_code<Index>(1);
            c.start[v] = NONE;
            c.mark[v] = 0;
        } else {
            c.weight[v] = 0;
            c.elem_count[v] = NONE;
            c.start[v] = NONE;
            c.mark[v] = 1;
        }
    }
    for (Index d = 0; d < n; d++) head[d] = NONE;

    // A separator's list: the live elements its pieces left next to
    // it, piece by piece, then its separator neighbours. Its degree
    // bound counts every other node of those lists once per list.
    Index w = static_cast<Index>(live);
    for (Index k = 0; k < separators; k++) {
        const Index v = separator_nodes[k];
        const Index begin = w;
        int64_t bound = 0;
        for (Index q = separator_first[k]; q < separator_first[k + 1]; q++) {
            const piece<Index>& pc = c.pieces[separator_piece[q]];
            const Index local = separator_local[q];
            const Index* lstart = local_array(c, pc, local_start);
            const Index* lcount = local_array(c, pc, local_elem_count);
            const Index* lglobal = local_array(c, pc, local_global);
            const Index* lpool = local_array(c, pc, local_arrays);
            const Index first = lstart[local];
            for (Index r = first; r < first + lcount[local]; r++) {
                const Index e = lpool[r];
                if (lstart[e] < 0) continue;  // absorbed
                const Index ge = lglobal[e];
                c.pool[w++] = ge;
                bound += c.degree[ge] - 1;
            }
        }
        c.elem_count[v] = w - begin;
        for (Index q = neighbour_first[k]; q < neighbour_first[k + 1]; q++) {
            c.pool[w++] = neighbours[q];
        }
        bound += neighbour_first[k + 1] - neighbour_first[k];
        c.start[v] = begin;
        c.length[v] = w - begin;
        const int64_t cap = separators - 1;
        c.degree[v] = static_cast<Index>(bound < cap ? bound : cap);
    }

    engine_state<Index> s{};
    s.n = n;
    s.start = c.start;
    s.pool = c.pool;
    s.length = length;
    s.pool_size = static_cast<Index>(work_size) - 6 * n;
    s.pool_free = w;
    s.weight = c.weight;
    s.next = c.next;
    s.prev = c.prev;
    s.head = head;
    s.elem_count = c.elem_count;
    s.degree = c.degree;
    s.mark = c.mark;
    s.first_frozen = n;
    s.dense_threshold = threshold;
    s.aggressive =
        control ? control[KEL_CONTROL_AGGRESSIVE_ABSORPTION] != 0.0 : true;
    s.dense_count = c.dense_count;
    s.eliminated = n - separators;
    s.min_degree = 0;
    s.mark_limit = family<Index>::max_index - n;
    s.mark_stamp = 2;
    s.max_elem_degree = max_degree;
    s.pivot = NONE;
    s.keep_stats = c.keep_stats;
    s.max_front = 1.0;
    for (Index p = 0; p < pieces; p++) {
        const piece<Index>& pc = c.pieces[p];
        s.compactions += pc.compactions;
        if (pc.max_front > s.max_front) s.max_front = pc.max_front;
        s.l_nonzeros += pc.l_nonzeros;
        s.divides += pc.divides;
        s.mulsub_ldl += pc.mulsub_ldl;
        s.mulsub_lu += pc.mulsub_lu;
    }
    for (Index k = 0; k < separators; k++) {
        const Index v = separator_nodes[k];
        insert_degree_list(s, v, c.degree[v]);
    }
    eliminate_rest(s, info);
}

// The smallest depth whose pieces have at most grain nodes, within what the
// domain tables can hold; 0 for a matrix of fewer than four pieces, which
// could not keep even four threads busy and gains less from them than the
// cutting costs.
template <class Index>
Index split_depth(Index n, Index grain) {
    Index depth = 0;
    if (n / 4 < grain) return 0;
    while (depth < 12 && (n >> depth) > grain &&
           (Index{4} << (depth + 1)) <= n) {
        depth++;
    }
    return depth;
}

}  // namespace

template <class Index>
Index order_parallel(Index n, const Index* col_start, const Index* row_index,
                     Index* perm, const double* control, double* info,
                     int threads, Index grain) {
    constexpr double index_bytes = family<Index>::index_bytes;
    if (grain <= 0) grain = KEL_DEFAULT_GRAIN;
    return driver::order_with(
        n, col_start, row_index, perm, info,
        [&](const Index* pattern_start, const Index* pattern_index,
            Index* length, Index* inverse_perm, uint64_t pattern_nz,
            uint64_t work_size, Index* work, double m) {
            const Index depth = split_depth(n, grain);
            if (depth == 0) {
                // One piece: kel_order itself.
                if (info != nullptr) info[KEL_INFO_MEMORY] = m * index_bytes;
                order_in_workspace(n, pattern_start, pattern_index, perm,
                                   inverse_perm, length, pattern_nz, work_size,
                                   work, control, info);
                return true;
            }
            const size_t un = static_cast<size_t>(n);
            const Index pool_used =
                lay_out_graph(n, pattern_start, pattern_index, length, work);

            context<Index> c{};
            c.n = n;
            c.control = control;
            c.keep_stats = info != nullptr;
            c.graph = {work, length, work + 6 * un};
            // Until the pieces are done, the engine's per-node arrays and
            // the permutation serve the split.
            c.split.n = n;
            c.split.label = work + un;
            c.split.distance[0] = work + 2 * un;
            c.split.order = work + 3 * un;
            c.split.queue = work + 4 * un;
            c.split.distance[1] = work + 5 * un;
            c.split.distance[2] = perm;
            Index* const scratch = work + 5 * un;
            c.split.domain_first = inverse_perm;
            c.split.domain_count = inverse_perm + (Index{1} << (depth + 1));
            c.local_of = perm;

            // Dense and empty rows stay out of the pieces, as they stay out
            // of kel_order's elimination.
            const Index threshold = dense_threshold(n, control);
            Index members = 0;
            Index dense = 0;
            for (Index v = 0; v < n; v++) {
                const Index len = length[v];
                if (len == 0 || len > threshold) {
                    c.split.label[v] = split_excluded;
                    if (len > threshold) dense++;
                } else {
                    c.split.label[v] = 0;
                    c.split.order[members++] = v;
                }
            }
            c.dense_count = dense;
            c.split.domain_first[0] = 0;
            c.split.domain_count[0] = members;

            // The graph is left whole, and then ordered by kel_order's
            // engine where it lies (the split wrote only into arrays the
            // engine initialises), which makes the result kel_order's, when
            // it is plainly not worth cutting or its first cut is refused.
            bool whole = !measure(c.graph, c.split, members);
            team workers;
            if (!whole) {
                workers.start(threads);
                for (Index level = 0; level < depth; level++) {
                    c.depth = level;
                    workers.run(bisect_item<Index>, &c, int64_t{1} << level);
                    if (level == 0 && c.split.domain_count[1] == members) {
                        whole = true;
                        break;
                    }
                }
            }
            if (whole) {
                workers.stop();
                if (info != nullptr) info[KEL_INFO_MEMORY] = m * index_bytes;
                engine(n, work, work + 6 * un, length,
                       static_cast<Index>(work_size) - 6 * n, pool_used,
                       work + un, inverse_perm, perm, work + 2 * un,
                       work + 3 * un, work + 4 * un, work + 5 * un, control,
                       info);
                return true;
            }
            c.depth = depth;

            // The separators in ascending order, and around each the pieces
            // it borders: a first pass counts, a second fills.
            const Index pieces = Index{1} << depth;
            const Index first_leaf = pieces - 1;
            Index* const last_seen = scratch;
            Index* const halo_count = scratch + pieces;
            // Entries of A + A' between each piece and its boundary, fewer
            // than the workspace holds.
            Index* const boundary_entries = scratch + 2 * pieces;
            Index separators = 0;
            for (Index v = 0; v < n; v++) {
                if (c.split.label[v] == split_separator) {
                    c.split.queue[separators++] = v;
                }
            }
            for (Index p = 0; p < pieces; p++) {
                last_seen[p] = NONE;
                halo_count[p] = 0;
            }
            uint64_t memberships = 0;
            uint64_t separator_edges = 0;
            for (Index p = 0; p < pieces; p++) boundary_entries[p] = 0;
            for (Index k = 0; k < separators; k++) {
                const Index v = c.split.queue[k];
                const Index* adj = c.graph.pool + c.graph.start[v];
                for (Index q = 0; q < length[v]; q++) {
                    const Index l = c.split.label[adj[q]];
                    if (l == split_separator) {
                        separator_edges++;
                    } else if (l >= first_leaf) {
                        const Index p = l - first_leaf;
                        boundary_entries[p]++;
                        if (last_seen[p] != k) {
                            last_seen[p] = k;
                            halo_count[p]++;
                            memberships++;
                        }
                    }
                }
            }

            // The block: the piece table, the halo lists, each separator's
            // pieces and local numbers, its separator neighbours, and then
            // one block per piece.
            const uint64_t us = static_cast<uint64_t>(separators);
            const uint64_t table_entries =
                (sizeof(piece<Index>) * static_cast<uint64_t>(pieces) +
                 sizeof(Index) - 1) /
                sizeof(Index);
            uint64_t total = table_entries + memberships + (us + 1) +
                             2 * memberships + (us + 1) + separator_edges + us +
                             static_cast<uint64_t>(pieces);
            const uint64_t limit = driver::entry_limit<Index>;
            for (Index p = 0; p < pieces; p++) {
                uint64_t interior_lists = 0;
                const Index first = c.split.domain_first[first_leaf + p];
                const Index count = c.split.domain_count[first_leaf + p];
                for (Index i = first; i < first + count; i++) {
                    interior_lists +=
                        static_cast<uint64_t>(length[c.split.order[i]]);
                }
                const uint64_t nodes = static_cast<uint64_t>(count) +
                                       static_cast<uint64_t>(halo_count[p]);
                const uint64_t lists_p =
                    interior_lists + static_cast<uint64_t>(boundary_entries[p]);
                const uint64_t pool_p = lists_p + lists_p / 5 + nodes;
                total += local_arrays * nodes + pool_p;
            }
            Index* block =
                total < limit ? driver::allocate<Index>(total) : nullptr;
            if (block == nullptr) {
                workers.stop();
                return false;
            }
            m += static_cast<double>(total);
            if (info != nullptr) info[KEL_INFO_MEMORY] = m * index_bytes;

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
            uint64_t offset = table_entries + memberships + (us + 1) +
                              2 * memberships + (us + 1) + separator_edges +
                              us + static_cast<uint64_t>(pieces);
            Index halo_first = 0;
            for (Index p = 0; p < pieces; p++) {
                piece<Index>& pc = c.pieces[p];
                pc = piece<Index>{};
                pc.first = c.split.domain_first[first_leaf + p];
                pc.interior = c.split.domain_count[first_leaf + p];
                pc.halo = halo_count[p];
                pc.halo_first = halo_first;
                halo_first += pc.halo;
                uint64_t interior_lists = 0;
                for (Index i = pc.first; i < pc.first + pc.interior; i++) {
                    interior_lists +=
                        static_cast<uint64_t>(length[c.split.order[i]]);
                }
                pc.nodes = static_cast<uint64_t>(pc.interior) +
                           static_cast<uint64_t>(pc.halo);
                pc.lists =
                    interior_lists + static_cast<uint64_t>(boundary_entries[p]);
                pc.pool_size = pc.lists + pc.lists / 5 + pc.nodes;
                pc.block = offset;
                offset += local_arrays * pc.nodes + pc.pool_size;
                halo_count[p] = 0;  // now the fill position
                last_seen[p] = NONE;
            }
            Index membership = 0;
            Index edge = 0;
            for (Index k = 0; k < separators; k++) {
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
                        if (last_seen[p] == k) continue;
                        last_seen[p] = k;
                        piece<Index>& pc = c.pieces[p];
                        const Index j = halo_count[p]++;
                        halo_nodes[pc.halo_first + j] = v;
                        separator_piece[membership] = p;
                        separator_local[membership] = pc.interior + j;
                        membership++;
                    }
                }
            }
            separator_first[separators] = membership;
            neighbour_first[separators] = edge;
            // The separators' own list, kept beyond the split's use of queue.
            for (Index k = 0; k < separators; k++) {
                separator_nodes[k] = c.split.queue[k];
            }

            // The largest pieces are handed out first, so that the team
            // does not end waiting on one started last; the order changes
            // who works when, never what a piece yields.
            for (Index p = 0; p < pieces; p++) c.schedule[p] = p;
            for (Index gap = pieces / 2; gap > 0; gap /= 2) {
                for (Index i = gap; i < pieces; i++) {
                    const Index x = c.schedule[i];
                    Index j = i;
                    for (; j >= gap && c.pieces[c.schedule[j - gap]].lists <
                                           c.pieces[x].lists;
                         j -= gap) {
                        c.schedule[j] = c.schedule[j - gap];
                    }
                    c.schedule[j] = x;
                }
            }
            workers.run(order_item<Index>, &c, pieces);

            order_separators(c, workers, work, work_size, length, inverse_perm,
                             perm, threshold, info);
            free(block);
            return true;
        });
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
