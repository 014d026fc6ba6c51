// coarsen.hpp - the multilevel cut of a domain of the parallel ordering's
// dissection: the domain's graph is coarsened by matching, the coarsest
// graph cut, and the cut carried back level by level, refined on each.
#ifndef KEL_COARSEN_HPP
#define KEL_COARSEN_HPP

#include "split.hpp"

namespace kel {

// Cuts the domain whose nodes, nodes[0 .. count) in ascending order, all
// carry a label from low to high (and no other node does): on return
// fine_map[i] is the side of nodes[i], 0, 1 or 2 for the separator, and
// sizes[] holds the sides' node counts; the separator's size is returned.
// position has an entry of -1 for each of the domain's nodes and gets it
// back; fine_map[0 .. count) and space[0 .. room) are the domain's own
// scratch, the latter for the coarse graphs.
// Returns -1 where the coarse graphs do not fit in space or the domain
// does not coarsen. The cut depends on the domain's graph alone.
template <class Index>
Index multilevel_cut(const split_graph<Index>& g, const Index* label,
                     Index* position, const Index* nodes, Index count,
                     Index low, Index high, Index* fine_map, Index* space,
                     uint64_t room, Index* sizes);

}  // namespace kel

#endif  // KEL_COARSEN_HPP
