// test_reports.cpp - the control and statistics reports, compared byte for
// byte with the texts users and scripts rely on, for both families.
#include <stdint.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kel.h"
#include "support/c_family.hpp"
#include "support/capture_stdout.hpp"

namespace {

using kel_test::capture_stdout;

// Compares false with everything, itself included, so it reaches whichever branch a test such as
// "< 0" or "== 0" leaves over. The tables below use it both as a control setting and as a
// statistic.
const double nan_value = std::numeric_limits<double>::quiet_NaN();

// The family's C names, so that one test body checks both shims.
using kel_test::c_family;

// Captures the report text for one index type. The members are static because a report depends
// only on the array passed in; the tests call them through this-> since the base class of a typed
// test is a dependent type.
template <class Index>
class Reports : public ::testing::Test {
protected:
    // The pointer goes through unchanged, so nullptr is a real input here and selects the
    // description of the defaults.
    static std::string control(const double* c) {
        return capture_stdout([c] { c_family<Index>::control(c); });
    }
    // A null array is passed on as well, but unlike the control report it then gives the heading
    // and nothing more.
    static std::string info(const double* i) {
        return capture_stdout([i] { c_family<Index>::info(i); });
    }
};

using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(Reports, Families);

// ---- Control report -------------------------------------------------------

std::string control_text(const std::string& dense, bool dense_rows,
                         bool aggressive, int integer_size) {
    // The parameter text appears twice in the report, here and inside the max() formula below, so
    // it is passed in ready formatted and both places must agree.
    std::string text =
        "\nKEL version 2.2.0, May 31, 2007: approximate minimum degree "
        "ordering\n"
        "    dense row parameter: " + dense + "\n";
    // Whether the explanation appears is the caller's explicit choice, not worked out from the
    // text: "0" and "nan" expect it, "-1" does not.
    if (dense_rows) {
        text += "    (rows with more than max (" + dense +
                " * sqrt (n), 16) entries are\n"
                "    considered \"dense\", and placed last in output "
                "permutation)\n";
    } else {
        text += "    no rows treated as dense\n";
    }
    text += aggressive ? "    aggressive absorption:  yes\n"
                       : "    aggressive absorption:  no\n";
    text += "    size of KEL integer: " + std::to_string(integer_size) + "\n\n";
    return text;
}

TYPED_TEST(Reports, ControlNullDescribesDefaults) {
    // The integer size is the only part of the expected control text that differs between the two
    // families.
    const int size = c_family<TypeParam>::index_bytes;
    const std::string expected = control_text("10", true, true, size);
    EXPECT_EQ(this->control(nullptr), expected);
    // Written out once in full, so that the helper above cannot hide a fault
    // it shares with the library.
    const std::string literal =
        "\nKEL version 2.2.0, May 31, 2007: approximate minimum degree "
        "ordering\n"
        "    dense row parameter: 10\n"
        "    (rows with more than max (10 * sqrt (n), 16) entries are\n"
        "    considered \"dense\", and placed last in output permutation)\n"
        "    aggressive absorption:  yes\n"
        "    size of KEL integer: " +
        std::to_string(size) + "\n\n";
    EXPECT_EQ(expected, literal);
}

TYPED_TEST(Reports, ControlVariants) {
    // One control array with the pieces of text it must produce. The two flags hold the expected
    // decisions separately from the numbers, so each table row states its outcome instead of
    // recomputing it.
    struct Row {
        const char* name;
        double control[KEL_CONTROL_SIZE];
        const char* dense;
        bool dense_rows, aggressive;
    };
    const Row rows[] = {
        {"defaults", {10.0, 1.0, 0.0, 0.0, 0.0}, "10", true, true},
        {"negative parameter, absorption off",
         {-1.0, 0.0, 0.0, 0.0, 0.0}, "-1", false, false},
        {"zero parameter still explains", {0.0, 1.0, 0.0, 0.0, 0.0}, "0",
         true, true},
        {"minus zero turns absorption off", {2.5, -0.0, 0.0, 0.0, 0.0}, "2.5",
         true, false},
        // NaN fails "< 0" and is not equal to 0.0; the reserved entries are
        // never read.
        {"NaN entries", {nan_value, nan_value, 7.0, nan_value, -3.0}, "nan",
         true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(this->control(row.control),
                  control_text(row.dense, row.dense_rows, row.aggressive,
                               c_family<TypeParam>::index_bytes));
    }
    // Ties the two ways of asking for defaults together: an array filled by kel_defaults must
    // print exactly what a null pointer prints.
    double defaults[KEL_CONTROL_SIZE];
    kel_defaults(defaults);
    EXPECT_EQ(this->control(defaults), this->control(nullptr));
}

// ---- Statistics report ----------------------------------------------------

const std::string info_heading = "\nKEL version 2.2.0, May 31, 2007, results:\n";

// Follows the status and matrix lines whenever an array is given, even if every statistic is
// unknown; only the null report goes without it.
const std::string info_paragraph =
    "\n"
    "    The following approximate statistics are for a subsequent\n"
    "    factorization of A(P,P) + A(P,P)'.  They are slight upper\n"
    "    bounds if there are no dense rows/columns in A+A', and become\n"
    "    looser if dense rows/columns exist.\n"
    "\n";

// Base array for the tests: -1 suppresses a statistic's line, so a test sets just the entries it
// wants printed. The status entry has to be set too, because -1 there is a valid code and prints
// "out of memory".
std::vector<double> unknown_info() {
    return std::vector<double>(KEL_INFO_SIZE, -1.0);
}

TYPED_TEST(Reports, InfoNullPrintsHeadingOnly) {
    EXPECT_EQ(this->info(nullptr), info_heading);
}

TYPED_TEST(Reports, InfoFullyPopulated) {
    std::vector<double> info = unknown_info();
    info[KEL_INFO_STATUS] = KEL_STATUS_OK_BUT_JUMBLED;
    // Also feeds derived lines: L with its diagonal is 3 + 3 = 6, and n is a term of the Cholesky
    // flop count.
    info[KEL_INFO_DIMENSION] = 3;
    info[KEL_INFO_NONZEROS] = 1e15;  // %g would print 1e+15
    // Printed as 0.6667, so this line is rounded to four digits, unlike the counts, which are
    // shown in full.
    info[KEL_INFO_SYMMETRY] = 2.0 / 3.0;
    info[KEL_INFO_DIAGONAL] = 0;     // zero is printed, only negatives vanish
    info[KEL_INFO_PATTERN_NONZEROS] = 4;
    info[KEL_INFO_DENSE] = 1;
    // Lies above 2^53, where doubles are 2 apart, so the literal is stored as 12345678901234568
    // and that is the text expected below.
    info[KEL_INFO_MEMORY] = 12345678901234567.0;
    info[KEL_INFO_COMPACTIONS] = 0.5;  // %.20g shows the whole double
    info[KEL_INFO_L_NONZEROS] = 3;
    info[KEL_INFO_DIVIDES] = 2;
    info[KEL_INFO_MULSUB_LDL] = 5;
    info[KEL_INFO_MULSUB_LU] = 7;
    info[KEL_INFO_MAX_COLUMN] = 3;
    // The values differ from each other and from the rest, so a reserved entry that leaked into
    // the report would break the exact comparison.
    for (int i = 14; i < KEL_INFO_SIZE; i++) info[i] = 1000 + i;  // reserved

    // The flop lines follow from n = 3, 2 divides, 5 LDL' and 7 LU multiply-subtracts: Cholesky 3
    // + 2 + 2*5 = 15, LDL' 2 + 2*5 = 12 real and 9*2 + 8*5 = 58 complex, LU 2 + 2*7 = 16 real and
    // 9*2 + 8*7 = 74 complex.
    const std::string expected =
        info_heading +
        "    status: OK, but jumbled\n"
        "    n, dimension of A:                                  3\n"
        "    nz, number of nonzeros in A:                        "
        "1000000000000000\n"
        "    symmetry of A:                                      0.6667\n"
        "    number of nonzeros on diagonal:                     0\n"
        "    nonzeros in pattern of A+A' (excl. diagonal):       4\n"
        "    # dense rows/columns of A+A':                       1\n"
        "    memory used, in bytes:                              "
        "12345678901234568\n"
        "    # of memory compactions:                            0.5\n" +
        info_paragraph +
        "    nonzeros in L (excluding diagonal):                 3\n"
        "    nonzeros in L (including diagonal):                 6\n"
        "    # divide operations for LDL' or LU:                 2\n"
        "    # multiply-subtract operations for LDL':            5\n"
        "    # multiply-subtract operations for LU:              7\n"
        "    max nz. in any column of L (incl. diagonal):        3\n"
        "\n"
        "    chol flop count for real A, sqrt counted as 1 flop: 15\n"
        "    LDL' flop count for real A:                         12\n"
        "    LDL' flop count for complex A:                      58\n"
        "    LU flop count for real A (with no pivoting):        16\n"
        "    LU flop count for complex A (with no pivoting):     74\n"
        "\n";
    const std::string printed = this->info(info.data());
    EXPECT_EQ(printed, expected);

    // Every value line puts its value in the 57th column: 56 characters of
    // indent, label and padding, the last of them a blank.
    std::istringstream lines(printed);
    std::string line;
    int value_lines = 0;
    while (std::getline(lines, line)) {
        // A colon marks a value line. The heading and the status line have one too but follow
        // another layout, so they are skipped by their prefixes; the paragraph and blank lines
        // have none.
        const size_t colon = line.find(':');
        if (colon == std::string::npos || line.rfind("    status:", 0) == 0 ||
            line.rfind("KEL version", 0) == 0) {
            continue;
        }
        value_lines++;
        // Must be fatal: the next two checks index positions 55 and 56, which a shorter line would
        // not have.
        ASSERT_GT(line.size(), 56u) << line;
        EXPECT_EQ(line[55], ' ') << line;
        EXPECT_NE(line[56], ' ') << line;
    }
    // Eight matrix lines, six factorization lines and five flop lines. Without this count the loop
    // would also pass if it had skipped every line.
    EXPECT_EQ(value_lines, 19);
}

TYPED_TEST(Reports, InfoStatusTexts) {
    struct Row {
        double status;
        const char* text;
    };
    // The four known codes, then a number that is no code and a NaN, which equals none of them;
    // both must fall through to "unknown".
    const Row rows[] = {
        {0.0, "OK\n"},
        {-1.0, "out of memory\n"},
        {-2.0, "invalid matrix\n"},
        {1.0, "OK, but jumbled\n"},
        {2.0, "unknown\n"},
        {nan_value, "unknown\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // A fresh array for each row with only the status set, so the paragraph must follow
        // directly after the status line for successes and failures alike.
        std::vector<double> info = unknown_info();
        info[KEL_INFO_STATUS] = row.status;
        EXPECT_EQ(this->info(info.data()), info_heading + "    status: " +
                                               row.text + info_paragraph);
    }
}

// Any negative or NaN statistic is as unknown as -1: no line, no flop block.
TYPED_TEST(Reports, InfoNegativeAndNaNEntriesPrintNothing) {
    std::vector<double> info(KEL_INFO_SIZE);
    // The -0.5 matters because truncation to an integer would turn it into 0, which is printed.
    // Whichever of the three values lands in the status entry, none is a known code, hence
    // "unknown".
    const double unknown[] = {nan_value, -0.5, -3.0};
    for (int i = 0; i < KEL_INFO_SIZE; i++) info[i] = unknown[i % 3];
    EXPECT_EQ(this->info(info.data()),
              info_heading + "    status: unknown\n" + info_paragraph);
}

// What kel_order leaves behind for n = -1: everything -1 but the status.
TYPED_TEST(Reports, InfoAfterNegativeDimension) {
    std::vector<double> info = unknown_info();
    info[KEL_INFO_STATUS] = KEL_STATUS_INVALID_MATRIX;
    // A negative dimension is treated like any other unknown statistic, so the report has no "n"
    // line showing -1.
    info[KEL_INFO_DIMENSION] = -1;
    EXPECT_EQ(this->info(info.data()),
              info_heading + "    status: invalid matrix\n" + info_paragraph);
}

// Without n neither L's count with the diagonal nor any flop count can be
// formed, even though the counts they derive from are printed.
TYPED_TEST(Reports, InfoUnknownDimensionSuppressesDerivedLines) {
    // The flop block stands or falls as a whole. The real LDL' count, 2 + 2*5 = 12, has no n in
    // it, yet it is expected to be absent along with the others. The closing blank line belongs to
    // that block and goes with it.
    std::vector<double> info = unknown_info();
    info[KEL_INFO_STATUS] = 0;
    info[KEL_INFO_L_NONZEROS] = 3;
    info[KEL_INFO_DIVIDES] = 2;
    info[KEL_INFO_MULSUB_LDL] = 5;
    info[KEL_INFO_MULSUB_LU] = 7;
    EXPECT_EQ(this->info(info.data()),
              info_heading + "    status: OK\n" + info_paragraph +
                  "    nonzeros in L (excluding diagonal):                 3\n"
                  "    # divide operations for LDL' or LU:                 2\n"
                  "    # multiply-subtract operations for LDL':            5\n"
                  "    # multiply-subtract operations for LU:              7\n");
}

TYPED_TEST(Reports, InfoFlopCounts) {
    struct Row {
        const char* name;
        double n, divides, mulsub_ldl, mulsub_lu;
        // Kept as text in the order of the labels below, so that large counts are compared digit
        // by digit with no rounding in the test.
        const char* flops[5];
    };
    // In the second row the real LDL' count is 1 + 2*1 = 3 and the complex one 9*1 + 8*1 = 17.
    // With no LU multiply-subtracts, only the divide terms 1 and 9 remain for LU.
    const Row rows[] = {
        {"small counts", 3, 2, 5, 7, {"15", "12", "58", "16", "74"}},
        // At 2^53 the grouping shows: (1 + 2^53) rounds back to 2^53 before
        // the 2 is added; adding 1 + 2 first would give 2^53 + 4.
        {"Cholesky count adds divides and n first", 9007199254740992.0, 1, 1,
         0, {"9007199254740994", "3", "17", "1", "9"}},
    };
    const char* labels[5] = {
        "    chol flop count for real A, sqrt counted as 1 flop: ",
        "    LDL' flop count for real A:                         ",
        "    LDL' flop count for complex A:                      ",
        "    LU flop count for real A (with no pivoting):        ",
        "    LU flop count for complex A (with no pivoting):     ",
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // L's nonzeros and largest column stay unknown here, which shows that the flop block needs
        // only n, the divides and the two multiply-subtract counts.
        std::vector<double> info = unknown_info();
        info[KEL_INFO_STATUS] = 0;
        info[KEL_INFO_DIMENSION] = row.n;
        info[KEL_INFO_DIVIDES] = row.divides;
        info[KEL_INFO_MULSUB_LDL] = row.mulsub_ldl;
        info[KEL_INFO_MULSUB_LU] = row.mulsub_lu;
        std::ostringstream n_text, numbers;
        // Twenty digits match the report's own format; the stream's default of six would turn 2^53
        // into 9.0072e+15.
        n_text.precision(20);
        n_text << row.n;
        numbers.precision(20);
        numbers << "    # divide operations for LDL' or LU:                 "
                << row.divides << "\n"
                << "    # multiply-subtract operations for LDL':            "
                << row.mulsub_ldl << "\n"
                << "    # multiply-subtract operations for LU:              "
                << row.mulsub_lu << "\n";
        // The extra newline after the counts is the blank line that opens the flop block.
        std::string expected =
            info_heading + "    status: OK\n" +
            "    n, dimension of A:                                  " +
            n_text.str() + "\n" + info_paragraph + numbers.str() + "\n";
        for (int i = 0; i < 5; i++) {
            expected += std::string(labels[i]) + row.flops[i] + "\n";
        }
        expected += "\n";
        EXPECT_EQ(this->info(info.data()), expected);
    }
}

// The exported kel_printf is for callers only; the reports never use it.
int counted_calls = 0;
// Prints nothing and only counts, so a report routed through it would both lose its text and raise
// the counter. The counter is shared by the two family runs and never reset, which works because
// it must stay 0.
int counting_printf(const char*, ...) {
    counted_calls++;
    return 0;
}

TYPED_TEST(Reports, IgnoreExportedPrintf) {
    // Both reference texts are taken before the pointer is replaced, so they show the output under
    // the original setting.
    const std::string control_before = this->control(nullptr);
    const std::string info_before = this->info(nullptr);
    int (*const saved)(const char*, ...) = kel_printf;
    kel_printf = counting_printf;
    const std::string control_after = this->control(nullptr);
    const std::string info_after = this->info(nullptr);
    // kel_printf is global to the process, so it is put back before the checks and later tests
    // find it unchanged.
    kel_printf = saved;
    EXPECT_EQ(control_after, control_before);
    EXPECT_EQ(info_after, info_before);
    EXPECT_EQ(counted_calls, 0);
}

}  // namespace
