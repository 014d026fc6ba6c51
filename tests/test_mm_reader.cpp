// test_mm_reader.cpp - the Matrix Market reader of the kel command: every
// field and symmetry kind, gzip input, and a clear message with the right
// line for each kind of bad input, through memory, plain and gzip files.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mm_reader.hpp"
#include "support/corpus.hpp"
#include "support/scratch_dir.hpp"

using kel_tools::index_array;
using kel_tools::mm_error;
using kel_tools::mm_field;
using kel_tools::mm_pattern;
using kel_tools::mm_symmetry;

namespace {

// A scratch directory per test program, removed at exit. The name is never
// destroyed, so the exit handler can still read it.
const std::string& scratch_dir() { return kel_test::scratch_dir("kel_mm_reader"); }

std::string write_plain(const std::string& name, const std::string& text) {
    std::string path = scratch_dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string gzip_bytes(const std::string& text) {
    std::string path = scratch_dir() + "/gzip_scratch.gz";
    gzFile f = gzopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (!text.empty())
        gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
    gzclose(f);
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string write_gzip(const std::string& name, const std::string& text) {
    return write_plain(name, gzip_bytes(text));
}

using entry = std::pair<int64_t, int64_t>;  // 0-based (row, column)

// The pattern as a set of positions, for comparison with a hand-made list.
std::set<entry> positions(const mm_pattern& a) {
    std::set<entry> out;
    for (int64_t j = 0; j < a.n_cols; ++j)
        for (int64_t p = a.col_start[j]; p < a.col_start[j + 1]; ++p)
            out.insert({a.row_index[p], j});
    return out;
}

// Columns strictly increasing, starts consistent: what the library calls
// sorted, so the ordering never sees a jumbled matrix from the reader.
void expect_sorted_columns(const mm_pattern& a) {
    ASSERT_EQ(a.col_start.size(), static_cast<size_t>(a.n_cols) + 1);
    EXPECT_EQ(a.col_start[0], 0);
    EXPECT_EQ(static_cast<size_t>(a.nonzeros()), a.row_index.size());
    for (int64_t j = 0; j < a.n_cols; ++j)
        for (int64_t p = a.col_start[j]; p < a.col_start[j + 1]; ++p) {
            EXPECT_GE(a.row_index[p], 0);
            EXPECT_LT(a.row_index[p], a.n_rows);
            if (p > a.col_start[j]) {
                EXPECT_LT(a.row_index[p - 1], a.row_index[p]);
            }
        }
}

// The words after the indices of an entry line for each field.
std::string values_for(mm_field field, int k) {
    switch (field) {
        case mm_field::pattern:
            return "";
        case mm_field::real:
            return " " + std::to_string(k) + ".5e-1";
        case mm_field::integer:
            return " -" + std::to_string(k);
        case mm_field::complex:
            return " 1.25 " + std::to_string(-k);
    }
    return "";
}

// ---- every field and symmetry kind --------------------------------------

class field_and_symmetry
    : public ::testing::TestWithParam<std::tuple<mm_field, mm_symmetry, bool>> {
};

// A 4-by-4 matrix stored by its lower triangle (strictly lower for a
// skew-symmetric file, whose diagonal is zero), or in full for a general
// file; the expanded pattern must be the full matrix in every case.
TEST_P(field_and_symmetry, reads_and_expands_the_stored_triangle) {
    auto [field, symmetry, gzip] = GetParam();
    const bool general = symmetry == mm_symmetry::general;
    const bool skew = symmetry == mm_symmetry::skew_symmetric;
    std::vector<entry> lower = {{1, 0}, {3, 0}, {2, 1}, {3, 2}};
    if (!skew) lower.insert(lower.end(), {{0, 0}, {2, 2}, {3, 3}});

    std::set<entry> expected;
    std::vector<entry> stored;
    for (auto [i, j] : lower) {
        expected.insert({i, j});
        expected.insert({j, i});
        stored.push_back({i, j});
        if (general && i != j) stored.push_back({j, i});
    }

    std::string text = std::string("%%MatrixMarket matrix coordinate ") +
                       to_string(field) + " " + to_string(symmetry) +
                       "\n% a comment\n4 4 " + std::to_string(stored.size()) +
                       "\n";
    int k = 0;
    for (auto [i, j] : stored)
        text += std::to_string(i + 1) + " " + std::to_string(j + 1) +
                values_for(field, ++k) + "\n";

    std::string name =
        std::string("m_") + to_string(field) + "_" + to_string(symmetry);
    mm_pattern a =
        gzip ? kel_tools::read_matrix_market(write_gzip(name + ".mtx.gz", text))
             : kel_tools::read_matrix_market(write_plain(name + ".mtx", text));
    EXPECT_EQ(a.field, field);
    EXPECT_EQ(a.symmetry, symmetry);
    EXPECT_EQ(a.n_rows, 4);
    EXPECT_EQ(a.n_cols, 4);
    EXPECT_EQ(a.declared_entries, static_cast<int64_t>(stored.size()));
    EXPECT_EQ(a.repeated_entries, 0);
    EXPECT_EQ(a.size_line, 3);
    expect_sorted_columns(a);
    EXPECT_EQ(positions(a), expected);
}

INSTANTIATE_TEST_SUITE_P(
    all_kinds, field_and_symmetry,
    ::testing::Combine(::testing::Values(mm_field::pattern, mm_field::real,
                                         mm_field::integer, mm_field::complex),
                       ::testing::Values(mm_symmetry::general,
                                         mm_symmetry::symmetric,
                                         mm_symmetry::skew_symmetric,
                                         mm_symmetry::hermitian),
                       ::testing::Bool()),
    [](const auto& info) {
        std::string name = std::string(to_string(std::get<0>(info.param))) +
                           "_" + to_string(std::get<1>(info.param)) +
                           (std::get<2>(info.param) ? "_gzip" : "_plain");
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

// ---- layout details the reader must tolerate ------------------------------

TEST(mm_reader, sorts_columns_and_drops_repeated_positions) {
    // Entries out of order, one position given twice, and a symmetric file
    // that names both (3,1) and (1,3): all end up once, in sorted columns.
    const std::string text =
        "%%MatrixMarket matrix coordinate pattern symmetric\n"
        "3 3 5\n"
        "3 2\n2 2\n3 1\n1 3\n3 2\n";
    mm_pattern a = kel_tools::parse_matrix_market(text, "repeats.mtx");
    expect_sorted_columns(a);
    EXPECT_EQ(positions(a),
              (std::set<entry>{{1, 1}, {2, 1}, {1, 2}, {2, 0}, {0, 2}}));
    // 5 stored, 4 mirrored: 9 positions named, 5 distinct.
    EXPECT_EQ(a.repeated_entries, 4);
}

TEST(mm_reader, accepts_crlf_blank_lines_mixed_case_and_no_final_newline) {
    const std::string text =
        "%%matrixmarket MATRIX Coordinate Real General\r\n"
        "%comment\r\n"
        "\r\n"
        "   2 3\t2  \r\n"
        "1 3 +1.0\r\n"
        "\r\n"
        "2 1 -2e300";
    mm_pattern a = kel_tools::parse_matrix_market(text, "dos.mtx");
    EXPECT_EQ(a.size_line, 4);
    EXPECT_EQ(a.n_rows, 2);
    EXPECT_EQ(a.n_cols, 3);
    EXPECT_EQ(positions(a), (std::set<entry>{{0, 2}, {1, 0}}));
}

TEST(mm_reader, reads_an_empty_matrix) {
    mm_pattern a = kel_tools::parse_matrix_market(
        "%%MatrixMarket matrix coordinate pattern general\n0 0 0\n",
        "empty.mtx");
    EXPECT_EQ(a.n_cols, 0);
    EXPECT_EQ(a.nonzeros(), 0);
    EXPECT_EQ(a.col_start, std::vector<int64_t>{0});
}

TEST(mm_reader, reads_a_rectangular_matrix_unless_square_is_required) {
    const std::string text =
        "%%MatrixMarket matrix coordinate integer general\n2 4 2\n2 4 7\n1 1 "
        "3\n";
    mm_pattern a = kel_tools::parse_matrix_market(text, "wide.mtx");
    EXPECT_EQ(positions(a), (std::set<entry>{{1, 3}, {0, 0}}));
    try {
        kel_tools::parse_matrix_market(text, "wide.mtx",
                                       {.require_square = true});
        FAIL() << "a 2-by-4 matrix was accepted as square";
    } catch (const mm_error& e) {
        EXPECT_EQ(e.line(), 2);
        EXPECT_EQ(e.message(),
                  "the matrix is 2-by-4; an ordering needs a square matrix");
    }
}

// The expanded pattern of the bundled real files, against the entry counts
// documented for the full pattern (both triangles): symmetric storage with
// and without a full diagonal (plsk1919 has none), and general storage.
TEST(mm_reader, expands_real_matrices_to_their_documented_size) {
    struct known {
        const char* name;
        int64_t n, nnz;
    };
    for (known m : {known{"can_62", 62, 218}, known{"airfoil", 260, 1682},
                    known{"bp_1400", 822, 4790}, known{"mhd1280b", 1280, 22778},
                    known{"plsk1919", 1919, 9662}}) {
        SCOPED_TRACE(m.name);
        mm_pattern a =
            kel_tools::read_matrix_market(kel_test::bundled_path(m.name));
        EXPECT_EQ(a.n_cols, m.n);
        EXPECT_EQ(a.nonzeros(), m.nnz);
        expect_sorted_columns(a);
    }
}

TEST(mm_reader, reads_gzip_and_plain_copies_of_a_file_alike) {
    const std::string path = kel_test::bundled_path("bp_1400");
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.is_open()) << "cannot open " << path;
    std::stringstream text;
    text << in.rdbuf();
    mm_pattern plain =
        kel_tools::parse_matrix_market(text.str(), "bp_1400.mtx");
    mm_pattern packed =
        kel_tools::read_matrix_market(write_gzip("bp_1400.mtx.gz", text.str()));
    EXPECT_EQ(plain.col_start, packed.col_start);
    EXPECT_EQ(plain.row_index, packed.row_index);
}

// ---- bad input -------------------------------------------------------------

struct bad_case {
    const char* name;
    std::string text;
    int64_t line;
    std::string message;  // the whole message, so a vague one fails
};

const std::string pattern_general =
    "%%MatrixMarket matrix coordinate pattern general\n";

const bad_case bad_cases[] = {
    {"empty_file", "", 1, "empty file; expected a '%%MatrixMarket' header"},
    {"no_banner", "3 3 1\n1 1\n", 1,
     "not a Matrix Market file: the first line must be the '%%MatrixMarket' "
     "header"},
    {"short_header", "%%MatrixMarket matrix coordinate real\n3 3 0\n", 1,
     "malformed header: 4 words, expected '%%MatrixMarket matrix coordinate "
     "FIELD "
     "SYMMETRY'"},
    {"dense_array",
     "%%MatrixMarket matrix array real general\n2 2\n1\n2\n3\n4\n", 1,
     "dense 'array' files are not supported; only sparse 'coordinate' files "
     "can be "
     "ordered"},
    {"vector_object", "%%MatrixMarket vector coordinate real general\n", 1,
     "unsupported object 'vector'; only 'matrix' files can be ordered"},
    {"unknown_format", "%%MatrixMarket matrix sparse real general\n", 1,
     "unknown format 'sparse'; expected '%%MatrixMarket matrix coordinate "
     "FIELD "
     "SYMMETRY'"},
    {"unknown_field", "%%MatrixMarket matrix coordinate double general\n", 1,
     "unknown field 'double'; expected pattern, real, integer or complex"},
    {"unknown_symmetry", "%%MatrixMarket matrix coordinate real upper\n", 1,
     "unknown symmetry 'upper'; expected general, symmetric, skew-symmetric or "
     "hermitian"},
    {"no_size_line", pattern_general + "% only a comment\n", 3,
     "file ends before the size line 'ROWS COLUMNS ENTRIES'"},
    {"short_size_line", pattern_general + "3 3\n", 2,
     "malformed size line: 2 words, expected 'ROWS COLUMNS ENTRIES'"},
    {"negative_size", pattern_general + "-3 3 1\n", 2,
     "malformed size line: the row count '-3' is not a non-negative integer "
     "that "
     "fits in 64 bits"},
    {"huge_size", pattern_general + "3 3 99999999999999999999\n", 2,
     "malformed size line: the entry count '99999999999999999999' is not a "
     "non-negative integer that fits in 64 bits"},
    {"symmetric_not_square",
     "%%MatrixMarket matrix coordinate pattern symmetric\n3 4 1\n1 1\n", 2,
     "a symmetric matrix must be square, this one is 3-by-4"},
    {"too_few_entries", pattern_general + "3 3 4\n1 1\n2 2\n\n", 5,
     "file ends after 2 of the 4 entries declared on line 2"},
    {"too_many_entries", pattern_general + "3 3 1\n1 1\n2 2\n", 4,
     "more entries than the 1 declared on line 2"},
    {"row_out_of_range", pattern_general + "3 3 2\n1 1\n4 1\n", 4,
     "row index 4 is outside 1..3"},
    {"column_zero", pattern_general + "3 3 1\n1 0\n", 3,
     "column index 0 is outside 1..3"},
    {"index_not_a_number", pattern_general + "3 3 1\nx 1\n", 3,
     "row index 'x' is not a positive integer"},
    {"index_fraction", pattern_general + "3 3 1\n1.0 1\n", 3,
     "row index '1.0' is not a positive integer"},
    {"pattern_with_value", pattern_general + "3 3 1\n1 1 5\n", 3,
     "entry has 3 fields; a pattern entry has 2 indices"},
    {"real_without_value",
     "%%MatrixMarket matrix coordinate real general\n3 3 1\n1 1\n", 3,
     "entry has 2 fields; a real entry has 2 indices and 1 value"},
    {"real_bad_value",
     "%%MatrixMarket matrix coordinate real general\n3 3 1\n1 1 1,5\n", 3,
     "value '1,5' is not a number"},
    {"integer_fraction",
     "%%MatrixMarket matrix coordinate integer general\n3 3 1\n1 1 1.5\n", 3,
     "value '1.5' is not an integer"},
    {"complex_one_value",
     "%%MatrixMarket matrix coordinate complex hermitian\n3 3 1\n1 1 2.0\n", 3,
     "entry has 3 fields; a complex entry has 2 indices and 2 values (real, "
     "imaginary)"},
    {"binary_garbage", pattern_general + "3 3 1\n\x01\x02\xff 1\n", 3,
     "row index '?"
     "?"
     "?' is not a positive integer"},
};

// GoogleTest prints a parameter it knows nothing about as raw bytes, padding
// included, which memcheck rightly reports as reads of uninitialised memory.
void PrintTo(const bad_case& c, std::ostream* os) { *os << c.name; }

enum class source { memory, plain_file, gzip_file };

class bad_input
    : public ::testing::TestWithParam<std::tuple<bad_case, source>> {};

// Each kind of bad input is refused with its own message naming the file
// and the line, whichever way the text reaches the parser.
TEST_P(bad_input, is_refused_with_file_line_and_message) {
    const auto& [c, from] = GetParam();
    std::string name = std::string(c.name) + ".mtx";
    try {
        switch (from) {
            case source::memory:
                kel_tools::parse_matrix_market(c.text, name);
                break;
            case source::plain_file:
                name = write_plain(name, c.text);
                kel_tools::read_matrix_market(name);
                break;
            case source::gzip_file:
                name = write_gzip(name + ".gz", c.text);
                kel_tools::read_matrix_market(name);
                break;
        }
        FAIL() << "accepted";
    } catch (const mm_error& e) {
        EXPECT_EQ(e.file(), name);
        EXPECT_EQ(e.line(), c.line);
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(std::string(e.what()),
                  name + ":" + std::to_string(c.line) + ": " + c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    every_kind, bad_input,
    ::testing::Combine(::testing::ValuesIn(bad_cases),
                       ::testing::Values(source::memory, source::plain_file,
                                         source::gzip_file)),
    [](const auto& info) {
        const source from = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) +
               (from == source::memory       ? "_memory"
                : from == source::plain_file ? "_plain"
                                             : "_gzip");
    });

TEST(mm_reader_files, names_a_file_that_cannot_be_opened) {
    std::string path = scratch_dir() + "/no_such_file.mtx";
    try {
        kel_tools::read_matrix_market(path);
        FAIL() << "accepted";
    } catch (const mm_error& e) {
        EXPECT_EQ(e.line(), 0);
        EXPECT_EQ(std::string(e.what()),
                  path + ": cannot open: No such file or directory");
    }
}

TEST(mm_reader_files, names_a_directory_as_unreadable) {
    try {
        kel_tools::read_matrix_market(scratch_dir());
        FAIL() << "accepted";
    } catch (const mm_error& e) {
        EXPECT_EQ(e.line(), 0);
        EXPECT_EQ(e.message(), "read error: Is a directory");
    }
}

// A gzip file cut short, or with a damaged body, must not pass for a short
// matrix: the reader says the compressed data is at fault.
TEST(mm_reader_files, refuses_truncated_and_corrupt_gzip) {
    std::string text = pattern_general + "1000 1000 1000\n";
    for (int k = 1; k <= 1000; ++k)
        text += std::to_string(k) + " " + std::to_string(1001 - k) + "\n";
    std::string bytes = gzip_bytes(text);

    std::string cut =
        write_plain("cut.mtx.gz", bytes.substr(0, bytes.size() / 2));
    try {
        kel_tools::read_matrix_market(cut);
        FAIL() << "a truncated gzip file was accepted";
    } catch (const mm_error& e) {
        EXPECT_EQ(e.message(),
                  "compressed data ends early (truncated gzip file)");
        EXPECT_GT(e.line(), 2);
    }

    // The body still inflates to a well-formed matrix; only the checksum in
    // the trailer tells that it is not the data that was compressed.
    std::string damaged_bytes = bytes;
    damaged_bytes[bytes.size() - 8] =
        static_cast<char>(~damaged_bytes[bytes.size() - 8]);
    std::string damaged = write_plain("damaged.mtx.gz", damaged_bytes);
    try {
        kel_tools::read_matrix_market(damaged);
        FAIL() << "a damaged gzip file was accepted";
    } catch (const mm_error& e) {
        EXPECT_EQ(e.message().rfind("corrupt compressed data: ", 0), 0u)
            << e.message();
    }
}

// ---- widths, blocks and the size-line hook -----------------------------

TEST(mm_reader_width, narrowest_width_follows_the_size_line) {
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    struct width_case {
        int64_t rows, cols, entries;
        mm_symmetry symmetry;
        int bits;
    };
    for (width_case c : {
             width_case{4, 4, 7, mm_symmetry::general, 32},
             width_case{limit - 1, limit - 1, 1, mm_symmetry::general, 32},
             width_case{limit, limit, 1, mm_symmetry::general, 64},
             width_case{3, limit, 1, mm_symmetry::general, 64},
             width_case{3, 3, limit - 1, mm_symmetry::general, 32},
             width_case{3, 3, limit, mm_symmetry::general, 64},
             // A stored triangle may hold twice its declared entries.
             width_case{3, 3, limit / 2, mm_symmetry::symmetric, 32},
             width_case{3, 3, limit / 2 + 1, mm_symmetry::hermitian, 64},
             width_case{3, 3, std::numeric_limits<int64_t>::max(),
                        mm_symmetry::skew_symmetric, 64},
         }) {
        SCOPED_TRACE(std::to_string(c.rows) + " " + std::to_string(c.entries));
        EXPECT_EQ(kel_tools::narrowest_index_bits(c.rows, c.cols, c.entries,
                                                  c.symmetry),
                  c.bits);
    }
    EXPECT_EQ(kel_tools::largest_entry_count(5, mm_symmetry::general), 5);
    EXPECT_EQ(kel_tools::largest_entry_count(5, mm_symmetry::symmetric), 10);
    EXPECT_EQ(kel_tools::largest_entry_count(
                  std::numeric_limits<int64_t>::max() / 2 + 1,
                  mm_symmetry::symmetric),
              std::numeric_limits<int64_t>::max());
}

// The narrow reading is the same pattern, entry for entry, as the 64-bit
// one, on every corpus matrix and from memory and file alike.
TEST(mm_reader_width, narrow_and_wide_readings_agree_on_the_corpus) {
    KEL_SKIP_WITHOUT_CORPUS();
    const std::vector<std::string> names = kel_test::corpus_names();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = kel_test::corpus_path(name);
        mm_pattern wide = kel_tools::read_matrix_market(path);
        mm_pattern narrow =
            kel_tools::read_matrix_market(path, {.index_bits = 0});
        EXPECT_EQ(wide.col_start.bits(), 64);
        EXPECT_EQ(narrow.col_start.bits(), 32);
        EXPECT_EQ(narrow.row_index.bits(), 32);
        EXPECT_TRUE(narrow.col_start == wide.col_start);
        EXPECT_TRUE(narrow.row_index == wide.row_index);
        EXPECT_EQ(narrow.repeated_entries, wide.repeated_entries);
        expect_sorted_columns(narrow);
        EXPECT_EQ(static_cast<uintmax_t>(wide.bytes_read),
                  std::filesystem::file_size(path));
    }
}

// A file of several read blocks, with comments, blank lines, CRLF line
// ends, the odd unusual but valid spelling (which the quick path declines)
// and a comment line longer than a block, reads from a plain file, a gzip
// file and memory alike, and a fault on its last line is reported there.
TEST(mm_reader_blocks, long_files_read_alike_from_every_source) {
    std::mt19937_64 random(12);
    const int64_t n = 5000;
    const int entries = 200000;
    std::string text =
        "%%MatrixMarket matrix coordinate real general\n% comment\n";
    text += std::to_string(n) + " " + std::to_string(n) + " " +
            std::to_string(entries) + "\n";
    std::set<entry> expected;
    int64_t lines = 3;
    for (int k = 0; k < entries; ++k) {
        const int64_t i = static_cast<int64_t>(random() % n);
        const int64_t j = static_cast<int64_t>(random() % n);
        expected.insert({i, j});
        switch (k % 7) {
            case 0:
                text += std::to_string(i + 1) + " " + std::to_string(j + 1) +
                        " 1.5\r\n";
                break;
            case 1:
                text += "  " + std::to_string(i + 1) + "\t" +
                        std::to_string(j + 1) + "   -2e-3  \n";
                break;
            case 2:  // valid, but only the careful reading takes these
                text += std::string(20, '0') + std::to_string(i + 1) + " " +
                        std::to_string(j + 1) + " +inf\n";
                break;
            case 3:
                text += "000" + std::to_string(i + 1) + " " +
                        std::to_string(j + 1) + " .5\n%\n\n";
                lines += 2;
                break;
            default:
                text += std::to_string(i + 1) + " " + std::to_string(j + 1) +
                        " " + std::to_string(k) + "\n";
        }
        ++lines;
        if (k == entries / 2) {
            text += "%" + std::string(5 << 20, 'x') + "\n";
            ++lines;
        }
    }
    text.pop_back();  // no newline at the end
    const std::string& valid = text;

    mm_pattern from_memory = kel_tools::parse_matrix_market(valid, "long.mtx");
    EXPECT_EQ(positions(from_memory), expected);
    EXPECT_EQ(from_memory.repeated_entries,
              entries - static_cast<int64_t>(expected.size()));
    for (const std::string& path :
         {write_plain("long.mtx", valid), write_gzip("long.mtx.gz", valid)}) {
        SCOPED_TRACE(path);
        for (int bits : {64, 0}) {
            mm_pattern a =
                kel_tools::read_matrix_market(path, {.index_bits = bits});
            EXPECT_TRUE(a.col_start == from_memory.col_start);
            EXPECT_TRUE(a.row_index == from_memory.row_index);
            EXPECT_EQ(a.bytes_read, static_cast<int64_t>(valid.size()));
        }
    }

    // One entry more than declared, on the last line.
    const std::string extra = valid + "\n1 1 1\n";
    for (const std::string& path :
         {write_plain("extra.mtx", extra), write_gzip("extra.mtx.gz", extra)}) {
        try {
            kel_tools::read_matrix_market(path, {.index_bits = 0});
            FAIL() << "accepted";
        } catch (const mm_error& e) {
            EXPECT_EQ(e.line(), lines + 1);
            EXPECT_EQ(e.message(), "more entries than the " +
                                       std::to_string(entries) +
                                       " declared on line 3");
        }
    }
}

// A file is read in blocks of 4 MiB, and no line of a valid file but a
// comment comes near that: a longer header, size line or entry is refused
// at its line (rather than grown into, so that a small gzip file of one
// endless line cannot take the machine's memory), and a longer comment is
// passed over, as the test above shows.
TEST(mm_reader_blocks, refuses_a_line_longer_than_a_block) {
    const std::string endless(5 << 20, '7');
    struct long_line_case {
        const char* name;
        std::string text;
        int64_t line;
    };
    for (const long_line_case& c : {
             long_line_case{"header",
                            "%%MatrixMarket matrix coordinate real general " +
                                endless + "\n1 1 1\n1 1 1\n",
                            1},
             long_line_case{"size_line", pattern_general + "1 1 " + endless,
                            2},
             long_line_case{"entry",
                            "%%MatrixMarket matrix coordinate real general\n"
                            "2 2 2\n1 1 1.5\n2 2 0." +
                                endless + "\n",
                            4},
         }) {
        for (const std::string& path :
             {write_plain(std::string(c.name) + "_long.mtx", c.text),
              write_gzip(std::string(c.name) + "_long.mtx.gz", c.text)}) {
            SCOPED_TRACE(path);
            try {
                kel_tools::read_matrix_market(path, {.index_bits = 0});
                FAIL() << "accepted";
            } catch (const mm_error& e) {
                EXPECT_EQ(e.line(), c.line);
                EXPECT_EQ(e.message(),
                          "line longer than 4.2 MB; no Matrix Market header, "
                          "size line or entry is that long");
            }
        }
    }
}

// The hook sees the header and the size line before any entry is read,
// and what it throws ends the reading there.
TEST(mm_reader_hook, runs_after_the_size_line_and_before_the_entries) {
    const std::string text =
        "%%MatrixMarket matrix coordinate integer symmetric\n%\n5 5 3\n"
        "1 1 7\nnot an entry\n";
    int calls = 0;
    kel_tools::mm_read_options options;
    options.on_size_line = [&](const mm_pattern& header) {
        ++calls;
        EXPECT_EQ(header.n_rows, 5);
        EXPECT_EQ(header.n_cols, 5);
        EXPECT_EQ(header.declared_entries, 3);
        EXPECT_EQ(header.field, mm_field::integer);
        EXPECT_EQ(header.symmetry, mm_symmetry::symmetric);
        EXPECT_EQ(header.size_line, 3);
        EXPECT_TRUE(header.col_start.empty());
        throw mm_error("hooked.mtx", 0, "stopped");
    };
    for (const std::string& path :
         {write_plain("hooked.mtx", text), write_gzip("hooked.mtx.gz", text)}) {
        try {
            kel_tools::read_matrix_market(path, options);
            FAIL() << "the hook did not stop the reading";
        } catch (const mm_error& e) {
            EXPECT_EQ(std::string(e.what()), "hooked.mtx: stopped");
        }
    }
    EXPECT_EQ(calls, 2);

    // A hook that lets the reading go on changes nothing; the fault on
    // line 5 is then found as before. A size line that is refused never
    // reaches the hook.
    calls = 0;
    options.on_size_line = [&](const mm_pattern&) { ++calls; };
    try {
        kel_tools::parse_matrix_market(text, "hooked.mtx", options);
        FAIL() << "accepted";
    } catch (const mm_error& e) {
        EXPECT_EQ(e.line(), 5);
    }
    options.require_square = true;
    EXPECT_THROW(kel_tools::parse_matrix_market(
                     "%%MatrixMarket matrix coordinate pattern general\n"
                     "2 3 0\n",
                     "wide.mtx", options),
                 mm_error);
    EXPECT_EQ(calls, 1);
}

TEST(index_array, converts_between_widths_in_place) {
    index_array a = index_array::zeros(32, 4);
    int32_t* v = a.data<int32_t>();
    v[0] = 0;
    v[1] = -5;
    v[2] = std::numeric_limits<int32_t>::max();
    v[3] = 7;
    EXPECT_THROW(a.data<int64_t>(), std::logic_error);
    a.convert(64);
    EXPECT_EQ(a.bits(), 64);
    EXPECT_TRUE(a == (std::vector<int64_t>{
                         0, -5, std::numeric_limits<int32_t>::max(), 7}));
    a.data<int64_t>()[1] = std::numeric_limits<int64_t>::max();
    EXPECT_THROW(a.convert(32), std::logic_error);
    a.data<int64_t>()[1] = -6;
    a.convert(32);
    EXPECT_EQ(a.bits(), 32);
    EXPECT_EQ(a[1], -6);
    EXPECT_EQ(
        std::vector<int64_t>(a.begin(), a.end()),
        (std::vector<int64_t>{0, -6, std::numeric_limits<int32_t>::max(), 7}));

    // An empty array still has a block to point at.
    index_array empty = index_array::zeros(32, 0);
    EXPECT_TRUE(empty.empty());
    EXPECT_NE(empty.data<int32_t>(), nullptr);
    empty.convert(64);
    EXPECT_NE(empty.data<int64_t>(), nullptr);
}

}  // namespace
