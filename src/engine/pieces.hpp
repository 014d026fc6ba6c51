// pieces.hpp - the engine's calls for the pieces of the parallel ordering:
// ordering one piece's interior with its boundary frozen, carrying what
// the pieces leave into the state of the whole graph, and resuming the
// elimination there (see pieces.cpp).
#ifndef KEL_ENGINE_PIECES_HPP
#define KEL_ENGINE_PIECES_HPP

#include <stdint.h>

#include "engine.hpp"

namespace kel {

// What the elimination of a piece's interior yields: its share of the
// statistics, and the elements it leaves (live, holding boundary nodes
// only).
template <class Index>
struct piece_result {
    double max_front;
    double l_nonzeros;
    double divides;
    double mulsub_ldl;
    double mulsub_lu;
    uint64_t live_entries;  // boundary entries of the elements left
    Index max_degree;       // the largest of those elements
    Index compactions;
};

// Adds piece p's result to sum (all zero before the first piece); the
// pieces are added in piece order.
template <class Index>
inline void add_piece(piece_result<Index>& sum, const piece_result<Index>& p) {
    sum.compactions += p.compactions;
    if (p.max_front > sum.max_front) sum.max_front = p.max_front;
    sum.l_nonzeros += p.l_nonzeros;
    sum.divides += p.divides;
    sum.mulsub_ldl += p.mulsub_ldl;
    sum.mulsub_lu += p.mulsub_lu;
    sum.live_entries += p.live_entries;
    if (p.max_degree > sum.max_degree) sum.max_degree = p.max_degree;
}

// Eliminates nodes 0 .. interior - 1 of the piece's graph in a (n nodes,
// lists in the pool and their lengths set; the other arrays are
// initialised here; every list is shorter than n), minimum degree first;
// nodes from interior on are frozen. Statistics are kept when keep_stats
// is set, with dense_count rows counted below every pivot.
template <class Index>
piece_result<Index> order_piece(const engine_arrays<Index>& a, Index interior,
                                const double* control, Index dense_count,
                                bool keep_stats);

// Carries a piece's eliminated interior into the state of the whole graph
// (whole), in global numbers (global: the global number of each local
// node), and writes the elements it leaves into whole's pool from entry
// live_first on. Pieces are carried concurrently: each writes only its own
// nodes and its own stretch of the pool.
template <class Index>
void carry_piece(const engine_arrays<Index>& whole,
                 const engine_arrays<Index>& local, Index interior,
                 const Index* global, Index live_first);

// Moves what the carry and carry_element_list read of a piece's pool, once
// its interior is eliminated, to kept (as many entries as the pool's, of
// which it touches only those it writes): the list of each live element
// and the element part of each boundary node's list. Their starts then
// refer to kept, so the pool the piece was eliminated in may serve the
// next piece.
template <class Index>
void keep_piece(const engine_arrays<Index>& local, Index interior,
                Index* kept);

// A node of the whole graph that no piece ordered, by its kind: a
// separator (ordinary; its list, elements and degree are written by
// carry_element_list and the caller), or an empty or dense row.
template <class Index>
inline void encode_unordered_row(const engine_arrays<Index>& whole, Index v,
                                 row_kind kind) {
    whole.next[v] = NONE;
    whole.prev[v] = NONE;
    whole.degree[v] = whole.length[v];
    whole.weight[v] = 1;
    whole.mark[v] = 1;
    if (kind == row_kind::empty) {
        encode_empty_row(whole, v);
    } else if (kind == row_kind::dense) {
        encode_dense_row(whole, v);
    }
}

// The number of live elements a piece left next to its boundary node `node`
// (local number): what carry_element_list writes for it.
template <class Index>
inline Index live_element_count(const engine_arrays<Index>& local, Index node) {
    const Index first = local.start[node];
    Index count = 0;
    for (Index r = first; r < first + local.elem_count[node]; r++) {
        count += local.start[local.pool[r]] >= 0;
    }
    return count;
}

// Appends to out the live elements a piece left next to its boundary node
// `node` (local number), in global numbers, and adds to bound each one's
// degree less one (whole.degree holds the carried elements' sizes).
// Returns the number of entries written.
template <class Index>
inline Index carry_element_list(const engine_arrays<Index>& whole,
                                const engine_arrays<Index>& local,
                                const Index* global, Index node, Index* out,
                                int64_t& bound) {
    const Index first = local.start[node];
    Index w = 0;
    for (Index r = first; r < first + local.elem_count[node]; r++) {
        const Index e = local.pool[r];
        if (local.start[e] < 0) continue;  // absorbed
        const Index ge = global[e];
        out[w++] = ge;
        bound += whole.degree[ge] - 1;
    }
    return w;
}

// Resumes the elimination of the whole graph from what the pieces left:
// every node carried or encoded, the separators' lists (their elements
// first) and degree bounds written, whole.pool_free past them. Orders the
// separators (separator_nodes, ascending) with the elements, writes the
// statistics (sum: the pieces' results added up) and the permutation (into
// whole.prev), as kel_order's engine ends.
template <class Index>
void resume_from_pieces(const engine_arrays<Index>& whole, Index separators,
                        const Index* separator_nodes,
                        const piece_result<Index>& sum, Index dense_count,
                        Index dense_threshold, const double* control,
                        double* info,
                        const output_team<Index>* post = nullptr);

}  // namespace kel

#endif  // KEL_ENGINE_PIECES_HPP
