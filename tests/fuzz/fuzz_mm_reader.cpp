// fuzz_mm_reader.cpp - fuzz target for the Matrix Market reader of the kel
// command: any text at all. The reader may only refuse it with its own error
// (or std::bad_alloc); what it accepts must be a sorted, repeat-free pattern
// that the library validates and orders, symmetric when the file says so,
// that reads back the same when written out again, and that the square-only
// mode and the narrow (32-bit) layout the kel command reads treat alike.
#include <stdint.h>

#include <algorithm>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "kel.h"
#include "mm_reader.hpp"

namespace {

using kel_tools::mm_error;
using kel_tools::mm_pattern;
using kel_tools::mm_symmetry;

// Parses text; false when the reader refused it in one of the allowed ways.
bool parse(std::string_view text, bool square_only, mm_pattern& out,
           int index_bits = 64) {
    kel_tools::mm_read_options options;
    options.require_square = square_only;
    options.index_bits = index_bits;
    try {
        out = kel_tools::parse_matrix_market(text, "fuzz", options);
        return true;
    } catch (const mm_error& e) {
        KEL_FUZZ_CHECK(e.file() == "fuzz");
        KEL_FUZZ_CHECK(e.line() >= 0);
        KEL_FUZZ_CHECK(!e.message().empty());
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

bool same_pattern(const mm_pattern& a, const mm_pattern& b) {
    return a.n_rows == b.n_rows && a.n_cols == b.n_cols &&
           a.col_start == b.col_start && a.row_index == b.row_index;
}

bool has_entry(const mm_pattern& a, int64_t i, int64_t j) {
    const auto first = a.row_index.begin() + a.col_start[j];
    const auto last = a.row_index.begin() + a.col_start[j + 1];
    return std::binary_search(first, last, i);
}

void check_pattern(const mm_pattern& a) {
    KEL_FUZZ_CHECK(a.n_rows >= 0 && a.n_cols >= 0);
    KEL_FUZZ_CHECK(a.col_start.size() == static_cast<size_t>(a.n_cols) + 1);
    KEL_FUZZ_CHECK(a.col_start[0] == 0);
    KEL_FUZZ_CHECK(a.row_index.size() ==
                   static_cast<size_t>(a.col_start.back()));
    for (int64_t j = 0; j < a.n_cols; ++j) {
        KEL_FUZZ_CHECK(a.col_start[j] <= a.col_start[j + 1]);
        for (int64_t p = a.col_start[j]; p < a.col_start[j + 1]; ++p) {
            KEL_FUZZ_CHECK(a.row_index[p] >= 0 && a.row_index[p] < a.n_rows);
            if (p > a.col_start[j])
                KEL_FUZZ_CHECK(a.row_index[p - 1] < a.row_index[p]);
        }
    }
    KEL_FUZZ_CHECK(a.repeated_entries >= 0);
    KEL_FUZZ_CHECK(a.declared_entries >= 0);
    const bool mirrored = a.symmetry != mm_symmetry::general;
    KEL_FUZZ_CHECK(a.nonzeros() + a.repeated_entries <=
                   (mirrored ? 2 : 1) * a.declared_entries);
    KEL_FUZZ_CHECK(a.size_line >= 2);
    // The library agrees that the pattern is sorted. (An empty row_index
    // must still be passed as an array, not as null.)
    const int64_t unused = 0;
    const int64_t* rows = a.row_index.empty() ? &unused : a.row_index.data();
    KEL_FUZZ_CHECK(kel_l_valid(a.n_rows, a.n_cols, a.col_start.data(), rows) ==
                   KEL_STATUS_OK);
    if (mirrored) {
        KEL_FUZZ_CHECK(a.n_rows == a.n_cols);
        for (int64_t j = 0; j < a.n_cols; ++j)
            for (int64_t p = a.col_start[j]; p < a.col_start[j + 1]; ++p)
                KEL_FUZZ_CHECK(has_entry(a, j, a.row_index[p]));
    }
}

// The pattern as a general pattern file, in column order.
std::string write_general(const mm_pattern& a) {
    std::ostringstream out;
    out << "%%MatrixMarket matrix coordinate pattern general\n"
        << a.n_rows << ' ' << a.n_cols << ' ' << a.nonzeros() << '\n';
    for (int64_t j = 0; j < a.n_cols; ++j)
        for (int64_t p = a.col_start[j]; p < a.col_start[j + 1]; ++p)
            out << a.row_index[p] + 1 << ' ' << j + 1 << '\n';
    return out.str();
}

// The dimensions on the size line, found the way the reader finds it: the
// first line after the header that is neither blank nor a comment. False
// when there is no such line with two leading counts.
bool declared_dimensions(std::string_view text, uint64_t& rows,
                         uint64_t& cols) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    size_t pos = text.find('\n');
    while (pos != std::string_view::npos && pos < text.size()) {
        const size_t begin = pos + 1;
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        pos = end;
        size_t k = 0;
        while (k < line.size() && blank(line[k])) ++k;
        if (k == line.size() || line[k] == '%') continue;
        uint64_t values[2] = {0, 0};
        for (uint64_t& v : values) {
            while (k < line.size() && blank(line[k])) ++k;
            if (k == line.size() || line[k] < '0' || line[k] > '9')
                return false;
            for (; k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k)
                v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX
                                              : v * 10 + (line[k] - '0');
        }
        rows = values[0];
        cols = values[1];
        return true;
    }
    return false;
}

// A square pattern goes to the library the way the kel command sends it.
void check_ordering(const mm_pattern& a) {
    const int64_t n = a.n_cols;
    if (a.n_rows != n || n == 0 || n > 4096) return;
    std::vector<int64_t> perm(static_cast<size_t>(n), -7);
    double info[KEL_INFO_SIZE];
    const int64_t unused = 0;
    const int64_t* rows = a.row_index.empty() ? &unused : a.row_index.data();
    const int64_t status =
        kel_l_order(n, a.col_start.data(), rows, perm.data(), nullptr, info);
    KEL_FUZZ_CHECK(status == KEL_STATUS_OK);
    KEL_FUZZ_CHECK(info[KEL_INFO_NONZEROS] ==
                   static_cast<double>(a.nonzeros()));
    KEL_FUZZ_CHECK(kel_fuzz::is_permutation(perm.data(), n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The reader allocates columns and row counts for the declared
    // dimensions, as it must. Under AddressSanitizer a failed operator new
    // is reported as running out of memory instead of throwing
    // std::bad_alloc (which the kel command reports), so dimensions beyond
    // 2^22 are left out here rather than turned into findings.
    uint64_t rows = 0, cols = 0;
    if (declared_dimensions(text, rows, cols) &&
        (rows > (1u << 22) || cols > (1u << 22)))
        return 0;
    mm_pattern a;
    const bool accepted = parse(text, false, a);

    // The square-only mode refuses exactly the non-square matrices and reads
    // the rest alike.
    mm_pattern b;
    const bool accepted_square = parse(text, true, b);
    if (accepted) {
        KEL_FUZZ_CHECK(accepted_square == (a.n_rows == a.n_cols));
        if (accepted_square) KEL_FUZZ_CHECK(same_pattern(a, b));
    } else {
        KEL_FUZZ_CHECK(!accepted_square);
    }
    // Read in the narrowest width the size line allows, the pattern is the
    // same, and so is the refusal.
    mm_pattern narrow;
    const bool accepted_narrow = parse(text, false, narrow, 0);
    KEL_FUZZ_CHECK(accepted_narrow == accepted);
    if (!accepted) return 0;
    KEL_FUZZ_CHECK(same_pattern(a, narrow));
    KEL_FUZZ_CHECK(narrow.repeated_entries == a.repeated_entries);
    KEL_FUZZ_CHECK(narrow.col_start.bits() ==
                   kel_tools::narrowest_index_bits(
                       a.n_rows, a.n_cols, a.declared_entries, a.symmetry));

    check_pattern(a);
    if (a.nonzeros() <= 100000 && a.n_cols <= 100000) {
        mm_pattern again;
        KEL_FUZZ_CHECK(parse(write_general(a), false, again));
        KEL_FUZZ_CHECK(same_pattern(a, again));
        KEL_FUZZ_CHECK(again.repeated_entries == 0);
    }
    check_ordering(a);
    return 0;
}
