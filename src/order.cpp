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
// So kel_l_order runs the 32-bit graph construction and engine instead: the
// layout reads the 64-bit pattern where it stands and writes the 32-bit
// lists, and the rest lives in the driver's workspace block, which is twice
// the 32-bit workspace's bytes:
//   entries [0, work_size)                 the 32-bit workspace
//   [work_size, + n)                       length
//   [work_size + n, + n)                   prev (then the permutation)
//   [work_size + 2n, + n)                  next
// counted in 32-bit entries; 3n never passes work_size.
struct narrowed_layout {
    int32_t* work;
    int32_t* length;
    int32_t* prev;
    int32_t* next;
    narrowed_layout(void* block, uint64_t work_size, size_t n)
        : work(static_cast<int32_t*>(block)),
          length(work + work_size),
          prev(length + n),
          next(prev + n) {}
};

}  // namespace

bool narrow_engine_takes(int64_t n, uint64_t pattern_nz, uint64_t work_size) {
    if (n > INT32_MAX) return false;
    uint64_t narrow_size = 0;
    return size_workspace<int32_t>(pattern_nz, static_cast<int32_t>(n),
                                   &narrow_size) &&
           narrow_size == work_size;
}

namespace {

// Returns false, having touched nothing, where the 32-bit family would not
// take the pattern.
bool order_narrowed(int64_t n, const int64_t* col_start,
                    const int64_t* row_index, int64_t* perm,
                    const int64_t* length, uint64_t pattern_nz,
                    uint64_t work_size, void* work, const double* control,
                    double* info, bool symmetric) {
    if (!narrow_engine_takes(n, pattern_nz, work_size)) return false;
    const size_t un = static_cast<size_t>(n);
    const narrowed_layout lay(work, work_size, un);

    // Every value the 32-bit stages meet fits: node numbers are below n,
    // lengths at most n - 1, positions in the pattern at most nz, which is
    // below work_size (at most n entries lie on the diagonal, and every
    // other one is an entry of A + A').
    for (size_t i = 0; i < un; i++) {
        lay.length[i] = static_cast<int32_t>(length[i]);
    }
    KEL_STAGE("narrow");
    build_graph(static_cast<int32_t>(n), col_start, row_index, lay.prev,
                lay.next, lay.length, static_cast<int32_t>(work_size),
                lay.work, control, info, symmetric);
    for (size_t i = 0; i < un; i++) perm[i] = lay.prev[i];
    KEL_STAGE("widen");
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
                        const double* control, double* info, bool symmetric,
                        bool narrow) {
    bool done = false;
    if constexpr (family<Index>::index_bytes == 8) {
        if (narrow) {
            done = order_narrowed(n, pattern_start, pattern_index, perm, length,
                                  pattern_nz, work_size, work, control,
                                  info, symmetric);
        }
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
                                          bool, bool);
template void order_in_workspace<int64_t>(int64_t, const int64_t*,
                                          const int64_t*, int64_t*, int64_t*,
                                          int64_t*, uint64_t, uint64_t,
                                          int64_t*, const double*, double*,
                                          bool, bool);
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
