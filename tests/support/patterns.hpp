// patterns.hpp - compressed-column patterns for the tests of the input
// stages and the driver: random generators (sorted, jumbled, with repeats),
// slow but obvious reference computations (transpose, A + A'), and helpers
// to move a pattern between the two index families.
#ifndef KEL_TESTS_SUPPORT_PATTERNS_HPP
#define KEL_TESTS_SUPPORT_PATTERNS_HPP

#include <stdint.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace kel_patterns {

template <class Index>
struct Pattern {
    Index n = 0;
    std::vector<Index> col_start{0};
    std::vector<Index> row_index;

    Index nz() const { return col_start.back(); }
    // row_index as the routines take it: never null, even without entries,
    // since a null row_index is an invalid argument of the driver.
    const Index* rows() const {
        static const Index no_rows[1] = {0};
        return row_index.empty() ? no_rows : row_index.data();
    }
};

// Builds a pattern from per-column row lists, kept in the given order.
template <class Index>
Pattern<Index> from_columns(const std::vector<std::vector<Index>>& columns) {
    Pattern<Index> a;
    a.n = static_cast<Index>(columns.size());
    for (const auto& column : columns) {
        a.row_index.insert(a.row_index.end(), column.begin(), column.end());
        a.col_start.push_back(static_cast<Index>(a.row_index.size()));
    }
    return a;
}

template <class Index>
std::vector<std::vector<Index>> columns_of(const Pattern<Index>& a) {
    std::vector<std::vector<Index>> columns(static_cast<size_t>(a.n));
    for (Index j = 0; j < a.n; ++j)
        columns[j].assign(a.row_index.begin() + a.col_start[j],
                          a.row_index.begin() + a.col_start[j + 1]);
    return columns;
}

template <class To, class From>
Pattern<To> convert(const Pattern<From>& a) {
    Pattern<To> b;
    b.n = static_cast<To>(a.n);
    b.col_start.assign(a.col_start.begin(), a.col_start.end());
    b.row_index.assign(a.row_index.begin(), a.row_index.end());
    return b;
}

// The same matrix with every column sorted and repeats removed.
template <class Index>
Pattern<Index> sorted_form(const Pattern<Index>& a) {
    auto columns = columns_of(a);
    for (auto& column : columns) {
        std::sort(column.begin(), column.end());
        column.erase(std::unique(column.begin(), column.end()), column.end());
    }
    return from_columns(columns);
}

// A' with sorted, duplicate-free columns, computed the obvious way.
template <class Index>
Pattern<Index> sorted_transpose(const Pattern<Index>& a) {
    std::vector<std::set<Index>> rows(static_cast<size_t>(a.n));
    for (Index j = 0; j < a.n; ++j)
        for (Index p = a.col_start[j]; p < a.col_start[j + 1]; ++p)
            rows[a.row_index[p]].insert(j);
    std::vector<std::vector<Index>> columns;
    for (const auto& row : rows) columns.emplace_back(row.begin(), row.end());
    return from_columns(columns);
}

// The neighbours of every node in the graph of A + A' (no self loops).
template <class Index>
std::vector<std::set<Index>> aat_neighbours(const Pattern<Index>& a) {
    std::vector<std::set<Index>> adj(static_cast<size_t>(a.n));
    for (Index j = 0; j < a.n; ++j)
        for (Index p = a.col_start[j]; p < a.col_start[j + 1]; ++p) {
            const Index i = a.row_index[p];
            if (i == j) continue;
            adj[i].insert(j);
            adj[j].insert(i);
        }
    return adj;
}

template <class Index>
bool is_symmetric(const Pattern<Index>& a) {
    std::set<std::pair<Index, Index>> entries;
    for (Index j = 0; j < a.n; ++j)
        for (Index p = a.col_start[j]; p < a.col_start[j + 1]; ++p)
            entries.insert({a.row_index[p], j});
    for (const auto& [i, j] : entries)
        if (!entries.count({j, i})) return false;
    return true;
}

// Whether some column is out of order or repeats a row.
template <class Index>
bool has_jumbled_column(const Pattern<Index>& a) {
    for (Index j = 0; j < a.n; ++j)
        for (Index p = a.col_start[j] + 1; p < a.col_start[j + 1]; ++p)
            if (a.row_index[p] <= a.row_index[p - 1]) return true;
    return false;
}

template <class Index>
bool is_permutation(const std::vector<Index>& perm, Index n) {
    if (perm.size() != static_cast<size_t>(n)) return false;
    std::vector<char> seen(static_cast<size_t>(n), 0);
    for (Index i : perm) {
        if (i < 0 || i >= n || seen[i]) return false;
        seen[i] = 1;
    }
    return true;
}

// How the columns of a random pattern are written.
enum class Shape {
    sorted,     // strictly increasing rows
    jumbled,    // shuffled, with repeats anywhere in a column
    symmetric,  // symmetric pattern, sorted
    symmetric_jumbled,
    lower,  // only entries below the diagonal, sorted
};

// Draws from a 64-bit Mersenne twister without the standard distributions,
// whose output differs between standard libraries, so that every platform
// tests the same matrices.
inline uint64_t below(std::mt19937_64& rng, uint64_t bound) {
    return rng() % bound;
}
inline bool chance(std::mt19937_64& rng, double p) {
    return static_cast<double>(rng() >> 11) * 0x1.0p-53 < p;
}

// A random n-by-n pattern whose entries (off the diagonal, each present
// with the given density) and diagonal entries (each present with
// probability one half) are drawn from rng.
template <class Index>
Pattern<Index> random_pattern(std::mt19937_64& rng, Index n, double density,
                              Shape shape) {
    std::vector<std::vector<Index>> columns(static_cast<size_t>(n));
    const bool symmetric =
        shape == Shape::symmetric || shape == Shape::symmetric_jumbled;
    for (Index j = 0; j < n; ++j) {
        for (Index i = 0; i < n; ++i) {
            if (i == j) {
                if (shape != Shape::lower && chance(rng, 0.5))
                    columns[j].push_back(i);
            } else if (shape == Shape::lower) {
                if (i > j && chance(rng, density)) columns[j].push_back(i);
            } else if (symmetric) {
                if (i > j && chance(rng, density)) {
                    columns[j].push_back(i);
                    columns[i].push_back(j);
                }
            } else if (chance(rng, density)) {
                columns[j].push_back(i);
            }
        }
    }
    for (auto& column : columns) std::sort(column.begin(), column.end());
    if (shape == Shape::jumbled || shape == Shape::symmetric_jumbled) {
        for (auto& column : columns) {
            if (column.empty()) continue;
            for (uint64_t r = below(rng, 4); r > 0; --r)
                column.push_back(column[below(rng, column.size())]);
            for (size_t t = column.size(); t > 1; --t)
                std::swap(column[t - 1], column[below(rng, t)]);
        }
    }
    return from_columns(columns);
}

}  // namespace kel_patterns

#endif  // KEL_TESTS_SUPPORT_PATTERNS_HPP
