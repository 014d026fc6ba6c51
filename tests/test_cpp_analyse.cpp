// test_cpp_analyse.cpp - kel::analyse of kel.hpp against a dense symbolic
// Cholesky factorisation of B + B', B = A(P,P), in both index families: the
// elimination tree, its postorder, the column counts and the fundamental
// supernodes on the edge cases (n = 0 and 1, a diagonal alone, disconnected
// parts, a dense row, stars and cliques) and on random unsymmetric, jumbled
// and one-triangle patterns under random permutations; and its errors.
// Built once per language mode against the real libkel, as a user's
// program is.
#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kel.hpp"
#include "support/patterns.hpp"

namespace {

using kel_test::Pattern;

// What kel::analyse must give, worked out from the factor's dense pattern.
struct reference {
    std::vector<int64_t> parent, postorder, column_counts, supernode_start;
};

// The dense pattern of L (l[i][j] for i >= j) for perm new-to-old: B + B'
// with its diagonal, eliminated column by column.
template <class I>
std::vector<std::vector<char>> dense_factor(const Pattern<I>& a,
                                            const std::vector<I>& perm) {
    const size_t n = static_cast<size_t>(a.n);
    std::vector<size_t> inv(n);
    for (size_t k = 0; k < n; ++k) inv[static_cast<size_t>(perm[k])] = k;
    std::vector<std::vector<char>> l(n, std::vector<char>(n, 0));
    for (size_t k = 0; k < n; ++k) l[k][k] = 1;
    for (const auto& [i, j] : kel_test::entries_of(a)) {
        const size_t u = inv[static_cast<size_t>(i)];
        const size_t v = inv[static_cast<size_t>(j)];
        l[std::max(u, v)][std::min(u, v)] = 1;
    }
    for (size_t k = 0; k < n; ++k)
        for (size_t i = k + 1; i < n; ++i)
            for (size_t j = k + 1; j <= i; ++j)
                if (l[i][k] && l[j][k]) l[i][j] = 1;
    return l;
}

template <class I>
reference brute_force(const Pattern<I>& a, const std::vector<I>& perm) {
    const std::vector<std::vector<char>> l = dense_factor(a, perm);
    const int64_t n = a.n;
    reference r;
    std::vector<std::vector<int64_t>> children(static_cast<size_t>(n));
    for (int64_t j = 0; j < n; ++j) {
        int64_t up = -1, count = 0;
        for (int64_t i = n - 1; i >= j; --i) {
            if (!l[i][j]) continue;
            ++count;
            if (i > j) up = i;
        }
        r.parent.push_back(up);
        r.column_counts.push_back(count);
        if (up >= 0) children[up].push_back(j);  // increasing j
    }
    // Depth first, roots and children in increasing order.
    const auto visit = [&](auto&& self, int64_t j) -> void {
        for (int64_t c : children[j]) self(self, c);
        r.postorder.push_back(j);
    };
    for (int64_t j = 0; j < n; ++j)
        if (r.parent[j] < 0) visit(visit, j);
    // Column j + 1 continues column j's supernode when j is its only child
    // and the two columns have one pattern below j + 1.
    r.supernode_start.push_back(0);
    for (int64_t j = 0; j + 1 < n; ++j) {
        bool same = r.parent[j] == j + 1 && children[j + 1].size() == 1;
        for (int64_t i = j + 1; same && i < n; ++i)
            same = (l[i][j] != 0) == (l[i][j + 1] != 0);
        if (!same) r.supernode_start.push_back(j + 1);
    }
    if (n > 0) r.supernode_start.push_back(n);
    return r;
}

template <class I>
std::vector<int64_t> wide(const std::vector<I>& v) {
    return std::vector<int64_t>(v.begin(), v.end());
}

template <class I>
void expect_analysis(const Pattern<I>& a, const std::vector<I>& perm) {
    const reference want = brute_force(a, perm);
    const kel::analysis<I> got = kel::analyse(a.col_start, a.row_index, perm);
    EXPECT_EQ(wide(got.parent), want.parent);
    EXPECT_EQ(wide(got.postorder), want.postorder);
    EXPECT_EQ(wide(got.column_counts), want.column_counts);
    EXPECT_EQ(wide(got.supernode_start), want.supernode_start);
    EXPECT_EQ(got.supernodes(), want.supernode_start.size() - 1);
}

template <class I>
std::vector<I> identity(I n) {
    std::vector<I> p(static_cast<size_t>(n));
    for (I k = 0; k < n; ++k) p[static_cast<size_t>(k)] = k;
    return p;
}

template <class I>
std::vector<I> shuffled(I n, std::mt19937_64& rng) {
    std::vector<I> p = identity(n);
    std::shuffle(p.begin(), p.end(), rng);
    return p;
}

template <class I>
class Analyse : public ::testing::Test {};
using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(Analyse, Families);

TYPED_TEST(Analyse, EdgeCasesMatchTheDenseFactor) {
    using I = TypeParam;
    using kel_test::convert;
    using kel_test::from_entries;
    struct named {
        const char* name;
        Pattern<I> a;
    };
    std::vector<kel_test::Entry> dense_row;  // row 0 full, nothing else
    for (int64_t j = 0; j < 7; ++j) dense_row.emplace_back(0, j);
    const std::vector<named> cases = {
        {"n = 0", Pattern<I>{}},
        {"n = 1, diagonal", from_entries<I>(1, {{0, 0}}, true)},
        {"n = 1, no entry", from_entries<I>(1, {}, true)},
        {"diagonal only",
         from_entries<I>(5, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, true)},
        {"no entries at all", from_entries<I>(4, {}, true)},
        {"disconnected", convert<I>(kel_test::disjoint(kel_test::path(4),
                                                       kel_test::complete(3)))},
        {"dense row, unsymmetric", from_entries<I>(7, dense_row, false)},
        {"dense row and column",
         kel_test::with_dense(convert<I>(kel_test::path(9)), 1, 5)},
        {"star, hub first", convert<I>(kel_test::star(8, 0))},
        {"star, hub last", convert<I>(kel_test::star(8, 7))},
        {"clique", convert<I>(kel_test::complete(6))},
        {"path", convert<I>(kel_test::path(6))},
        {"jumbled, repeated entries",
         from_entries<I>(4, {{3, 0}, {1, 0}, {3, 0}, {0, 0}, {2, 1}, {1, 2}},
                         false)},
    };
    std::mt19937_64 rng(7);
    for (const named& c : cases) {
        SCOPED_TRACE(c.name);
        expect_analysis(c.a, identity(c.a.n));
        expect_analysis(c.a, shuffled(c.a.n, rng));
        // No perm is the natural order.
        const kel::analysis<I> natural =
            kel::analyse(c.a.col_start, c.a.row_index);
        const kel::analysis<I> same =
            kel::analyse(c.a.col_start, c.a.row_index, identity(c.a.n));
        EXPECT_EQ(natural.parent, same.parent);
        EXPECT_EQ(natural.postorder, same.postorder);
        EXPECT_EQ(natural.column_counts, same.column_counts);
        EXPECT_EQ(natural.supernode_start, same.supernode_start);
    }
}

TYPED_TEST(Analyse, RandomPatternsMatchTheDenseFactor) {
    using I = TypeParam;
    using kel_test::Shape;
    std::mt19937_64 rng(2026);
    const Shape shapes[] = {Shape::sorted, Shape::jumbled, Shape::symmetric,
                            Shape::symmetric_jumbled, Shape::lower};
    for (int trial = 0; trial < 300; ++trial) {
        const I n = static_cast<I>(trial % 17);
        const double density = 0.02 + 0.4 * (trial % 7) / 6.0;
        const Shape shape = shapes[trial % 5];
        const Pattern<I> a = kel_test::random_pattern(rng, n, density, shape);
        SCOPED_TRACE("trial " + std::to_string(trial));
        expect_analysis(a, shuffled(n, rng));
    }
}

// Beyond the dense reference's reach, under kel's own ordering of a grid:
// the tree points upwards, a column's pattern below its diagonal lies in its
// parent's, and the supernodes cover every column in runs whose columns
// shrink by one each.
TYPED_TEST(Analyse, InvariantsHoldUnderKelsOrderingOfAGrid) {
    using I = TypeParam;
    const Pattern<I> a = kel_test::grid2d<I>(30, 30);
    const kel::ordering<I> r = kel::order(a.col_start, a.row_index);
    const kel::analysis<I> s = kel::analyse(a.col_start, a.row_index, r.perm);
    int64_t covered = 0;
    for (size_t j = 0; j < s.column_counts.size(); ++j) {
        EXPECT_GE(s.column_counts[j], 1);
        if (s.parent[j] >= 0) {
            EXPECT_GT(s.parent[j], I(j));
            EXPECT_LE(s.column_counts[j], s.column_counts[s.parent[j]] + 1);
        }
    }
    for (size_t t = 0; t + 1 < s.supernode_start.size(); ++t) {
        const I first = s.supernode_start[t], last = s.supernode_start[t + 1];
        ASSERT_LT(first, last);
        covered += last - first;
        for (I j = first; j + 1 < last; ++j) {
            EXPECT_EQ(s.parent[j], j + 1);
            EXPECT_EQ(s.column_counts[j], s.column_counts[j + 1] + 1);
        }
    }
    EXPECT_EQ(covered, a.n);
}

TYPED_TEST(Analyse, ErrorsSayWhatIsWrong) {
    using I = TypeParam;
    using V = std::vector<I>;
    struct bad_case {
        V col_start, row_index, perm;
        kel::status status;
        const char* detail;
    };
    const std::vector<bad_case> cases = {
        {{}, {}, {}, kel::status::invalid_matrix, "col_start is empty"},
        {{0, 1, 2},
         {0, 2},
         {0, 1},
         kel::status::invalid_matrix,
         "row_index[1] = 2 is out of range for n = 2 (column 1)"},
        {{0, 2, 1},
         {0, 1},
         {0, 1},
         kel::status::invalid_matrix,
         "col_start decreases at column 1: col_start[1] = 2, col_start[2] = 1"},
        {{0, 1, 3},
         {0, 1},
         {0, 1},
         kel::status::invalid_matrix,
         "col_start[n] = 3 but row_index has only 2 entries"},
        {{0, 1, 2},
         {0, 1},
         {0},
         kel::status::invalid_matrix,
         "perm does not hold n entries"},
        {{0, 1, 2},
         {0, 1},
         {1, 1},
         kel::status::invalid_matrix,
         "perm[1] = 1 repeats perm[0]"},
        {{0, 1, 2},
         {0, 1},
         {0, -3},
         kel::status::invalid_matrix,
         "perm[1] = -3 is out of range for n = 2"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.detail);
        try {
            (void)kel::analyse(c.col_start, c.row_index, c.perm);
            ADD_FAILURE() << "no kel::error";
        } catch (const kel::error& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_NE(std::string(e.what()).find(c.detail), std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
