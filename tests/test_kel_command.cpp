// test_kel_command.cpp - the kel command end to end: it runs the built
// program on the bundled examples and on bad input, and checks its exit
// status, its reports, its permutation file and its exact-fill figures
// against the library and the symbolic counter called directly, with
// kel_order and, with --threads, kel_order_parallel.
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kel.h"
#include "mm_reader.hpp"
#include "support/run_command.hpp"
#include "support/sanitized.hpp"
#include "support/scratch_dir.hpp"
#include "symbolic.hpp"

namespace fs = std::filesystem;

namespace {

const std::string examples = KEL_EXAMPLES_DIR;

const std::string& scratch_dir() { return kel_test::scratch_dir("kel_command"); }

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

using kel_test::read_file;
using kel_test::read_permutation;
using kel_test::run_result;

// Runs the command; stdin_file, when given, becomes its standard input.
run_result run_kel(const std::vector<std::string>& args,
                   const std::string& stdin_file = "/dev/null") {
    return kel_test::run_program(KEL_COMMAND, args, scratch_dir(), stdin_file);
}

bool is_permutation_of_0_to(const std::vector<int64_t>& perm, size_t n) {
    if (perm.size() != n) return false;
    std::vector<int64_t> sorted = perm;
    std::sort(sorted.begin(), sorted.end());
    for (size_t k = 0; k < n; ++k)
        if (sorted[k] != static_cast<int64_t>(k)) return false;
    return true;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The three figures on the line of the exact-fill table with this label.
std::vector<double> fill_row(const std::string& out, const std::string& label) {
    size_t table = out.find("Exact fill of the Cholesky factor");
    if (table == std::string::npos) return {};
    size_t at = out.find("    " + label, table);
    if (at == std::string::npos) return {};
    std::istringstream line(out.substr(
        at + 4 + label.size(), out.find('\n', at) - at - 4 - label.size()));
    std::vector<double> figures;
    double value;
    while (line >> value) figures.push_back(value);
    return figures;
}

void expect_fill_json(const nlohmann::json& j, const kel_tools::FillStats& f) {
    EXPECT_EQ(j.at("l_nonzeros").get<double>(), f.l_nonzeros);
    EXPECT_EQ(j.at("max_column").get<double>(), f.max_column);
    EXPECT_EQ(j.at("divides").get<double>(), f.divides);
    EXPECT_EQ(j.at("mulsub_ldl").get<double>(), f.mulsub_ldl);
    EXPECT_EQ(j.at("mulsub_lu").get<double>(), f.mulsub_lu);
}

// ---- the bundled examples, end to end -----------------------------------

class bundled_example : public ::testing::TestWithParam<const char*> {
  protected:
    std::string path() const { return examples + "/" + GetParam(); }
};

// The command's permutation is the library's own for the matrix the file
// holds, and its statistics are the library's and the symbolic counter's.
TEST_P(bundled_example, json_statistics_match_the_library_and_the_exact_fill) {
    const std::string perm_path = scratch_dir() + "/perm.txt";
    run_result r = run_kel({"--json", "--fill", "-o", perm_path, path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    nlohmann::json doc = nlohmann::json::parse(r.out);

    kel_tools::mm_pattern a = kel_tools::read_matrix_market(path());
    const int64_t n = a.n_cols;
    std::vector<int64_t> expected(static_cast<size_t>(n));
    double info[KEL_INFO_SIZE];
    ASSERT_GE(kel_l_order(n, a.col_start.data(), a.row_index.data(),
                          expected.data(), nullptr, info),
              0);
    std::vector<int64_t> perm = read_permutation(perm_path);
    EXPECT_EQ(perm, expected);

    EXPECT_EQ(doc.at("status").get<int>(), 0);
    EXPECT_EQ(doc.at("index_bits").get<int>(), 32);
    const nlohmann::json& stats = doc.at("info");
    EXPECT_EQ(stats.at("dimension").get<double>(), info[KEL_INFO_DIMENSION]);
    EXPECT_EQ(stats.at("nonzeros").get<double>(), info[KEL_INFO_NONZEROS]);
    EXPECT_EQ(stats.at("symmetry").get<double>(), info[KEL_INFO_SYMMETRY]);
    EXPECT_EQ(stats.at("pattern_nonzeros").get<double>(),
              info[KEL_INFO_PATTERN_NONZEROS]);
    EXPECT_EQ(stats.at("l_nonzeros").get<double>(), info[KEL_INFO_L_NONZEROS]);
    EXPECT_EQ(stats.at("mulsub_lu").get<double>(), info[KEL_INFO_MULSUB_LU]);
    EXPECT_EQ(stats.at("max_column").get<double>(), info[KEL_INFO_MAX_COLUMN]);

    kel_tools::FillStats exact = kel_tools::exact_fill(
        n, a.col_start.data(), a.row_index.data(), perm.data());
    kel_tools::FillStats natural = kel_tools::exact_fill(
        n, a.col_start.data(), a.row_index.data(), nullptr);
    expect_fill_json(doc.at("fill").at("ordered"), exact);
    expect_fill_json(doc.at("fill").at("natural"), natural);

    // Without dense rows the library's figures bound the exact ones (with
    // them, as in bp_1400, the library promises nothing).
    if (info[KEL_INFO_DENSE] == 0) {
        EXPECT_LE(exact.l_nonzeros, info[KEL_INFO_L_NONZEROS]);
        EXPECT_LE(exact.max_column, info[KEL_INFO_MAX_COLUMN]);
        EXPECT_LE(exact.mulsub_ldl, info[KEL_INFO_MULSUB_LDL]);
        EXPECT_LE(exact.mulsub_lu, info[KEL_INFO_MULSUB_LU]);
    }
}

// The text output: both reports, then the exact-fill table whose three
// columns are the exact fill of this ordering, the library's prediction
// and the exact fill of the natural order.
TEST_P(bundled_example, text_output_has_the_reports_and_the_exact_fill) {
    const std::string perm_path = scratch_dir() + "/perm_text.txt";
    fs::remove(perm_path);
    run_result r = run_kel({"--fill", "-o", perm_path, path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    kel_tools::mm_pattern a = kel_tools::read_matrix_market(path());
    const int64_t n = a.n_cols;
    std::vector<int64_t> perm = read_permutation(perm_path);
    ASSERT_TRUE(is_permutation_of_0_to(perm, static_cast<size_t>(n)));

    EXPECT_TRUE(
        contains(r.out,
                 "\nKEL version 2.2.0, May 31, 2007: approximate "
                 "minimum degree ordering\n    dense row parameter: 10\n"));
    EXPECT_TRUE(contains(r.out, "    size of KEL integer: 4\n"));
    EXPECT_TRUE(
        contains(r.out,
                 "\nKEL version 2.2.0, May 31, 2007, results:\n"
                 "    status: OK\n"
                 "    n, dimension of A:                                  " +
                     std::to_string(n) + "\n"));
    EXPECT_TRUE(contains(
        r.out, "    chol flop count for real A, sqrt counted as 1 flop: "));
    // The reports come before the table.
    EXPECT_LT(r.out.find("results:"),
              r.out.find("Exact fill of the Cholesky factor"));

    kel_tools::FillStats exact = kel_tools::exact_fill(
        n, a.col_start.data(), a.row_index.data(), perm.data());
    kel_tools::FillStats natural = kel_tools::exact_fill(
        n, a.col_start.data(), a.row_index.data(), nullptr);
    double info[KEL_INFO_SIZE];
    std::vector<int64_t> scratch(static_cast<size_t>(n));
    kel_l_order(n, a.col_start.data(), a.row_index.data(), scratch.data(),
                nullptr, info);
    const double dn = static_cast<double>(n);
    struct row {
        const char* label;
        double exact, predicted, natural;
    };
    for (row w : {
             row{"nonzeros in L (excluding diagonal):", exact.l_nonzeros,
                 info[KEL_INFO_L_NONZEROS], natural.l_nonzeros},
             row{"nonzeros in L (including diagonal):", exact.l_nonzeros + dn,
                 info[KEL_INFO_L_NONZEROS] + dn, natural.l_nonzeros + dn},
             row{"max nz. in any column of L (incl. diagonal):",
                 exact.max_column, info[KEL_INFO_MAX_COLUMN],
                 natural.max_column},
             row{"# divide operations for LDL' or LU:", exact.divides,
                 info[KEL_INFO_DIVIDES], natural.divides},
             row{"# multiply-subtract operations for LDL':", exact.mulsub_ldl,
                 info[KEL_INFO_MULSUB_LDL], natural.mulsub_ldl},
             row{"# multiply-subtract operations for LU:", exact.mulsub_lu,
                 info[KEL_INFO_MULSUB_LU], natural.mulsub_lu},
             row{"chol flop count for real A:",
                 (exact.divides + dn) + 2 * exact.mulsub_ldl,
                 (info[KEL_INFO_DIVIDES] + dn) + 2 * info[KEL_INFO_MULSUB_LDL],
                 (natural.divides + dn) + 2 * natural.mulsub_ldl},
         }) {
        SCOPED_TRACE(w.label);
        EXPECT_EQ(fill_row(r.out, w.label),
                  (std::vector<double>{w.exact, w.predicted, w.natural}));
    }
}

INSTANTIATE_TEST_SUITE_P(examples, bundled_example,
                         ::testing::Values("can_62.mtx", "airfoil.mtx",
                                           "bp_1400.mtx"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// ---- options -------------------------------------------------------------

TEST(kel_command, both_index_widths_give_the_same_permutation) {
    const std::string p32 = scratch_dir() + "/p32.txt",
                      p64 = scratch_dir() + "/p64.txt";
    run_result r32 =
        run_kel({"--index", "32", "-o", p32, examples + "/bp_1400.mtx"});
    run_result r64 =
        run_kel({"--index", "64", "-o", p64, examples + "/bp_1400.mtx"});
    ASSERT_EQ(r32.status, 0) << r32.err;
    ASSERT_EQ(r64.status, 0) << r64.err;
    EXPECT_TRUE(contains(r32.out, "    size of KEL integer: 4\n"));
    EXPECT_TRUE(contains(r64.out, "    size of KEL integer: 8\n"));
    EXPECT_EQ(read_file(p32), read_file(p64));
}

TEST(kel_command, one_based_gzip_and_standard_input_agree) {
    const std::string source = examples + "/airfoil.mtx";
    const std::string zero = scratch_dir() + "/zero.txt",
                      one = scratch_dir() + "/one.txt";
    const std::string from_gz = scratch_dir() + "/gz.txt",
                      from_stdin = scratch_dir() + "/in.txt";
    const std::string gz = scratch_dir() + "/airfoil.mtx.gz";
    gzFile f = gzopen(gz.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string text = read_file(source);
    gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
    gzclose(f);

    ASSERT_EQ(run_kel({"-q", "-o", zero, source}).status, 0);
    ASSERT_EQ(run_kel({"-q", "--one-based", "-o", one, source}).status, 0);
    ASSERT_EQ(run_kel({"-q", "-o", from_gz, gz}).status, 0);
    ASSERT_EQ(run_kel({"-q", "-o", from_stdin, "-"}, gz).status, 0);

    std::vector<int64_t> perm = read_permutation(zero);
    ASSERT_TRUE(is_permutation_of_0_to(perm, 260));
    std::vector<int64_t> shifted = read_permutation(one);
    for (int64_t& p : shifted) --p;
    EXPECT_EQ(shifted, perm);
    EXPECT_EQ(read_file(from_gz), read_file(zero));
    EXPECT_EQ(read_file(from_stdin), read_file(zero));
}

TEST(kel_command, control_options_reach_the_library) {
    run_result r = run_kel({"-d", "-1", "-a", "off", examples + "/can_62.mtx"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out,
                         "    dense row parameter: -1\n"
                         "    no rows treated as dense\n"
                         "    aggressive absorption:  no\n"));
    run_result j = run_kel({"--json", "-d", "2.5", "--aggressive", "off",
                            examples + "/can_62.mtx"});
    ASSERT_EQ(j.status, 0) << j.err;
    nlohmann::json doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(doc["control"]["dense_row"].get<double>(), 2.5);
    EXPECT_EQ(doc["control"]["aggressive_absorption"].get<bool>(), false);
}

TEST(kel_command, quiet_prints_nothing_and_still_writes_the_permutation) {
    const std::string perm_path = scratch_dir() + "/quiet.txt";
    run_result r =
        run_kel({"--quiet", "-o", perm_path, examples + "/can_62.mtx"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(is_permutation_of_0_to(read_permutation(perm_path), 62));
}

// Regression test: empty arrays were passed to the library as null
// pointers, which it refuses as an invalid matrix.
TEST(kel_command, orders_matrices_without_entries) {
    struct empty_case {
        const char* size_line;
        const char* permutation;
    };
    for (empty_case c :
         {empty_case{"0 0 0\n", ""}, empty_case{"3 3 0\n", "0\n1\n2\n"}}) {
        SCOPED_TRACE(c.size_line);
        const std::string input = scratch_dir() + "/no_entries.mtx";
        const std::string output = scratch_dir() + "/no_entries.txt";
        write_file(
            input,
            std::string("%%MatrixMarket matrix coordinate pattern general\n") +
                c.size_line);
        run_result r = run_kel({"--fill", "-o", output, input});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "    status: OK\n"));
        EXPECT_EQ(read_file(output), c.permutation);
    }
}

// File names are whatever bytes the file system holds; the JSON must stay
// valid for all of them. Quotes, backslashes and control characters are
// escaped and come back as they were, valid UTF-8 comes back unchanged, and
// a byte that is not UTF-8 (a Latin-1 name) becomes U+FFFD.
TEST(kel_command, json_is_valid_whatever_the_file_names_hold) {
    struct name_case {
        const char* label;
        std::string name;  // of the input and of the permutation file
        std::string in_json;
    };
    const std::string replacement = "\xef\xbf\xbd";
    for (const name_case& c : {
             name_case{"quotes_and_backslash", "say \"x\" \\ y", ""},
             name_case{"control_characters", "tab\there\nnewline\x01", ""},
             name_case{"utf8", "matrice_\xc3\xa9t\xc3\xa9", ""},
             name_case{"latin1", "matrice_\xe9t\xe9",
                       "matrice_" + replacement + "t" + replacement},
         }) {
        SCOPED_TRACE(c.label);
        const std::string dir = scratch_dir() + "/json_names_" + c.label;
        fs::create_directories(dir);
        const std::string input = dir + "/" + c.name + ".mtx";
        const std::string output = dir + "/" + c.name + ".perm";
        fs::copy_file(examples + "/can_62.mtx", input,
                      fs::copy_options::overwrite_existing);
        run_result r = run_kel({"--json", "-o", output, input});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        nlohmann::json doc;
        ASSERT_NO_THROW(doc = nlohmann::json::parse(r.out)) << r.out;
        const std::string shown = c.in_json.empty() ? c.name : c.in_json;
        EXPECT_EQ(doc.at("file").get<std::string>(), dir + "/" + shown + ".mtx");
        EXPECT_EQ(doc.at("permutation_file").get<std::string>(),
                  dir + "/" + shown + ".perm");
        EXPECT_TRUE(is_permutation_of_0_to(read_permutation(output), 62));
    }
}

TEST(kel_command,
     help_states_the_permutation_convention_and_version_the_library) {
    run_result help = run_kel({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "perm[k] = i means that row and column i"));
    EXPECT_TRUE(contains(help.out, "new-to-old"));
    run_result version = run_kel({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kel 2.2.0 (library 2.2.0, May 31, 2007)\n");
}

// What an option needs or excludes stands on a line of its own, in the
// column of the descriptions, under the option's description.
TEST(kel_command, help_puts_what_an_option_needs_on_a_line_of_its_own) {
    run_result help = run_kel({"--help"});
    ASSERT_EQ(help.status, 0);
    const std::string column(30, ' ');
    int notes = 0;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t needs = line.find("Needs:");
        const size_t excludes = line.find("Excludes:");
        if (needs == std::string::npos && excludes == std::string::npos)
            continue;
        ++notes;
        EXPECT_EQ(std::min(needs, excludes), column.size()) << line;
        EXPECT_EQ(line.rfind(column, 0), 0u) << line;
    }
    EXPECT_GE(notes, 6) << help.out;
    for (const char* pair :
         {"  --spy-natural               also draw the factor of the natural "
          "order\n                              Needs: --spy\n",
          "print nothing on standard output\n                              "
          "Excludes: --json --csv --fill\n"})
        EXPECT_TRUE(contains(help.out, pair)) << help.out;
}

// The manual page describes every option --help lists (in the heading of
// an entry, with roff's escaped hyphens), the bash completion offers each
// of them, and the page renders without a warning where groff is
// installed.
TEST(kel_command, manual_page_and_completion_cover_every_option) {
    const std::string source = KEL_SOURCE_DIR;
    const std::string page = read_file(source + "/tools/kel/kel.1");
    const std::string completion =
        read_file(source + "/tools/kel/kel.bash-completion");
    ASSERT_FALSE(page.empty());
    ASSERT_FALSE(completion.empty());
    // The words of the completion script, split at blanks, quotes, bars
    // and parentheses.
    std::set<std::string> completed;
    {
        std::string word;
        for (const char c : completion + " ") {
            if (std::string(" \t\n'\"|()").find(c) == std::string::npos) {
                word += c;
            } else if (!word.empty()) {
                completed.insert(word);
                word.clear();
            }
        }
    }
    // The lines that head the entries of the page (those after ".TP").
    std::string headings;
    {
        std::istringstream in(page);
        bool heading = false;
        for (std::string line; std::getline(in, line);) {
            if (heading) headings += line + "\n";
            heading = line == ".TP";
        }
    }
    run_result help = run_kel({"--help"});
    ASSERT_EQ(help.status, 0);
    std::vector<std::string> options;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        // "  -o,--output FILE   ...": the names before the first space.
        if (line.rfind("  -", 0) != 0) continue;
        std::string names = line.substr(2, line.find(' ', 2) - 2);
        for (size_t at = 0; at < names.size();) {
            const size_t comma = names.find(',', at);
            options.push_back(names.substr(at, comma - at));
            at = comma == std::string::npos ? names.size() : comma + 1;
        }
    }
    EXPECT_GE(options.size(), 20u) << help.out;
    for (const std::string& option : options) {
        std::string escaped;
        for (char c : option) escaped += c == '-' ? "\\-" : std::string(1, c);
        EXPECT_TRUE(contains(headings, " " + escaped + " ") ||
                    contains(headings, " " + escaped + "\n"))
            << option << " is not described in kel.1";
        EXPECT_TRUE(completed.count(option) == 1)
            << option << " is not completed";
    }
    if (std::system("command -v groff >/dev/null 2>&1") == 0) {
        const run_result groff = kel_test::run_program(
            "groff", {"-ww", "-man", "-z", source + "/tools/kel/kel.1"},
            scratch_dir());
        EXPECT_EQ(groff.status, 0);
        EXPECT_EQ(groff.err, "");
    }
}

struct usage_case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class bad_usage : public ::testing::TestWithParam<usage_case> {};

TEST_P(bad_usage, exits_with_2_and_says_why) {
    run_result r = run_kel(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, GetParam().message)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    options, bad_usage,
    ::testing::Values(
        usage_case{"no_file", {}, "kel: matrix is required"},
        usage_case{"unknown_option", {"--frobnicate", "x.mtx"}, "--frobnicate"},
        usage_case{"index_16", {"--index", "16", "x.mtx"}, "16 not in {32,64}"},
        usage_case{"quiet_and_json", {"-q", "--json", "x.mtx"}, "excludes"},
        usage_case{
            "one_based_alone", {"--one-based", "x.mtx"}, "requires --output"},
        usage_case{
            "aggressive_maybe", {"-a", "maybe", "x.mtx"}, "--aggressive"},
        usage_case{"max_memory_words",
                   {"--max-memory", "lots", "x.mtx"},
                   "--max-memory: not a size: 'lots'"},
        usage_case{"max_memory_unit",
                   {"--max-memory", "4Q", "x.mtx"},
                   "--max-memory: not a size: '4Q'"},
        usage_case{"threads_negative",
                   {"--threads", "-1", "x.mtx"},
                   "kel: --threads: not a number of threads: '-1' (0 or more; "
                   "0: one per processor)\n"},
        usage_case{"threads_words",
                   {"--threads", "many", "x.mtx"},
                   "--threads: not a number of threads: 'many'"},
        usage_case{"threads_fraction",
                   {"-t", "1.5", "x.mtx"},
                   "--threads: not a number of threads: '1.5'"},
        usage_case{"threads_beyond_int",
                   {"--threads", "99999999999", "x.mtx"},
                   "--threads: not a number of threads: '99999999999'"},
        usage_case{"grain_zero",
                   {"--threads", "2", "--grain", "0", "x.mtx"},
                   "kel: --grain: not a number of rows: '0' (1 or more)\n"},
        usage_case{"grain_negative",
                   {"--threads", "2", "--grain", "-64", "x.mtx"},
                   "--grain: not a number of rows: '-64'"},
        usage_case{"grain_fraction",
                   {"--threads", "2", "--grain", "6.4e1", "x.mtx"},
                   "--grain: not a number of rows: '6.4e1'"},
        usage_case{"grain_beyond_int64",
                   {"--threads", "2", "--grain", "9223372036854775808",
                    "x.mtx"},
                   "--grain: not a number of rows: '9223372036854775808'"},
        // The grain is meaningful only to the parallel routine.
        usage_case{"grain_alone",
                   {"--grain", "64", "x.mtx"},
                   "kel: --grain requires --threads\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the parallel ordering ---------------------------------------------

// The permutation kel_order_parallel (bits 32) or kel_l_order_parallel
// gives for an example, and its info. At 32 bits a grain beyond int32_t is
// given as INT32_MAX, as the command does.
std::vector<int64_t> library_parallel(const std::string& path, int bits,
                                      int threads, int64_t grain,
                                      const double* control, double* info) {
    kel_tools::mm_pattern a = kel_tools::read_matrix_market(path);
    const int64_t n = a.n_cols;
    std::vector<int64_t> perm(static_cast<size_t>(n));
    if (bits == 64) {
        EXPECT_GE(kel_l_order_parallel(n, a.col_start.data(),
                                       a.row_index.data(), perm.data(), control,
                                       info, threads, grain),
                  0);
        return perm;
    }
    a.col_start.convert(32);
    a.row_index.convert(32);
    std::vector<int32_t> p(static_cast<size_t>(n));
    EXPECT_GE(kel_order_parallel(static_cast<int32_t>(n),
                                 a.col_start.data<int32_t>(),
                                 a.row_index.data<int32_t>(), p.data(), control,
                                 info, threads,
                                 static_cast<int32_t>(std::min<int64_t>(
                                     grain, std::numeric_limits<int32_t>::max()))),
              0);
    return std::vector<int64_t>(p.begin(), p.end());
}

// The permutation kel_order (bits 32) or kel_l_order gives for an
// example, and its info.
std::vector<int64_t> library_sequential(const std::string& path, int bits,
                                        const double* control, double* info) {
    kel_tools::mm_pattern a = kel_tools::read_matrix_market(path);
    const int64_t n = a.n_cols;
    std::vector<int64_t> perm(static_cast<size_t>(n));
    if (bits == 64) {
        EXPECT_GE(kel_l_order(n, a.col_start.data(), a.row_index.data(),
                              perm.data(), control, info),
                  0);
        return perm;
    }
    a.col_start.convert(32);
    a.row_index.convert(32);
    std::vector<int32_t> p(static_cast<size_t>(n));
    EXPECT_GE(kel_order(static_cast<int32_t>(n), a.col_start.data<int32_t>(),
                        a.row_index.data<int32_t>(), p.data(), control, info),
              0);
    return std::vector<int64_t>(p.begin(), p.end());
}

void write_grid(const std::string& path, int m);

// A matrix a case names: grid_M is an M-by-M grid written for the test, any
// other name a file of the examples.
std::string case_matrix(const std::string& name) {
    if (name.rfind("grid_", 0) != 0) return examples + "/" + name;
    const std::string path = scratch_dir() + "/" + name + ".mtx";
    write_grid(path, std::stoi(name.substr(5)));
    return path;
}

struct threads_case {
    const char* name;
    const char* matrix;
    std::vector<std::string> args;  // the options besides --threads
    int bits;                       // the width the library runs at
    int64_t grain;                  // the grain the command reports
    bool cut;                       // ordered other than by kel_order
    bool large = cut;               // n >= 4 x grain, as the report says
    // The control settings, as args set them.
    double dense_row = KEL_DEFAULT_DENSE_ROW;
    bool aggressive = true;
};

void PrintTo(const threads_case& c, std::ostream* os) { *os << c.name; }

class threads_option : public ::testing::TestWithParam<threads_case> {};

// --threads N writes the parallel routine's permutation and reports its
// statistics (all of them, and the exact fill of that permutation), the
// same for one thread, for four and for one per processor. On a matrix
// that is cut the result differs from kel_order's, so the command did not
// fall back to it; on one too small to cut, or left whole because its
// first cut is refused, it is kel_order's, memory figure included.
TEST_P(threads_option, reports_the_parallel_routines_result_for_any_count) {
    const threads_case& c = GetParam();
    const std::string path = case_matrix(c.matrix);
    double control[KEL_CONTROL_SIZE];
    kel_defaults(control);
    control[KEL_CONTROL_DENSE_ROW] = c.dense_row;
    control[KEL_CONTROL_AGGRESSIVE_ABSORPTION] = c.aggressive ? 1.0 : 0.0;
    double expected_info[KEL_INFO_SIZE];
    const std::vector<int64_t> expected =
        library_parallel(path, c.bits, 3, c.grain, control, expected_info);
    double sequential_info[KEL_INFO_SIZE];
    const std::vector<int64_t> sequential =
        library_sequential(path, c.bits, control, sequential_info);
    if (c.cut) {
        ASSERT_NE(expected, sequential)
            << "the example is not cut at this grain, so the case shows "
               "nothing about the cutting path";
    } else {
        ASSERT_EQ(expected, sequential);
    }

    std::string first_perm;
    nlohmann::json first_doc;
    for (const char* threads : {"1", "4", "0"}) {
        SCOPED_TRACE(std::string("--threads ") + threads);
        const std::string perm_path =
            scratch_dir() + "/threads_" + c.name + "_" + threads + ".txt";
        std::vector<std::string> args = {"--json", "--fill", "--threads",
                                         threads, "-o", perm_path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(path);
        run_result r = run_kel(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_permutation(perm_path), expected);
        nlohmann::json doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc.at("index_bits").get<int>(), c.bits);
        EXPECT_EQ(doc.at("parallel").at("grain").get<int64_t>(), c.grain);
        EXPECT_EQ(doc.at("parallel").at("cut").get<bool>(), c.large);
        const nlohmann::json& stats = doc.at("info");
        for (const auto& [key, entry] :
             {std::pair<const char*, int>{"nonzeros", KEL_INFO_NONZEROS},
              {"pattern_nonzeros", KEL_INFO_PATTERN_NONZEROS},
              {"dense", KEL_INFO_DENSE},
              {"memory_bytes", KEL_INFO_MEMORY},
              {"compactions", KEL_INFO_COMPACTIONS},
              {"l_nonzeros", KEL_INFO_L_NONZEROS},
              {"divides", KEL_INFO_DIVIDES},
              {"mulsub_ldl", KEL_INFO_MULSUB_LDL},
              {"mulsub_lu", KEL_INFO_MULSUB_LU},
              {"max_column", KEL_INFO_MAX_COLUMN}}) {
            SCOPED_TRACE(key);
            EXPECT_EQ(stats.at(key).get<double>(), expected_info[entry]);
            if (!c.cut) {
                EXPECT_EQ(stats.at(key).get<double>(), sequential_info[entry]);
            }
        }
        if (first_perm.empty()) {
            first_perm = read_file(perm_path);
            first_doc = doc;
        } else {
            EXPECT_EQ(read_file(perm_path), first_perm);
            EXPECT_EQ(doc.at("info"), first_doc.at("info"));
            EXPECT_EQ(doc.at("fill"), first_doc.at("fill"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    examples, threads_option,
    ::testing::Values(
        // A grid is cut (bp_1400 is left whole: its cuts would cost fill).
        threads_case{"grid_cut", "grid_40", {"--grain", "64"}, 32, 64, true},
        // The control settings reach the parallel routine too.
        threads_case{"grid_cut_other_control",
                     "grid_40",
                     {"--grain", "64", "-d", "2", "-a", "off"},
                     32,
                     64,
                     true,
                     true,
                     2.0,
                     false},
        threads_case{"grid_cut_64_bits",
                     "grid_40",
                     {"--grain", "100", "-i", "64"},
                     64,
                     100,
                     true},
        // 1600 rows: four grains of 401 are too many, four of 400 are not.
        threads_case{"grid_just_cut", "grid_40", {"--grain", "400"}, 32, 400,
                     true},
        threads_case{"grid_just_whole", "grid_40", {"--grain", "401"}, 32, 401,
                     false},
        // Large enough to be cut, but its first cut is refused.
        threads_case{"bp_1400_left_whole", "bp_1400.mtx", {"--grain", "64"},
                     32, 64, false, true},
        threads_case{"bp_1400_default_grain", "bp_1400.mtx", {}, 32,
                     KEL_DEFAULT_GRAIN, false},
        // A grain beyond int32_t at 32 bits: not cut, as with INT32_MAX.
        threads_case{"airfoil_huge_grain",
                     "airfoil.mtx",
                     {"--grain", "100000000000"},
                     32,
                     100000000000,
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// The reports name the routine, the threads and the grain after the
// description of the matrix, in the text before the control report and in
// the JSON between the control settings and the status; without --threads
// neither says anything of them and the JSON keeps its keys and their
// order.
TEST(kel_command, reports_say_which_routine_ordered_only_with_threads) {
    const std::string path = examples + "/bp_1400.mtx";
    struct report_case {
        std::vector<std::string> args;
        const char* routine;  // null: kel_order
        const char* threads_line;
        const char* grain_line;
        const char* cut_line;
        int threads;
        int64_t grain;
        bool cut;
    };
    for (const report_case& c : {
             report_case{{}, nullptr, "", "", "", 0, 0, false},
             report_case{{"--threads", "4", "--grain", "64"},
                         "kel_order_parallel",
                         "    threads: 4 (of ",
                         "    grain: 64 rows per piece at most\n",
                         "    822 rows, at least 4 x grain: cut where that "
                         "saves fill\n",
                         4,
                         64,
                         true},
             report_case{{"-t", "0", "-i", "64"},
                         "kel_l_order_parallel",
                         "    threads: 0, one per processor this process may run "
                         "on (",
                         "    grain: 8192 rows per piece at most (the "
                         "default)\n",
                         "    822 rows, fewer than 4 x grain: not cut, ordered "
                         "as by kel_order\n",
                         0,
                         KEL_DEFAULT_GRAIN,
                         false},
         }) {
        SCOPED_TRACE(c.routine ? c.routine : "kel_order");
        std::vector<std::string> args = c.args;
        args.push_back(path);
        run_result text = run_kel(args);
        ASSERT_EQ(text.status, 0) << text.err;
        args.insert(args.begin(), "--json");
        run_result j = run_kel(args);
        ASSERT_EQ(j.status, 0) << j.err;
        // In the order the command writes the keys.
        const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(j.out);
        if (c.routine == nullptr) {
            EXPECT_FALSE(contains(text.out, "Parallel ordering")) << text.out;
            EXPECT_FALSE(contains(text.out, "grain")) << text.out;
            std::vector<std::string> keys;
            for (const auto& item : doc.items()) keys.push_back(item.key());
            EXPECT_EQ(keys, (std::vector<std::string>{
                                "file", "matrix", "index_bits", "library",
                                "control", "status", "status_text", "info",
                                "resources"}));
            continue;
        }
        const std::string heading =
            std::string("\n\nParallel ordering (") + c.routine + "):\n";
        const size_t at = text.out.find(heading);
        ASSERT_NE(at, std::string::npos) << text.out;
        // Right after the description of the matrix, before the control
        // report, in four lines.
        EXPECT_EQ(text.out.find('\n', text.out.find("\n    822-by-822") + 1),
                  at)
            << text.out;
        const std::string block = text.out.substr(
            at + 2, text.out.find("\nKEL version") - at - 1);
        EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 5) << block;
        EXPECT_TRUE(contains(block, c.threads_line)) << block;
        EXPECT_TRUE(contains(block, c.grain_line)) << block;
        EXPECT_TRUE(contains(block, c.cut_line)) << block;

        const nlohmann::ordered_json& parallel = doc.at("parallel");
        EXPECT_EQ(parallel.at("routine").get<std::string>(), c.routine);
        EXPECT_EQ(parallel.at("threads").get<int>(), c.threads);
        EXPECT_GE(parallel.at("processors_available").get<int>(), 1);
        EXPECT_EQ(parallel.at("grain").get<int64_t>(), c.grain);
        EXPECT_EQ(parallel.at("cut").get<bool>(), c.cut);
        std::vector<std::string> keys;
        for (const auto& item : doc.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{
                            "file", "matrix", "index_bits", "library",
                            "control", "parallel", "status", "status_text",
                            "info", "resources"}));
    }
}

// Without --threads the command still calls kel_order: its permutation and
// every statistic are kel_order's, and differ from what the parallel
// routine gives on a matrix it cuts.
// --threads 0 runs one thread per processor the process may run on, and
// the reports say how many that is: under taskset, the processors of its
// mask rather than those online.
TEST(kel_command, threads_0_counts_the_processors_of_the_affinity_mask) {
    if (std::system("command -v taskset >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no taskset";
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    int first = 0;
    while (!CPU_ISSET(first, &mask)) ++first;
    const std::string prefix = "taskset -c " + std::to_string(first) + " ";
    const std::string path = examples + "/bp_1400.mtx";
    const run_result text = kel_test::run_program(
        KEL_COMMAND, {"-t", "0", path}, scratch_dir(), "/dev/null", prefix);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(contains(
        text.out, "    threads: 0, one per processor this process may run on "
                  "(1)\n"))
        << text.out;
    const run_result j =
        kel_test::run_program(KEL_COMMAND, {"--json", "-t", "0", path},
                              scratch_dir(), "/dev/null", prefix);
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(nlohmann::json::parse(j.out)
                  .at("parallel")
                  .at("processors_available")
                  .get<int>(),
              1);
}

TEST(kel_command, without_threads_the_ordering_is_kel_orders) {
    const std::string path = case_matrix("grid_40");
    double sequential_info[KEL_INFO_SIZE];
    const std::vector<int64_t> sequential =
        library_sequential(path, 32, nullptr, sequential_info);
    double parallel_info[KEL_INFO_SIZE];
    ASSERT_NE(library_parallel(path, 32, 2, 64, nullptr, parallel_info),
              sequential);
    const std::string perm_path = scratch_dir() + "/without_threads.txt";
    run_result r = run_kel({"--json", "-o", perm_path, path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_permutation(perm_path), sequential);
    const nlohmann::json stats = nlohmann::json::parse(r.out).at("info");
    EXPECT_EQ(stats.at("l_nonzeros").get<double>(),
              sequential_info[KEL_INFO_L_NONZEROS]);
    EXPECT_EQ(stats.at("memory_bytes").get<double>(),
              sequential_info[KEL_INFO_MEMORY]);
}

TEST(kel_command, help_describes_the_parallel_ordering) {
    run_result help = run_kel({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "-t,--threads N")) << help.out;
    EXPECT_TRUE(contains(help.out, "--grain N=8192  "))
        << help.out;
    EXPECT_TRUE(contains(help.out,
                         "--threads N orders with kel_order_parallel "
                         "(kel_l_order_parallel at 64\nbits) in place of "
                         "kel_order."))
        << help.out;
}

// ---- bad input -------------------------------------------------------------

struct bad_file_case {
    const char* name;
    std::string text;      // written to the input file, unless missing
    bool missing;          // the input file does not exist
    const char* location;  // after the file name in the message: ":LINE" or ""
    const char* message;
};

// Printed by name: the default byte dump would read the struct's padding.
void PrintTo(const bad_file_case& c, std::ostream* os) { *os << c.name; }

class bad_file : public ::testing::TestWithParam<bad_file_case> {};

// Every kind of bad input gets one clear line on standard error naming the
// file and the line, exit status 1, nothing on standard output, and leaves
// the old permutation file as it was with no temporary file beside it.
TEST_P(bad_file, is_refused_and_leaves_the_output_alone) {
    const bad_file_case& c = GetParam();
    const std::string dir = scratch_dir() + "/" + c.name;
    fs::create_directories(dir);
    const std::string input = dir + "/input.mtx";
    const std::string output = dir + "/perm.txt";
    if (!c.missing) write_file(input, c.text);
    write_file(output, "an older permutation\n");

    run_result r = run_kel({"--fill", "-o", output, input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kel: " + input + c.location + ": " + c.message + "\n");
    EXPECT_EQ(read_file(output), "an older permutation\n");
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, c.missing ? 1u : 2u) << "a temporary file was left behind";
}

const std::string header = "%%MatrixMarket matrix coordinate pattern general\n";

INSTANTIATE_TEST_SUITE_P(
    every_kind, bad_file,
    ::testing::Values(
        bad_file_case{
            "truncated_header", "%%MatrixMarket matrix coordinate\n", false,
            ":1",
            "malformed header: 3 words, expected '%%MatrixMarket matrix "
            "coordinate FIELD SYMMETRY'"},
        bad_file_case{"dense_array",
                      "%%MatrixMarket matrix array real general\n1 1\n5\n",
                      false, ":1",
                      "dense 'array' files are not supported; only sparse "
                      "'coordinate' files can be ordered"},
        bad_file_case{
            "not_square", header + "3 4 1\n1 1\n", false, ":2",
            "the matrix is 3-by-4; an ordering needs a square matrix"},
        bad_file_case{"count_mismatch", header + "3 3 3\n1 1\n2 2\n", false,
                      ":4",
                      "file ends after 2 of the 3 entries declared on line 2"},
        bad_file_case{"index_out_of_range", header + "3 3 2\n1 1\n2 7\n", false,
                      ":4", "column index 7 is outside 1..3"},
        bad_file_case{"unreadable", "", true, "",
                      "cannot open: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(kel_command, unwritable_output_fails_before_any_work) {
    // A missing directory, and a directory where the file should go.
    const std::string in_the_way = scratch_dir() + "/perm_dir";
    std::filesystem::create_directories(in_the_way);
    for (const auto& [target, reason] :
         {std::pair<std::string, std::string>{
              scratch_dir() + "/no/such/dir/perm.txt",
              "No such file or directory"},
          {in_the_way, "Is a directory"}}) {
        run_result r = run_kel({"-o", target, examples + "/can_62.mtx"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(
            contains(r.err, "cannot write the permutation file: " + reason))
            << r.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(in_the_way));
}

// ---- memory ----------------------------------------------------------------

// The memory this machine has available, in bytes (0 if unknown).
double available_on_this_machine() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    double kilobytes;
    while (in >> key >> kilobytes) {
        if (key == "MemAvailable:") return kilobytes * 1024;
        in.ignore(256, '\n');
    }
    return 0;
}

struct memory_case {
    const char* name;
    std::string text;
    std::vector<std::string> args;  // before the output and input
    // The whole message after "kel: INPUT: ", or its start when the machine's
    // figure follows.
    std::string message;
    bool whole;
    double machine_could_hold;  // skip on machines with this much
};

void PrintTo(const memory_case& c, std::ostream* os) { *os << c.name; }

class memory_refusal : public ::testing::TestWithParam<memory_case> {};

// A matrix whose run would need more memory than there is is refused from
// its size line: exit status 1, one line on standard error, nothing on
// standard output, the old permutation file as it was and no temporary file
// beside it.
TEST_P(memory_refusal, is_refused_before_anything_is_allocated) {
    const memory_case& c = GetParam();
    if (c.machine_could_hold > 0 &&
        available_on_this_machine() >= c.machine_could_hold)
        GTEST_SKIP() << "this machine could hold the matrix";
    const std::string dir = scratch_dir() + "/memory_" + c.name;
    fs::create_directories(dir);
    const std::string input = dir + "/input.mtx";
    const std::string output = dir + "/perm.txt";
    write_file(input, c.text);
    write_file(output, "an older permutation\n");

    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", output, input});
    run_result r = run_kel(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string prefix = "kel: " + input + ": " + c.message;
    if (c.whole)
        EXPECT_EQ(r.err, prefix + "\n");
    else
        EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(read_file(output), "an older permutation\n");
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir))
        ++files;
    EXPECT_EQ(files, 2u) << "a temporary file was left behind";
}

const std::string general_pattern =
    "%%MatrixMarket matrix coordinate pattern general\n";
const std::string symmetric_real =
    "%%MatrixMarket matrix coordinate real symmetric\n";

INSTANTIATE_TEST_SUITE_P(
    every_kind, memory_refusal,
    ::testing::Values(
        // 3 * 10^9 rows need 64-bit indices and hundreds of gigabytes.
        memory_case{"three_billion_rows",
                    general_pattern + "3000000000 3000000000 1\n1 1\n",
                    {},
                    "ordering this matrix needs about 264 GB; ",
                    false,
                    300e9},
        memory_case{"three_billion_rows_fill",
                    general_pattern + "3000000000 3000000000 1\n1 1\n",
                    {"--fill", "--index", "64"},
                    "ordering this matrix needs about ",
                    false,
                    600e9},
        memory_case{"quadrillion_rows",
                    general_pattern + "1000000000000000 1000000000000000 1\n",
                    {},
                    "ordering this matrix needs about ",
                    false,
                    0},
        // A small matrix that declares billions of entries.
        memory_case{"billions_of_entries",
                    symmetric_real + "3 3 4000000000\n1 1 1.0\n",
                    {},
                    "ordering this matrix needs about ",
                    false,
                    200e9},
        // 64-bit indices double what the matrix needs, past the limit.
        memory_case{"wide_indices_past_the_limit",
                    general_pattern + "100000000 100000000 1\n1 1\n",
                    {"--index", "64", "--max-memory", "6G"},
                    "ordering this matrix needs about 8.8 GB; the limit set "
                    "with --max-memory (6G) is 6.4 GB",
                    true,
                    0},
        memory_case{"small_matrix_low_limit",
                    general_pattern + "3 3 1\n1 1\n",
                    {"--max-memory", "1K"},
                    "ordering this matrix needs about 16 MB; the limit set "
                    "with --max-memory (1K) is 1.0 kB",
                    true,
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

// A comment line is passed over, not held: a gzip file of a few hundred
// kilobytes whose comment line inflates to 256 MiB is read in the memory
// of a small matrix (it took twice the line before), within the limit the
// command promised.
TEST(kel_command, a_long_comment_line_is_not_held_in_memory) {
    const std::string input = scratch_dir() + "/long_comment.mtx.gz";
    gzFile f = gzopen(input.c_str(), "wb1");
    ASSERT_NE(f, nullptr);
    const std::string head =
        "%%MatrixMarket matrix coordinate pattern symmetric\n%";
    gzwrite(f, head.data(), static_cast<unsigned>(head.size()));
    const std::string chunk(1 << 20, 'x');
    for (int k = 0; k < 256; ++k)
        gzwrite(f, chunk.data(), static_cast<unsigned>(chunk.size()));
    const std::string tail = "\n3 3 2\n2 1\n3 2\n";
    gzwrite(f, tail.data(), static_cast<unsigned>(tail.size()));
    ASSERT_EQ(gzclose(f), Z_OK);

    run_result r = run_kel({"--json", "--max-memory", "64M", input});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc.at("matrix").at("entries").get<int>(), 4);
    EXPECT_LT(doc.at("resources").at("peak_memory_bytes").get<double>(),
              64.0 * (1 << 20));
}

TEST(kel_command, a_limit_that_suffices_lets_the_ordering_run) {
    for (const char* limit : {"4G", "64MB", "1GiB", "100000000", "0.5g"}) {
        SCOPED_TRACE(limit);
        const std::string perm_path = scratch_dir() + "/limited.txt";
        run_result r = run_kel({"-q", "--max-memory", limit, "-o", perm_path,
                                examples + "/can_62.mtx"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(is_permutation_of_0_to(read_permutation(perm_path), 62));
    }
}

// An m-by-m grid, its lower triangle stored, written to path.
void write_grid(const std::string& path, int m) {
    std::string entries;
    int64_t count = 0;
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
            const int64_t k = int64_t(j) * m + i + 1;
            entries += std::to_string(k) + " " + std::to_string(k) + "\n";
            ++count;
            if (i + 1 < m) {
                entries += std::to_string(k + 1) + " " + std::to_string(k) +
                           "\n";
                ++count;
            }
            if (j + 1 < m) {
                entries += std::to_string(k + m) + " " + std::to_string(k) +
                           "\n";
                ++count;
            }
        }
    write_file(path, "%%MatrixMarket matrix coordinate pattern symmetric\n" +
                         std::to_string(m * m) + " " + std::to_string(m * m) +
                         " " + std::to_string(count) + "\n" + entries);
}

// Runs the command with options on input without a limit, and again with a
// limit just below the peak that run reached, which must be refused.
void expect_a_limit_below_the_peak_refused(
    const std::string& input, const std::vector<std::string>& options) {
    std::string label = "options:";
    for (const std::string& o : options) label += " " + o;
    SCOPED_TRACE(label);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--json", input});
    run_result free_run = run_kel(args);
    ASSERT_EQ(free_run.status, 0) << free_run.err;
    const double peak = nlohmann::json::parse(free_run.out)
                            .at("resources")
                            .at("peak_memory_bytes")
                            .get<double>();
    const std::string limit = std::to_string(static_cast<int64_t>(0.95 * peak));
    args.insert(args.begin(), {"--max-memory", limit});
    run_result limited = run_kel(args);
    EXPECT_EQ(limited.status, 1) << "peak " << peak;
    EXPECT_TRUE(contains(limited.err, "ordering this matrix needs about "))
        << limited.err;
}

// --max-memory tightens the machine's limit and never lifts it: under an
// address-space limit of about 4 GB, --max-memory 1T lets through no more
// than the limit does, and the message names what set the figure. (The
// sanitizers need far more address space, so there it is skipped.)
TEST(kel_command, max_memory_never_lifts_the_machines_limit) {
    if (kel_test::sanitized())
        GTEST_SKIP() << "the sanitizer maps more than the limit";
    const std::string input = scratch_dir() + "/two_billion_rows.mtx";
    write_file(input, general_pattern + "2000000000 2000000000 1\n1 1\n");
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--max-memory", "1T"}}) {
        std::vector<std::string> args = options;
        args.push_back(input);
        const run_result r = kel_test::run_program(
            KEL_COMMAND, args, scratch_dir(), "/dev/null", "ulimit -v 4000000; ");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("kel: " + input +
                                  ": ordering this matrix needs about ",
                              0),
                  0u)
            << r.err;
        EXPECT_TRUE(contains(
            r.err, "; this process's address-space limit (ulimit -v) leaves "))
            << r.err;
    }
}

// The figure the command works out before reading is an upper bound on the
// whole run, whatever it is asked to do: a limit just below the peak the
// run reaches without one is refused. (Under a sanitizer the
// process needs far more than the program does, so there it is skipped.)
TEST(kel_command, a_limit_below_the_runs_own_peak_is_refused) {
    if (kel_test::sanitized())
        GTEST_SKIP() << "the sanitizer's memory is not the program's";
    const std::string input = scratch_dir() + "/grid_400.mtx";
    write_grid(input, 400);
    const std::string picture = scratch_dir() + "/grid_400.png";
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--fill"}, {"--spy", picture},
          {"--spy", picture, "--spy-natural", "--spy-size", "2048"}})
        expect_a_limit_below_the_peak_refused(input, options);
}

// The same for kel_order_parallel on a grid it cuts, whose block for the
// pieces (some 40 MB here) the figure must cover too: without it the
// figure falls short of the peak. With a grain the grid does not reach
// four times, no block is taken and the figure is kel_order's.
TEST(kel_command, a_limit_below_the_parallel_runs_own_peak_is_refused) {
    if (kel_test::sanitized())
        GTEST_SKIP() << "the sanitizer's memory is not the program's";
    const std::string input = scratch_dir() + "/grid_700.mtx";
    write_grid(input, 700);
    expect_a_limit_below_the_peak_refused(
        input, {"--threads", "2", "--grain", "4096"});

    const auto figure = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--max-memory", "1", input});
        return run_kel(args).err;
    };
    EXPECT_EQ(figure({"--threads", "2", "--grain", "122501"}), figure({}));
    EXPECT_NE(figure({"--threads", "2", "--grain", "122500"}), figure({}));
}

// ---- timings -------------------------------------------------------------

// The times of the steps and the peak memory are reported in both forms,
// and are plausible: not negative, the fill's only when it was measured,
// the bytes read those of the file, and a peak at least the size of the
// pattern held.
TEST(kel_command, reports_the_time_of_each_step_and_the_peak_memory) {
    const std::string path = examples + "/bp_1400.mtx";
    for (bool fill : {false, true}) {
        SCOPED_TRACE(fill ? "with --fill" : "without --fill");
        std::vector<std::string> args = {"--json", path};
        if (fill) args.insert(args.begin(), "--fill");
        run_result r = run_kel(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const nlohmann::json costs =
            nlohmann::json::parse(r.out).at("resources");
        EXPECT_GE(costs.at("read_seconds").get<double>(), 0);
        EXPECT_LT(costs.at("read_seconds").get<double>(), 600);
        EXPECT_GE(costs.at("order_seconds").get<double>(), 0);
        EXPECT_LT(costs.at("order_seconds").get<double>(), 600);
        if (fill) {
            EXPECT_GE(costs.at("fill_seconds").get<double>(), 0);
        } else {
            EXPECT_TRUE(costs.at("fill_seconds").is_null());
        }
        EXPECT_EQ(costs.at("read_bytes").get<uintmax_t>(), fs::file_size(path));
        const double peak = costs.at("peak_memory_bytes").get<double>();
        EXPECT_GT(peak, 1e6);
        EXPECT_LT(peak, 1e11);

        run_result t = run_kel(fill ? std::vector<std::string>{"--fill", path}
                                    : std::vector<std::string>{path});
        ASSERT_EQ(t.status, 0) << t.err;
        const size_t block = t.out.find("\nTime and memory of this run:\n");
        ASSERT_NE(block, std::string::npos) << t.out;
        // After the library's reports and the fill table, at the end.
        EXPECT_GT(block, t.out.find("results:"));
        if (fill) {
            EXPECT_GT(block, t.out.find("Exact fill of the Cholesky"));
        }
        const std::string tail = t.out.substr(block);
        EXPECT_TRUE(contains(tail, "    reading the matrix: ")) << tail;
        EXPECT_TRUE(contains(tail, " MB/s)\n")) << tail;
        EXPECT_TRUE(contains(tail, "    ordering (the library call): "));
        EXPECT_EQ(contains(tail, "    measuring the exact fill: "), fill);
        EXPECT_TRUE(contains(tail, "    peak memory of the process: "));
        EXPECT_EQ(tail.back(), '\n');
        EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), fill ? 6 : 5);
    }
}

}  // namespace
