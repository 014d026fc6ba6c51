// test_preprocess.cpp - the sorted, duplicate-free transpose that stands in
// for a jumbled pattern.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "internal.hpp"
#include "support/patterns.hpp"

namespace {

using kel_test::Pattern;

template <class Index>
class Preprocess : public ::testing::Test {};
using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(Preprocess, Families);

// Runs the transpose with scratch and output full of garbage, so that no
// result can come from what happened to be there.
template <class Index>
Pattern<Index> run(const Pattern<Index>& a) {
    const size_t n = static_cast<size_t>(a.n);
    Pattern<Index> r;
    r.n = a.n;
    r.col_start.assign(n + 1, 77);
    r.row_index.assign(std::max<size_t>(a.row_index.size(), 1), 77);
    std::vector<Index> count(n, 55), flag(n, 3);
    kel::preprocess(a.n, a.col_start.data(), a.rows(), r.col_start.data(),
                    r.row_index.data(), count.data(), flag.data());
    r.row_index.resize(static_cast<size_t>(r.col_start[n]));
    return r;
}

TYPED_TEST(Preprocess, EmptyMatrixWritesOnlyTheFirstStart) {
    using Index = TypeParam;
    const Index col_start[1] = {0};
    const Index row_index[1] = {9};
    Index out_start[2] = {5, 5};
    Index out_index[1] = {6};
    Index count[1] = {7}, flag[1] = {8};
    kel::preprocess<Index>(0, col_start, row_index, out_start, out_index, count,
                           flag);
    EXPECT_EQ(out_start[0], 0);
    EXPECT_EQ(out_start[1], 5);
    EXPECT_EQ(out_index[0], 6);
    EXPECT_EQ(count[0], 7);
    EXPECT_EQ(flag[0], 8);
}

TYPED_TEST(Preprocess, JumbledColumnsWithRepeats) {
    using Index = TypeParam;
    // Column 0 holds rows 2, 0, 2 (the repeat is not adjacent), column 1
    // row 1, column 2 rows 0, 0.
    const auto a = kel_test::from_columns<Index>({{2, 0, 2}, {1}, {0, 0}});
    const auto r = run(a);
    EXPECT_EQ(r.col_start, (std::vector<Index>{0, 2, 3, 4}));
    EXPECT_EQ(r.row_index, (std::vector<Index>{0, 2, 1, 0}));
    EXPECT_FALSE(kel_test::has_jumbled_column(r));
}

TYPED_TEST(Preprocess, EmptyColumnsAndRowsStayEmpty) {
    using Index = TypeParam;
    // Column 1 of A is empty and rows 1 and 2 occur nowhere, so R has empty
    // columns 1 and 2 and no entry in row 1.
    const auto a = kel_test::from_columns<Index>({{3, 0, 3}, {}, {0}, {3}});
    const auto r = run(a);
    EXPECT_EQ(r.col_start, (std::vector<Index>{0, 2, 2, 2, 4}));
    EXPECT_EQ(r.row_index, (std::vector<Index>{0, 2, 0, 3}));
}

TYPED_TEST(Preprocess, MatchesTheObviousTransposeAndLeavesTheInputAlone) {
    using Index = TypeParam;
    std::mt19937_64 rng(20240601);
    for (int trial = 0; trial < 300; ++trial) {
        const Index n = static_cast<Index>(rng() % 40);
        const double density = (rng() % 100) / 250.0;
        const auto shape =
            trial % 2 ? kel_test::Shape::jumbled : kel_test::Shape::sorted;
        const auto a = kel_test::random_pattern<Index>(rng, n, density, shape);
        const auto before = a;
        const auto r = run(a);
        SCOPED_TRACE(trial);
        const auto expected = kel_test::sorted_transpose(a);
        ASSERT_EQ(r.col_start, expected.col_start);
        ASSERT_EQ(r.row_index, expected.row_index);
        ASSERT_EQ(a.col_start, before.col_start);
        ASSERT_EQ(a.row_index, before.row_index);
        if (shape == kel_test::Shape::sorted) {
            // Nothing to remove: the count of entries is kept.
            ASSERT_EQ(r.nz(), a.nz());
        }
    }
}

}  // namespace
