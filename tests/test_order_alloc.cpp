// test_order_alloc.cpp - every allocation of the driver made to fail in
// turn. The binary is linked with --wrap=malloc and --wrap=free, so the
// driver's calls land in the counters below; the k-th allocation of a call
// can then be refused and every block obtained checked for its release. The
// exported kel_malloc and kel_free are shown to play no part.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <vector>

#include "internal.hpp"
#include "support/order_run.hpp"
#include "support/patterns.hpp"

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

}  // namespace

extern "C" void* __wrap_malloc(size_t size) {
    if (!tracker.armed) return __real_malloc(size);
    const int k = ++tracker.calls;
    void* block = k == tracker.fail_at ? nullptr : __real_malloc(size);
    if (k <= Tracker::capacity) {
        tracker.sizes[k - 1] = size;
        tracker.obtained[k - 1] = block;
    }
    return block;
}

extern "C" void __wrap_free(void* block) {
    if (tracker.armed && block != nullptr) {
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
    tracker.arm(fail_at);
    c.status = kel::order(a.n, a.col_start.data(), a.rows(), c.perm.data(),
                          nullptr, c.info);
    tracker.armed = false;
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

}  // namespace
