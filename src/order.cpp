// order.cpp - kel_order / kel_l_order: the library's entry point. The driver
// of order.hpp checks the arguments, cleans a jumbled pattern, counts A + A'
// and allocates one workspace; this routine then runs graph construction
// and elimination in it, on the 32-bit engine wherever that can take the
// pattern.
#include <stdint.h>
#include <stdlib.h>

#include "order.hpp"

namespace kel {

namespace {

using driver::entry_limit;

// The 64-bit family moves twice the bytes of the 32-bit one through the
// engine, whose time goes mostly into memory traffic. Whenever the 32-bit
// family could order the same pattern itself (its workspace, of the same
// size in entries, fits its limits), the two families give the same
// permutation and statistics. The one place their arithmetic differs on
// such a pattern is the supervariable hash, whose sum wraps at 2^32 in one
// and 2^64 in the other; that changes only which variables with different
// lists share a bucket, never the members of a group with identical lists
// (equal lists have equal sums) nor their order within it, so the same
// groups merge into the same representatives, and the extra comparisons
// move only mark_stamp, which the engine compares against, never reports.
// So kel_l_order runs the 32-bit graph construction and engine on a
// narrowed copy instead, all inside its own workspace block, which has room
// for it twice over:
//   entries [0, work_size)                 the 32-bit workspace
//   [work_size, + n)                       length
//   [work_size + n, + n)                   prev (then the permutation)
//   [work_size + 2n, + n)                  next
//   [work_size + 3n, + n + 1)              the column starts
//   [work_size + 4n + 1, + nz)             the row indices
// counted in 32-bit entries. The copy of the pattern needs n + 1 + nz
// entries beside the 3n; nz is at most pattern_nz + n (at most n diagonal
// entries, and every other entry of the cleaned pattern is one of A + A'),
// so 4n + 1 + nz never passes work_size = pattern_nz + pattern_nz / 5 + 7n.
// Returns false, having touched nothing, where the 32-bit family would not
// take the pattern.
struct narrowed_layout {
    int32_t* work;
    int32_t* length;
    int32_t* prev;
    int32_t* next;
    int32_t* col_start;
    int32_t* row_index;
    narrowed_layout(void* block, uint64_t work_size, size_t n)
        : work(static_cast<int32_t*>(block)),
          length(work + work_size),
          prev(length + n),
          next(prev + n),
          col_start(next + n),
          row_index(col_start + n + 1) {}
};

bool order_narrowed(int64_t n, const int64_t* col_start,
                    const int64_t* row_index, int64_t* perm,
                    const int64_t* length, uint64_t pattern_nz,
                    uint64_t work_size, void* work, const double* control,
                    double* info, bool symmetric) {
    if (n > INT32_MAX) return false;
    uint64_t narrow_size = 0;
    if (!size_workspace<int32_t>(pattern_nz, static_cast<int32_t>(n),
                                 &narrow_size) ||
        narrow_size != work_size) {
        return false;
    }
    const size_t un = static_cast<size_t>(n);
    const size_t nz = static_cast<size_t>(col_start[n]);
    const narrowed_layout lay(work, work_size, un);
    int32_t* const work32 = lay.work;
    int32_t* const length32 = lay.length;
    int32_t* const prev32 = lay.prev;
    int32_t* const next32 = lay.next;
    int32_t* const start32 = lay.col_start;
    int32_t* const index32 = lay.row_index;

    // Every value fits: node numbers are below n, lengths at most n - 1,
    // column starts at most nz, which is below work_size.
    for (size_t i = 0; i < un; i++) {
        length32[i] = static_cast<int32_t>(length[i]);
    }
    for (size_t i = 0; i <= un; i++) {
        start32[i] = static_cast<int32_t>(col_start[i]);
    }
    for (size_t p = 0; p < nz; p++) {
        index32[p] = static_cast<int32_t>(row_index[p]);
    }

    build_graph<int32_t>(static_cast<int32_t>(n), start32, index32, prev32,
                         next32, length32, static_cast<int32_t>(work_size),
                         work32, control, info, symmetric);

    for (size_t i = 0; i < un; i++) perm[i] = prev32[i];
    return true;
}

}  // namespace

// The workspace is pattern_nz + floor(pattern_nz / 5) + 7n entries, formed in
// wrapping unsigned 64-bit arithmetic with a check after every addition. It
// must also stay below the byte-count limit and below the largest Index,
// since kel_1 receives it as an Index. Returns whether the size is usable;
// work_size receives the (possibly wrapped) sum either way.
template <class Index>
bool size_workspace(uint64_t pattern_nz, Index n, uint64_t* work_size) {
    const uint64_t un = static_cast<uint64_t>(n);
    uint64_t size = pattern_nz + pattern_nz / 5;
    bool ok = size >= pattern_nz;
    for (int i = 0; i < 7 && ok; ++i) {
        ok = size + un > size;
        size += un;
    }
    *work_size = size;
    if (!ok) return false;
    if (size >= driver::entry_limit<Index>) return false;
    if (size >= static_cast<uint64_t>(family<Index>::max_index)) return false;
    return true;
}

template <class Index>
void order_in_workspace(Index n, const Index* pattern_start,
                        const Index* pattern_index, Index* perm,
                        Index* inverse_perm, Index* length,
                        uint64_t pattern_nz, uint64_t work_size, Index* work,
                        const double* control, double* info, bool symmetric) {
    bool done = false;
    if constexpr (family<Index>::index_bytes == 8) {
        done = order_narrowed(n, pattern_start, pattern_index, perm, length,
                              pattern_nz, work_size, work, control, info,
                              symmetric);
    }
    if (!done) {
        build_graph(n, pattern_start, pattern_index, perm, inverse_perm,
                    length, static_cast<Index>(work_size), work, control,
                    info, symmetric);
    }
}

template <class Index>
Index order(Index n, const Index* col_start, const Index* row_index,
            Index* perm, const double* control, double* info) {
    constexpr double index_bytes = family<Index>::index_bytes;
    bool symmetric = false;
    return driver::order_with(
        n, col_start, row_index, perm, info,
        [&](const Index* pattern_start, const Index* pattern_index,
            Index* length, Index* inverse_perm, uint64_t pattern_nz,
            uint64_t work_size, Index* work, double m) {
            if (info != nullptr) info[KEL_INFO_MEMORY] = m * index_bytes;
            order_in_workspace(n, pattern_start, pattern_index, perm,
                               inverse_perm, length, pattern_nz, work_size,
                               work, control, info, symmetric);
            return true;
        },
        nullptr, &symmetric);
}

template void order_in_workspace<int32_t>(int32_t, const int32_t*,
                                          const int32_t*, int32_t*, int32_t*,
                                          int32_t*, uint64_t, uint64_t,
                                          int32_t*, const double*, double*,
                                          bool);
template void order_in_workspace<int64_t>(int64_t, const int64_t*,
                                          const int64_t*, int64_t*, int64_t*,
                                          int64_t*, uint64_t, uint64_t,
                                          int64_t*, const double*, double*,
                                          bool);
template bool size_workspace<int32_t>(uint64_t, int32_t, uint64_t*);
template bool size_workspace<int64_t>(uint64_t, int64_t, uint64_t*);
template int32_t order<int32_t>(int32_t, const int32_t*, const int32_t*,
                                int32_t*, const double*, double*);
template int64_t order<int64_t>(int64_t, const int64_t*, const int64_t*,
                                int64_t*, const double*, double*);

}  // namespace kel

extern "C" {

int32_t kel_order(int32_t n, const int32_t col_start[],
                  const int32_t row_index[], int32_t perm[],
                  const double control[], double info[]) {
    return kel::order(n, col_start, row_index, perm, control, info);
}

int64_t kel_l_order(int64_t n, const int64_t col_start[],
                    const int64_t row_index[], int64_t perm[],
                    const double control[], double info[]) {
    return kel::order(n, col_start, row_index, perm, control, info);
}

}  // extern "C"
