// test_kel_features.cpp - the kel command's METIS graph input, inverse
// permutation, summary of several matrices (table, JSON array and CSV), the
// figures its JSON document shares with its text report, and its progress
// line, drawn on a terminal (a pseudo-terminal here) and nowhere else.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kel.h"
#include "mm_reader.hpp"
#include "support/graph_files.hpp"
#include "support/run_command.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;

namespace {

const std::string examples = KEL_EXAMPLES_DIR;

const std::string& scratch_dir() { return kel_test::scratch_dir("kel_features"); }

std::string scratch(const std::string& name) {
    return scratch_dir() + "/" + name;
}

void write_file(const std::string& path, const std::string& text,
                bool gzip = false) {
    if (!gzip) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
    gzclose(f);
}

using kel_test::read_file;
using kel_test::read_permutation;
using kel_test::run_result;

run_result run_kel(const std::vector<std::string>& args,
                   const std::string& stdin_file = "/dev/null") {
    return kel_test::run_program(KEL_COMMAND, args, scratch_dir(), stdin_file);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- METIS graphs -----------------------------------------------------------

// A graph gives exactly the permutation of the Matrix Market file of the
// same pattern, from a plain, a gzip file and standard input alike, at
// either index width and with the parallel ordering, and a bad one is
// refused with its line.
TEST(kel_graph, orders_a_graph_as_the_matrix_market_file_of_its_pattern) {
    for (const char* example : {"can_62.mtx", "bp_1400.mtx"}) {
        SCOPED_TRACE(example);
        const kel_tools::mm_pattern a =
            kel_tools::read_matrix_market(examples + "/" + example);
        const std::string mtx = scratch("same.mtx");
        write_file(mtx, kel_test::symmetric_matrix_market_text(a));
        write_file(scratch("same.graph"), kel_test::metis_graph_text(a));
        write_file(scratch("same.graph.gz"), kel_test::metis_graph_text(a),
                   true);
        for (const std::vector<std::string>& extra :
             std::vector<std::vector<std::string>>{
                 {}, {"-i", "64"}, {"--threads", "2", "--grain", "16"}}) {
            std::vector<std::string> args = extra;
            args.insert(args.end(), {"-q", "-o", scratch("mtx.perm"), mtx});
            ASSERT_EQ(run_kel(args).status, 0);
            const std::vector<int64_t> expected =
                read_permutation(scratch("mtx.perm"));
            ASSERT_EQ(expected.size(), static_cast<size_t>(a.n_cols));
            for (const std::string& graph :
                 {scratch("same.graph"), scratch("same.graph.gz")}) {
                args = extra;
                args.insert(args.end(),
                            {"-q", "-o", scratch("graph.perm"), graph});
                run_result r = run_kel(args);
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(read_permutation(scratch("graph.perm")), expected);
            }
            args = extra;
            args.insert(args.end(), {"-q", "--format", "graph", "-o",
                                     scratch("stdin.perm"), "-"});
            ASSERT_EQ(run_kel(args, scratch("same.graph.gz")).status, 0);
            EXPECT_EQ(read_permutation(scratch("stdin.perm")), expected);
        }
    }
    write_file(scratch("bad.graph"), "3 2\n2\n1 3\n1\n");
    run_result r = run_kel({scratch("bad.graph")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kel: " + scratch("bad.graph") +
                         ":3: vertex 2 lists 3 as a neighbour, but vertex 3 "
                         "(line 4) does not list 2; the lists of a graph must "
                         "be symmetric\n");
    // A graph named as a Matrix Market file is read as one, and refused.
    r = run_kel({"--format", "mtx", scratch("same.graph")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "not a Matrix Market file")) << r.err;
}

// ---- the inverse permutation ---------------------------------------------

TEST(kel_inverse, is_the_old_to_new_permutation_counted_like_the_output) {
    const std::string matrix = examples + "/bp_1400.mtx";
    for (bool one_based : {false, true}) {
        std::vector<std::string> args = {
            "-q", "-o", scratch("p"), "--inverse", scratch("ip"), matrix};
        if (one_based) args.push_back("--one-based");
        run_result r = run_kel(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<int64_t> perm = read_permutation(scratch("p"));
        const std::vector<int64_t> inverse = read_permutation(scratch("ip"));
        ASSERT_EQ(perm.size(), 822u);
        ASSERT_EQ(inverse.size(), perm.size());
        const int64_t base = one_based ? 1 : 0;
        bool inverse_of_perm = true;
        for (size_t k = 0; k < perm.size(); ++k)
            inverse_of_perm &= inverse[static_cast<size_t>(perm[k] - base)] ==
                               static_cast<int64_t>(k) + base;
        EXPECT_TRUE(inverse_of_perm);
    }
    // Alone, and named in the JSON document.
    run_result r = run_kel(
        {"--json", "--inverse", scratch("only"), "--one-based", matrix});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_permutation(scratch("only")).size(), 822u);
    EXPECT_EQ(nlohmann::json::parse(r.out).at("inverse_permutation_file"),
              scratch("only"));
    // It is one of the run's results: never the input nor another result,
    // and published with the others or not at all.
    const std::string input = scratch("input.mtx");
    fs::copy_file(matrix, input, fs::copy_options::overwrite_existing);
    write_file(scratch("keep"), "keep\n");
    const std::vector<std::string> refused[] = {
        {"--inverse", input, input},
        {"-o", scratch("same"), "--inverse", scratch("same"), input},
        {"--csv", "--inverse", "-", input},
    };
    for (const std::vector<std::string>& args : refused) {
        r = run_kel(args);
        EXPECT_EQ(r.status, 2) << args[1];
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_file(input), read_file(matrix));
    r = run_kel({"-q", "--inverse", scratch("keep"), "-o", "/dev/full", input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(scratch("keep")), "keep\n");
    // On standard output, in place of the reports.
    r = run_kel({"--inverse", "-", input});
    ASSERT_EQ(r.status, 0);
    std::istringstream printed(r.out);
    std::vector<int64_t> values;
    for (int64_t v; printed >> v;) values.push_back(v);
    ASSERT_EQ(run_kel({"-q", "--inverse", scratch("ip0"), input}).status, 0);
    EXPECT_EQ(values, read_permutation(scratch("ip0")));
    EXPECT_EQ(values.size(), 822u);
    // An unwritable one fails before the work.
    r = run_kel({"-q", "--inverse", scratch("no/such/dir/ip"), matrix});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "cannot write the inverse permutation file"));
}

// ---- several matrices ----------------------------------------------------

// The numbers in a line of the table after its first column, which may hold
// anything.
std::vector<std::string> row_cells(const std::string& table,
                                   const std::string& file) {
    const size_t at = table.find(file + " ");
    if (at == std::string::npos) return {};
    std::istringstream line(table.substr(
        at + file.size(), table.find('\n', at) - at - file.size()));
    std::vector<std::string> cells;
    for (std::string cell; line >> cell;) cells.push_back(cell);
    return cells;
}

// One table, JSON array or CSV holds each matrix's figures, the same as a
// run on the matrix alone; a bad file among them is reported, left out and
// sets the exit status, and the others are still ordered.
TEST(kel_several, summarise_each_matrix_as_a_run_on_it_alone_would) {
    const std::vector<std::string> files = {examples + "/can_62.mtx",
                                            examples + "/bp_1400.mtx"};
    std::vector<nlohmann::json> alone;
    for (const std::string& f : files) {
        run_result r = run_kel({"--json", "--fill", f});
        ASSERT_EQ(r.status, 0) << r.err;
        alone.push_back(nlohmann::json::parse(r.out));
    }
    auto without_times = [](nlohmann::json doc) {
        doc.erase("resources");
        return doc;
    };

    run_result r = run_kel({"--json", "--fill", files[0], files[1]});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json all = nlohmann::json::parse(r.out);
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 2u);
    for (size_t k = 0; k < 2; ++k)
        EXPECT_EQ(without_times(all[k]), without_times(alone[k]));

    r = run_kel({"--fill", files[0], scratch("missing.mtx"), files[1]});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kel: " + scratch("missing.mtx") +
                         ": cannot open: No such file or directory\n");
    EXPECT_FALSE(contains(r.out, "missing.mtx"));
    for (size_t k = 0; k < 2; ++k) {
        const nlohmann::json& info = alone[k].at("info");
        const nlohmann::json& exact = alone[k].at("fill").at("ordered");
        const std::vector<std::string> cells = row_cells(r.out, files[k]);
        ASSERT_GE(cells.size(), 6u) << r.out;
        EXPECT_EQ(cells[0], info.at("dimension").dump());
        EXPECT_EQ(cells[1], alone[k].at("matrix").at("entries").dump());
        EXPECT_EQ(cells[2], info.at("l_nonzeros").dump());
        EXPECT_EQ(cells[3], info.at("flops").at("cholesky").dump());
        EXPECT_EQ(cells[4], exact.at("l_nonzeros").dump());
        EXPECT_EQ(cells[5], exact.at("cholesky_flops").dump());
    }

    // The CSV of one matrix: a header and its line, the file name quoted
    // where it holds a comma.
    const std::string odd = scratch("a,\"b\".mtx");
    fs::copy_file(files[0], odd, fs::copy_options::overwrite_existing);
    r = run_kel({"--csv", odd});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream csv(r.out);
    std::string head, line, rest;
    std::getline(csv, head);
    std::getline(csv, line);
    EXPECT_FALSE(std::getline(csv, rest));
    EXPECT_EQ(head,
              "file,n,entries,l_nonzeros_predicted,cholesky_flops_predicted,"
              "read_seconds,order_seconds,library_memory_bytes,"
              "peak_memory_bytes");
    const std::string quoted = "\"" + scratch_dir() + "/a,\"\"b\"\".mtx\",";
    ASSERT_EQ(line.substr(0, quoted.size()), quoted);
    EXPECT_EQ(line.substr(quoted.size(), 15), "62,218,122,588,");

    // The result files belong to one matrix.
    r = run_kel({"--spy", scratch("s.png"), files[0], files[1]});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "with 2 matrices, run kel once for each"));
}

// ---- the JSON document and the text report -------------------------------

// The figure after label on a line of the text report.
std::string report_figure(const std::string& out, const std::string& label) {
    const size_t at = out.find(label);
    if (at == std::string::npos) return "";
    std::istringstream rest(out.substr(at + label.size()));
    std::string word;
    rest >> word;
    return word;
}

TEST(kel_json, carries_the_figures_of_the_text_report) {
    const std::string matrix = examples + "/bp_1400.mtx";
    run_result text = run_kel({"--fill", matrix});
    run_result json = run_kel({"--json", "--fill", matrix});
    ASSERT_EQ(text.status, 0);
    ASSERT_EQ(json.status, 0);
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    const nlohmann::json& info = doc.at("info");
    const std::pair<const char*, nlohmann::json> figures[] = {
        {"nonzeros in L (including diagonal):",
         info.at("l_nonzeros_with_diagonal")},
        {"chol flop count for real A, sqrt counted as 1 flop:",
         info.at("flops").at("cholesky")},
        {"LDL' flop count for real A:", info.at("flops").at("ldl")},
        {"LDL' flop count for complex A:", info.at("flops").at("ldl_complex")},
        {"LU flop count for real A (with no pivoting):",
         info.at("flops").at("lu")},
        {"LU flop count for complex A (with no pivoting):",
         info.at("flops").at("lu_complex")},
    };
    for (const auto& [label, value] : figures)
        EXPECT_EQ(report_figure(text.out, label), value.dump()) << label;
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f",
                  doc.at("fill")
                      .at("natural_over_ordered")
                      .at("cholesky_flops")
                      .get<double>());
    EXPECT_EQ(report_figure(text.out,
                            "natural order / kel order, Cholesky "
                            "flops:"),
              ratio);
    EXPECT_EQ(doc.at("library").at("date"), KEL_DATE);
    EXPECT_TRUE(contains(
        text.out, "KEL version " +
                      doc.at("library").at("version").get<std::string>() +
                      ", " + KEL_DATE));
}

// ---- the progress line ---------------------------------------------------

// Runs the command with its standard error on a pseudo-terminal and its
// standard output in a file; returns what the terminal received.
std::string run_on_terminal(const std::vector<std::string>& args, int& status) {
    std::vector<std::string> words = {KEL_COMMAND};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string out = scratch("terminal.out");
    int master = -1;
    // A terminal wide enough for the longest line: the command cuts its
    // line to the width, and the lines name the file by its whole path,
    // which is as long as the folder the tests run from makes it.
    struct winsize wide = {};
    wide.ws_row = 24;
    wide.ws_col = 4000;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &wide);
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int none = open("/dev/null", O_RDONLY);
        if (fd < 0 || none < 0) _exit(126);
        dup2(fd, STDOUT_FILENO);
        dup2(none, STDIN_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string seen;
    if (pid < 0) {
        status = -1;
        return seen;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            seen.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;  // EIO once the command has ended
    }
    close(master);
    int raw = 0;
    waitpid(pid, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return seen;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(kel_progress, is_drawn_on_a_terminal_only_and_erased) {
    const std::string erase = "\r\033[K";
    const std::string matrix = examples + "/bp_1400.mtx";
    int status = -1;
    std::string seen = run_on_terminal({"--fill", matrix}, status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(contains(seen, erase + "kel: reading " + matrix + ": "))
        << seen;
    EXPECT_TRUE(contains(seen, erase + "kel: ordering " + matrix + ": "));
    for (const char* order : {"kel", "natural"})
        EXPECT_TRUE(contains(seen, erase + "kel: counting the fill of " +
                                       matrix + ", " + order + " order: "));
    EXPECT_TRUE(ends_with(seen, erase)) << seen;
    EXPECT_TRUE(contains(read_file(scratch("terminal.out")), "Exact fill"));

    seen = run_on_terminal({"--threads", "2", "--json", matrix}, status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(contains(seen, "kel: ordering " + matrix + " on 2 threads: "));
    EXPECT_TRUE(ends_with(seen, erase)) << seen;

    // A message comes on a line of its own, after the line is erased.
    seen = run_on_terminal({examples + "/../README.md"}, status);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(contains(seen, erase + "kel: " + examples +
                                   "/../README.md:1: not a Matrix Market"))
        << seen;

    for (const char* silent : {"--no-progress", "--quiet"}) {
        seen = run_on_terminal({silent, matrix}, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(seen, "") << silent;
    }
    // Standard error in a file is no terminal.
    run_result r = run_kel({"--fill", matrix});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
