// test_order_matrices.cpp - kel_order and kel_l_order on the real matrices of
// the test corpus: a permutation comes out, the statistics are consistent
// with the pattern, and the two families agree.
#include <gtest/gtest.h>

#include <ctype.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "internal.hpp"
#include "support/mm_read.hpp"
#include "support/patterns.hpp"

namespace {

using kel_patterns::Pattern;

std::vector<std::string> corpus() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(KEL_MATRIX_DIR, ec))
        if (entry.path().extension() == ".mtx")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OrderMatrices, CorpusIsPresent) { EXPECT_FALSE(corpus().empty()); }

template <class Index>
struct Result {
    Index status = 99;
    std::vector<Index> perm;
    double info[KEL_INFO_SIZE];
};

template <class Index>
Result<Index> run(const Pattern<Index>& a) {
    Result<Index> r;
    r.perm.assign(static_cast<size_t>(a.n), -1);
    r.status = kel::order(a.n, a.col_start.data(), a.rows(), r.perm.data(),
                          nullptr, r.info);
    return r;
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
void expect_consistent(const Pattern<Index>& a, const Result<Index>& r,
                       std::pair<double, double> counts) {
    EXPECT_EQ(r.status, KEL_STATUS_OK);
    EXPECT_EQ(r.info[KEL_INFO_STATUS], 0.0);
    EXPECT_TRUE(kel_patterns::is_permutation(r.perm, a.n));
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
    kel_patterns::MatrixMarket mm;
    std::string error;
    const std::string path =
        std::string(KEL_MATRIX_DIR) + "/" + GetParam() + ".mtx";
    ASSERT_TRUE(kel_patterns::mm_read(path, mm, error)) << error;
    ASSERT_EQ(mm.n_row, mm.n_col);

    const auto a64 = kel_patterns::full_pattern<int64_t>(mm);
    const auto a32 = kel_patterns::convert<int32_t>(a64);
    const auto counts = aat_counts(a64);

    const auto r32 = run(a32);
    const auto r64 = run(a64);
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
        auto columns = kel_patterns::columns_of(a32);
        for (auto& column : columns) std::reverse(column.begin(), column.end());
        const auto jumbled = kel_patterns::from_columns(columns);
        ASSERT_TRUE(kel_patterns::has_jumbled_column(jumbled));
        const auto reversed = run(jumbled);
        EXPECT_EQ(reversed.status, KEL_STATUS_OK_BUT_JUMBLED);
        EXPECT_EQ(reversed.perm, r32.perm);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, OrderMatrix, ::testing::ValuesIn(corpus()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OrderMatrix);

}  // namespace
