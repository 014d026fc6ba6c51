// preprocess.cpp - kel_preprocess / kel_l_preprocess: the sorted,
// duplicate-free transpose R = A' of a valid but jumbled pattern. The pattern
// of R + R' is that of A + A' with repeats merged, so ordering R orders A.
#include "distinct.hpp"
#include "internal.hpp"

namespace kel {

template <class Index>
void preprocess(Index n, const Index* col_start, const Index* row_index,
                Index* out_start, Index* out_index, Index* count, Index* flag) {
    for (Index i = 0; i < n; ++i) count[i] = 0;
    for_each_distinct<false>(n, col_start, row_index, flag, Index{0}, n,
                      [count](Index i, Index) { ++count[i]; });

    out_start[0] = 0;
    for (Index i = 0; i < n; ++i) out_start[i + 1] = out_start[i] + count[i];

    // count now becomes the insertion cursor of each column of R; filling in
    // increasing j leaves every column of R strictly increasing.
    for (Index i = 0; i < n; ++i) count[i] = out_start[i];
    for_each_distinct<false>(n, col_start, row_index, flag, Index{0}, n,
                      [count, out_index](Index i, Index j) {
                          out_index[count[i]++] = j;
                      });
}

template void preprocess<int32_t>(int32_t, const int32_t*, const int32_t*,
                                  int32_t*, int32_t*, int32_t*, int32_t*);
template void preprocess<int64_t>(int64_t, const int64_t*, const int64_t*,
                                  int64_t*, int64_t*, int64_t*, int64_t*);

}  // namespace kel

extern "C" {

void kel_preprocess(int32_t n, const int32_t col_start[],
                    const int32_t row_index[], int32_t out_start[],
                    int32_t out_index[], int32_t count[], int32_t flag[]) {
    kel::preprocess(n, col_start, row_index, out_start, out_index, count, flag);
}

void kel_l_preprocess(int64_t n, const int64_t col_start[],
                      const int64_t row_index[], int64_t out_start[],
                      int64_t out_index[], int64_t count[], int64_t flag[]) {
    kel::preprocess(n, col_start, row_index, out_start, out_index, count, flag);
}

}  // extern "C"
