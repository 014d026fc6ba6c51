// test_limits.cpp - the driver's size limits, reached with inputs that cost
// little: the 64-bit family's refusal of n or nz at or above the largest
// block count (before the pattern is read), and the 32-bit family's refusal
// of a workspace that would reach the largest 32-bit index (before the
// workspace is allocated). The last needs gigabytes and runs only with
// KEL_TEST_LARGE set; CTest gives it its own entry, labelled large.
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kel.h"

namespace {

// UINT64_MAX / 8: the 64-bit family's bound on n and nz.
constexpr int64_t kL64 = 0x1FFFFFFFFFFFFFFF;
constexpr int64_t kPermMarker = 0x5EED;
constexpr double kPreset = 42.0;

struct Call {
    int64_t status;
    double info[KEL_INFO_SIZE];
};

void preset(double* info) {
    for (int i = 0; i < KEL_INFO_SIZE; ++i) info[i] = kPreset;
}

// Status and info after a refusal that came before anything was counted:
// dimension and nonzeros recorded, everything else -1.
void expect_refused_early(const Call& c, int64_t status, int64_t n, double nz) {
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.info[KEL_INFO_STATUS], static_cast<double>(status));
    EXPECT_EQ(c.info[KEL_INFO_DIMENSION], static_cast<double>(n));
    EXPECT_EQ(c.info[KEL_INFO_NONZEROS], nz);
    for (int i = 3; i < KEL_INFO_SIZE; ++i)
        EXPECT_EQ(c.info[i], -1.0) << "info entry " << i;
}

// ---- 64-bit family: nz at or above the limit ------------------------------

struct NzCase {
    const char* name;
    int64_t nz;
    int64_t expected;
};

// Named in test output by the case, not by its bytes.
void PrintTo(const NzCase& c, std::ostream* os) { *os << c.name; }

class NzLimit64 : public ::testing::TestWithParam<NzCase> {};

// col_start claims nz entries, but row_index has a single one, -1. At or
// above the limit the call must stop before reading it (AddressSanitizer
// sees any read beyond it); just below, validation reads that one entry and
// rejects the pattern, which shows the size check let the call through.
TEST_P(NzLimit64, RefusedBeforeTheRowsAreRead) {
    const NzCase& p = GetParam();
    const std::vector<int64_t> col_start = {0, p.nz};
    auto row_index = std::make_unique<int64_t[]>(1);
    row_index[0] = -1;
    int64_t perm[1] = {kPermMarker};
    Call c;
    preset(c.info);
    c.status = kel_l_order(1, col_start.data(), row_index.get(), perm, nullptr,
                           c.info);
    expect_refused_early(c, p.expected, 1, static_cast<double>(p.nz));
    EXPECT_EQ(perm[0], kPermMarker);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Boundary, NzLimit64,
    ::testing::Values(
        NzCase{"one_below_limit", kL64 - 1, KEL_STATUS_INVALID_MATRIX},
        NzCase{"at_limit", kL64, KEL_STATUS_OUT_OF_MEMORY},
        NzCase{"one_above_limit", kL64 + 1, KEL_STATUS_OUT_OF_MEMORY},
        NzCase{"largest_index", INT64_MAX, KEL_STATUS_OUT_OF_MEMORY}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---- 64-bit family: n at or above the limit -------------------------------

// No array of n + 1 entries exists for such an n. The driver reads only
// col_start[n] before refusing it, and n * 8 bytes wraps around 2^64: for
// n = L and n = INT64_MAX the read lands one entry before col_start, for
// n = 2^61 on col_start[0]. So col_start points one entry into a small
// buffer. The wrapped address is undefined behaviour as far as the language
// goes, which Clang's pointer-overflow check reports, so these cases are
// left out under UndefinedBehaviorSanitizer.
struct NCase {
    const char* name;
    int64_t n;
    int64_t nz;  // the value col_start[n] yields
    int64_t expected;
};

void PrintTo(const NCase& c, std::ostream* os) { *os << c.name; }

class NLimit64 : public ::testing::TestWithParam<NCase> {};

TEST_P(NLimit64, RefusedAfterReadingOnlyColStartOfN) {
#ifdef KEL_TEST_UNDER_UBSAN
    GTEST_SKIP() << "col_start + n wraps, which the sanitizer reports";
#endif
    const NCase& p = GetParam();
    // buffer[0] is read for n = L or INT64_MAX, buffer[1] = col_start[0]
    // for n = 2^61; both hold the nz of the case.
    int64_t buffer[2] = {p.nz, p.nz};
    const int64_t* col_start = buffer + 1;
    const int64_t row_index[1] = {-1};
    int64_t perm[1] = {kPermMarker};
    Call c;
    preset(c.info);
    c.status = kel_l_order(p.n, col_start, row_index, perm, nullptr, c.info);
    expect_refused_early(c, p.expected, p.n, static_cast<double>(p.nz));
    EXPECT_EQ(perm[0], kPermMarker);
}

// A negative nz is rejected as invalid before the size check, whatever n.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Boundary, NLimit64,
    ::testing::Values(
        NCase{"at_limit", kL64, 5, KEL_STATUS_OUT_OF_MEMORY},
        NCase{"power_of_two", kL64 + 1, 0, KEL_STATUS_OUT_OF_MEMORY},
        NCase{"largest_index", INT64_MAX, 5, KEL_STATUS_OUT_OF_MEMORY},
        NCase{"negative_nz_first", kL64, -3, KEL_STATUS_INVALID_MATRIX}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// ---- 32-bit family: the workspace limit -----------------------------------

bool large_tests_enabled() {
    const char* value = getenv("KEL_TEST_LARGE");
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

// pattern_nz + floor(pattern_nz / 5), as the driver sizes the pool.
constexpr int64_t pool_part(int64_t pattern_nz) {
    return pattern_nz + pattern_nz / 5;
}

// A sorted pattern whose workspace pattern_nz + floor(pattern_nz / 5) + 7n
// is exactly 0x7FFFFFFF, the first size the 32-bit family refuses. Entries
// strictly below the diagonal and none mirrored make pattern_nz twice the
// entry count, the most workspace per byte of input (about 3.6 GB of
// row numbers, where an empty pattern would need 5 GB of n-sized arrays).
TEST(LimitsLarge, ThirtyTwoBitWorkspaceReachingTheLargestIndex) {
    if (!large_tests_enabled())
        GTEST_SKIP() << "needs about 4 GB; set KEL_TEST_LARGE=1";
    constexpr int64_t limit = INT32_MAX;
    const int64_t n = 50000;
    // About as many entries as fit beside 7n, lowered until the rest of the
    // limit is a whole multiple of 7, which then fixes the dimension.
    int64_t entries = (limit - 7 * n) * 5 / 12;
    while (pool_part(2 * entries) + 7 * n > limit) --entries;
    while ((limit - pool_part(2 * entries)) % 7 != 0) --entries;
    const int64_t dim = (limit - pool_part(2 * entries)) / 7;
    ASSERT_LE(entries, dim * (dim - 1) / 2);
    ASSERT_EQ(pool_part(2 * entries) + 7 * dim, limit);

    // Column j holds rows j+1, j+2, ... until the entries run out.
    std::vector<int32_t> col_start(static_cast<size_t>(dim) + 1);
    std::vector<int32_t> row_index(static_cast<size_t>(entries));
    int64_t p = 0;
    for (int64_t j = 0; j < dim; ++j) {
        col_start[static_cast<size_t>(j)] = static_cast<int32_t>(p);
        for (int64_t i = j + 1; i < dim && p < entries; ++i)
            row_index[static_cast<size_t>(p++)] = static_cast<int32_t>(i);
    }
    col_start[static_cast<size_t>(dim)] = static_cast<int32_t>(p);
    ASSERT_EQ(p, entries);

    std::vector<int32_t> perm(static_cast<size_t>(dim));
    double info[KEL_INFO_SIZE];
    preset(info);
    const int32_t status =
        kel_order(static_cast<int32_t>(dim), col_start.data(), row_index.data(),
                  perm.data(), nullptr, info);

    EXPECT_EQ(status, KEL_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(info[KEL_INFO_STATUS], -1.0);
    // The pattern statistics stand; the memory figure was never recorded.
    EXPECT_EQ(info[KEL_INFO_DIMENSION], static_cast<double>(dim));
    EXPECT_EQ(info[KEL_INFO_NONZEROS], static_cast<double>(entries));
    EXPECT_EQ(info[KEL_INFO_SYMMETRY], 0.0);
    EXPECT_EQ(info[KEL_INFO_DIAGONAL], 0.0);
    EXPECT_EQ(info[KEL_INFO_PATTERN_NONZEROS],
              static_cast<double>(2 * entries));
    for (int i = KEL_INFO_DENSE; i < KEL_INFO_SIZE; ++i)
        EXPECT_EQ(info[i], -1.0) << "info entry " << i;
}

}  // namespace
