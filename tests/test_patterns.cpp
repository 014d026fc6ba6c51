// test_patterns.cpp - the pattern generators that the comparison benchmark
// builds its families from (bands, graphs from edge lists, power-law
// graphs), against obvious constructions through from_entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "support/patterns.hpp"

namespace {

using kel_test::Entry;
using kel_test::Pattern;

template <class I>
void expect_same(const Pattern<I>& a, const Pattern<I>& b) {
    EXPECT_EQ(a.n, b.n);
    EXPECT_EQ(a.col_start, b.col_start);
    EXPECT_EQ(a.row_index, b.row_index);
}

TEST(Patterns, BandHoldsTheEntriesWithinTheBandwidth) {
    // Wide and narrow bands, a band wider than the matrix, the empty matrix.
    const int64_t cases[][2] = {{10, 0}, {10, 1}, {10, 3},
                                {5, 7},  {1, 2},  {0, 3}};
    for (const auto& [n, b] : cases) {
        std::vector<Entry> e;
        for (int64_t j = 0; j < n; ++j)
            for (int64_t i = 0; i < n; ++i)
                if (std::abs(i - j) <= b) e.emplace_back(i, j);
        SCOPED_TRACE(testing::Message() << "n " << n << ", b " << b);
        expect_same(kel_test::band<int32_t>(n, b),
                    kel_test::from_entries<int32_t>(n, e, true));
        expect_same(kel_test::band<int64_t>(n, b),
                    kel_test::from_entries<int64_t>(n, e, true));
    }
}

TEST(Patterns, FromEdgesMirrorsMergesAndAddsTheDiagonal) {
    // Repeated edges, both directions of one edge, a node without edges.
    const std::vector<Entry> edges = {{0, 3}, {3, 0}, {1, 2}, {1, 2},
                                      {4, 1}, {0, 4}, {3, 4}};
    std::vector<Entry> e;
    for (const auto& [u, v] : edges) {
        e.emplace_back(u, v);
        e.emplace_back(v, u);
    }
    for (int64_t i = 0; i < 6; ++i) e.emplace_back(i, i);
    expect_same(kel_test::from_edges<int32_t>(6, edges),
                kel_test::from_entries<int32_t>(6, e, true));
    expect_same(
        kel_test::from_edges<int64_t>(3, {}),
        kel_test::from_entries<int64_t>(3, {{0, 0}, {1, 1}, {2, 2}}, true));
}

TEST(Patterns, PowerLawGraphHasHubs) {
    const int64_t n = 20000, m = 3;
    const Pattern<int32_t> a = kel_test::power_law<int32_t>(n, m, 7);
    ASSERT_EQ(a.n, n);
    EXPECT_FALSE(kel_test::has_jumbled_column(a));
    EXPECT_TRUE(kel_test::is_symmetric(a));
    // A clique on the first m + 1 nodes, then m distinct links per node.
    const int64_t edges = m * (m + 1) / 2 + (n - m - 1) * m;
    EXPECT_EQ(a.nz(), n + 2 * edges);
    int64_t largest = 0;
    for (int64_t j = 0; j < n; ++j) {
        const int64_t degree = a.col_start[j + 1] - a.col_start[j] - 1;
        EXPECT_GE(degree, m) << "node " << j;
        EXPECT_TRUE(std::binary_search(a.row_index.begin() + a.col_start[j],
                                       a.row_index.begin() + a.col_start[j + 1],
                                       static_cast<int32_t>(j)))
            << "no diagonal in column " << j;
        largest = std::max(largest, degree);
    }
    // Preferential attachment: the largest degree is far above the mean of
    // about 2m (a uniform choice of the links would keep it near log n).
    EXPECT_GT(largest, 20 * 2 * m);
    // The same seed gives the same graph in both widths, another seed not.
    expect_same(
        kel_test::convert<int32_t>(kel_test::power_law<int64_t>(n, m, 7)), a);
    EXPECT_NE(kel_test::power_law<int32_t>(n, m, 8).row_index, a.row_index);
    // Fewer nodes than the core: a clique.
    const Pattern<int32_t> small = kel_test::power_law<int32_t>(3, m, 1);
    EXPECT_EQ(small.nz(), 9);
}

}  // namespace
