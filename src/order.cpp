// order.cpp - kel_order / kel_l_order: the library's entry point. Checks the
// arguments, cleans a jumbled pattern, counts A + A', sizes and allocates one
// workspace and runs graph construction and elimination. The only routine
// that allocates; every block is released on every way out.
#include <stdint.h>
#include <stdlib.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "internal.hpp"

namespace kel {

namespace {

// The largest entry count whose byte count fits in unsigned 64 bits; every
// block is kept below it so that entries * sizeof(Index) cannot wrap.
template <class Index>
constexpr uint64_t entry_limit =
    UINT64_MAX / static_cast<uint64_t>(family<Index>::index_bytes);

template <class Index>
Index fail_invalid(double* info) {
    if (info != nullptr) info[KEL_INFO_STATUS] = KEL_STATUS_INVALID_MATRIX;
    return KEL_STATUS_INVALID_MATRIX;
}

template <class Index>
Index fail_memory(double* info) {
    if (info != nullptr) info[KEL_INFO_STATUS] = KEL_STATUS_OUT_OF_MEMORY;
    return KEL_STATUS_OUT_OF_MEMORY;
}

// The engine reads its per-node arrays and its pool at random, so on large
// inputs much of its time goes into address translation. Where the system
// backs memory with huge pages on request, the whole huge pages inside a
// large block are asked for them; the block itself, its size and its owner
// stay as they are, and where the request is not understood nothing happens.
// The advice stays with the address range after free, so it is given only
// to blocks of 32 MiB and more: the C runtime maps blocks that large on
// their own and unmaps them on release (its threshold for that never rises
// beyond 32 MiB), so the advice leaves with the block instead of lingering
// on memory the caller's later allocations reuse.
void offer_huge_pages(void* block, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t huge_page = uintptr_t{1} << 21;
    constexpr size_t smallest_block = size_t{32} << 20;
    if (bytes < smallest_block) return;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
    const uintptr_t last = (begin + bytes) & ~(huge_page - 1);
    if (last > first) {
        // Advice only: a refusal leaves ordinary pages, which work as well.
        (void)madvise(reinterpret_cast<void*>(first), last - first,
                      MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)bytes;
#endif
}

// entries is below entry_limit, so the byte count is exact in 64 bits. Where
// size_t is narrower, a block beyond its range cannot exist and counts as
// not obtained.
template <class Index>
Index* allocate(uint64_t entries) {
    const uint64_t bytes =
        entries * static_cast<uint64_t>(family<Index>::index_bytes);
    if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
        if (bytes > SIZE_MAX) return nullptr;
    }
    void* block = malloc(static_cast<size_t>(bytes));
    if (block != nullptr) offer_huge_pages(block, static_cast<size_t>(bytes));
    return static_cast<Index*>(block);
}

// Releases every block but work, always in this order; a block never
// obtained is null, which free ignores.
template <class Index>
void release(Index* out_start, Index* out_index, Index* length,
             Index* inverse_perm) {
    free(out_start);
    free(out_index);
    free(length);
    free(inverse_perm);
}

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
bool order_narrowed(int64_t n, const int64_t* col_start,
                    const int64_t* row_index, int64_t* perm,
                    const int64_t* length, uint64_t pattern_nz,
                    uint64_t work_size, void* work, const double* control,
                    double* info) {
    if (n > INT32_MAX) return false;
    uint64_t narrow_size = 0;
    if (!size_workspace<int32_t>(pattern_nz, static_cast<int32_t>(n),
                                 &narrow_size) ||
        narrow_size != work_size) {
        return false;
    }
    const size_t un = static_cast<size_t>(n);
    const size_t nz = static_cast<size_t>(col_start[n]);
    int32_t* const work32 = static_cast<int32_t*>(work);
    int32_t* const length32 = work32 + work_size;
    int32_t* const prev32 = length32 + un;
    int32_t* const next32 = prev32 + un;
    int32_t* const start32 = next32 + un;
    int32_t* const index32 = start32 + un + 1;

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
                         work32, control, info);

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
    if (size >= entry_limit<Index>) return false;
    if (size >= static_cast<uint64_t>(family<Index>::max_index)) return false;
    return true;
}

template <class Index>
Index order(Index n, const Index* col_start, const Index* row_index,
            Index* perm, const double* control, double* info) {
    constexpr double index_bytes = family<Index>::index_bytes;

    if (info != nullptr) {
        for (int i = 0; i < KEL_INFO_SIZE; ++i) info[i] = -1;
        info[KEL_INFO_STATUS] = KEL_STATUS_OK;
        info[KEL_INFO_DIMENSION] = static_cast<double>(n);
    }
    if (row_index == nullptr || col_start == nullptr || perm == nullptr ||
        n < 0) {
        return fail_invalid<Index>(info);
    }
    if (n == 0) return KEL_STATUS_OK;

    const Index nz = col_start[n];
    if (info != nullptr) info[KEL_INFO_NONZEROS] = static_cast<double>(nz);
    if (nz < 0) return fail_invalid<Index>(info);

    // Only reachable in the 64-bit family: a 32-bit n or nz is below 2^31.
    const uint64_t un = static_cast<uint64_t>(n);
    const uint64_t unz = static_cast<uint64_t>(nz);
    if (un >= entry_limit<Index> || unz >= entry_limit<Index>) {
        return fail_memory<Index>(info);
    }

    const Index status = valid(n, n, col_start, row_index);
    if (status == KEL_STATUS_INVALID_MATRIX) return fail_invalid<Index>(info);

    // m counts the entries of every block, in the order they are obtained.
    Index* length = allocate<Index>(un);
    Index* inverse_perm = allocate<Index>(un);
    double m = (0.0 + static_cast<double>(n)) + static_cast<double>(n);
    if (length == nullptr || inverse_perm == nullptr) {
        free(length);
        free(inverse_perm);
        return fail_memory<Index>(info);
    }

    // A jumbled pattern is replaced by its sorted, duplicate-free transpose,
    // which has the same A + A'; length and inverse_perm serve as scratch.
    Index* out_start = nullptr;
    Index* out_index = nullptr;
    const Index* pattern_start = col_start;
    const Index* pattern_index = row_index;
    if (status == KEL_STATUS_OK_BUT_JUMBLED) {
        const uint64_t index_entries = unz > 1 ? unz : 1;
        out_start = allocate<Index>(un + 1);
        out_index = allocate<Index>(index_entries);
        m = (m + static_cast<double>(un + 1)) +
            static_cast<double>(index_entries);
        if (out_start == nullptr || out_index == nullptr) {
            release(out_start, out_index, length, inverse_perm);
            return fail_memory<Index>(info);
        }
        preprocess(n, col_start, row_index, out_start, out_index, length,
                   inverse_perm);
        pattern_start = out_start;
        pattern_index = out_index;
    }

    // perm is free until kel_1 writes the permutation, so it lends itself
    // as the scan positions of the count.
    const uint64_t pattern_nz =
        aat(n, pattern_start, pattern_index, length, perm, info);

    uint64_t work_size = 0;
    const bool size_ok = size_workspace(pattern_nz, n, &work_size);
    m += static_cast<double>(work_size);
    if (!size_ok) {
        release(out_start, out_index, length, inverse_perm);
        return fail_memory<Index>(info);
    }

    Index* work = allocate<Index>(work_size);
    if (work == nullptr) {
        release(out_start, out_index, length, inverse_perm);
        return fail_memory<Index>(info);
    }
    if (info != nullptr) info[KEL_INFO_MEMORY] = m * index_bytes;

    bool done = false;
    if constexpr (family<Index>::index_bytes == 8) {
        done = order_narrowed(n, pattern_start, pattern_index, perm, length,
                              pattern_nz, work_size, work, control, info);
    }
    if (!done) {
        build_graph(n, pattern_start, pattern_index, perm, inverse_perm,
                    length, static_cast<Index>(work_size), work, control,
                    info);
    }

    release(out_start, out_index, length, inverse_perm);
    free(work);

    // The engine left 0 in the status entry; the caller learns whether the
    // input had to be cleaned.
    if (info != nullptr) info[KEL_INFO_STATUS] = static_cast<double>(status);
    return status;
}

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
