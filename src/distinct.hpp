// distinct.hpp - the walk over the distinct entries of a jumbled pattern
// that its transpose makes (preprocess.cpp, and band by band of rows on a
// team in pattern_on.cpp).
#ifndef KEL_DISTINCT_HPP
#define KEL_DISTINCT_HPP

#include "internal.hpp"

namespace kel {

// Calls visit(i, j) once for every distinct entry (row i, column j) of A
// with first <= i < last, the columns in increasing order. flag[i]
// remembers the last column in which row i was seen, so a repeat anywhere
// in a column finds flag[i] == j and is skipped; only the flags of the
// band's rows are read or written. Without band, every row is the band's.
template <bool band, class Index, class Visit>
inline void for_each_distinct(Index n, const Index* col_start,
                              const Index* row_index, Index* flag, Index first,
                              Index last, Visit visit) {
    using uindex = typename family<Index>::uindex;
    const uindex span = static_cast<uindex>(last - first);
    for (Index i = first; i < last; ++i) flag[i] = NONE;
    for (Index j = 0; j < n; ++j) {
        for (Index p = col_start[j]; p < col_start[j + 1]; ++p) {
            const Index i = row_index[p];
            if constexpr (band) {
                if (static_cast<uindex>(i - first) >= span) continue;
            }
            if (flag[i] != j) {
                visit(i, j);
                flag[i] = j;
            }
        }
    }
}

}  // namespace kel

#endif  // KEL_DISTINCT_HPP
