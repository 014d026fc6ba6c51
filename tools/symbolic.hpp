// symbolic.hpp - exact symbolic Cholesky statistics of a permuted pattern,
// the yardstick for the fill that an ordering predicts. Tool code, not part
// of libkel: it may allocate and throw.
#ifndef KEL_TOOLS_SYMBOLIC_HPP
#define KEL_TOOLS_SYMBOLIC_HPP

#include <stdint.h>

#include <functional>
#include <vector>

namespace kel_tools {

// Factor statistics of L L' = A(P,P) + A(P,P)' (diagonal assumed nonzero),
// in the units the ordering's info array uses. c_j is the number of
// off-diagonal nonzeros in column j of L.
struct FillStats {
    double l_nonzeros = 0;  // sum of c_j
    double max_column = 0;  // largest c_j + 1 (diagonal included); 0 if n = 0
    double divides = 0;     // sum of c_j, the same as l_nonzeros
    double mulsub_ldl = 0;  // sum of c_j (c_j + 1) / 2
    double mulsub_lu = 0;   // sum of c_j^2
};

// Elimination tree and column counts of the same factor, in the permuted
// numbering: parent[k] is the parent of column k (-1 for a root) and
// count[k] the nonzeros of column k of L, diagonal included.
struct Symbolic {
    std::vector<int64_t> parent;
    std::vector<int64_t> count;
};

// The pattern is n-by-n in compressed-column form (col_start has n + 1
// entries starting at 0, row_index col_start[n]); it may be unsymmetric, hold
// unsorted or repeated row numbers, and carry any diagonal entries, which are
// ignored. perm is new-to-old (perm[k] = i puts row and column i at position
// k) or null for the natural order. Throws std::invalid_argument for a
// malformed pattern or a perm that is not a permutation of 0..n-1.
//
// Runs in O((n + nz) alpha(n)) time and O(n + nz) memory, with no recursion,
// so it serves patterns with millions of rows.
Symbolic symbolic(int64_t n, const int64_t* col_start,
                  const int64_t* row_index, const int64_t* perm);
Symbolic symbolic(int32_t n, const int32_t* col_start,
                  const int32_t* row_index, const int32_t* perm);

FillStats exact_fill(int64_t n, const int64_t* col_start,
                     const int64_t* row_index, const int64_t* perm);
FillStats exact_fill(int32_t n, const int32_t* col_start,
                     const int32_t* row_index, const int32_t* perm);

// Visits the rows of the same factor L one at a time, in the permuted
// numbering and in increasing order, without storing L: for row i,
// visit(i, columns, original, total) gets the columns j < i where L(i, j)
// is nonzero in columns[0 .. total), of which columns[0 .. original) are
// entries of A(P,P) + A(P,P)' itself and the rest is fill; within each part
// the order is unspecified. The diagonal is not listed. parent is the
// elimination tree that symbolic() returns for the same pattern and perm.
// Throws std::invalid_argument as symbolic() does, or for a parent array of
// the wrong size or with an entry out of range.
//
// Each row is found by walking its row subtree up the elimination tree from
// the row's own entries, so the whole walk takes O(nz + nnz(L)) time and
// O(n + nz) memory.
using factor_row_visitor = std::function<void(
    int64_t row, const int64_t* columns, int64_t original, int64_t total)>;
void for_each_factor_row(int64_t n, const int64_t* col_start,
                         const int64_t* row_index, const int64_t* perm,
                         const std::vector<int64_t>& parent,
                         const factor_row_visitor& visit);
void for_each_factor_row(int32_t n, const int32_t* col_start,
                         const int32_t* row_index, const int32_t* perm,
                         const std::vector<int64_t>& parent,
                         const factor_row_visitor& visit);

// The statistics of a given set of column counts (diagonal included).
FillStats fill_stats(const std::vector<int64_t>& count);

}  // namespace kel_tools

#endif  // KEL_TOOLS_SYMBOLIC_HPP
