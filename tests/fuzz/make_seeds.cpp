// make_seeds.cpp - writes the seed corpus of the fuzz targets into a build
// directory: small real matrices from the matrix folders, encoded in the
// pattern targets' byte format in sorted, jumbled and wide variants, plus
// hand-made cases for every way out of the driver and the validator, and
// Matrix Market texts (the small real files and hand-written oddities) for
// the reader. Nothing here is kept in the source tree.
//
// usage: fuzz_make_seeds OUT_DIR [MATRIX_DIR...]
// Each matrix is taken from the first folder that has it; those that no
// folder has are left out.
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.hpp"
#include "mm_reader.hpp"

namespace {

namespace fs = std::filesystem;
using kel_fuzz::pattern_case;

// Both stand in control arrays below, where they test the handling of settings that are not
// ordinary numbers. NaN compares false with everything, itself included, and infinity exceeds
// every finite limit.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Small enough that the pattern targets take them as they are (n at most
// 1024) and that one run stays quick.
const char* const kMatrices[] = {"can_62",  "pde225",   "recirc_flow",
                                 "airfoil", "west0479", "bp_1400",
                                 "sherman1"};

// The file of `matrix` in the first of the folders that has one; empty when
// none has.
fs::path find_matrix(const std::vector<fs::path>& dirs, const char* matrix) {
    for (const fs::path& dir : dirs) {
        const fs::path file = dir / (std::string(matrix) + ".mtx");
        // An earlier folder hides a later one. A file that is merely absent gives false, while
        // other file system errors throw and end up in the handler in main.
        if (fs::exists(file)) return file;
    }
    // Callers test the result with empty() before they use it.
    return {};
}

// Writes one seed whole. A failure ends the program from here with exit, so it does not pass
// through the handler in main, and seeds already written stay on disk.
void write_file(const fs::path& path, const void* data, size_t size) {
    // Binary mode keeps line ends as given, which the CRLF texts depend on where the platform
    // would translate them. Truncation lets a repeated run replace its own seeds.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // A size of 0 is allowed and leaves an empty file, as the seed named empty needs.
    out.write(static_cast<const char*>(data),
              static_cast<std::streamsize>(size));
    // A file that could not be opened is noticed here as well, since the stream is already in a
    // failed state and the write does not clear it.
    if (!out) {
        fprintf(stderr, "fuzz_make_seeds: cannot write %s\n", path.c_str());
        exit(1);
    }
}

// The validator flag picks the byte layout and has to agree with the one the target decodes with:
// the validator's target passes true to decode_pattern, so its folder must be written with true.
void write_case(const fs::path& dir, const std::string& name,
                const pattern_case& c, bool validator) {
    const std::vector<uint8_t> bytes = kel_fuzz::encode_pattern(c, validator);
    write_file(dir / name, bytes.data(), bytes.size());
}

// Builds a square case and checks nothing, because many callers pass arrays that are wrong on
// purpose. A rectangular case sets n_row afterwards, together with the separate_rows flag.
pattern_case make_case(uint8_t flags, int64_t n, std::vector<int64_t> col_start,
                       std::vector<int64_t> row_index) {
    pattern_case c;
    c.flags = flags;
    c.n = n;
    c.n_row = n;
    c.col_start = std::move(col_start);
    c.row_index = std::move(row_index);
    return c;
}

pattern_case with_control(pattern_case c, std::vector<double> control) {
    c.flags |= kel_fuzz::has_control;
    c.control_given = true;
    for (size_t k = 0; k < 5; ++k)
        c.control[k] = k < control.size() ? control[k] : 0.0;
    return c;
}

// Every column reversed and its first row repeated at its end: the same
// matrix, jumbled.
pattern_case jumbled(pattern_case c) {
    // For example, starts {0, 2, 4, 5} with rows {0, 2, 0, 1, 2} become starts {0, 3, 6, 8} with
    // rows {2, 0, 0, 1, 0, 0, 2, 2}. A column of one entry is thus doubled, and an empty one stays
    // empty.
    std::vector<int64_t> start{0};
    std::vector<int64_t> index;
    // Written as j + 1 < size() because size() - 1 would wrap round for the empty col_start of a
    // case with negative n.
    for (size_t j = 0; j + 1 < c.col_start.size(); ++j) {
        const int64_t p1 = c.col_start[j], p2 = c.col_start[j + 1];
        for (int64_t p = p2 - 1; p >= p1; --p) index.push_back(c.row_index[p]);
        // An empty column has no first row. Without the test, this would pick up an entry of the
        // next column or read past the end.
        if (p2 > p1) index.push_back(c.row_index[p1]);
        start.push_back(static_cast<int64_t>(index.size()));
    }
    // Replaced only now, since the loop reads the old arrays to the end.
    c.col_start = std::move(start);
    c.row_index = std::move(index);
    return c;
}

// An nx-by-ny five-point grid, sorted.
pattern_case grid(int64_t nx, int64_t ny, uint8_t flags) {
    // col_start begins with its leading 0, and each column then appends its end, which gives nx *
    // ny + 1 entries.
    pattern_case c = make_case(flags, nx * ny, {0}, {});
    for (int64_t y = 0; y < ny; ++y)
        for (int64_t x = 0; x < nx; ++x) {
            // Nodes are numbered along x first. With nx = 7, the node x = 2, y = 1 is 9, and its
            // column holds rows 2, 8, 9, 10 and 16.
            const int64_t j = x + nx * y;
            // The five pushes go from the smallest row to the largest, which keeps the column
            // sorted. Their order must not change.
            if (y > 0) c.row_index.push_back(j - nx);
            // The edge tests on x keep a node at the end of one grid line from being joined to the
            // start of the next, whose number differs by only 1.
            if (x > 0) c.row_index.push_back(j - 1);
            c.row_index.push_back(j);
            if (x + 1 < nx) c.row_index.push_back(j + 1);
            if (y + 1 < ny) c.row_index.push_back(j + nx);
            c.col_start.push_back(static_cast<int64_t>(c.row_index.size()));
        }
    return c;
}

// Column 0 and row 0 full (one dense row), plus the diagonal.
pattern_case arrow(int64_t n) {
    // The result has 3n - 2 entries: n in column 0 and two in each later column, so 178 for n =
    // 60.
    pattern_case c = make_case(kel_fuzz::has_info, n, {0}, {});
    for (int64_t i = 0; i < n; ++i) c.row_index.push_back(i);
    c.col_start.push_back(n);
    // Starts at 1 because column 0 already holds its diagonal entry. Row 0 goes in before row j to
    // keep each column sorted and free of repeats.
    for (int64_t j = 1; j < n; ++j) {
        c.row_index.push_back(0);
        c.row_index.push_back(j);
        c.col_start.push_back(static_cast<int64_t>(c.row_index.size()));
    }
    return c;
}

// All n * n entries in sorted order, diagonal included, so 400 for n = 20.
pattern_case full(int64_t n) {
    pattern_case c = make_case(kel_fuzz::has_info, n, {0}, {});
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = 0; i < n; ++i) c.row_index.push_back(i);
        c.col_start.push_back(static_cast<int64_t>(c.row_index.size()));
    }
    return c;
}

// The hand-made cases both pattern targets start from.
std::vector<std::pair<std::string, pattern_case>> hand_made() {
    using namespace kel_fuzz;
    // The flags for cases whose col_start is well formed, even if the rows are not. In
    // jumbled_then_invalid, column 0 holds rows 1, 0 and column 2 holds row 3 of a 3-row matrix,
    // so a check that stopped at the first disorder would miss the bad row.
    const uint8_t info = has_info;
    // For cases whose col_start does not climb from 0 to the length of row_index. In
    // end_beyond_nz, for instance, the starts {0, 5, 3} pass the final count of 3 halfway.
    const uint8_t raw = raw_pointers | has_info;
    // Used as an entry count with an empty row_index: the seed claims entries that it does not
    // hold.
    const int64_t L = l_limit_64;
    // clang-format off
    std::vector<std::pair<std::string, pattern_case>> cases = {
        {"traced_jumbled", make_case(info, 3, {0, 3, 4, 6}, {2, 0, 2, 1, 0, 0})},
        {"sorted_3", make_case(info, 3, {0, 2, 4, 5}, {0, 2, 0, 1, 2})},
        {"n_zero", make_case(info, 0, {0}, {})},
        {"n_minus_one", make_case(info, -1, {}, {})},
        {"nz_negative", make_case(raw, 2, {0, 0, -3}, {})},
        {"nz_huge", make_case(raw | wide, 1, {0, L}, {})},
        {"nz_max", make_case(raw | wide, 1, {0, INT64_MAX}, {})},
        {"start_not_zero", make_case(raw, 2, {1, 1, 2}, {0, 1})},
        {"start_decreasing", make_case(raw, 3, {0, 2, 1, 3}, {0, 1, 2})},
        {"end_beyond_nz", make_case(raw, 2, {0, 5, 3}, {0, 1, 2})},
        {"row_too_large", make_case(info, 2, {0, 1, 2}, {0, 2})},
        {"row_negative", make_case(info, 2, {0, 1, 2}, {-1, 1})},
        {"jumbled_then_invalid", make_case(info, 3, {0, 2, 3, 4}, {1, 0, 2, 3})},
        {"null_col_start", make_case(info | (1 << null_shift), 2, {0, 1, 2}, {0, 1})},
        {"null_row_index", make_case(info | (2 << null_shift), 2, {0, 1, 2}, {0, 1})},
        {"null_perm", make_case(info | (3 << null_shift), 2, {0, 1, 2}, {0, 1})},
        {"empty_100", make_case(info, 100, std::vector<int64_t>(101, 0), {})},
        {"no_info", make_case(0, 3, {0, 2, 4, 5}, {0, 2, 0, 1, 2})},
        {"grid_12", grid(12, 12, info)},
        {"grid_wide", grid(7, 9, info | wide)},
        {"arrow_nan", with_control(arrow(60), {nan, nan})},
        {"arrow_dense_off", with_control(arrow(60), {-1.0, 0.0})},
        {"full_20", with_control(full(20), {inf, -0.0})},
        {"full_jumbled", with_control(jumbled(full(17)), {-inf, 1.0})},
        {"grid_tiny_dense", with_control(grid(20, 20, info), {1e-300, 0.5})},
        {"grid_huge_dense", with_control(grid(15, 15, info), {1e308, 2.0})},
    };
    // clang-format on
    // The validator also reads n_row on its own.
    pattern_case rect =
        make_case(info | separate_rows, 2, {0, 2, 3}, {0, 2, 2});
    // Row 2 is the largest row used, so the arrays fit a matrix of 3 rows but not one of 2. The
    // same arrays therefore serve both cases, and emplace_back stores a copy before n_row changes.
    rect.n_row = 3;
    cases.emplace_back("rectangular_3x2", rect);
    rect.n_row = 2;
    cases.emplace_back("rectangular_2x2_invalid", rect);
    pattern_case wide_rows = make_case(info | separate_rows | wide, 2,
                                       {0, 1, 2}, {int64_t{1} << 40, 5});
    // Row 2^40 lies below 2^41 and is in range, yet neither number fits in an int32_t, so this
    // case only makes sense for 64-bit indices.
    wide_rows.n_row = int64_t{1} << 41;
    cases.emplace_back("rows_beyond_32_bits", wide_rows);
    return cases;
}

void pattern_seeds(const fs::path& out, const std::vector<fs::path>& dirs) {
    const fs::path order = out / "order";
    const fs::path valid = out / "valid";
    // Creates missing parents, OUT_DIR included, and accepts folders that already exist. Files
    // left there under other names are not removed.
    fs::create_directories(order);
    fs::create_directories(valid);
    // Both folders get every hand-made case, the rectangular ones and those with control values
    // included. Each is encoded twice because the layout depends on the target.
    for (const auto& [name, c] : hand_made()) {
        write_case(order, name, c, false);
        write_case(valid, name, c, true);
    }

    int found = 0;
    for (const char* matrix : kMatrices) {
        const fs::path file = find_matrix(dirs, matrix);
        if (file.empty()) continue;
        const kel_tools::mm_pattern a = kel_tools::read_matrix_market(file);
        ++found;
        // Only the column count is passed on, so n_row equals it and the case is square. The
        // arrays are copied element by element into int64_t.
        pattern_case sorted = make_case(
            kel_fuzz::has_info, a.n_cols,
            std::vector<int64_t>(a.col_start.begin(), a.col_start.end()),
            std::vector<int64_t>(a.row_index.begin(), a.row_index.end()));
        const std::string base = matrix;
        write_case(order, base, sorted, false);
        write_case(order, base + "_jumbled",
                   with_control(jumbled(sorted), {nan, 0.0}), false);
        pattern_case wide = sorted;
        // Set on a copy, since sorted is used again below without the flag.
        wide.flags |= kel_fuzz::wide;
        write_case(order, base + "_wide", with_control(wide, {-1.0, inf}),
                   false);

        // The validator takes no control array, so its variants of the real matrices carry none.
        write_case(valid, base, sorted, true);
        write_case(valid, base + "_jumbled", jumbled(sorted), true);
        // The same arrays read as n_col - 1 columns of a taller matrix.
        pattern_case tall = sorted;
        tall.flags |= kel_fuzz::separate_rows | kel_fuzz::raw_pointers;
        // n_row keeps the full count, which makes the case one column narrower than it is tall.
        // The 3-column starts {0, 2, 4, 5} become {0, 2, 4}, with 3 rows and 4 entries. The matrix
        // must have at least one column.
        tall.n = a.n_cols - 1;
        tall.col_start.pop_back();
        // Has to follow pop_back, so that back() is the new end and row_index is cut to exactly
        // the entries that the remaining columns own.
        tall.row_index.resize(static_cast<size_t>(tall.col_start.back()));
        write_case(valid, base + "_tall", tall, true);
    }
    // Only a notice: the program goes on and can still exit with 0. A single matrix found is
    // enough to suppress it.
    if (found == 0)
        fprintf(stderr,
                "fuzz_make_seeds: no matrices found in the matrix folders; "
                "writing the hand-made seeds only\n");
}

void reader_seeds(const fs::path& out, const std::vector<fs::path>& dirs) {
    const fs::path dir = out / "mm_reader";
    fs::create_directories(dir);
    const std::pair<const char*, const char*> texts[] = {
        {"real_general",
         "%%MatrixMarket matrix coordinate real general\n"
         "% a comment\n\n3 3 4\n1 1 1.5\n2 1 -2e3\n3 3 +4\n1 3 .5\n"},
        {"pattern_symmetric_repeats",
         "%%MatrixMarket matrix coordinate pattern symmetric\n"
         "4 4 6\n1 1\n2 1\n4 1\n2 1\n3 3\n4 3\n"},
        {"integer_skew",
         "%%MatrixMarket matrix coordinate integer skew-symmetric\n"
         "3 3 2\n2 1 -7\n3 2 +9\n"},
        {"complex_hermitian",
         "%%MatrixMarket matrix coordinate complex hermitian\n"
         "2 2 2\n1 1 1.0 0.0\n2 1 0.5 -1e-3\n"},
        {"crlf_no_final_newline",
         "%%MatrixMarket matrix coordinate pattern general\r\n"
         "2 2 2\r\n1 2\r\n2 1"},
        {"upper_case_header",
         "%%MATRIXMARKET MATRIX COORDINATE PATTERN GENERAL\n"
         "  2\t3  1 \n 2  3 \n"},
        {"rectangular",
         "%%MatrixMarket matrix coordinate pattern general\n"
         "2 3 3\n1 1\n2 3\n1 2\n"},
        {"empty_matrix",
         "%%MatrixMarket matrix coordinate pattern general\n"
         "0 0 0\n"},
        {"too_few",
         "%%MatrixMarket matrix coordinate pattern general\n"
         "3 3 3\n1 1\n"},
        {"too_many",
         "%%MatrixMarket matrix coordinate pattern general\n"
         "3 3 1\n1 1\n2 2\n"},
        {"index_zero",
         "%%MatrixMarket matrix coordinate pattern general\n"
         "3 3 1\n0 1\n"},
        {"index_beyond",
         "%%MatrixMarket matrix coordinate pattern general\n"
         "3 3 1\n4 1\n"},
        {"size_overflow",
         "%%MatrixMarket matrix coordinate pattern general\n"
         "9223372036854775807 9223372036854775807 0\n"},
        {"big_dimension",
         "%%MatrixMarket matrix coordinate pattern general\n"
         "100000 100000 1\n7 99999\n"},
        {"symmetric_not_square",
         "%%MatrixMarket matrix coordinate pattern symmetric\n2 3 0\n"},
        {"array_format", "%%MatrixMarket matrix array real general\n2 2\n"},
        {"bad_value",
         "%%MatrixMarket matrix coordinate real general\n"
         "1 1 1\n1 1 x\n"},
        {"not_matrix_market", "hello\n"},
        {"empty", ""},
    };
    // The table holds plain pointers, so the length is counted up to the terminating zero, which
    // is not written to the file.
    for (const auto& [name, text] : texts)
        write_file(dir / name, text, std::char_traits<char>::length(text));

    for (const char* matrix : kMatrices) {
        const fs::path file = find_matrix(dirs, matrix);
        // The empty test must come first, because file_size throws for a path that does not exist.
        // Files over 16384 bytes are passed over without a message.
        if (file.empty() || fs::file_size(file) > 16384) continue;
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses round the first iterator keep this from being parsed as a function
        // declaration.
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // The seed takes the bare matrix name, so a hand-written text of the same name would be
        // overwritten.
        write_file(dir / matrix, text.data(), text.size());
    }
}

// Hand-made METIS graphs: each header variant, comments, and the faults the
// reader refuses.
void graph_seeds(const fs::path& out) {
    const fs::path dir = out / "graph_reader";
    fs::create_directories(dir);
    const std::pair<const char*, const char*> texts[] = {
        {"path", "% a path\n4 3\n2\n1 3\n2 4\n3\n"},
        {"edge_weights", "3 2 1\n2 5 3 1\n1 5\n1 1\n"},
        {"all_weights", "3 2 111 2\n1 1 1 2 5 3 1\n1 1 1 1 5\n1 1 1 1 1\n"},
        {"isolated_crlf", "3 1\r\n2\r\n1\r\n\r\n"},
        {"comments_between", "3 1\n%\n2\n% x\n1\n\n\n"},
        {"asymmetric", "3 1\n2\n\n1\n"},
        {"self_loop", "2 1\n1\n2\n"},
        {"repeated", "2 1\n2 2\n1 1\n"},
        {"missing_weight", "2 1 1\n2\n1 1\n"},
        {"bad_format", "2 1 12\n2\n1\n"},
        {"empty_graph", "0 0\n"},
        {"empty", ""},
    };
    for (const auto& [name, text] : texts)
        write_file(dir / name, text, std::char_traits<char>::length(text));
}

}  // namespace

// Exits with 2 for wrong usage, 1 when something could not be read or written, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: fuzz_make_seeds OUT_DIR [MATRIX_DIR...]\n");
        return 2;
    }
    const fs::path out = argv[1];
    // Empty when only OUT_DIR is given, in which case no real matrices are looked up and just the
    // hand-made seeds are written.
    const std::vector<fs::path> dirs(argv + 2, argv + argc);
    // The three steps write to separate subfolders and do not depend on one another, but an
    // exception in one skips those after it.
    try {
        pattern_seeds(out, dirs);
        reader_seeds(out, dirs);
        graph_seeds(out);
    } catch (const std::exception& e) {
        fprintf(stderr, "fuzz_make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
