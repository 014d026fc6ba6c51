// test_symbolic.cpp - the exact symbolic factor counter (tools/symbolic)
// against a dense elimination on small patterns and against closed forms
// on large ones.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support/patterns.hpp"
#include "symbolic.hpp"

namespace {

using kel_test::Pattern;
using kel_tools::FillStats;

// Dense symbolic elimination of A(P,P) + A(P,P)': eliminate the columns in
// order, joining the rows below each pivot into a clique.
struct Dense {
    std::vector<int64_t> parent, count;
};

template <class I>
Dense dense_elimination(const Pattern<I>& a, const std::vector<int64_t>* perm) {
    const int64_t n = a.n;
    std::vector<int64_t> inv(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) inv[perm ? (*perm)[k] : k] = k;
    std::vector<std::vector<char>> b(static_cast<size_t>(n),
                                     std::vector<char>(static_cast<size_t>(n)));
    for (const auto& [i, j] : kel_test::entries_of(a)) {
        if (i == j) continue;
        b[inv[i]][inv[j]] = b[inv[j]][inv[i]] = 1;
    }
    Dense d;
    for (int64_t k = 0; k < n; ++k) {
        std::vector<int64_t> below;
        for (int64_t i = k + 1; i < n; ++i)
            if (b[i][k]) below.push_back(i);
        for (int64_t i : below)
            for (int64_t j : below)
                if (i != j) b[i][j] = 1;
        d.parent.push_back(below.empty() ? -1 : below.front());
        d.count.push_back(static_cast<int64_t>(below.size()) + 1);
    }
    return d;
}

void expect_same_stats(const FillStats& x, const FillStats& y) {
    EXPECT_EQ(x.l_nonzeros, y.l_nonzeros);
    EXPECT_EQ(x.max_column, y.max_column);
    EXPECT_EQ(x.divides, y.divides);
    EXPECT_EQ(x.mulsub_ldl, y.mulsub_ldl);
    EXPECT_EQ(x.mulsub_lu, y.mulsub_lu);
}

template <class I>
class SymbolicTest : public ::testing::Test {};
using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(SymbolicTest, Families);

// Random patterns of every kind the counter accepts, in the natural order
// and permuted: tree, counts and statistics all match the dense
// elimination.
TYPED_TEST(SymbolicTest, MatchesDenseEliminationOnRandomPatterns) {
    using I = TypeParam;
    kel_test::Rng pick(7);
    for (int trial = 0; trial < 600; ++trial) {
        const int64_t n = pick.below(41);
        kel_test::RandomOptions opt;
        opt.per_column = static_cast<double>(pick.below(60)) / 10.0;
        opt.symmetric = pick.chance(0.5);
        opt.diagonal = pick.chance(0.5);
        opt.jumbled = pick.chance(0.3);
        const Pattern<I> a = kel_test::random_pattern<I>(n, 1000 + trial, opt);
        const bool permute = pick.chance(0.7);
        const std::vector<int64_t> perm64 =
            kel_test::random_permutation(n, 5000 + trial);
        const std::vector<I> perm(perm64.begin(), perm64.end());
        SCOPED_TRACE(::testing::Message()
                     << "trial " << trial << " n " << n << " per_column "
                     << opt.per_column << " symmetric " << opt.symmetric
                     << " diagonal " << opt.diagonal << " jumbled "
                     << opt.jumbled << " permuted " << permute);

        const Dense want = dense_elimination(a, permute ? &perm64 : nullptr);
        const I* p = permute ? perm.data() : nullptr;
        const kel_tools::Symbolic got = kel_tools::symbolic(
            a.n, a.col_start.data(), a.row_index.data(), p);
        EXPECT_EQ(got.parent, want.parent);
        EXPECT_EQ(got.count, want.count);
        expect_same_stats(
            kel_tools::exact_fill(a.n, a.col_start.data(), a.row_index.data(),
                                  p),
            kel_tools::fill_stats(want.count));
    }
}

// A hand-checked case: an arrow matrix with its hub first fills completely,
// with the hub last it does not fill at all.
TYPED_TEST(SymbolicTest, ArrowHubFirstAndLast) {
    using I = TypeParam;
    const int64_t n = 6;
    std::vector<kel_test::Entry> e;
    for (int64_t i = 1; i < n; ++i) e.emplace_back(i, 0);  // lower half only
    const Pattern<I> a = kel_test::from_entries<I>(n, e, true);

    const FillStats first = kel_tools::exact_fill(
        a.n, a.col_start.data(), a.row_index.data(), static_cast<I*>(nullptr));
    EXPECT_EQ(first.l_nonzeros, 15.0);  // 5 + 4 + 3 + 2 + 1
    EXPECT_EQ(first.max_column, 6.0);
    EXPECT_EQ(first.mulsub_lu, 55.0);   // 25 + 16 + 9 + 4 + 1
    EXPECT_EQ(first.mulsub_ldl, 35.0);  // 15 + 10 + 6 + 3 + 1

    const std::vector<I> hub_last = {1, 2, 3, 4, 5, 0};
    const FillStats last = kel_tools::exact_fill(
        a.n, a.col_start.data(), a.row_index.data(), hub_last.data());
    EXPECT_EQ(last.l_nonzeros, 5.0);
    EXPECT_EQ(last.max_column, 2.0);
    EXPECT_EQ(last.mulsub_lu, 5.0);
    EXPECT_EQ(last.mulsub_ldl, 5.0);
}

// Too big for the dense elimination: the natural order of a grid fills the
// envelope completely. Row i >= nx reaches back to column i - nx, so column
// j >= nx - 1 of L holds the min(nx, n-1-j) rows below it; a column j of
// the first grid row holds row j + 1 and rows nx .. nx + j.
TYPED_TEST(SymbolicTest, GridInNaturalOrderFillsItsBand) {
    using I = TypeParam;
    const int64_t nx = 300, ny = 200, n = nx * ny;
    const Pattern<I> a = kel_test::grid2d<I>(nx, ny);
    const kel_tools::Symbolic s = kel_tools::symbolic(
        a.n, a.col_start.data(), a.row_index.data(), static_cast<I*>(nullptr));
    double lnz = 0;
    for (int64_t j = 0; j < n; ++j) {
        const int64_t c = j < nx - 1 ? j + 2 : std::min(nx, n - 1 - j);
        ASSERT_EQ(s.count[j], c + 1) << "column " << j;
        ASSERT_EQ(s.parent[j], j + 1 < n ? j + 1 : -1) << "column " << j;
        lnz += static_cast<double>(c);
    }
    EXPECT_EQ(kel_tools::fill_stats(s.count).l_nonzeros, lnz);
}

// A path of two million nodes has an elimination tree two million deep; the
// counter must not recurse along it. Reversing the order changes nothing.
TYPED_TEST(SymbolicTest, DeepTreeWithoutRecursion) {
    using I = TypeParam;
    const int64_t n = int64_t(1) << 21;
    std::vector<kel_test::Entry> e;
    for (int64_t i = 0; i + 1 < n; ++i) e.emplace_back(i + 1, i);
    const Pattern<I> a = kel_test::from_entries<I>(n, e, true);
    std::vector<I> reversed(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) reversed[k] = static_cast<I>(n - 1 - k);
    for (const I* perm : {static_cast<const I*>(nullptr),
                          static_cast<const I*>(reversed.data())}) {
        const FillStats s = kel_tools::exact_fill(a.n, a.col_start.data(),
                                                  a.row_index.data(), perm);
        EXPECT_EQ(s.l_nonzeros, static_cast<double>(n - 1));
        EXPECT_EQ(s.max_column, 2.0);
        EXPECT_EQ(s.mulsub_lu, static_cast<double>(n - 1));
    }
}

TYPED_TEST(SymbolicTest, EmptyAndDiagonalOnly) {
    using I = TypeParam;
    const Pattern<I> none;  // n = 0
    const FillStats zero = kel_tools::exact_fill(
        none.n, none.col_start.data(), none.row_index.data(),
        static_cast<I*>(nullptr));
    EXPECT_EQ(zero.l_nonzeros, 0.0);
    EXPECT_EQ(zero.max_column, 0.0);

    std::vector<kel_test::Entry> e;
    for (int64_t i = 0; i < 5; ++i) e.emplace_back(i, i);
    const Pattern<I> diag = kel_test::from_entries<I>(5, e, true);
    const FillStats s = kel_tools::exact_fill(
        diag.n, diag.col_start.data(), diag.row_index.data(),
        static_cast<I*>(nullptr));
    EXPECT_EQ(s.l_nonzeros, 0.0);
    EXPECT_EQ(s.max_column, 1.0);
}

TYPED_TEST(SymbolicTest, RejectsMalformedInput) {
    using I = TypeParam;
    const std::vector<I> cs = {0, 1, 2}, ri = {1, 0};
    const std::vector<I> bad_rows = {1, 2};
    const std::vector<I> repeated = {1, 1}, out_of_range = {0, 2};
    EXPECT_NO_THROW(kel_tools::exact_fill(I(2), cs.data(), ri.data(),
                                          static_cast<I*>(nullptr)));
    EXPECT_THROW(kel_tools::exact_fill(I(2), cs.data(), bad_rows.data(),
                                       static_cast<I*>(nullptr)),
                 std::invalid_argument);
    EXPECT_THROW(
        kel_tools::exact_fill(I(2), cs.data(), ri.data(), repeated.data()),
        std::invalid_argument);
    EXPECT_THROW(kel_tools::exact_fill(I(2), cs.data(), ri.data(),
                                       out_of_range.data()),
                 std::invalid_argument);
    const std::vector<I> decreasing = {0, 2, 1};
    EXPECT_THROW(kel_tools::exact_fill(I(2), decreasing.data(), ri.data(),
                                       static_cast<I*>(nullptr)),
                 std::invalid_argument);
}

}  // namespace
