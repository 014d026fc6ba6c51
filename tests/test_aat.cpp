// test_aat.cpp - the per-column counts of A + A' and the pattern statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "internal.hpp"
#include "support/patterns.hpp"

namespace {

using kel_test::Pattern;

template <class Index>
class Aat : public ::testing::Test {};
using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(Aat, Families);

// What one call of kel::aat leaves behind, held by value so that a test can compare two runs side
// by side.
template <class Index>
struct Counted {
    std::vector<Index> length;
    uint64_t result = 0;
    // Has no initialiser, so reading it is only valid after run() has filled it.
    double info[KEL_INFO_SIZE];
};

// scan_pos and length start as garbage, info as values that are not -1, so
// that everything the routine leaves must have been written by it.
template <class Index>
Counted<Index> run(const Pattern<Index>& a, bool with_info) {
    const size_t n = static_cast<size_t>(a.n);
    Counted<Index> c;
    // A routine that added to length without clearing it first would return counts above 99 here.
    c.length.assign(n, 99);
    std::vector<Index> scan_pos(n, 12345);
    for (double& x : c.info) x = 5.0;
    // The null info pointer selects the call without statistics; c.info then keeps the 5.0 set
    // above, which the caller can check.
    c.result = kel::aat(a.n, a.col_start.data(), a.rows(), c.length.data(),
                        scan_pos.data(), with_info ? c.info : nullptr);
    return c;
}

// One pattern with its expected answers: columns[j] lists the row indices of column j, and
// length[j] is the number of distinct off-diagonal neighbours of j in A + A'. result is the sum of
// length, so an off-diagonal pair counts twice in it, whether A stores one or both of its entries.
struct Case {
    const char* name;
    std::vector<std::vector<int64_t>> columns;
    std::vector<int64_t> length;
    uint64_t result;
    double diagonal;
    double nonzeros;
    double symmetry;
};

// In "one mirrored pair of three" the entries (1,0), (2,0) and (0,1) are all off the diagonal, and
// two of them have their mirror, hence the symmetry 2/3. Column 0 has neighbours 1 and 2, the
// others only 0, so the lengths are 2, 1, 1 and the result is 4. With no off-diagonal entry the
// symmetry is 1.
const Case cases[] = {
    {"empty", {}, {}, 0, 0, 0, 1.0},
    {"diagonal only", {{0}, {1}, {2}}, {0, 0, 0}, 0, 3, 3, 1.0},
    {"3-by-3 without mirrors", {{0, 2}, {0, 1}, {2}}, {2, 1, 1}, 4, 3, 5, 0.0},
    {"full 2-by-2", {{0, 1}, {0, 1}}, {1, 1}, 2, 2, 4, 1.0},
    {"one entry below", {{1}, {}}, {1, 1}, 2, 0, 1, 0.0},
    {"one mirrored pair of three",
     {{1, 2}, {0}, {}},
     {2, 1, 1},
     4,
     0,
     3,
     2.0 / 3.0},
    {"upper only", {{}, {0}, {0, 1}}, {2, 2, 2}, 6, 0, 3, 0.0},
};

TYPED_TEST(Aat, HandCheckedPatterns) {
    using Index = TypeParam;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<Index>> columns;
        // The table is kept in int64_t once for both families and narrowed here to the Index under
        // test.
        for (const auto& column : c.columns)
            columns.emplace_back(column.begin(), column.end());
        const auto a = kel_test::from_columns(columns);
        const std::vector<Index> length(c.length.begin(), c.length.end());

        const auto counted = run(a, true);
        EXPECT_EQ(counted.length, length);
        EXPECT_EQ(counted.result, c.result);
        EXPECT_EQ(counted.info[KEL_INFO_STATUS], 0.0);
        EXPECT_EQ(counted.info[KEL_INFO_DIMENSION], double(a.n));
        EXPECT_EQ(counted.info[KEL_INFO_NONZEROS], c.nonzeros);
        EXPECT_EQ(counted.info[KEL_INFO_SYMMETRY], c.symmetry);
        EXPECT_EQ(counted.info[KEL_INFO_DIAGONAL], c.diagonal);
        EXPECT_EQ(counted.info[KEL_INFO_PATTERN_NONZEROS], double(c.result));
        // These entries must be overwritten with -1, since run() had set them to 5.0.
        for (int i = 6; i < KEL_INFO_SIZE; ++i)
            EXPECT_EQ(counted.info[i], -1.0) << "info entry " << i;

        // Without an info array the counts are the same and the array is
        // not touched.
        const auto quiet = run(a, false);
        EXPECT_EQ(quiet.length, length);
        EXPECT_EQ(quiet.result, c.result);
        for (double x : quiet.info) EXPECT_EQ(x, 5.0);
    }
}

TYPED_TEST(Aat, AgreesWithTheObviousCountOnRandomPatterns) {
    using Index = TypeParam;
    // The fixed seed repeats the same patterns on each run; a trial's pattern also depends on the
    // draws of the trials before it.
    std::mt19937_64 rng(7);
    const kel_test::Shape shapes[] = {kel_test::Shape::sorted,
                                      kel_test::Shape::symmetric,
                                      kel_test::Shape::lower};
    for (int trial = 0; trial < 300; ++trial) {
        const Index n = static_cast<Index>(1 + rng() % 50);
        // Ranges from 0 to 0.495, so patterns with no random entries can come up too.
        const double density = (rng() % 100) / 200.0;
        const auto a =
            kel_test::random_pattern<Index>(rng, n, density, shapes[trial % 3]);
        SCOPED_TRACE(trial);

        // The expected lengths come from explicit neighbour lists, independent of the routine's
        // own way of counting.
        const auto adj = kel_test::aat_neighbours(a);
        std::vector<Index> length;
        uint64_t total = 0;
        for (const auto& s : adj) {
            length.push_back(static_cast<Index>(s.size()));
            total += s.size();
        }
        // mirrored counts entries, not pairs: (1,0) and (0,1) each find the other and add two,
        // which matches off, also a count of entries.
        Index diagonal = 0, mirrored = 0;
        for (Index j = 0; j < n; ++j)
            for (Index p = a.col_start[j]; p < a.col_start[j + 1]; ++p) {
                const Index i = a.row_index[p];
                if (i == j) {
                    ++diagonal;
                    continue;
                }
                // Entry (i, j) has its mirror if column i holds row j; the linear search does not
                // need sorted columns.
                const auto first = a.row_index.begin() + a.col_start[i];
                const auto last = a.row_index.begin() + a.col_start[i + 1];
                if (std::find(first, last, j) != last) ++mirrored;
            }
        const Index off = a.nz() - diagonal;
        // A pattern with no off-diagonal entry counts as fully symmetric, which also avoids 0/0.
        const double symmetry = off == 0 ? 1.0 : double(mirrored) / double(off);

        const auto counted = run(a, true);
        // ASSERT ends the test at the first trial that disagrees, instead of reporting up to 300
        // of them.
        ASSERT_EQ(counted.length, length);
        ASSERT_EQ(counted.result, total);
        ASSERT_EQ(counted.info[KEL_INFO_DIAGONAL], double(diagonal));
        ASSERT_EQ(counted.info[KEL_INFO_NONZEROS], double(a.nz()));
        ASSERT_EQ(counted.info[KEL_INFO_SYMMETRY], symmetry);
        ASSERT_EQ(counted.info[KEL_INFO_PATTERN_NONZEROS], double(total));
    }
}

}  // namespace
