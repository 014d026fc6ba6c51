// order.hpp - the driver both orderings share (kel_order and its parallel
// form): argument checks, cleaning, counting, one workspace, and the blocks'
// allocation and release. Only the driver allocates.
#ifndef KEL_ORDER_HPP
#define KEL_ORDER_HPP

#include <stdint.h>
#include <stdlib.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "internal.hpp"
#include "stage_times.hpp"
#include "stages.hpp"

namespace kel {
namespace driver {

// The largest entry count whose byte count fits in unsigned 64 bits; every
// block is kept below it so that entries * sizeof(Index) cannot wrap.
template <class Index>
constexpr uint64_t entry_limit =
    UINT64_MAX / static_cast<uint64_t>(family<Index>::index_bytes);

template <class Index>
inline Index fail_invalid(double* info) {
    if (info != nullptr) info[KEL_INFO_STATUS] = KEL_STATUS_INVALID_MATRIX;
    return KEL_STATUS_INVALID_MATRIX;
}

template <class Index>
inline Index fail_memory(double* info) {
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
inline void offer_huge_pages(void* block, size_t bytes) {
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
// not obtained. A block that is read at random as a whole is offered huge
// pages; one made of small parts, each worked on by itself (the parallel
// ordering's pieces), is not: a part's pages fit the translation buffers
// as they are, and on some systems a huge page takes several times longer
// to obtain at first touch than its ordinary pages would.
template <class Index>
inline Index* allocate(uint64_t entries, bool read_at_random = true) {
    const uint64_t bytes =
        entries * static_cast<uint64_t>(family<Index>::index_bytes);
    if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
        if (bytes > SIZE_MAX) return nullptr;
    }
    void* block = malloc(static_cast<size_t>(bytes));
    if (block != nullptr && read_at_random) {
        offer_huge_pages(block, static_cast<size_t>(bytes));
    }
    return static_cast<Index*>(block);
}

// Releases every block but work, always in this order; a block never
// obtained is null, which free ignores.
template <class Index>
inline void release(Index* out_start, Index* out_index, Index* length,
             Index* inverse_perm) {
    free(out_start);
    free(out_index);
    free(length);
    free(inverse_perm);
}

// Everything kel_order and kel_order_parallel share: the checks, the
// cleaning of a jumbled pattern, the count of A + A' and the workspace. The
// last stage is finish(pattern_start, pattern_index, length, inverse_perm,
// pattern_nz, work_size, work, m), given the pattern to order, the blocks
// obtained so far and m, the entries counted in them; it sets the memory
// entry of info, runs graph construction and elimination, releases what it
// allocated itself, and returns false only when an allocation of its own
// failed. Every block is released on every way out. With a team (the
// parallel ordering's, started), the check, the cleaning and the count run
// on it, with the same results. symmetric, where given, receives whether
// the pattern to order is symmetric, so that its lists can be copied from
// its columns (on the team, where there is one).
template <class Index, class Finish>
Index order_with(Index n, const Index* col_start, const Index* row_index,
                 Index* perm, double* info, Finish&& finish,
                 team* workers = nullptr, bool* symmetric = nullptr) {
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
    KEL_STAGE(nullptr);

    const Index nz = col_start[n];
    if (info != nullptr) info[KEL_INFO_NONZEROS] = static_cast<double>(nz);
    if (nz < 0) return fail_invalid<Index>(info);

    // Only reachable in the 64-bit family: a 32-bit n or nz is below 2^31.
    const uint64_t un = static_cast<uint64_t>(n);
    const uint64_t unz = static_cast<uint64_t>(nz);
    if (un >= entry_limit<Index> || unz >= entry_limit<Index>) {
        return fail_memory<Index>(info);
    }

    // A team of one runs the sequential forms, which are faster alone.
    const bool on_team = workers != nullptr && workers->size() > 1;
    const Index status = on_team
                             ? valid_on(*workers, n, n, col_start, row_index)
                             : valid(n, n, col_start, row_index);
    if (status == KEL_STATUS_INVALID_MATRIX) return fail_invalid<Index>(info);
    KEL_STAGE("check");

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
        if (on_team) {
            preprocess_on(*workers, n, col_start, row_index, out_start,
                          out_index, length, inverse_perm);
        } else {
            preprocess(n, col_start, row_index, out_start, out_index, length,
                       inverse_perm);
        }
        pattern_start = out_start;
        pattern_index = out_index;
    }
    KEL_STAGE("transpose");

    // perm is free until kel_1 writes the permutation, so it lends itself
    // as the scan positions of the count.
    bool counted = false;
    uint64_t pattern_nz = 0;
    if (on_team) {
        pattern_nz = aat_symmetric_on(*workers, n, pattern_start,
                                      pattern_index, length, info, &counted);
    }
    if (symmetric != nullptr) *symmetric = counted;
    if (on_team && !counted) {
        pattern_nz = aat_on(*workers, n, pattern_start, pattern_index, length,
                            info, symmetric);
    } else if (!counted) {
        pattern_nz = aat(n, pattern_start, pattern_index, length, perm, info,
                         symmetric);
    }

    KEL_STAGE("count");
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
    KEL_STAGE("allocate");
    const bool ran = finish(pattern_start, pattern_index, length, inverse_perm,
                            pattern_nz, work_size, work, m);
    release(out_start, out_index, length, inverse_perm);
    free(work);
    if (!ran) return fail_memory<Index>(info);

    // The engine left 0 in the status entry; the caller learns whether the
    // input had to be cleaned.
    if (info != nullptr) info[KEL_INFO_STATUS] = static_cast<double>(status);
    return status;
}

}  // namespace driver

// Whether the 32-bit graph construction and engine can order, for the
// 64-bit family, a pattern of n nodes whose count is pattern_nz, given the
// 64-bit workspace of work_size entries: whether the 32-bit family would
// size the same workspace and take it.
bool narrow_engine_takes(int64_t n, uint64_t pattern_nz, uint64_t work_size);

// kel_order's last stage, given the driver's blocks: graph construction and
// elimination inside work (on the 32-bit engine wherever that can take the
// pattern and narrow is set, which only tests clear), the permutation into
// perm. symmetric: the count found the pattern symmetric.
template <class Index>
void order_in_workspace(Index n, const Index* pattern_start,
                        const Index* pattern_index, Index* perm,
                        Index* inverse_perm, Index* length,
                        uint64_t pattern_nz, uint64_t work_size, Index* work,
                        const double* control, double* info,
                        bool symmetric = false, bool narrow = true);
}  // namespace kel

#endif  // KEL_ORDER_HPP
