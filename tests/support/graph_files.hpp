// graph_files.hpp - the pattern of a matrix written as the files of the same
// symmetric pattern that the kel command reads: a METIS graph and a Matrix
// Market file of its lower triangle, for the tests that check the two are
// ordered alike.
#ifndef KEL_TESTS_SUPPORT_GRAPH_FILES_HPP
#define KEL_TESTS_SUPPORT_GRAPH_FILES_HPP

#include <stdint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "mm_reader.hpp"

namespace kel_test {

// The adjacency of A + A' without its diagonal, as METIS writes a graph:
// a header and one line per vertex, 1-based.
inline std::string metis_graph_text(const kel_tools::mm_pattern& a) {
    std::vector<std::vector<int64_t>> adj(static_cast<size_t>(a.n_cols));
    for (int64_t j = 0; j < a.n_cols; ++j)
        for (int64_t p = a.col_start[j]; p < a.col_start[j + 1]; ++p) {
            const int64_t i = a.row_index[p];
            if (i == j) continue;
            adj[i].push_back(j);
            adj[j].push_back(i);
        }
    int64_t edges = 0;
    std::string body;
    for (auto& list : adj) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        edges += static_cast<int64_t>(list.size());
        for (size_t k = 0; k < list.size(); ++k) {
            if (k != 0) body += ' ';
            body += std::to_string(list[k] + 1);
        }
        body += '\n';
    }
    return "% written by the test\n" + std::to_string(a.n_cols) + " " +
           std::to_string(edges / 2) + "\n" + body;
}

// The pattern of A + A' as a Matrix Market file storing its lower triangle,
// the diagonal of A included: the same pattern as the graph's, bar the
// diagonal, which orderings pass over.
inline std::string symmetric_matrix_market_text(
    const kel_tools::mm_pattern& a) {
    std::vector<std::pair<int64_t, int64_t>> lower;
    for (int64_t j = 0; j < a.n_cols; ++j)
        for (int64_t p = a.col_start[j]; p < a.col_start[j + 1]; ++p) {
            const int64_t i = a.row_index[p];
            lower.emplace_back(std::max(i, j), std::min(i, j));
        }
    std::sort(lower.begin(), lower.end());
    lower.erase(std::unique(lower.begin(), lower.end()), lower.end());
    std::string text = "%%MatrixMarket matrix coordinate pattern symmetric\n" +
                       std::to_string(a.n_rows) + " " +
                       std::to_string(a.n_cols) + " " +
                       std::to_string(lower.size()) + "\n";
    for (auto [i, j] : lower)
        text += std::to_string(i + 1) + " " + std::to_string(j + 1) + "\n";
    return text;
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_GRAPH_FILES_HPP
