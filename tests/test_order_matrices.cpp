// test_order_matrices.cpp - kel_order and kel_l_order on the real matrices of
// the test corpus: a permutation comes out, the statistics are consistent
// with the pattern, and the two families agree.
#include <gtest/gtest.h>

#include <ctype.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal.hpp"
#include "support/corpus.hpp"
#include "support/mm_read.hpp"
#include "support/order_run.hpp"
#include "support/patterns.hpp"

namespace {

using kel_test::OrderResult;
using kel_test::Pattern;
using kel_test::run_order;

// Without the corpus there are no Corpus/OrderMatrix cases at all (the
// suite below is allowed to stay empty); this test says so, as a skip, or
// as a failure when KEL_REQUIRE_CORPUS=1.
TEST(OrderMatrices, CorpusIsPresent) {
    KEL_SKIP_WITHOUT_CORPUS();
    EXPECT_FALSE(kel_test::corpus_names().empty());
}

// The off-diagonal entries of A + A', counted from the distinct unordered
// pairs, and the diagonal entries.
std::pair<double, double> aat_counts(const Pattern<int64_t>& a) {
    std::vector<std::pair<int64_t, int64_t>> pairs;
    double diagonal = 0;
    for (int64_t j = 0; j < a.n; ++j)
        for (int64_t p = a.col_start[j]; p < a.col_start[j + 1]; ++p) {
            const int64_t i = a.row_index[p];
            if (i == j)
                ++diagonal;
            else
                pairs.emplace_back(std::min(i, j), std::max(i, j));
        }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return {2.0 * double(pairs.size()), diagonal};
}

template <class Index>
void expect_consistent(const Pattern<Index>& a, const OrderResult<Index>& r,
                       std::pair<double, double> counts) {
    EXPECT_EQ(r.status, KEL_STATUS_OK);
    EXPECT_EQ(r.info[KEL_INFO_STATUS], 0.0);
    EXPECT_TRUE(kel_test::is_permutation(r.perm, a.n));
    EXPECT_EQ(r.info[KEL_INFO_DIMENSION], double(a.n));
    EXPECT_EQ(r.info[KEL_INFO_NONZEROS], double(a.nz()));
    EXPECT_EQ(r.info[KEL_INFO_PATTERN_NONZEROS], counts.first);
    EXPECT_EQ(r.info[KEL_INFO_DIAGONAL], counts.second);
    EXPECT_EQ(r.info[KEL_INFO_L_NONZEROS], r.info[KEL_INFO_DIVIDES]);
    EXPECT_GE(r.info[KEL_INFO_MAX_COLUMN], 1.0);
    EXPECT_GE(r.info[KEL_INFO_MULSUB_LU], r.info[KEL_INFO_MULSUB_LDL]);
    for (int i = 14; i < KEL_INFO_SIZE; ++i) EXPECT_EQ(r.info[i], -1.0) << i;
}

class OrderMatrix : public ::testing::TestWithParam<std::string> {};

TEST_P(OrderMatrix, OrdersInBothFamilies) {
    kel_test::MatrixMarket mm;
    std::string error;
    const std::string path = kel_test::corpus_path(GetParam());
    ASSERT_TRUE(kel_test::mm_read(path, mm, error)) << error;
    ASSERT_EQ(mm.n_row, mm.n_col);

    const auto a64 = kel_test::full_pattern<int64_t>(mm);
    const auto a32 = kel_test::convert<int32_t>(a64);
    const auto counts = aat_counts(a64);

    const auto r32 = run_order(a32);
    const auto r64 = run_order(a64);
    expect_consistent(a32, r32, counts);
    expect_consistent(a64, r64, counts);
    ASSERT_EQ(std::vector<int64_t>(r32.perm.begin(), r32.perm.end()), r64.perm);
    for (int i = 0; i < KEL_INFO_SIZE; ++i) {
        if (i == KEL_INFO_MEMORY)
            EXPECT_EQ(2 * r32.info[i], r64.info[i]);
        else
            EXPECT_EQ(r32.info[i], r64.info[i]) << "info entry " << i;
    }

    // A symmetric pattern is its own transpose, so with every column
    // reversed it takes the jumbled path and must come out the same.
    if (mm.symmetric) {
        const auto jumbled = kel_test::reversed_columns(a32);
        ASSERT_TRUE(kel_test::has_jumbled_column(jumbled));
        const auto reversed = run_order(jumbled);
        EXPECT_EQ(reversed.status, KEL_STATUS_OK_BUT_JUMBLED);
        EXPECT_EQ(reversed.perm, r32.perm);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, OrderMatrix,
                         ::testing::ValuesIn(kel_test::corpus_names()),
                         kel_test::corpus_case_name());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OrderMatrix);

}  // namespace
