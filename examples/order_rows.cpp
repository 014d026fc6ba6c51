// order_rows.cpp - an example of the C++ interface (kel.hpp): reads a
// Matrix Market file into compressed-row arrays, as many C++ solvers hold
// their matrices, orders it with kel::order_rows (no transpose needed),
// prints the library's reports and counts the nonzeros of the Cholesky
// factor in the natural order and in the new one.
//
// The rows of A are the columns of A', so what is ordered is A', whose
// ordering problem is A's: the pattern of A + A'. For an unsymmetric
// pattern the library meets the entries of A + A' in another order when
// given A' than when given A, and breaks ties between rows of equal degree
// by that order; so the kel command, which orders the columns of A, can
// find another, equally good permutation with slightly different fill
// (64940 nonzeros in L for bp_1400, against 64847 here). For a symmetric
// pattern the two are the same.
//
//     kel_order_example examples/can_62.mtx
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <kel.hpp>

namespace {

using Index = std::int32_t;

// A square pattern in compressed-row form.
struct csr {
    std::vector<Index> row_start, col_index;
};

// Coordinate files only; values, if any, are ignored. A symmetric file
// stores one triangle, so every off-diagonal entry is mirrored.
csr read_matrix_market(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::string line, banner, object, format, field, symmetry;
    std::getline(in, line);
    std::istringstream(line) >> banner >> object >> format >> field >> symmetry;
    if (banner != "%%MatrixMarket" || format != "coordinate")
        throw std::runtime_error(path +
                                 ": not a coordinate Matrix Market file");
    const bool symmetric = symmetry != "general";
    while (std::getline(in, line) && line[0] == '%') {
    }
    long long rows = 0, cols = 0, count = 0;
    if (!(std::istringstream(line) >> rows >> cols >> count) || rows != cols)
        throw std::runtime_error(path + ": bad size line or not square");
    std::vector<std::pair<Index, Index>> entries;  // (row, column)
    for (long long e = 0; e < count; ++e) {
        long long i = 0, j = 0;
        if (!std::getline(in, line) || !(std::istringstream(line) >> i >> j) ||
            i < 1 || i > rows || j < 1 || j > cols)
            throw std::runtime_error(path + ": bad entry " +
                                     std::to_string(e + 1));
        entries.emplace_back(Index(i - 1), Index(j - 1));
        if (symmetric && i != j)
            entries.emplace_back(Index(j - 1), Index(i - 1));
    }
    std::sort(entries.begin(), entries.end());
    csr a;
    a.row_start.assign(static_cast<std::size_t>(rows) + 1, 0);
    for (const auto& [i, j] : entries) {
        ++a.row_start[static_cast<std::size_t>(i) + 1];
        a.col_index.push_back(j);
    }
    for (std::size_t i = 0; i + 1 < a.row_start.size(); ++i)
        a.row_start[i + 1] += a.row_start[i];
    return a;
}

// Nonzeros of the Cholesky factor L of B + B' (diagonal excluded), by
// symbolic elimination: column j of L holds the entries of column j of
// B + B' below the diagonal and those of its children in the elimination
// tree, less row j itself; its first row is its parent.
long long factor_nonzeros(const kel::pattern<Index>& b) {
    const std::size_t n = static_cast<std::size_t>(b.n());
    std::vector<std::vector<Index>> lower(n), children(n);
    for (std::size_t j = 0; j < n; ++j) {
        for (Index p = b.col_start[j]; p < b.col_start[j + 1]; ++p) {
            const Index i = b.row_index[p], jj = Index(j);
            if (i != jj) lower[std::min(i, jj)].push_back(std::max(i, jj));
        }
    }
    long long total = 0;
    for (std::size_t j = 0; j < n; ++j) {
        std::vector<Index>& column = lower[j];
        for (Index c : children[j]) {
            column.insert(column.end(), lower[c].begin(), lower[c].end());
            std::vector<Index>().swap(lower[c]);
        }
        std::sort(column.begin(), column.end());
        column.erase(std::unique(column.begin(), column.end()), column.end());
        column.erase(column.begin(),
                     std::upper_bound(column.begin(), column.end(), Index(j)));
        total += static_cast<long long>(column.size());
        if (!column.empty()) children[column.front()].push_back(Index(j));
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kel_order_example FILE.mtx\n";
        return 2;
    }
    try {
        const csr a = read_matrix_market(argv[1]);
        const kel::ordering<Index> r =
            kel::order_rows(a.row_start, a.col_index);
        std::cout << kel::report<Index>(kel::defaults()) << r.stats;

        // The row arrays of A are the column arrays of A', so permute gives
        // A'(P,P), and A'(P,P) + A(P,P) is the matrix the ordering is for.
        std::vector<Index> natural(r.perm.size());
        for (std::size_t k = 0; k < natural.size(); ++k) natural[k] = Index(k);
        const long long before =
            factor_nonzeros(kel::permute(a.row_start, a.col_index, natural));
        const long long after =
            factor_nonzeros(kel::permute(a.row_start, a.col_index, r.perm));
        std::cout << "nonzeros in L (excluding diagonal), natural order: "
                  << before << ", kel order: " << after
                  << " (predicted at most " << r.stats.l_nonzeros.value_or(0)
                  << ")\n";
        if (r.stats.symmetry.value_or(1.0) < 1.0)
            std::cout << "(an unsymmetric pattern, ordered from its rows: "
                         "ordering its columns, as the kel command does, "
                         "breaks ties in another order and can give "
                         "slightly different fill)\n";
    } catch (const kel::error& e) {
        std::cerr << argv[1] << ": " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
