// fuzz_check.hpp - what the fuzz targets hold the library to: a check that
// aborts with the failed condition (so libFuzzer keeps the input), and slow
// but obvious reference computations of the validator's verdict and of the
// pattern statistics the driver reports.
#ifndef KEL_TESTS_FUZZ_CHECK_HPP
#define KEL_TESTS_FUZZ_CHECK_HPP

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "kel.h"

#define KEL_FUZZ_CHECK(condition)                                            \
    do {                                                                     \
        if (!(condition)) {                                                  \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                    #condition);                                             \
            abort();                                                         \
        }                                                                    \
    } while (0)

namespace kel_fuzz {

inline bool is_status(int64_t status) {
    return status == KEL_STATUS_OK || status == KEL_STATUS_OK_BUT_JUMBLED ||
           status == KEL_STATUS_OUT_OF_MEMORY ||
           status == KEL_STATUS_INVALID_MATRIX;
}

// The validator's verdict, derived from the rules rather than from the
// order of the scan: any decreasing pointer pair or row number out of range
// anywhere makes the pattern invalid, and only then does a non-increasing
// pair of rows make it jumbled. Looking at all pointers first also keeps
// the scan inside the entries up to col_start[n_col]. The arrays are given
// as vectors, so an empty row_index is not mistaken for a null one.
inline int64_t reference_valid(int64_t n_row, int64_t n_col,
                               const std::vector<int64_t>& col_start,
                               const std::vector<int64_t>& row_index) {
    if (n_row < 0 || n_col < 0) return KEL_STATUS_INVALID_MATRIX;
    if (col_start[0] != 0 || col_start[n_col] < 0)
        return KEL_STATUS_INVALID_MATRIX;
    for (int64_t j = 0; j < n_col; ++j)
        if (col_start[j] > col_start[j + 1]) return KEL_STATUS_INVALID_MATRIX;
    int64_t result = KEL_STATUS_OK;
    for (int64_t j = 0; j < n_col; ++j) {
        for (int64_t p = col_start[j]; p < col_start[j + 1]; ++p) {
            const int64_t i = row_index[p];
            if (i < 0 || i >= n_row) return KEL_STATUS_INVALID_MATRIX;
            if (p > col_start[j] && i <= row_index[p - 1])
                result = KEL_STATUS_OK_BUT_JUMBLED;
        }
    }
    return result;
}

// The figures kel_aat reports for a valid square pattern, counted from the
// set of distinct entries, and the sorted duplicate-free transpose that the
// driver orders in place of a jumbled pattern.
struct pattern_figures {
    int64_t distinct = 0;
    int64_t diagonal = 0;
    int64_t mirrored_pairs = 0;  // unordered {i, j}, i != j, both present
    int64_t pattern_nz = 0;      // off-diagonal entries of A + A'
    double symmetry = 1.0;
    std::vector<int64_t> t_start;  // the transpose, sorted, no repeats
    std::vector<int64_t> t_index;
};

inline pattern_figures reference_figures(
    int64_t n, const std::vector<int64_t>& col_start,
    const std::vector<int64_t>& row_index) {
    pattern_figures f;
    std::vector<std::pair<int64_t, int64_t>> entries;  // (row, column)
    for (int64_t j = 0; j < n; ++j)
        for (int64_t p = col_start[j]; p < col_start[j + 1]; ++p)
            entries.emplace_back(row_index[p], j);
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    f.distinct = static_cast<int64_t>(entries.size());

    // Sorted by row, then column: exactly the transpose's column order.
    f.t_start.assign(static_cast<size_t>(n) + 1, 0);
    for (const auto& e : entries) ++f.t_start[static_cast<size_t>(e.first) + 1];
    for (int64_t i = 0; i < n; ++i)
        f.t_start[static_cast<size_t>(i) + 1] +=
            f.t_start[static_cast<size_t>(i)];
    for (const auto& e : entries) f.t_index.push_back(e.second);

    int64_t off_diagonal_unordered = 0;
    for (const auto& e : entries) {
        if (e.first == e.second) {
            ++f.diagonal;
            continue;
        }
        const bool mirror = std::binary_search(
            entries.begin(), entries.end(), std::make_pair(e.second, e.first));
        if (!mirror) {
            ++off_diagonal_unordered;
        } else if (e.first < e.second) {
            ++off_diagonal_unordered;
            ++f.mirrored_pairs;
        }
    }
    f.pattern_nz = 2 * off_diagonal_unordered;
    if (f.distinct != f.diagonal)
        f.symmetry = (static_cast<double>(f.mirrored_pairs) * 2.0) /
                     static_cast<double>(f.distinct - f.diagonal);
    return f;
}

template <class Index>
bool is_permutation(const Index* perm, int64_t n) {
    std::vector<char> seen(static_cast<size_t>(n), 0);
    for (int64_t k = 0; k < n; ++k) {
        const int64_t i = perm[k];
        if (i < 0 || i >= n || seen[static_cast<size_t>(i)]) return false;
        seen[static_cast<size_t>(i)] = 1;
    }
    return true;
}

}  // namespace kel_fuzz

#endif  // KEL_TESTS_FUZZ_CHECK_HPP
