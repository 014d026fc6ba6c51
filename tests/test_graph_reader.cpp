// test_graph_reader.cpp - the METIS graph reader of the kel command: the
// header variants, comments and line ends, a line longer than the reading
// block, gzip input, one clear message with the right line for each kind of
// bad file, and the same pattern (and so the same ordering) as the matrix's
// Matrix Market file on the corpus.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "graph_reader.hpp"
#include "kel.h"
#include "mm_reader.hpp"
#include "support/corpus.hpp"
#include "support/graph_files.hpp"
#include "support/scratch_dir.hpp"

using kel_tools::mm_error;
using kel_tools::mm_pattern;

namespace {

const std::string& scratch_dir() { return kel_test::scratch_dir("kel_graph_reader"); }

std::string write_file(const std::string& name, const std::string& text,
                       bool gzip = false) {
    const std::string path = scratch_dir() + "/" + name;
    if (gzip) {
        gzFile f = gzopen(path.c_str(), "wb");
        if (f == nullptr) std::abort();
        if (!text.empty())
            gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
        gzclose(f);
    } else {
        std::ofstream(path, std::ios::binary) << text;
    }
    return path;
}

std::vector<std::vector<int64_t>> columns(const mm_pattern& a) {
    std::vector<std::vector<int64_t>> out(static_cast<size_t>(a.n_cols));
    for (int64_t j = 0; j < a.n_cols; ++j)
        for (int64_t p = a.col_start[j]; p < a.col_start[j + 1]; ++p)
            out[j].push_back(a.row_index[p]);
    return out;
}

std::vector<int64_t> order(const mm_pattern& a) {
    std::vector<int64_t> cp(a.col_start.begin(), a.col_start.end());
    std::vector<int64_t> ri(a.row_index.begin(), a.row_index.end());
    std::vector<int64_t> perm(
        static_cast<size_t>(std::max<int64_t>(a.n_cols, 1)));
    double info[KEL_INFO_SIZE];
    const int64_t status =
        kel_l_order(a.n_cols, cp.data(), ri.data() ? ri.data() : cp.data(),
                    perm.data(), nullptr, info);
    EXPECT_GE(status, 0);
    perm.resize(static_cast<size_t>(a.n_cols));
    return perm;
}

// ---- the header variants ----------------------------------------------------

// The path 1 - 2 - 3 - 4 with a fifth vertex alone, written in each of the
// ways METIS allows; every one reads as the same pattern.
struct variant {
    const char* what;
    const char* text;
};

class graph_variant : public ::testing::TestWithParam<variant> {};

TEST_P(graph_variant, reads_as_the_same_pattern) {
    const mm_pattern a = kel_tools::parse_metis_graph(GetParam().text, "g");
    EXPECT_EQ(a.n_rows, 5);
    EXPECT_EQ(a.n_cols, 5);
    EXPECT_EQ(a.symmetry, kel_tools::mm_symmetry::symmetric);
    EXPECT_EQ(a.declared_entries, 3);
    EXPECT_EQ(a.nonzeros(), 6);
    const std::vector<std::vector<int64_t>> expected = {
        {1}, {0, 2}, {1, 3}, {2}, {}};
    EXPECT_EQ(columns(a), expected);
}

INSTANTIATE_TEST_SUITE_P(
    graph_reader, graph_variant,
    ::testing::Values(
        variant{"plain", "5 3\n2\n1 3\n4 2\n3\n\n"},
        variant{"format_0", "5 3 0\n2\n1 3\n4 2\n3\n\n"},
        variant{"edge_weights", "5 3 1\n2 7\n1 7 3 1\n4 2 2 1\n3 2\n\n"},
        variant{"edge_weights_001", "5 3 001\n2 7\n1 7 3 1\n4 2 2 1\n3 2\n\n"},
        variant{"vertex_weights", "5 3 10\n1 2\n1 1 3\n9 4 2\n0 3\n4\n"},
        variant{"both_weights",
                "5 3 11\n1 2 5\n1 1 5 3 5\n9 4 5 2 5\n0 3 5\n4\n"},
        variant{"sizes", "5 3 100\n1 2\n1 1 3\n9 4 2\n0 3\n4\n"},
        variant{"sizes_and_all_weights",
                "5 3 111 2\n3 1 1 2 8\n3 1 1 1 8 3 8\n3 1 1 4 8 2 8\n"
                "3 1 1 3 8\n3 1 1\n"},
        variant{"three_constraints",
                "5 3 10 3\n1 2 3 2\n1 1 1 1 3\n"
                "9 9 9 4 2\n0 0 0 3\n4 4 4\n"},
        variant{"comments_everywhere",
                "%c\n  % header next\n5 3\n%x\n2\n1 3\n% between\n4 2\n3\n\n%"
                " end\n\n\n"},
        variant{"crlf_and_tabs", "5 3\r\n2\r\n1\t3 \r\n 4  2\r\n3\r\n\r\n"},
        variant{"no_final_newline", "5 3\n2\n1 3\n4 2\n3\n \t"}),
    [](const ::testing::TestParamInfo<variant>& info) {
        return std::string(info.param.what);
    });

// ---- refusals
// -----------------------------------------------------------------

struct bad {
    const char* what;
    const char* text;
    const char* message;  // what() from the start, "g:LINE: ..."
};

class bad_graph : public ::testing::TestWithParam<bad> {};

TEST_P(bad_graph, is_refused_with_its_line) {
    try {
        kel_tools::parse_metis_graph(GetParam().text, "g");
        FAIL() << "accepted";
    } catch (const mm_error& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.substr(0, std::string(GetParam().message).size()),
                  GetParam().message)
            << what;
        EXPECT_EQ(what.find('\n'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    graph_reader, bad_graph,
    ::testing::Values(
        bad{"empty", "", "g:1: no METIS graph header"},
        bad{"only_comments", "% a\n%b\n", "g:3: no METIS graph header"},
        bad{"one_word_header", "3\n", "g:1: malformed header: 1 word"},
        bad{"five_word_header", "3 1 0 1 1\n", "g:1: malformed header: more"},
        bad{"bad_count", "3 x\n", "g:1: malformed header: the edge count 'x'"},
        bad{"bad_format", "3 1 12\n", "g:1: unknown format '12'"},
        bad{"long_format", "3 1 0001\n", "g:1: unknown format '0001'"},
        bad{"ncon_without_weights", "3 1 1 2\n", "g:1: the header gives 2"},
        bad{"zero_ncon", "3 1 10 0\n", "g:1: malformed header: the number"},
        bad{"out_of_range", "%\n3 1\n2\n1 4\n\n",
            "g:4: neighbour 4 of vertex 2"
            " is outside 1..3"},
        bad{"zero_vertex", "3 1\n0\n\n\n",
            "g:2: neighbour 0 of vertex 1 is "
            "outside"},
        bad{"not_a_number", "3 1\n2\nx1\n\n",
            "g:3: neighbour 'x1' of vertex 2"
            " is not a vertex number"},
        bad{"self_loop", "3 1\n2\n1 2\n\n", "g:3: vertex 2 lists itself"},
        bad{"repeated", "3 2\n2 2\n1 1\n\n",
            "g:2: vertex 2 is listed twice "
            "as a neighbour of vertex 1"},
        bad{"asymmetric", "3 1\n2\n1\n1\n",
            "g:4: the neighbour lists hold "
            "more than the 2"},
        bad{"asymmetric_same_count", "3 1\n2\n\n1\n",
            "g:2: vertex 1 lists 2 as a neighbour, but vertex 2 (line 3) "
            "does not list 1"},
        bad{"asymmetric_after_comments", "%\n3 2\n%\n2 3\n%\n%\n\n1\n",
            "g:4: vertex 1 lists 2 as a neighbour, but vertex 2 (line 7) "
            "does not list 1"},
        bad{"wrong_edge_count", "3 2\n2\n1\n\n",
            "g:1: the header declares 2 "
            "edges, but the lists hold 1"},
        bad{"missing_vertices", "4 1\n2\n1\n",
            "g:3: file ends after 2 of the "
            "4 vertex lines declared on "
            "line 1"},
        bad{"extra_vertex", "2 1\n2\n1\n\n1\n",
            "g:5: more vertex lines than "
            "the 2 declared on line 1"},
        bad{"missing_edge_weight", "2 1 1\n2 1\n1\n",
            "g:3: the last neighbour of vertex 2 has no edge weight"},
        bad{"bad_edge_weight", "2 1 1\n2 -1\n1 1\n", "g:2: edge weight '-1'"},
        bad{"missing_vertex_weight", "2 1 10 2\n1 1 2\n1\n",
            "g:3: the line of vertex 2 has 1 words, fewer than the 2"},
        bad{"bad_vertex_size", "2 1 100\nq 2\n1 1\n", "g:2: vertex size 'q'"},
        bad{"long_word",
            "2 1\n00000000000000000000000000000000000000000000000"
            "000000000000000000000000002\n1\n",
            "g:2: word longer than 64 bytes"}),
    [](const ::testing::TestParamInfo<bad>& info) {
        return std::string(info.param.what);
    });

// ---- files
// --------------------------------------------------------------------

// A star whose centre lists 300,000 neighbours on one line of about 2 MB,
// longer than the reading block, read from a plain and a gzip file; the
// format follows the name when asked to, and words cut by a block's end
// are read whole.
TEST(graph_reader_files, reads_long_lines_from_plain_and_gzip_files) {
    const int64_t leaves = 300000;
    std::string text =
        std::to_string(leaves + 1) + " " + std::to_string(leaves) + " 1\n";
    for (int64_t v = 2; v <= leaves + 1; ++v) text += std::to_string(v) + " 3 ";
    text += "\n";
    for (int64_t v = 2; v <= leaves + 1; ++v) text += "1 3\n";
    for (bool gzip : {false, true}) {
        const std::string path =
            write_file(gzip ? "star.graph.gz" : "star.graph", text, gzip);
        int64_t last_offset = 0;
        kel_tools::mm_read_options options;
        options.index_bits = 0;
        options.on_progress = [&](int64_t offset) { last_offset = offset; };
        const mm_pattern a = kel_tools::read_pattern(
            path, kel_tools::input_format::automatic, options);
        EXPECT_EQ(a.col_start.bits(), 32);
        ASSERT_EQ(a.n_cols, leaves + 1);
        ASSERT_EQ(a.nonzeros(), 2 * leaves);
        EXPECT_EQ(a.col_start[1], leaves);
        bool centre_whole = true;
        for (int64_t k = 0; k < leaves; ++k)
            centre_whole &= a.row_index[k] == k + 1;
        EXPECT_TRUE(centre_whole);
        EXPECT_EQ(a.bytes_read, static_cast<int64_t>(text.size()));
        EXPECT_EQ(last_offset,
                  static_cast<int64_t>(std::filesystem::file_size(path)));
    }
    EXPECT_EQ(kel_tools::format_of_name("a.graph"),
              kel_tools::input_format::metis_graph);
    EXPECT_EQ(kel_tools::format_of_name("a.mtx.gz"),
              kel_tools::input_format::matrix_market);
    EXPECT_THROW(kel_tools::read_metis_graph(scratch_dir() + "/none.graph"),
                 mm_error);
}

// A file with a comment before every vertex line keeps a bounded note of
// where its lines are: past it, a fault names its vertices but no line.
TEST(graph_reader_files, names_no_line_past_the_notes_of_a_commented_file) {
    const int64_t n = 70000;
    std::string text = std::to_string(n) + " " + std::to_string(n - 1) + "\n";
    for (int64_t v = 1; v <= n; ++v) {
        text += "% vertex " + std::to_string(v) + "\n";
        // The last vertex does not list the one before it.
        if (v > 1 && v < n) text += std::to_string(v - 1) + " ";
        if (v < n) text += std::to_string(v + 1);
        text += "\n";
    }
    try {
        kel_tools::parse_metis_graph(text, "g");
        FAIL() << "accepted";
    } catch (const mm_error& e) {
        EXPECT_EQ(e.line(), 0);
        EXPECT_EQ(std::string(e.what()),
                  "g: vertex 69999 lists 70000 as a neighbour, but vertex "
                  "70000 does not list 69999; the lists of a graph must be "
                  "symmetric");
    }
}

// The graph of each corpus matrix (written here from its pattern, as
// METIS's own tools write it) is ordered exactly as the Matrix Market file
// of the same symmetric pattern, and as the corpus file itself where that
// stores a symmetric pattern. (An unsymmetric A is a different input: the
// library orders A + A' from the lists of A, whose order the ordering
// follows.)
TEST(graph_reader_corpus, gives_the_ordering_of_the_matrix_market_file) {
    KEL_SKIP_WITHOUT_CORPUS();
    for (const std::string& name : kel_test::corpus_names()) {
        SCOPED_TRACE(name);
        const mm_pattern a =
            kel_tools::read_matrix_market(kel_test::corpus_path(name));
        if (a.n_rows != a.n_cols) continue;
        const std::string path =
            write_file(name + ".graph.gz", kel_test::metis_graph_text(a), true);
        const mm_pattern g = kel_tools::read_metis_graph(path);
        const mm_pattern s = kel_tools::parse_matrix_market(
            kel_test::symmetric_matrix_market_text(a), name);
        const std::vector<int64_t> perm = order(g);
        EXPECT_EQ(perm, order(s));
        if (a.symmetry != kel_tools::mm_symmetry::general) {
            EXPECT_EQ(perm, order(a));
        }
    }
}

}  // namespace
