// pieces.hpp - the engine's entry point for the pieces of the parallel
// ordering (see pieces.cpp).
#ifndef KEL_ENGINE_PIECES_HPP
#define KEL_ENGINE_PIECES_HPP

#include "engine.hpp"

namespace kel {

// Eliminates nodes 0 .. interior - 1 of the graph in s (n nodes, lists in
// the pool, lengths and the interior nodes' first degrees set; the other
// arrays are initialised here; every first degree is below n), minimum
// degree first; nodes from interior on are frozen. Statistics accumulate in
// s when s.keep_stats is set, with s.dense_count rows counted below every
// pivot.
template <class Index>
void order_piece(engine_state<Index>& s, Index interior, const double* control);

}  // namespace kel

#endif  // KEL_ENGINE_PIECES_HPP
