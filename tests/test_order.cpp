// test_order.cpp - kel_order / kel_l_order end to end: the traced calls, the
// memory figure, every way out with its info entries and the state of perm,
// and properties on random patterns (jumbled input, both families, the
// composition of the stages).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <vector>

#include "internal.hpp"
#include "order.hpp"
#include "support/order_run.hpp"
#include "support/patterns.hpp"

namespace {

using kel_test::OrderResult;
using kel_test::Pattern;

template <class Index>
class Order : public ::testing::Test {};
using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(Order, Families);

constexpr double preset = 7.0;  // info before the call: neither -1 nor a result
constexpr int64_t perm_marker = 4242;

template <class Index>
OrderResult<Index> run(const Pattern<Index>& a,
                       const double* control = nullptr) {
    const auto before = a;
    auto r = kel_test::run_order(a, control, Index(perm_marker), preset);
    EXPECT_EQ(a.col_start, before.col_start) << "input written";
    EXPECT_EQ(a.row_index, before.row_index) << "input written";
    return r;
}

template <class Index>
double bytes(double entries) {
    return entries * kel::family<Index>::index_bytes;
}

// Entries 14 to 19 are reserved and end as -1 on every path.
void expect_reserved_cleared(const double* info) {
    for (int i = 14; i < KEL_INFO_SIZE; ++i)
        EXPECT_EQ(info[i], -1.0) << "info entry " << i;
}

TYPED_TEST(Order, TracedJumbledCall) {
    using Index = TypeParam;
    Pattern<Index> a;
    a.n = 3;
    a.col_start = {0, 3, 4, 6};
    a.row_index = {2, 0, 2, 1, 0, 0};
    const auto r = run(a);
    EXPECT_EQ(r.status, KEL_STATUS_OK_BUT_JUMBLED);
    EXPECT_EQ(r.info[KEL_INFO_STATUS], 1.0);
    EXPECT_EQ(r.info[KEL_INFO_DIMENSION], 3.0);
    EXPECT_EQ(r.info[KEL_INFO_NONZEROS], 4.0);  // distinct entries, not 6
    EXPECT_EQ(r.info[KEL_INFO_SYMMETRY], 1.0);
    EXPECT_EQ(r.info[KEL_INFO_DIAGONAL], 2.0);
    EXPECT_EQ(r.info[KEL_INFO_PATTERN_NONZEROS], 2.0);
    // (3 + 3) + (4 + 6) + 23 entries: 156 bytes, 312 in the 64-bit family.
    EXPECT_EQ(r.info[KEL_INFO_MEMORY], bytes<Index>(39));
    EXPECT_EQ(r.info[KEL_INFO_DENSE], 0.0);
    EXPECT_EQ(r.info[KEL_INFO_L_NONZEROS], r.info[KEL_INFO_DIVIDES]);
    for (int i = 6; i <= 13; ++i) EXPECT_GE(r.info[i], 0.0) << i;
    expect_reserved_cleared(r.info);
    EXPECT_TRUE(kel_test::is_permutation(r.perm, a.n));
}

TYPED_TEST(Order, SortedCallRecordsTheWorkspace) {
    using Index = TypeParam;
    const auto a = kel_test::from_columns<Index>({{0, 2}, {0, 1}, {2}});
    const auto r = run(a);
    EXPECT_EQ(r.status, KEL_STATUS_OK);
    EXPECT_EQ(r.info[KEL_INFO_STATUS], 0.0);
    EXPECT_EQ(r.info[KEL_INFO_NONZEROS], 5.0);
    EXPECT_EQ(r.info[KEL_INFO_SYMMETRY], 0.0);
    EXPECT_EQ(r.info[KEL_INFO_DIAGONAL], 3.0);
    EXPECT_EQ(r.info[KEL_INFO_PATTERN_NONZEROS], 4.0);
    // work_size 4 + 0 + 21 = 25: (3 + 3 + 25) entries, 124 or 248 bytes.
    EXPECT_EQ(r.info[KEL_INFO_MEMORY], bytes<Index>(31));
    expect_reserved_cleared(r.info);
    EXPECT_TRUE(kel_test::is_permutation(r.perm, a.n));
}

TYPED_TEST(Order, DiagonalOnlyIsTheIdentity) {
    using Index = TypeParam;
    const auto a = kel_test::from_columns<Index>({{0}, {1}, {2}, {3}, {4}});
    const auto r = run(a);
    EXPECT_EQ(r.status, KEL_STATUS_OK);
    EXPECT_EQ(r.perm, (std::vector<Index>{0, 1, 2, 3, 4}));
    EXPECT_EQ(r.info[KEL_INFO_PATTERN_NONZEROS], 0.0);
    EXPECT_EQ(r.info[KEL_INFO_SYMMETRY], 1.0);
    EXPECT_EQ(r.info[KEL_INFO_MEMORY], bytes<Index>(5 + 5 + 35));
    EXPECT_EQ(r.info[KEL_INFO_L_NONZEROS], 0.0);
}

TYPED_TEST(Order, EmptyColumnsOnly) {
    using Index = TypeParam;
    const auto a = kel_test::from_columns<Index>({{}, {}, {}});
    const auto r = run(a);
    EXPECT_EQ(r.status, KEL_STATUS_OK);
    EXPECT_EQ(r.perm, (std::vector<Index>{0, 1, 2}));
    EXPECT_EQ(r.info[KEL_INFO_NONZEROS], 0.0);
    EXPECT_EQ(r.info[KEL_INFO_SYMMETRY], 1.0);
}

TYPED_TEST(Order, BelowDiagonalAndUnsymmetricPatterns) {
    using Index = TypeParam;
    // A lower-triangular arrow and an unsymmetric pattern with one mirror.
    const auto lower =
        kel_test::from_columns<Index>({{1, 2, 3, 4}, {}, {3}, {}, {}});
    const auto r1 = run(lower);
    EXPECT_EQ(r1.status, KEL_STATUS_OK);
    EXPECT_EQ(r1.info[KEL_INFO_SYMMETRY], 0.0);
    EXPECT_EQ(r1.info[KEL_INFO_DIAGONAL], 0.0);
    EXPECT_EQ(r1.info[KEL_INFO_PATTERN_NONZEROS], 10.0);
    EXPECT_TRUE(kel_test::is_permutation(r1.perm, lower.n));

    const auto unsym =
        kel_test::from_columns<Index>({{0, 1}, {0, 3}, {2}, {3}});
    const auto r2 = run(unsym);
    EXPECT_EQ(r2.status, KEL_STATUS_OK);
    EXPECT_EQ(r2.info[KEL_INFO_SYMMETRY], 2.0 / 3.0);
    EXPECT_EQ(r2.info[KEL_INFO_PATTERN_NONZEROS], 4.0);
    EXPECT_TRUE(kel_test::is_permutation(r2.perm, unsym.n));
}

// Every rejection: the status, the info entries, and perm untouched.
struct BadInput {
    const char* name;
    int64_t n;
    std::vector<int64_t> col_start;  // empty means a null pointer
    std::vector<int64_t> row_index;  // empty means a null pointer
    bool null_perm;
    int64_t status;
    double nonzeros;  // what info[2] must hold; -1 when nz is never read
};

const BadInput bad_inputs[] = {
    {"null row_index", 2, {0, 1, 2}, {}, false, -2, -1},
    {"null col_start", 2, {}, {0, 1}, false, -2, -1},
    {"null perm", 2, {0, 1, 2}, {0, 1}, true, -2, -1},
    {"null perm with n = 0", 0, {0}, {0}, true, -2, -1},
    {"null row_index with n = 0", 0, {0}, {}, false, -2, -1},
    {"negative n", -1, {0}, {0}, false, -2, -1},
    {"negative nz", 2, {0, 1, -3}, {0}, false, -2, -3},
    {"col_start[0] not 0", 2, {1, 1, 2}, {0, 1}, false, -2, 2},
    {"decreasing col_start", 3, {0, 2, 1, 3}, {0, 1, 2}, false, -2, 3},
    {"row equal to n", 2, {0, 1, 2}, {0, 2}, false, -2, 2},
    {"negative row", 2, {0, 1, 2}, {-1, 1}, false, -2, 2},
    {"jumbled, then a row out of range",
     3,
     {0, 2, 3, 4},
     {1, 0, 1, 3},
     false,
     -2,
     4},
    {"jumbled, then decreasing col_start",
     3,
     {0, 2, 1, 3},
     {1, 1, 2},
     false,
     -2,
     3},
};

TYPED_TEST(Order, RejectsBadInputWithoutTouchingPerm) {
    using Index = TypeParam;
    for (const BadInput& c : bad_inputs) {
        SCOPED_TRACE(c.name);
        const std::vector<Index> col_start(c.col_start.begin(),
                                           c.col_start.end());
        const std::vector<Index> row_index(c.row_index.begin(),
                                           c.row_index.end());
        std::vector<Index> perm(4, Index(perm_marker));
        for (const bool with_info : {true, false}) {
            double info[KEL_INFO_SIZE];
            for (double& x : info) x = preset;
            const Index status = kel::order<Index>(
                Index(c.n), col_start.empty() ? nullptr : col_start.data(),
                row_index.empty() ? nullptr : row_index.data(),
                c.null_perm ? nullptr : perm.data(), nullptr,
                with_info ? info : nullptr);
            EXPECT_EQ(status, c.status);
            for (Index p : perm) EXPECT_EQ(p, Index(perm_marker));
            if (!with_info) {
                for (double x : info) EXPECT_EQ(x, preset);
                continue;
            }
            EXPECT_EQ(info[KEL_INFO_STATUS], double(c.status));
            EXPECT_EQ(info[KEL_INFO_DIMENSION], double(c.n));
            EXPECT_EQ(info[KEL_INFO_NONZEROS], c.nonzeros);
            for (int i = 3; i < KEL_INFO_SIZE; ++i)
                EXPECT_EQ(info[i], -1.0) << "info entry " << i;
        }
    }
}

TEST(Order64, EntryCountBeyondTheByteLimitIsOutOfMemory) {
    // nz = 2^62 is at least UINT64_MAX / 8, so its byte count cannot be
    // formed; the call fails before reading row_index or validating.
    const int64_t col_start[2] = {0, int64_t(1) << 62};
    const int64_t row_index[1] = {0};
    int64_t perm[1] = {perm_marker};
    double info[KEL_INFO_SIZE];
    for (double& x : info) x = preset;
    EXPECT_EQ(kel::order<int64_t>(1, col_start, row_index, perm, nullptr, info),
              KEL_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(perm[0], perm_marker);
    EXPECT_EQ(info[KEL_INFO_STATUS], -1.0);
    EXPECT_EQ(info[KEL_INFO_DIMENSION], 1.0);
    EXPECT_EQ(info[KEL_INFO_NONZEROS], std::ldexp(1.0, 62));
    for (int i = 3; i < KEL_INFO_SIZE; ++i) EXPECT_EQ(info[i], -1.0) << i;
}

TYPED_TEST(Order, EmptyMatrixReadsNothing) {
    using Index = TypeParam;
    // col_start and row_index point into a page that may not be read.
    const long page = sysconf(_SC_PAGESIZE);
    void* guard = mmap(nullptr, size_t(page), PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(guard, MAP_FAILED);
    const Index* locked = static_cast<const Index*>(guard);
    Index perm[1] = {Index(perm_marker)};
    double info[KEL_INFO_SIZE];
    for (double& x : info) x = preset;
    EXPECT_EQ(kel::order<Index>(0, locked, locked, perm, nullptr, info),
              KEL_STATUS_OK);
    munmap(guard, size_t(page));
    EXPECT_EQ(perm[0], Index(perm_marker));
    EXPECT_EQ(info[KEL_INFO_STATUS], 0.0);
    EXPECT_EQ(info[KEL_INFO_DIMENSION], 0.0);
    for (int i = 2; i < KEL_INFO_SIZE; ++i) EXPECT_EQ(info[i], -1.0) << i;
}

// The workspace sizing, with figures no test could allocate.
TEST(WorkspaceSize, ThirtyTwoBitLimitIsTheLargestIndex) {
    uint64_t size = 0;
    // 7n = 0x7FFFFFFE is still usable; one entry more reaches the limit.
    EXPECT_TRUE(kel::size_workspace<int32_t>(0, 306783378, &size));
    EXPECT_EQ(size, 0x7FFFFFFEu);
    EXPECT_FALSE(kel::size_workspace<int32_t>(1, 306783378, &size));
    EXPECT_EQ(size, 0x7FFFFFFFu);
    // 5 + 1 + 7n.
    EXPECT_TRUE(kel::size_workspace<int32_t>(5, 1000, &size));
    EXPECT_EQ(size, 7006u);
    // A pattern count far beyond the family's range.
    EXPECT_FALSE(kel::size_workspace<int32_t>(uint64_t(1) << 40, 1, &size));
}

TEST(WorkspaceSize, SixtyFourBitLimitIsTheByteCount) {
    uint64_t size = 0;
    const int64_t n = ((int64_t(1) << 61) - 2) / 7;
    // 7n = 2^61 - 2, one below UINT64_MAX / 8.
    EXPECT_TRUE(kel::size_workspace<int64_t>(0, n, &size));
    EXPECT_EQ(size, (uint64_t(1) << 61) - 2);
    EXPECT_FALSE(kel::size_workspace<int64_t>(1, n, &size));
}

TEST(WorkspaceSize, WrappingSumsAreCaught) {
    uint64_t size = 0;
    // pattern_nz + pattern_nz / 5 wraps.
    EXPECT_FALSE(kel::size_workspace<int64_t>(UINT64_MAX - 3, 1, &size));
    // One of the seven additions of n wraps: 3 * (2^63 - 1) > 2^64.
    EXPECT_FALSE(kel::size_workspace<int64_t>(0, INT64_MAX, &size));
    // pattern_nz + pattern_nz / 5 is exactly UINT64_MAX, so the first
    // addition of n wraps to a small sum.
    const uint64_t pattern_nz = UINT64_MAX - UINT64_MAX / 6;
    EXPECT_FALSE(kel::size_workspace<int64_t>(pattern_nz, 100, &size));
}

// The stages composed by hand: aat, the layout and the engine with the
// workspace the driver sizes. The driver must give the same permutation and
// the same engine statistics.
template <class Index>
OrderResult<Index> run_stages(const Pattern<Index>& a, const double* control) {
    const size_t n = static_cast<size_t>(a.n);
    OrderResult<Index> r;
    for (double& x : r.info) x = -1;
    std::vector<Index> length(n), inverse(n);
    r.perm.assign(n, 0);
    const uint64_t pattern_nz = kel::aat(a.n, a.col_start.data(), a.rows(),
                                         length.data(), r.perm.data(), r.info);
    const size_t work_size = pattern_nz + pattern_nz / 5 + 7 * n;
    std::vector<Index> work(work_size);
    const Index pool_free = kel::lay_out_graph(
        a.n, a.col_start.data(), a.rows(), length.data(), work.data());
    Index* w = work.data();
    kel::engine<Index>(a.n, w, w + 6 * n, length.data(),
                       Index(work_size - 6 * n), pool_free, w + n,
                       inverse.data(), r.perm.data(), w + 2 * n, w + 3 * n,
                       w + 4 * n, w + 5 * n, control, r.info);
    for (size_t k = 0; k < n; ++k) EXPECT_EQ(inverse[r.perm[k]], Index(k));
    r.status = KEL_STATUS_OK;
    return r;
}

// Statistics that must agree between two runs of the same ordering problem:
// all but the status and the memory figure.
void expect_same_statistics(const double* x, const double* y) {
    for (int i = 1; i < KEL_INFO_SIZE; ++i) {
        if (i == KEL_INFO_MEMORY) continue;
        EXPECT_EQ(x[i], y[i]) << "info entry " << i;
    }
}

std::vector<double> control_for(int trial) {
    std::vector<double> control(KEL_CONTROL_SIZE);
    kel_defaults(control.data());
    if (trial % 4 == 1) control[KEL_CONTROL_AGGRESSIVE_ABSORPTION] = 0.0;
    if (trial % 4 == 2) control[KEL_CONTROL_DENSE_ROW] = -1.0;
    if (trial % 4 == 3) control[KEL_CONTROL_DENSE_ROW] = 0.5;
    return control;
}

TYPED_TEST(Order, EqualsTheStagesRunByHand) {
    using Index = TypeParam;
    std::mt19937_64 rng(31);
    const kel_test::Shape shapes[] = {kel_test::Shape::sorted,
                                      kel_test::Shape::symmetric,
                                      kel_test::Shape::lower};
    for (int trial = 0; trial < 200; ++trial) {
        const Index n = static_cast<Index>(1 + rng() % 80);
        const auto a = kel_test::random_pattern<Index>(
            rng, n, (rng() % 100) / 300.0, shapes[trial % 3]);
        const auto control = control_for(trial);
        const double* c = trial % 5 == 0 ? nullptr : control.data();
        SCOPED_TRACE(trial);
        const auto by_hand = run_stages(a, c);
        const auto r = run(a, c);
        ASSERT_EQ(r.status, KEL_STATUS_OK);
        ASSERT_EQ(r.perm, by_hand.perm);
        expect_same_statistics(r.info, by_hand.info);
        EXPECT_EQ(
            r.info[KEL_INFO_MEMORY],
            bytes<Index>(2.0 * n + r.info[KEL_INFO_PATTERN_NONZEROS] +
                         std::floor(r.info[KEL_INFO_PATTERN_NONZEROS] / 5) +
                         7.0 * n));
    }
}

TYPED_TEST(Order, JumbledInputIsOrderedAsItsSortedTranspose) {
    using Index = TypeParam;
    std::mt19937_64 rng(32);
    int jumbled = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const Index n = static_cast<Index>(1 + rng() % 60);
        const auto shape = trial % 2 ? kel_test::Shape::jumbled
                                     : kel_test::Shape::symmetric_jumbled;
        const auto a = kel_test::random_pattern<Index>(
            rng, n, (rng() % 100) / 250.0, shape);
        const auto control = control_for(trial);
        SCOPED_TRACE(trial);
        const bool is_jumbled = kel_test::has_jumbled_column(a);
        jumbled += is_jumbled;

        const auto r = run(a, control.data());
        ASSERT_EQ(r.status,
                  is_jumbled ? KEL_STATUS_OK_BUT_JUMBLED : KEL_STATUS_OK);
        ASSERT_EQ(r.info[KEL_INFO_STATUS], double(r.status));
        ASSERT_TRUE(kel_test::is_permutation(r.perm, n));

        // A column layout that came out sorted by chance is ordered as it
        // stands, not as its transpose.
        const auto clean =
            run(is_jumbled ? kel_test::sorted_transpose(a) : a, control.data());
        ASSERT_EQ(clean.status, KEL_STATUS_OK);
        ASSERT_EQ(r.perm, clean.perm);
        expect_same_statistics(r.info, clean.info);
        EXPECT_EQ(r.info[KEL_INFO_NONZEROS],
                  double(kel_test::sorted_form(a).nz()));

        // On a symmetric pattern the transpose is the sorted matrix itself.
        if (shape == kel_test::Shape::symmetric_jumbled) {
            const auto sorted = run(kel_test::sorted_form(a), control.data());
            ASSERT_EQ(r.perm, sorted.perm);
        }
    }
    EXPECT_GT(jumbled, 250);
}

TYPED_TEST(Order, NullInfoGivesTheSamePermutation) {
    using Index = TypeParam;
    std::mt19937_64 rng(33);
    for (int trial = 0; trial < 50; ++trial) {
        const Index n = static_cast<Index>(1 + rng() % 60);
        const auto a = kel_test::random_pattern<Index>(
            rng, n, (rng() % 100) / 300.0, kel_test::Shape::jumbled);
        SCOPED_TRACE(trial);
        const auto r = run(a);
        std::vector<Index> perm(static_cast<size_t>(n), -9);
        EXPECT_EQ(kel::order(n, a.col_start.data(), a.rows(), perm.data(),
                             nullptr, nullptr),
                  r.status);
        EXPECT_EQ(perm, r.perm);
    }
}

TEST(OrderFamilies, BothFamiliesAgree) {
    std::mt19937_64 rng(34);
    const kel_test::Shape shapes[] = {
        kel_test::Shape::sorted, kel_test::Shape::jumbled,
        kel_test::Shape::symmetric, kel_test::Shape::lower};
    for (int trial = 0; trial < 200; ++trial) {
        const int32_t n = static_cast<int32_t>(1 + rng() % 100);
        const auto a32 = kel_test::random_pattern<int32_t>(
            rng, n, (rng() % 100) / 300.0, shapes[trial % 4]);
        const auto control = control_for(trial);
        SCOPED_TRACE(trial);
        const auto r32 = run(a32, control.data());
        const auto r64 = run(kel_test::convert<int64_t>(a32), control.data());
        ASSERT_EQ(int64_t(r32.status), r64.status);
        ASSERT_EQ(std::vector<int64_t>(r32.perm.begin(), r32.perm.end()),
                  r64.perm);
        EXPECT_EQ(r32.info[KEL_INFO_STATUS], r64.info[KEL_INFO_STATUS]);
        expect_same_statistics(r32.info, r64.info);
        EXPECT_EQ(2 * r32.info[KEL_INFO_MEMORY], r64.info[KEL_INFO_MEMORY]);
    }
}

// Which 64-bit patterns the 32-bit engine takes: those whose workspace the
// 32-bit family sizes alike and accepts.
TEST(Order64, NarrowEngineTakesWhatTheThirtyTwoBitFamilyWould) {
    EXPECT_TRUE(kel::narrow_engine_takes(1000, 5, 7006));
    // A workspace the 32-bit family would size otherwise.
    EXPECT_FALSE(kel::narrow_engine_takes(1000, 5, 7007));
    // 7n = 0x7FFFFFFE still fits; one entry more reaches the limit.
    EXPECT_TRUE(kel::narrow_engine_takes(306783378, 0, 0x7FFFFFFEu));
    EXPECT_FALSE(kel::narrow_engine_takes(306783378, 1, 0x7FFFFFFFu));
    // More nodes than a 32-bit index holds, whatever the workspace.
    const int64_t beyond = int64_t(INT32_MAX) + 1;
    uint64_t size = 0;
    ASSERT_TRUE(kel::size_workspace<int64_t>(0, beyond, &size));
    EXPECT_FALSE(kel::narrow_engine_takes(beyond, 0, size));
}

// The driver's last stage for the 64-bit family, with the driver's blocks,
// on its own engine (which orders every pattern too large for the 32-bit
// one) and on the 32-bit one: the same permutation and statistics, and
// those of kel_order.
TEST(Order64, OwnEngineAgreesWithTheThirtyTwoBitOne) {
    std::mt19937_64 rng(36);
    const kel_test::Shape shapes[] = {kel_test::Shape::sorted,
                                      kel_test::Shape::symmetric,
                                      kel_test::Shape::lower};
    for (int trial = 0; trial < 120; ++trial) {
        const int32_t n = static_cast<int32_t>(1 + rng() % 100);
        const auto a32 = kel_test::random_pattern<int32_t>(
            rng, n, (rng() % 100) / 300.0, shapes[trial % 3]);
        const auto a = kel_test::convert<int64_t>(a32);
        const auto control = control_for(trial);
        SCOPED_TRACE(trial);
        const auto r32 = run(a32, control.data());
        for (const bool narrow : {false, true}) {
            SCOPED_TRACE(narrow ? "narrowed" : "own engine");
            const size_t un = static_cast<size_t>(n);
            std::vector<int64_t> length(un), inverse(un), perm(un, -9);
            double info[KEL_INFO_SIZE];
            bool symmetric = false;
            const uint64_t pattern_nz =
                kel::aat(a.n, a.col_start.data(), a.rows(), length.data(),
                         perm.data(), info, &symmetric);
            uint64_t work_size = 0;
            ASSERT_TRUE(kel::size_workspace(pattern_nz, a.n, &work_size));
            std::vector<int64_t> work(work_size);
            kel::order_in_workspace(a.n, a.col_start.data(), a.rows(),
                                    perm.data(), inverse.data(), length.data(),
                                    pattern_nz, work_size, work.data(),
                                    control.data(), info, symmetric, narrow);
            ASSERT_EQ(std::vector<int64_t>(r32.perm.begin(), r32.perm.end()),
                      perm);
            EXPECT_EQ(info[KEL_INFO_STATUS], 0.0);
            expect_same_statistics(r32.info, info);
        }
    }
}

}  // namespace
