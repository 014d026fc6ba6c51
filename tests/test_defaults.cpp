// test_defaults.cpp - kel_defaults / kel_l_defaults and the initial values of
// the five exported function-pointer variables.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "internal.hpp"

namespace {

// Puts three ways of filling the control array through one parameterised suite, which calls each
// through a plain function pointer and checks the values written, the bounds of the write and a
// null argument. Separate tests then compare two of the fillers byte for byte and pin the header
// constants and the initial hook pointers.
struct Entry {
    const char* name;
    void (*fill)(double*);
};

// Names the entry point in test output instead of dumping its bytes.
void PrintTo(const Entry& entry, std::ostream* os) { *os << entry.name; }

class DefaultsTest : public ::testing::TestWithParam<Entry> {};

INSTANTIATE_TEST_SUITE_P(
    BothNames, DefaultsTest,
    ::testing::Values(Entry{"kel_defaults", kel_defaults},
                      Entry{"kel_l_defaults", kel_l_defaults},
                      Entry{"kel_defaults_template", kel::defaults}),
    [](const ::testing::TestParamInfo<Entry>& info) {
        // GoogleTest accepts only letters, digits and underscores here and needs unique names,
        // hence kel_defaults_template for kel::defaults.
        return std::string(info.param.name);
    });

TEST_P(DefaultsTest, OverwritesEveryEntry) {
    // NaN compares unequal to everything, so a single entry left alone
    // would show; so would one set to the right value by accident.
    const double starts[] = {NAN, -1.0, 1e300};
    for (double start : starts) {
        double control[KEL_CONTROL_SIZE];
        for (double& c : control) c = start;
        GetParam().fill(control);
        EXPECT_EQ(control[KEL_CONTROL_DENSE_ROW], 10.0);
        EXPECT_EQ(control[KEL_CONTROL_AGGRESSIVE_ABSORPTION], 1.0);
        for (int k = 2; k < KEL_CONTROL_SIZE; k++) {
            EXPECT_EQ(control[k], 0.0) << "entry " << k;
            // -0.0 == 0.0 holds, so the equality above cannot catch a negative zero.
            EXPECT_FALSE(signbit(control[k])) << "entry " << k;
        }
    }
}

TEST_P(DefaultsTest, WritesOnlyTheFiveEntries) {
    // One guard lies on each side: with five entries the buffer has seven, the call fills 1 to 5,
    // and 0 and 6 must keep 42.0.
    double buffer[KEL_CONTROL_SIZE + 2];
    for (double& b : buffer) b = 42.0;
    GetParam().fill(buffer + 1);
    EXPECT_EQ(buffer[0], 42.0);
    EXPECT_EQ(buffer[KEL_CONTROL_SIZE + 1], 42.0);
}

TEST_P(DefaultsTest, NullIsIgnored) { GetParam().fill(nullptr); }

TEST(Defaults, BothNamesGiveIdenticalBits) {
    double a[KEL_CONTROL_SIZE];
    double b[KEL_CONTROL_SIZE];
    // The two fill patterns differ in every byte, so an entry that both functions skipped would
    // still fail the memcmp.
    memset(a, 0xA5, sizeof a);
    memset(b, 0x5A, sizeof b);
    kel_defaults(a);
    kel_l_defaults(b);
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
}

TEST(Defaults, HeaderConstants) {
    EXPECT_EQ(KEL_DEFAULT_DENSE_ROW, 10.0);
    EXPECT_EQ(KEL_DEFAULT_AGGRESSIVE_ABSORPTION, 1.0);
    EXPECT_EQ(KEL_CONTROL_SIZE, 5);
    EXPECT_EQ(KEL_INFO_SIZE, 20);
    EXPECT_EQ(KEL_STATUS_OK, 0);
    EXPECT_EQ(KEL_STATUS_OK_BUT_JUMBLED, 1);
    EXPECT_EQ(KEL_STATUS_OUT_OF_MEMORY, -1);
    EXPECT_EQ(KEL_STATUS_INVALID_MATRIX, -2);
    EXPECT_EQ(KEL_INFO_MAX_COLUMN, 13);
    EXPECT_EQ(KEL_VERSION, KEL_VERSION_CODE(2, 2));
}

TEST(ExportedVariables, InitialValues) {
    // Holds only while no earlier test in the same process has left these variables reassigned.
    EXPECT_EQ(kel_malloc, &malloc);
    EXPECT_EQ(kel_free, &free);
    EXPECT_EQ(kel_realloc, &realloc);
    EXPECT_EQ(kel_calloc, &calloc);
    EXPECT_EQ(kel_printf, nullptr);
}

}  // namespace
