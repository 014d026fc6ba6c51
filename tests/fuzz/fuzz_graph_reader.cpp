// fuzz_graph_reader.cpp - fuzz target for the METIS graph reader of the kel
// command: any text at all. The reader may only refuse it with its own error
// (or std::bad_alloc); what it accepts must be a sorted, symmetric pattern
// without a diagonal holding each declared edge twice, the same in the
// narrow layout, that reads back the same when written out again and that
// the library orders.
#include <stdint.h>

#include <algorithm>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "graph_reader.hpp"
#include "kel.h"

namespace {

using kel_tools::mm_error;
using kel_tools::mm_pattern;

// Returns true with the pattern in out, or false if the reader refused the text or ran out of
// memory. A refusal must name the file passed in, a line counted from 1 and a one-line message; an
// exception of another type is not caught here and ends the run.
bool parse(std::string_view text, mm_pattern& out, int index_bits) {
    kel_tools::mm_read_options options;
    options.index_bits = index_bits;
    try {
        out = kel_tools::parse_metis_graph(text, "fuzz", options);
        return true;
    } catch (const mm_error& e) {
        KEL_FUZZ_CHECK(e.file() == "fuzz");
        KEL_FUZZ_CHECK(e.line() >= 1);
        KEL_FUZZ_CHECK(!e.message().empty());
        KEL_FUZZ_CHECK(e.message().find('\n') == std::string::npos);
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool same_pattern(const mm_pattern& a, const mm_pattern& b) {
    return a.n_cols == b.n_cols && a.col_start == b.col_start &&
           a.row_index == b.row_index;
}

// The size of col_start is checked before it is indexed. Each entry is then tested for range,
// order and its mirror: row 1 in column 0 requires row 0 in column 1.
void check_pattern(const mm_pattern& a) {
    KEL_FUZZ_CHECK(a.n_rows == a.n_cols && a.n_cols >= 0);
    KEL_FUZZ_CHECK(a.col_start.size() == static_cast<size_t>(a.n_cols) + 1);
    KEL_FUZZ_CHECK(a.col_start[0] == 0);
    KEL_FUZZ_CHECK(a.nonzeros() == 2 * a.declared_entries);
    KEL_FUZZ_CHECK(a.format == kel_tools::input_format::metis_graph);
    for (int64_t j = 0; j < a.n_cols; ++j) {
        KEL_FUZZ_CHECK(a.col_start[j] <= a.col_start[j + 1]);
        const auto first = a.row_index.begin() + a.col_start[j];
        const auto last = a.row_index.begin() + a.col_start[j + 1];
        for (auto p = first; p < last; ++p) {
            const int64_t i = *p;
            KEL_FUZZ_CHECK(i >= 0 && i < a.n_cols && i != j);
            // Strictly increasing rows rule out repeats and give binary_search the order it relies
            // on.
            if (p > first) KEL_FUZZ_CHECK(p[-1] < i);
            const auto mirror_first = a.row_index.begin() + a.col_start[i];
            const auto mirror_last = a.row_index.begin() + a.col_start[i + 1];
            KEL_FUZZ_CHECK(std::binary_search(mirror_first, mirror_last, j));
        }
    }
}

// Vertices are written counting from 1, one line per column. Two vertices joined by one edge, with
// row_index {1, 0}, give the lines "2 1", "2" and "1"; a vertex without neighbours gives an empty
// line, which keeps later lines in step.
std::string write_graph(const mm_pattern& a) {
    std::ostringstream out;
    out << a.n_cols << ' ' << a.declared_entries << '\n';
    for (int64_t j = 0; j < a.n_cols; ++j) {
        for (int64_t p = a.col_start[j]; p < a.col_start[j + 1]; ++p)
            out << (p > a.col_start[j] ? " " : "") << a.row_index[p] + 1;
        out << '\n';
    }
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    mm_pattern a, narrow;
    const bool accepted = parse(text, a, 64);
    // Both settings must agree on whether the text is accepted, not just on the resulting pattern.
    KEL_FUZZ_CHECK(parse(text, narrow, 0) == accepted);
    if (!accepted) return 0;
    check_pattern(a);
    KEL_FUZZ_CHECK(same_pattern(a, narrow));
    // The size limit bounds the time spent on writing and parsing again.
    if (a.nonzeros() <= 100000) {
        mm_pattern again;
        KEL_FUZZ_CHECK(parse(write_graph(a), again, 64));
        KEL_FUZZ_CHECK(same_pattern(a, again));
    }
    const int64_t n = a.n_cols;
    if (n == 0 || n > 4096) return 0;
    // -7 is never a valid index, so a slot the ordering leaves unwritten fails is_permutation.
    std::vector<int64_t> perm(static_cast<size_t>(n), -7);
    // A graph without edges has an empty row_index, whose data() may be null; this gives the call
    // a real address instead.
    const int64_t unused = 0;
    const int64_t* rows = a.row_index.empty() ? &unused : a.row_index.data();
    double info[KEL_INFO_SIZE];
    // Plain OK is required, not the jumbled status, because check_pattern has already established
    // sorted columns without repeats.
    KEL_FUZZ_CHECK(kel_l_order(n, a.col_start.data(), rows, perm.data(),
                               nullptr, info) == KEL_STATUS_OK);
    KEL_FUZZ_CHECK(kel_fuzz::is_permutation(perm.data(), n));
    return 0;
}
