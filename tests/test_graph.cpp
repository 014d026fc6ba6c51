// test_graph.cpp - the layout of the A + A' lists in the workspace, and the
// hand-over of the workspace to the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "internal.hpp"
#include "support/patterns.hpp"

namespace {

using kel_test::Pattern;

template <class Index>
class Graph : public ::testing::Test {};
using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(Graph, Families);

constexpr int64_t untouched = -777;

template <class Index>
struct Layout {
    Index n = 0;
    std::vector<Index> length;
    std::vector<Index> work;
    Index pool_free = 0;

    Index start(Index i) const { return work[i]; }
    Index fill_pos(Index i) const { return work[n + i]; }
    Index scan_pos(Index i) const { return work[5 * n + i]; }
    const Index* pool() const { return work.data() + 6 * n; }
    std::vector<Index> list(Index i) const {
        return {pool() + start(i), pool() + start(i) + length[i]};
    }
};

// Counts with kel::aat, then lays out into a workspace of the size the
// driver gives, filled with a marker so that stray writes show.
template <class Index>
Layout<Index> lay_out(const Pattern<Index>& a) {
    Layout<Index> g;
    g.n = a.n;
    const size_t n = static_cast<size_t>(a.n);
    g.length.assign(n, 0);
    std::vector<Index> scan(n);
    const uint64_t pattern_nz = kel::aat(a.n, a.col_start.data(), a.rows(),
                                         g.length.data(), scan.data(), nullptr);
    g.work.assign(pattern_nz + pattern_nz / 5 + 7 * n, Index(untouched));
    g.pool_free = kel::lay_out_graph(a.n, a.col_start.data(), a.rows(),
                                     g.length.data(), g.work.data());
    return g;
}

// Checks what holds for every layout: the lists are packed in node order
// from pool entry 0, each fill position ends at the end of its list, each
// list holds exactly the neighbours of its node in A + A', the regions the
// construction must not touch are untouched and nothing lies past pool_free.
template <class Index>
void expect_well_formed(const Pattern<Index>& a, const Layout<Index>& g) {
    const auto adj = kel_test::aat_neighbours(a);
    Index sum = 0;
    for (Index i = 0; i < g.n; ++i) {
        ASSERT_EQ(g.start(i), sum) << "node " << i;
        ASSERT_EQ(g.fill_pos(i), sum + g.length[i]) << "node " << i;
        sum += g.length[i];
        const auto list = g.list(i);
        const std::set<Index> members(list.begin(), list.end());
        ASSERT_EQ(members.size(), list.size()) << "node " << i << " repeats";
        ASSERT_EQ(members, adj[i]) << "node " << i;
    }
    ASSERT_EQ(g.pool_free, sum);
    for (size_t k = 2 * g.n; k < size_t(5 * g.n); ++k)
        ASSERT_EQ(g.work[k], Index(untouched)) << "work entry " << k;
    for (size_t k = 6 * g.n + g.pool_free; k < g.work.size(); ++k)
        ASSERT_EQ(g.work[k], Index(untouched)) << "work entry " << k;
}

TYPED_TEST(Graph, FourByFourLayout) {
    using Index = TypeParam;
    const auto a =
        kel_test::from_columns<Index>({{0, 2, 3}, {1, 3}, {0, 1}, {2}});
    const auto g = lay_out(a);
    EXPECT_EQ(g.length, (std::vector<Index>{2, 2, 3, 3}));
    EXPECT_EQ(g.pool_free, 10);
    EXPECT_EQ(g.start(0), 0);
    EXPECT_EQ(g.start(1), 2);
    EXPECT_EQ(g.start(2), 4);
    EXPECT_EQ(g.start(3), 7);
    // The pair (0, 2), present in both triangles, is listed once each way.
    EXPECT_EQ(g.list(0), (std::vector<Index>{2, 3}));
    EXPECT_EQ(g.list(1), (std::vector<Index>{2, 3}));
    EXPECT_EQ(g.list(2), (std::vector<Index>{0, 1, 3}));
    // Node 2 comes from column 3's own entry, 0 and 1 from the clean-up.
    EXPECT_EQ(g.list(3), (std::vector<Index>{2, 0, 1}));
    EXPECT_EQ(g.scan_pos(0), 2);
    EXPECT_EQ(g.scan_pos(1), 4);
    EXPECT_EQ(g.scan_pos(2), 7);
    EXPECT_EQ(g.scan_pos(3), 8);
    expect_well_formed(a, g);
}

TYPED_TEST(Graph, DiagonalOnlyGivesEmptyLists) {
    using Index = TypeParam;
    const auto a = kel_test::from_columns<Index>({{0}, {1}, {2}, {3}, {4}});
    const auto g = lay_out(a);
    EXPECT_EQ(g.pool_free, 0);
    for (Index i = 0; i < a.n; ++i) {
        EXPECT_EQ(g.length[i], 0);
        EXPECT_EQ(g.start(i), 0);
    }
    expect_well_formed(a, g);
}

TYPED_TEST(Graph, EntriesBelowTheDiagonalComeOutAscending) {
    using Index = TypeParam;
    std::mt19937_64 rng(11);
    for (int trial = 0; trial < 100; ++trial) {
        const Index n = static_cast<Index>(1 + rng() % 30);
        const auto a = kel_test::random_pattern<Index>(
            rng, n, (rng() % 100) / 150.0, kel_test::Shape::lower);
        SCOPED_TRACE(trial);
        const auto g = lay_out(a);
        expect_well_formed(a, g);
        for (Index i = 0; i < n; ++i) {
            const auto list = g.list(i);
            ASSERT_TRUE(std::is_sorted(list.begin(), list.end())) << i;
            // The merge scan consumed nothing, so each scan position is
            // where the column's entries below the diagonal begin.
            const Index* first = a.row_index.data() + a.col_start[i];
            const Index* last = a.row_index.data() + a.col_start[i + 1];
            const Index below =
                Index(std::upper_bound(first, last, i) - a.row_index.data());
            ASSERT_EQ(g.scan_pos(i), below) << i;
        }
    }
}

TYPED_TEST(Graph, ListsHoldExactlyTheNeighboursOfARandomPattern) {
    using Index = TypeParam;
    std::mt19937_64 rng(12);
    const kel_test::Shape shapes[] = {kel_test::Shape::sorted,
                                      kel_test::Shape::symmetric};
    for (int trial = 0; trial < 300; ++trial) {
        const Index n = static_cast<Index>(1 + rng() % 60);
        const auto a = kel_test::random_pattern<Index>(
            rng, n, (rng() % 100) / 200.0, shapes[trial % 2]);
        SCOPED_TRACE(trial);
        expect_well_formed(a, lay_out(a));
    }
}

// A symmetric pattern's lists copied from its columns are the lists the
// scan writes, entry for entry, and the count calls a pattern symmetric
// exactly when it is. Columns of every length around the point where the
// copy changes its method (16 entries), with and without their diagonal
// entry, and empty ones.
TYPED_TEST(Graph, SymmetricCopyIsTheScansLayout) {
    using Index = TypeParam;
    std::mt19937_64 rng(31);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        const int64_t n = 1 + static_cast<int64_t>(rng() % 80);
        kel_test::RandomOptions opt;
        opt.per_column = static_cast<double>(rng() % 24);
        opt.diagonal = trial % 3 != 0;
        opt.symmetric = trial % 4 != 3;
        const auto a = kel_test::random_pattern<Index>(n, rng(), opt);

        const size_t un = static_cast<size_t>(n);
        std::vector<Index> length(un), scan(un);
        bool symmetric = false;
        const uint64_t pattern_nz =
            kel::aat(a.n, a.col_start.data(), a.rows(), length.data(),
                     scan.data(), nullptr, &symmetric);
        ASSERT_EQ(symmetric, kel_test::is_symmetric(a));
        if (!symmetric) continue;

        const size_t work_size = pattern_nz + pattern_nz / 5 + 7 * un;
        std::vector<Index> scanned(work_size, Index(untouched));
        std::vector<Index> copied(work_size, Index(untouched));
        const Index scanned_end = kel::lay_out_graph(
            a.n, a.col_start.data(), a.rows(), length.data(), scanned.data());
        const Index copied_end = kel::lay_out_symmetric(
            a.n, a.col_start.data(), a.rows(), copied.data());
        ASSERT_EQ(copied_end, scanned_end);
        for (size_t i = 0; i < un; ++i) ASSERT_EQ(copied[i], scanned[i]);
        for (size_t k = 6 * un; k < 6 * un + size_t(scanned_end); ++k)
            ASSERT_EQ(copied[k], scanned[k]) << "pool entry " << k - 6 * un;
        // The first free entry may hold a stray copy (the engine writes it
        // before it reads it); nothing lies further on.
        for (size_t k = 6 * un + size_t(copied_end) + 1; k < work_size; ++k)
            ASSERT_EQ(copied[k], Index(untouched)) << "past pool_free";
    }
}

// The 64-bit family's pattern laid out straight into a 32-bit workspace
// (for the 32-bit engine) gives the 32-bit pattern's layout, every entry
// of the workspace included, by the scan and, for a symmetric pattern, by
// the copy.
TEST(GraphNarrowing, SixtyFourBitPatternLaysOutAsItsThirtyTwoBitCopy) {
    std::mt19937_64 rng(35);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        const int64_t n = 1 + static_cast<int64_t>(rng() % 80);
        kel_test::RandomOptions opt;
        opt.per_column = static_cast<double>(rng() % 24);
        opt.diagonal = trial % 3 != 0;
        opt.symmetric = trial % 2 == 0;
        const auto a32 = kel_test::random_pattern<int32_t>(n, rng(), opt);
        const auto a64 = kel_test::convert<int64_t>(a32);

        const size_t un = static_cast<size_t>(n);
        std::vector<int32_t> length(un), scan(un);
        bool symmetric = false;
        const uint64_t pattern_nz =
            kel::aat(a32.n, a32.col_start.data(), a32.rows(), length.data(),
                     scan.data(), nullptr, &symmetric);
        const size_t work_size = pattern_nz + pattern_nz / 5 + 7 * un;
        std::vector<int32_t> narrow(work_size, int32_t(untouched));
        std::vector<int32_t> wide(work_size, int32_t(untouched));
        ASSERT_EQ(kel::lay_out_graph(a32.n, a64.col_start.data(), a64.rows(),
                                     length.data(), wide.data()),
                  kel::lay_out_graph(a32.n, a32.col_start.data(), a32.rows(),
                                     length.data(), narrow.data()));
        ASSERT_EQ(wide, narrow);
        if (!symmetric) continue;
        std::fill(narrow.begin(), narrow.end(), int32_t(untouched));
        std::fill(wide.begin(), wide.end(), int32_t(untouched));
        ASSERT_EQ(kel::lay_out_symmetric(a32.n, a64.col_start.data(),
                                         a64.rows(), wide.data()),
                  kel::lay_out_symmetric(a32.n, a32.col_start.data(),
                                         a32.rows(), narrow.data()));
        ASSERT_EQ(wide, narrow);
    }
}

// The end-to-end hand-over to the engine.

template <class Index>
struct Ordered {
    std::vector<Index> perm, inverse;
    double info[KEL_INFO_SIZE];
};

template <class Index>
Ordered<Index> build(const Pattern<Index>& a, size_t elbow_room) {
    const size_t n = static_cast<size_t>(a.n);
    std::vector<Index> length(n), scan(n);
    const uint64_t pattern_nz = kel::aat(a.n, a.col_start.data(), a.rows(),
                                         length.data(), scan.data(), nullptr);
    // Extra room beyond the workspace must stay unused.
    const size_t work_size = pattern_nz + 6 * n + elbow_room;
    std::vector<Index> work(work_size + 16, Index(untouched));
    Ordered<Index> r;
    r.perm.assign(n, -5);
    r.inverse.assign(n, -5);
    for (double& x : r.info) x = -1;
    kel::build_graph(a.n, a.col_start.data(), a.rows(), r.perm.data(),
                     r.inverse.data(), length.data(), Index(work_size),
                     work.data(), nullptr, r.info);
    for (size_t k = work_size; k < work.size(); ++k)
        EXPECT_EQ(work[k], Index(untouched)) << "past the workspace";
    return r;
}

template <class Index>
void expect_inverse_pair(const Ordered<Index>& r, Index n) {
    ASSERT_TRUE(kel_test::is_permutation(r.perm, n));
    for (Index k = 0; k < n; ++k) ASSERT_EQ(r.inverse[r.perm[k]], k);
}

TYPED_TEST(Graph, DiagonalOnlyIsOrderedAsTheIdentity) {
    using Index = TypeParam;
    const auto a = kel_test::from_columns<Index>({{0}, {1}, {2}, {3}});
    const auto r = build(a, a.n);
    EXPECT_EQ(r.perm, (std::vector<Index>{0, 1, 2, 3}));
    EXPECT_EQ(r.inverse, (std::vector<Index>{0, 1, 2, 3}));
    EXPECT_EQ(r.info[KEL_INFO_STATUS], 0.0);
}

TYPED_TEST(Graph, TightWorkspaceForcesCompactionsAndStaysInside) {
    using Index = TypeParam;
    std::mt19937_64 rng(13);
    double compactions = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const Index n = static_cast<Index>(20 + rng() % 60);
        const auto a = kel_test::random_pattern<Index>(
            rng, n, 0.05 + (rng() % 100) / 500.0, kel_test::Shape::symmetric);
        SCOPED_TRACE(trial);
        // The least elbow room the engine accepts: n free pool entries.
        const auto r = build(a, size_t(n));
        expect_inverse_pair(r, n);
        compactions += r.info[KEL_INFO_COMPACTIONS];
    }
    EXPECT_GT(compactions, 0) << "no trial needed a compaction";
}

}  // namespace
