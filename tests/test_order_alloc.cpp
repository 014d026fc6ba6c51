// test_order_alloc.cpp - every allocation of the driver made to fail in
// turn, for kel_order and for kel_order_parallel. The binary is linked with
// --wrap=malloc and --wrap=free, so the driver's calls land in the counters
// below; the k-th allocation of a call can then be refused and every block
// obtained checked for its release. The exported kel_malloc and kel_free are
// shown to play no part. Only the calling thread is tracked: the parallel
// ordering obtains its blocks before its threads get any work, so a call
// from another thread is counted as a fault.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <vector>

#include "internal.hpp"
#include "support/c_family.hpp"
#include "support/order_run.hpp"
#include "support/patterns.hpp"
#include "support/thread_count.hpp"

extern "C" void* __real_malloc(size_t size);
extern "C" void __real_free(void* block);

namespace {

// Only calls made while the tracker is armed are counted; everything else
// (the test framework, the standard library) passes straight through.
struct Tracker {
    static constexpr int capacity = 16;
    bool armed = false;
    int fail_at = 0;  // 1-based number of the allocation to refuse; 0: none
    int calls = 0;
    size_t sizes[capacity] = {};
    void* obtained[capacity] = {};  // by allocation number, null if refused
    int released_in_order[capacity] = {};
    int releases = 0;
    int stray_releases = 0;  // pointers that were never obtained, or twice

    void arm(int k) {
        *this = Tracker{};
        armed = true;
        fail_at = k;
    }
};

Tracker tracker;
// The thread the tracker follows while it is armed, and the calls other
// threads made meanwhile (passed through uncounted).
std::atomic<bool> tracking{false};
pthread_t tracked_thread;
std::atomic<int> foreign_calls{0};

void arm(int fail_at) {
    tracker.arm(fail_at);
    foreign_calls = 0;
    tracked_thread = pthread_self();
    tracking = true;
}

void disarm() {
    tracking = false;
    tracker.armed = false;
}

// Whether a call belongs to the tracker: armed, and on the tracked thread.
bool tracked() {
    if (!tracking.load()) return false;
    if (pthread_equal(pthread_self(), tracked_thread)) return true;
    ++foreign_calls;
    return false;
}

}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
    if (!tracked()) return __real_malloc(size);
    const int k = ++tracker.calls;
    void* block = k == tracker.fail_at ? nullptr : __real_malloc(size);
    if (k <= Tracker::capacity) {
        tracker.sizes[k - 1] = size;
        tracker.obtained[k - 1] = block;
    }
    return block;
}

extern "C" void __wrap_free(void* block) {
    if (block != nullptr && tracked()) {
        int found = 0;
        for (int k = 1; k <= Tracker::capacity; ++k)
            if (tracker.obtained[k - 1] == block) found = k;
        if (found == 0) {
            ++tracker.stray_releases;
        } else {
            tracker.obtained[found - 1] = nullptr;
            if (tracker.releases < Tracker::capacity)
                tracker.released_in_order[tracker.releases] = found;
            ++tracker.releases;
        }
    }
    __real_free(block);
}

namespace {

using kel_test::Pattern;

template <class Index>
class OrderAlloc : public ::testing::Test {};
using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(OrderAlloc, Families);

constexpr int64_t perm_marker = 4242;

// A driver call's outputs and the allocations it made.
template <class Index>
struct Call : kel_test::OrderResult<Index> {
    Tracker seen;
};

// One driver call with the k-th allocation refused.
template <class Index>
Call<Index> call(const Pattern<Index>& a, int fail_at) {
    Call<Index> c;
    // One entry at least, so that perm is never null.
    c.perm.assign(std::max<size_t>(static_cast<size_t>(a.n), 1),
                  Index(perm_marker));
    for (double& x : c.info) x = 7.0;
    arm(fail_at);
    c.status = kel::order(a.n, a.col_start.data(), a.rows(), c.perm.data(),
                          nullptr, c.info);
    disarm();
    c.seen = tracker;
    return c;
}

template <class Index>
void expect_all_released(const Tracker& t) {
    for (int k = 1; k <= t.calls && k <= Tracker::capacity; ++k)
        EXPECT_EQ(t.obtained[k - 1], nullptr) << "block " << k << " leaked";
    EXPECT_EQ(t.stray_releases, 0);
}

template <class Index>
std::vector<Pattern<Index>> patterns() {
    std::vector<Pattern<Index>> list;
    Pattern<Index> traced;  // jumbled: column 0 out of order, column 2 repeats
    traced.n = 3;
    traced.col_start = {0, 3, 4, 6};
    traced.row_index = {2, 0, 2, 1, 0, 0};
    list.push_back(traced);
    list.push_back(kel_test::from_columns<Index>({{0, 2}, {0, 1}, {2}}));
    std::mt19937_64 rng(41);
    list.push_back(kel_test::random_pattern<Index>(rng, 60, 0.1,
                                                   kel_test::Shape::jumbled));
    list.push_back(kel_test::random_pattern<Index>(rng, 60, 0.1,
                                                   kel_test::Shape::symmetric));
    return list;
}

TYPED_TEST(OrderAlloc, SuccessfulCallsAllocateInOrderAndReleaseEverything) {
    using Index = TypeParam;
    const size_t sz = sizeof(Index);
    for (const auto& a : patterns<Index>()) {
        const bool jumbled = kel_test::has_jumbled_column(a);
        SCOPED_TRACE(jumbled ? "jumbled" : "sorted");
        const auto c = call(a, 0);
        ASSERT_EQ(c.status,
                  jumbled ? KEL_STATUS_OK_BUT_JUMBLED : KEL_STATUS_OK);
        expect_all_released<Index>(c.seen);
        const size_t n = size_t(a.n);
        const double pattern_nz = c.info[KEL_INFO_PATTERN_NONZEROS];
        const size_t work = size_t(pattern_nz) + size_t(pattern_nz) / 5 + 7 * n;
        if (jumbled) {
            const size_t nz = std::max<size_t>(size_t(a.nz()), 1);
            ASSERT_EQ(c.seen.calls, 5);
            EXPECT_EQ(c.seen.sizes[0], n * sz);        // length
            EXPECT_EQ(c.seen.sizes[1], n * sz);        // inverse_perm
            EXPECT_EQ(c.seen.sizes[2], (n + 1) * sz);  // out_start
            EXPECT_EQ(c.seen.sizes[3], nz * sz);       // out_index
            EXPECT_EQ(c.seen.sizes[4], work * sz);     // work
            // Released as out_start, out_index, length, inverse_perm, work.
            const int order[] = {3, 4, 1, 2, 5};
            ASSERT_EQ(c.seen.releases, 5);
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(c.seen.released_in_order[i], order[i]) << i;
            EXPECT_EQ(c.info[KEL_INFO_MEMORY],
                      double((2 * n + (n + 1) + nz + work) * sz));
        } else {
            ASSERT_EQ(c.seen.calls, 3);
            EXPECT_EQ(c.seen.sizes[0], n * sz);
            EXPECT_EQ(c.seen.sizes[1], n * sz);
            EXPECT_EQ(c.seen.sizes[2], work * sz);
            const int order[] = {1, 2, 3};
            ASSERT_EQ(c.seen.releases, 3);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(c.seen.released_in_order[i], order[i]) << i;
            EXPECT_EQ(c.info[KEL_INFO_MEMORY], double((2 * n + work) * sz));
        }
    }
}

TYPED_TEST(OrderAlloc, EveryRefusedAllocationFailsCleanly) {
    using Index = TypeParam;
    for (const auto& a : patterns<Index>()) {
        const auto good = call(a, 0);
        ASSERT_GE(good.status, 0);
        const int total = good.seen.calls;
        for (int k = 1; k <= total; ++k) {
            SCOPED_TRACE(::testing::Message()
                         << (total == 5 ? "jumbled" : "sorted")
                         << ", allocation " << k << " refused");
            const auto c = call(a, k);
            EXPECT_EQ(c.status, KEL_STATUS_OUT_OF_MEMORY);
            expect_all_released<Index>(c.seen);
            // Blocks come in pairs: a refused first block still sees its
            // partner asked for; nothing is asked for after a failure.
            const int expected_calls = k == total ? k : k + (k % 2);
            EXPECT_EQ(c.seen.calls, expected_calls);

            EXPECT_EQ(c.info[KEL_INFO_STATUS], -1.0);
            EXPECT_EQ(c.info[KEL_INFO_DIMENSION], double(a.n));
            const bool counted = k == total;  // only work comes after kel_aat
            if (counted) {
                for (int i = 2; i <= 5; ++i)
                    EXPECT_EQ(c.info[i], good.info[i]) << "info entry " << i;
            } else {
                // Before the count, nonzeros is col_start[n] as given and
                // perm has not been lent out as scratch yet.
                EXPECT_EQ(c.info[KEL_INFO_NONZEROS], double(a.nz()));
                for (int i = 3; i <= 5; ++i) EXPECT_EQ(c.info[i], -1.0) << i;
                for (Index p : c.perm) EXPECT_EQ(p, Index(perm_marker));
            }
            for (int i = 6; i < KEL_INFO_SIZE; ++i)
                EXPECT_EQ(c.info[i], -1.0) << "info entry " << i;
        }
    }
}

TYPED_TEST(OrderAlloc, RefusedWorkspaceLeavesTheScanPositionsInPerm) {
    using Index = TypeParam;
    // perm was lent to the count as its scan positions, and a failure
    // after the count leaves them there: for the traced call they are those
    // of the transposed pattern, for the sorted one those of A itself.
    const auto list = patterns<Index>();
    const auto jumbled = call(list[0], 5);
    EXPECT_EQ(jumbled.status, KEL_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(jumbled.perm, (std::vector<Index>{2, 3, 4}));
    const auto sorted = call(list[1], 3);
    EXPECT_EQ(sorted.status, KEL_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(sorted.perm, (std::vector<Index>{1, 4, 5}));
}

// The exported kel_malloc and kel_free are for callers only: pointing them
// elsewhere changes neither the driver's allocations nor its result.
int replaced_calls = 0;
void* refusing_malloc(size_t) {
    ++replaced_calls;
    return nullptr;
}
void counting_free(void*) { ++replaced_calls; }

TYPED_TEST(OrderAlloc, IgnoresTheExportedAllocatorVariables) {
    using Index = TypeParam;
    for (const auto& a : patterns<Index>()) {
        const auto before = call(a, 0);
        void* (*const saved_malloc)(size_t) = kel_malloc;
        void (*const saved_free)(void*) = kel_free;
        kel_malloc = refusing_malloc;
        kel_free = counting_free;
        replaced_calls = 0;
        const auto after = call(a, 0);
        kel_malloc = saved_malloc;
        kel_free = saved_free;
        EXPECT_EQ(replaced_calls, 0);
        EXPECT_EQ(after.status, before.status);
        EXPECT_EQ(after.perm, before.perm);
        ASSERT_EQ(after.seen.calls, before.seen.calls);
        for (int k = 0; k < before.seen.calls; ++k)
            EXPECT_EQ(after.seen.sizes[k], before.seen.sizes[k]) << k;
        EXPECT_EQ(after.seen.releases, before.seen.releases);
        expect_all_released<Index>(after.seen);
        for (int i = 0; i < KEL_INFO_SIZE; ++i)
            EXPECT_EQ(after.info[i], before.info[i]) << "info entry " << i;
    }
}

TYPED_TEST(OrderAlloc, RejectedInputAllocatesNothing) {
    using Index = TypeParam;
    Pattern<Index> bad;
    bad.n = 2;
    bad.col_start = {0, 1, 2};
    bad.row_index = {0, 2};  // row 2 is out of range
    EXPECT_EQ(call(bad, 0).status, KEL_STATUS_INVALID_MATRIX);
    EXPECT_EQ(tracker.calls, 0);

    Pattern<Index> empty;
    EXPECT_EQ(call(empty, 0).status, KEL_STATUS_OK);
    EXPECT_EQ(tracker.calls, 0);
}

// ---------------------------------------------------------------------------
// kel_order_parallel / kel_l_order_parallel. A matrix the grain leaves whole
// allocates exactly as kel_order does; one it cuts obtains kel_order's
// blocks and then one more, before any piece is ordered, all released and
// all counted by the memory figure. A refused block gives kel_order's
// failure: the status, the info entries of kel_order's call with the same
// block refused (the workspace for the last), perm untouched before the
// count.

template <class Index>
struct ParallelCall : Call<Index> {
    int foreign = 0;  // malloc and free calls from other threads
};

// One parallel call with the k-th allocation refused.
template <class Index>
ParallelCall<Index> call_parallel(const Pattern<Index>& a, int fail_at,
                                  int threads, int64_t grain) {
    ParallelCall<Index> c;
    c.perm.assign(std::max<size_t>(static_cast<size_t>(a.n), 1),
                  Index(perm_marker));
    for (double& x : c.info) x = 7.0;
    const int threads_before = kel_test::thread_count();
    arm(fail_at);
    c.status = kel_test::c_order_parallel(a.n, a.col_start.data(), a.rows(),
                                          c.perm.data(), nullptr, c.info,
                                          threads, grain);
    disarm();
    EXPECT_TRUE(kel_test::back_to_threads(threads_before))
        << "a thread outlived the call";
    c.seen = tracker;
    c.foreign = foreign_calls;
    return c;
}

// Patterns with a grain that cuts each of them, jumbled and sorted, with
// and without dense rows, and with 0, the default grain, which leaves them
// whole.
template <class Index>
struct ParallelCase {
    Pattern<Index> a;
    int64_t grain;
};

template <class Index>
std::vector<ParallelCase<Index>> parallel_cases() {
    std::vector<ParallelCase<Index>> list;
    const std::vector<Pattern<Index>> small = patterns<Index>();
    list.push_back({small[2], 4});  // jumbled, 60 rows
    list.push_back({small[3], 4});  // sorted, 60 rows
    list.push_back({kel_test::grid2d<Index>(60, 60), 64});  // cut
    list.push_back(
        {kel_test::with_dense(kel_test::grid2d<Index>(15, 15), 2, 42), 32});
    list.push_back(
        {kel_test::reversed_columns(kel_test::grid2d<Index>(20, 20)), 25});
    const size_t cut = list.size();
    for (size_t k = 0; k < cut; ++k) list.push_back({list[k].a, 0});
    return list;
}

TYPED_TEST(OrderAlloc, ParallelCallsCountEveryBlockAndReleaseIt) {
    using Index = TypeParam;
    for (const auto& [a, grain] : parallel_cases<Index>()) {
        const bool jumbled = kel_test::has_jumbled_column(a);
        const auto sequential = call(a, 0);
        for (const int threads : {1, 2, 4}) {
            SCOPED_TRACE(::testing::Message()
                         << "n " << a.n << (jumbled ? ", jumbled" : "")
                         << ", grain " << grain << ", " << threads
                         << " threads");
            const auto c = call_parallel(a, 0, threads, grain);
            ASSERT_EQ(c.status,
                      jumbled ? KEL_STATUS_OK_BUT_JUMBLED : KEL_STATUS_OK);
            EXPECT_EQ(c.foreign, 0) << "malloc or free on another thread";
            // One block more than kel_order's where the matrix is cut; a
            // matrix left whole is kel_order's, block for block. The large
            // grid is cut.
            const int extra = c.seen.calls - sequential.seen.calls;
            ASSERT_TRUE(extra == 0 || (extra == 1 && grain != 0));
            if (grain != 0 && a.n == 3600) {
                EXPECT_EQ(extra, 1) << "not cut";
            }
            for (int k = 0; k < sequential.seen.calls; ++k)
                EXPECT_EQ(c.seen.sizes[k], sequential.seen.sizes[k])
                    << "block " << k + 1;
            EXPECT_EQ(c.seen.releases, c.seen.calls);
            expect_all_released<Index>(c.seen);
            double bytes = 0;
            for (int k = 0; k < c.seen.calls; ++k)
                bytes += double(c.seen.sizes[k]);
            EXPECT_EQ(c.info[KEL_INFO_MEMORY], bytes);
            if (extra == 0) {
                for (int k = 0; k < c.seen.releases; ++k)
                    EXPECT_EQ(c.seen.released_in_order[k],
                              sequential.seen.released_in_order[k]);
                for (int i = 0; i < KEL_INFO_SIZE; ++i)
                    EXPECT_EQ(c.info[i], sequential.info[i])
                        << "info entry " << i;
            }
        }
    }
}

TYPED_TEST(OrderAlloc, EveryRefusedParallelAllocationFailsCleanly) {
    using Index = TypeParam;
    for (const auto& [a, grain] : parallel_cases<Index>())
        for (const int threads : {1, 3}) {
            const auto good = call_parallel(a, 0, threads, grain);
            ASSERT_GE(good.status, 0);
            const int total = good.seen.calls;
            const int sequential_total = call(a, 0).seen.calls;
            for (int k = 1; k <= total; ++k) {
                SCOPED_TRACE(::testing::Message()
                             << "n " << a.n << ", grain " << grain << ", "
                             << threads << " threads, allocation " << k
                             << " of " << total << " refused");
                const auto c = call_parallel(a, k, threads, grain);
                const auto reference = call(a, std::min(k, sequential_total));
                EXPECT_EQ(c.status, KEL_STATUS_OUT_OF_MEMORY);
                EXPECT_EQ(c.foreign, 0);
                EXPECT_LE(c.seen.calls, total);
                expect_all_released<Index>(c.seen);
                for (int i = 0; i < KEL_INFO_SIZE; ++i)
                    EXPECT_EQ(c.info[i], reference.info[i])
                        << "info entry " << i;
                // Before the count perm is untouched; after it, it may
                // hold scratch values.
                if (c.info[KEL_INFO_PATTERN_NONZEROS] == -1) {
                    for (Index p : c.perm) EXPECT_EQ(p, Index(perm_marker));
                }
            }
        }
}

TYPED_TEST(OrderAlloc, ParallelIgnoresTheExportedAllocatorVariables) {
    using Index = TypeParam;
    for (const auto& [a, grain] : parallel_cases<Index>()) {
        const auto before = call_parallel(a, 0, 2, grain);
        void* (*const saved_malloc)(size_t) = kel_malloc;
        void (*const saved_free)(void*) = kel_free;
        kel_malloc = refusing_malloc;
        kel_free = counting_free;
        replaced_calls = 0;
        const auto after = call_parallel(a, 0, 2, grain);
        kel_malloc = saved_malloc;
        kel_free = saved_free;
        EXPECT_EQ(replaced_calls, 0);
        EXPECT_EQ(after.status, before.status);
        EXPECT_EQ(after.perm, before.perm);
        EXPECT_EQ(after.seen.calls, before.seen.calls);
        expect_all_released<Index>(after.seen);
        for (int i = 0; i < KEL_INFO_SIZE; ++i)
            EXPECT_EQ(after.info[i], before.info[i]) << "info entry " << i;
    }
}

TYPED_TEST(OrderAlloc, ParallelRejectedInputAllocatesNothing) {
    using Index = TypeParam;
    Pattern<Index> bad = kel_test::grid2d<Index>(8, 8);
    bad.row_index.back() = 64;  // row 64 is out of range
    Pattern<Index> empty;
    for (const int threads : {1, 4})
        for (const int64_t grain : {int64_t{4}, int64_t{0}}) {
            EXPECT_EQ(call_parallel(bad, 0, threads, grain).status,
                      KEL_STATUS_INVALID_MATRIX);
            EXPECT_EQ(tracker.calls, 0);
            EXPECT_EQ(call_parallel(empty, 0, threads, grain).status,
                      KEL_STATUS_OK);
            EXPECT_EQ(tracker.calls, 0);
        }
}

}  // namespace
