// test_valid.cpp - kel_valid / kel_l_valid: the classification of
// compressed-column patterns as sorted, jumbled or invalid, in both index
// families, and the guarantee that nothing past col_start[n_col] is read.
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "internal.hpp"
#include "support/c_family.hpp"

namespace {

// The public entry point of the family of Index.
using kel_test::c_family;

constexpr int OK = KEL_STATUS_OK;
constexpr int JUMBLED = KEL_STATUS_OK_BUT_JUMBLED;
constexpr int INVALID = KEL_STATUS_INVALID_MATRIX;

struct Case {
    const char* name;
    int n_row;
    int n_col;
    std::initializer_list<int> col_start;
    std::initializer_list<int> row_index;
    int expected;
};

// Every array is copied into a vector of exactly its own size, so that under
// AddressSanitizer any read beyond the entries a case supplies is reported.
// clang-format off
const Case kCases[] = {
    {"empty matrix", 0, 0, {0}, {7}, OK},
    {"rows but no columns", 4, 0, {0}, {7}, OK},
    {"empty columns without rows", 0, 3, {0, 0, 0, 0}, {7}, OK},
    {"row number in a matrix without rows", 0, 1, {0, 1}, {0}, INVALID},
    {"negative n_row", -1, 2, {0, 0, 0}, {7}, INVALID},
    {"negative n_col", 2, -1, {0}, {7}, INVALID},
    {"col_start[0] = 1", 2, 2, {1, 1, 2}, {0, 1}, INVALID},
    {"col_start[0] = -1", 2, 2, {-1, 1, 2}, {0, 1}, INVALID},
    {"negative nz", 2, 2, {0, 0, -1}, {7}, INVALID},
    {"sorted square", 3, 3, {0, 2, 3, 5}, {0, 2, 1, 0, 2}, OK},
    {"empty columns anywhere", 3, 5, {0, 0, 2, 2, 3, 3}, {0, 2, 1}, OK},
    {"repeated row", 3, 2, {0, 1, 3}, {0, 2, 2}, JUMBLED},
    {"descending rows", 4, 2, {0, 2, 3}, {3, 1, 0}, JUMBLED},
    {"jumbled in the last column only", 3, 2, {0, 2, 4}, {0, 1, 2, 0},
     JUMBLED},
    {"sortedness is per column", 3, 2, {0, 2, 4}, {1, 2, 0, 1}, OK},
    {"jumbled, then decreasing col_start", 3, 3, {0, 2, 3, 2}, {1, 0, 2},
     INVALID},
    {"jumbled, then row = n_row", 3, 2, {0, 2, 3}, {1, 0, 3}, INVALID},
    {"jumbled, then row = -1", 3, 2, {0, 2, 3}, {1, 0, -1}, INVALID},
    {"jumbled, then bad row in the same column", 3, 1, {0, 3}, {2, 1, 5},
     INVALID},
    {"3-by-2 holding row 2", 3, 2, {0, 2, 3}, {0, 2, 2}, OK},
    {"same arrays with n_row = 2", 2, 2, {0, 2, 3}, {0, 2, 2}, INVALID},
    {"2-by-3 rectangular", 2, 3, {0, 1, 2, 4}, {1, 0, 0, 1}, OK},
    {"entries after nz are not read", 3, 2, {0, 1, 2}, {0, 1, -5, 99, 1},
     OK},
    {"column end beyond nz", 3, 2, {0, 5, 3}, {0, 1, 2}, INVALID},
    {"column end beyond nz, non-decreasing until the last", 3, 3,
     {0, 4, 4, 2}, {0, 1}, INVALID},
};
// clang-format on

template <class Index>
class ValidTest : public ::testing::Test {
  protected:
    static std::vector<Index> to_vector(std::initializer_list<int> values) {
        return std::vector<Index>(values.begin(), values.end());
    }
};

using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(ValidTest, Families);

TYPED_TEST(ValidTest, ClassifiesTableOfPatterns) {
    using Index = TypeParam;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<Index> col_start = this->to_vector(c.col_start);
        const std::vector<Index> row_index = this->to_vector(c.row_index);
        const std::vector<Index> col_copy = col_start;
        const std::vector<Index> row_copy = row_index;
        EXPECT_EQ(c_family<Index>::valid(Index(c.n_row), Index(c.n_col),
                                         col_start.data(), row_index.data()),
                  Index(c.expected));
        // The template and its C shim are one routine.
        EXPECT_EQ(kel::valid<Index>(c.n_row, c.n_col, col_start.data(),
                                    row_index.data()),
                  Index(c.expected));
        EXPECT_EQ(col_start, col_copy);
        EXPECT_EQ(row_index, row_copy);
    }
}

TYPED_TEST(ValidTest, NullArraysAreInvalid) {
    using Index = TypeParam;
    const Index col_start[] = {0, 1};
    const Index row_index[] = {0};
    const Index empty_start[] = {0};
    EXPECT_EQ(c_family<Index>::valid(Index(1), Index(1), nullptr, row_index),
              INVALID);
    EXPECT_EQ(c_family<Index>::valid(Index(1), Index(1), col_start, nullptr),
              INVALID);
    // Even a pattern without entries needs a row_index array.
    EXPECT_EQ(c_family<Index>::valid(Index(0), Index(0), empty_start, nullptr),
              INVALID);
    EXPECT_EQ(
        c_family<Index>::valid(Index(0), Index(0), empty_start, row_index), OK);
}

TYPED_TEST(ValidTest, LargeRowNumbersAtTheFamilyLimit) {
    using Index = TypeParam;
    const Index max = kel::family<Index>::max_index;
    const Index col_start[] = {0, 2};
    const Index rows_ok[] = {0, max - 1};
    const Index rows_bad[] = {0, max};
    EXPECT_EQ(c_family<Index>::valid(max, Index(1), col_start, rows_ok), OK);
    EXPECT_EQ(c_family<Index>::valid(max, Index(1), col_start, rows_bad),
              INVALID);
}

// Regression test for the column end beyond col_start[n_col]: with
// col_start = {0, 5, 3}, scanning column 0 before looking at the next pair
// of pointers reads row_index[3] and row_index[4], past the three entries the
// pattern owns. row_index is placed so that it ends exactly at a page that
// cannot be read, so such a read faults in every build, sanitized or not.
class GuardedArray {
  public:
    explicit GuardedArray(size_t bytes) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        span_ = ((bytes + page_ - 1) / page_ + 1) * page_;
        void* map = mmap(nullptr, span_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) return;
        base_ = static_cast<char*>(map);
        char* guard = base_ + span_ - page_;
        if (mprotect(guard, page_, PROT_NONE) != 0) return;
        data_ = guard - bytes;
    }
    ~GuardedArray() {
        if (base_ != nullptr) munmap(base_, span_);
    }
    GuardedArray(const GuardedArray&) = delete;
    GuardedArray& operator=(const GuardedArray&) = delete;

    void* data() const { return data_; }

  private:
    size_t page_ = 0;
    size_t span_ = 0;
    char* base_ = nullptr;
    char* data_ = nullptr;
};

TYPED_TEST(ValidTest, ColumnEndBeyondLastPointerIsNotScanned) {
    using Index = TypeParam;
    GuardedArray guarded(3 * sizeof(Index));
    ASSERT_NE(guarded.data(), nullptr);
    Index* row_index = static_cast<Index*>(guarded.data());
    row_index[0] = 0;
    row_index[1] = 1;
    row_index[2] = 2;
    const Index col_start[] = {0, 5, 3};
    EXPECT_EQ(c_family<Index>::valid(Index(8), Index(2), col_start, row_index),
              INVALID);

    // The heap variant, for AddressSanitizer: exactly three entries.
    std::vector<Index> heap_rows(row_index, row_index + 3);
    EXPECT_EQ(
        c_family<Index>::valid(Index(8), Index(2), col_start, heap_rows.data()),
        INVALID);

    // A well-formed pattern that uses the last entry before the guard page
    // is read up to it and no further.
    const Index full_start[] = {0, 1, 3};
    EXPECT_EQ(c_family<Index>::valid(Index(3), Index(2), full_start, row_index),
              OK);
}

}  // namespace
