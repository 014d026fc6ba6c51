// memory_budget.hpp - the memory a run of the kel command will need,
// worked out from the size line of the matrix before anything that grows
// with it is allocated, and the memory this process may take, so that a
// matrix too large for the machine is refused before the work.
#ifndef KEL_TOOLS_KEL_MEMORY_BUDGET_HPP
#define KEL_TOOLS_KEL_MEMORY_BUDGET_HPP

#include <limits>
#include <string>

#include "mm_reader.hpp"

namespace kel_command {

// The block kel_order_parallel takes, beside kel_order's, for a matrix it
// cuts (kel.h): about 11 entries per row of a piece or of a piece's
// boundary, 1.2 per entry of the pieces' lists, and a table of the pieces.
// The lists are at most the pattern_nz entries of A + A'. The rows are the
// n rows once and each separator row once more for every piece it borders;
// the cuts keep the separators small (a domain whose cut would hold more
// than a 32nd of it is left whole), and 16n entries leave room for them:
// on 2D and 3D grids, bands, random graphs and the test corpus, at grains
// from 64 up, the rows' entries stay below 13.1n. The table has
// at most 4096 pieces of at most 144 bytes. Every thread's stack is left
// out: address space the system maps on demand, not memory the run uses.
double parallel_block_bytes(double n, double pattern_nz, double f);

// The most the symbolic counter (the exact fill, and the factor's panels
// of the picture) takes beside the pattern and the permutation it is given,
// for a pattern of n rows and `entries` entries held f bytes an index: the
// adjacency of both triangles, at most f bytes an entry twice over, and at
// its peak ten arrays of n 8-byte entries and one of n bytes (81 bytes a
// row): the tree, the counts, the old-to-new numbering, the adjacency's
// starts, the postorder, the first descendants, the last visits, the
// previous leaves and the disjoint sets' links and labels, and their ranks
// (and a few kilobytes for its small blocks).
// The picture frees its own n-entry arrays before it runs the counter.
double symbolic_counter_bytes(double n, double entries, double f);

// What a whole run may need at its peak, worked out from the size line
// alone, before anything that grows with it is allocated. Each figure is an
// upper bound: the entries are the most the file can hold (the declared
// count, twice for a stored triangle), and pattern_nz, the off-diagonal
// entries of A + A', is at most twice the declared count. The run goes
// through phases that free their memory before the next begins, so the need
// is the largest phase, each holding the pattern:
//   reading:  the (row, column) pairs of the stored entries, the row
//             indices they are dealt into (mirror images included), the
//             column starts and one bucket array;
//   ordering: the pattern in the library's width, the permutation and the
//             library's own blocks: two of n entries and the workspace of
//             pattern_nz + pattern_nz / 5 + 7n entries; and, when
//             kel_order_parallel will cut the matrix (cut), the block it
//             takes for its pieces (parallel_block_bytes);
//   fill:     the permutation twice over, and the symbolic counter
//             (symbolic_counter_bytes);
//   picture:  what the fill takes, since the factor's panel runs the same
//             counter, and the picture's cell counts and image
//             (picture_bytes, 0 when none is drawn).
double run_memory_need(const kel_tools::mm_pattern& header, int read_bits,
                       int index_bits, bool fill, double picture_bytes,
                       bool cut);

// The memory this process may still take, and what sets the figure, for the
// message when a matrix needs more.
struct memory_limit {
    double bytes = std::numeric_limits<double>::infinity();
    std::string source;
};

// Lowers the limit to bytes (never below 0), naming source as what sets
// it, unless it is already lower.
void lower_limit(memory_limit& limit, double bytes, std::string source);

// The memory this process may take: the smallest of what the system has
// available, what the control groups leave and what the resource limits on
// address space and data leave.
memory_limit available_memory();

// A byte count for a message or a report, in decimal units (1 kB = 1000
// bytes, 1 MB = 10^6, 1 GB = 10^9, 1 TB = 10^12), as every size the
// command prints is: "264 GB", "1.6 GB", "35.2 MB", "1.0 kB", "512 B".
std::string bytes_text(double bytes);

}  // namespace kel_command

#endif  // KEL_TOOLS_KEL_MEMORY_BUDGET_HPP
