// symbolic.cpp - elimination tree and column counts of the Cholesky factor of
// A(P,P) + A(P,P)', from which the exact fill statistics follow.
//
// Both come from kel.hpp's symbolic analysis (kel::analyse, which a solver
// calls for the same figures), so the command, the benchmark and the
// Python package count with the very code the C++ interface offers: row
// subtrees of the elimination tree, their leaves recognised with first
// descendants and their least common ancestors with a disjoint-set forest,
// in one near-linear pass over the pattern.
#include "symbolic.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "kel.hpp"

namespace kel_tools {
namespace {

constexpr int64_t none = -1;

template <class I>
void check_pattern(int64_t n, const I* col_start, const I* row_index,
                   const I* perm) {
    if (n < 0) throw std::invalid_argument("negative dimension");
    if (col_start == nullptr) throw std::invalid_argument("null col_start");
    if (col_start[0] != 0) throw std::invalid_argument("col_start[0] != 0");
    for (int64_t j = 0; j < n; ++j) {
        if (col_start[j + 1] < col_start[j])
            throw std::invalid_argument("col_start decreases at column " +
                                        std::to_string(j));
    }
    const int64_t nz = col_start[n];
    if (nz > 0 && row_index == nullptr)
        throw std::invalid_argument("null row_index");
    for (int64_t p = 0; p < nz; ++p) {
        if (row_index[p] < 0 || row_index[p] >= n)
            throw std::invalid_argument("row index out of range at entry " +
                                        std::to_string(p));
    }
    if (perm == nullptr) return;
    std::vector<char> seen(static_cast<size_t>(n), 0);
    for (int64_t k = 0; k < n; ++k) {
        const int64_t i = perm[k];
        if (i < 0 || i >= n || seen[i])
            throw std::invalid_argument("perm is not a permutation (entry " +
                                        std::to_string(k) + ")");
        seen[i] = 1;
    }
}

// The analysis of kel.hpp in the units of Symbolic. Its peak is that of
// kel::analyse: the pattern's adjacency (both triangles) and about ten
// arrays of n entries, the old-to-new numbering among them.
template <class I>
Symbolic symbolic_impl(int64_t n, const I* col_start, const I* row_index,
                       const I* perm) {
    check_pattern(n, col_start, row_index, perm);
    const size_t un = static_cast<size_t>(n);
    std::vector<I> inv;
    if (perm != nullptr) {
        inv.resize(un);
        for (int64_t k = 0; k < n; ++k) inv[perm[k]] = static_cast<I>(k);
    }
    kel::analysis<I> a =
        kel::detail::analysed(static_cast<I>(n), col_start, row_index,
                              perm != nullptr ? inv.data() : nullptr);
    inv = {};
    a.postorder = {};
    a.supernode_start = {};
    Symbolic out;
    if constexpr (std::is_same_v<I, int64_t>) {
        out.parent = std::move(a.parent);
        out.count = std::move(a.column_counts);
    } else {
        out.parent.assign(a.parent.begin(), a.parent.end());
        a.parent = {};
        out.count.assign(a.column_counts.begin(), a.column_counts.end());
    }
    return out;
}

template <class I>
void factor_rows_impl(int64_t n, const I* col_start, const I* row_index,
                      const I* perm, const std::vector<int64_t>& parent,
                      const factor_row_visitor& visit) {
    check_pattern(n, col_start, row_index, perm);
    if (static_cast<int64_t>(parent.size()) != n)
        throw std::invalid_argument("parent has the wrong size");
    for (const int64_t p : parent) {
        if (p < none || p >= n)
            throw std::invalid_argument("parent out of range");
    }
    const size_t un = static_cast<size_t>(n);
    if (n == 0) return;
    std::vector<int64_t> inv(un);
    for (int64_t k = 0; k < n; ++k) inv[perm ? int64_t(perm[k]) : k] = k;

    // The strictly lower triangle of A(P,P) + A(P,P)' by rows: each
    // off-diagonal entry, in either triangle, lists its smaller position
    // under its larger one. Repeats stay; the walk below skips them.
    std::vector<int64_t> low_start(un + 1, 0);
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t p = col_start[j]; p < col_start[j + 1]; ++p) {
            const int64_t i = row_index[p];
            if (i != j) ++low_start[std::max(inv[i], inv[j]) + 1];
        }
    }
    for (int64_t k = 0; k < n; ++k) low_start[k + 1] += low_start[k];
    std::vector<I> low(static_cast<size_t>(low_start[n]));
    {
        std::vector<int64_t> fill(low_start.begin(), low_start.end() - 1);
        for (int64_t j = 0; j < n; ++j) {
            for (int64_t p = col_start[j]; p < col_start[j + 1]; ++p) {
                const int64_t i = row_index[p];
                if (i == j) continue;
                const int64_t u = inv[i], v = inv[j];
                low[fill[std::max(u, v)]++] = static_cast<I>(std::min(u, v));
            }
        }
    }

    // Row i of L is the union of the tree paths from its entries up to i.
    // The entries are marked first, so that a climb stops at any of them
    // (the climb from that entry covers the rest of the path) and every
    // node it does mark is fill.
    std::vector<int64_t> mark(un, none), row(un);
    for (int64_t i = 0; i < n; ++i) {
        mark[i] = i;
        int64_t total = 0;
        for (int64_t p = low_start[i]; p < low_start[i + 1]; ++p) {
            const int64_t k = low[p];
            if (mark[k] == i) continue;
            mark[k] = i;
            row[total++] = k;
        }
        const int64_t original = total;
        for (int64_t q = 0; q < original; ++q) {
            for (int64_t j = parent[row[q]]; j != none && mark[j] != i;
                 j = parent[j]) {
                mark[j] = i;
                row[total++] = j;
            }
        }
        visit(i, row.data(), original, total);
    }
}

}  // namespace

FillStats fill_stats(const std::vector<int64_t>& count) {
    FillStats s;
    for (const int64_t cj : count) {
        const int64_t c = cj - 1;
        const double dc = static_cast<double>(c);
        s.l_nonzeros += dc;
        s.mulsub_ldl += static_cast<double>(c * (c + 1) / 2);
        s.mulsub_lu += dc * dc;
        if (static_cast<double>(cj) > s.max_column)
            s.max_column = static_cast<double>(cj);
    }
    s.divides = s.l_nonzeros;
    return s;
}

Symbolic symbolic(int64_t n, const int64_t* col_start,
                  const int64_t* row_index, const int64_t* perm) {
    return symbolic_impl(n, col_start, row_index, perm);
}

Symbolic symbolic(int32_t n, const int32_t* col_start,
                  const int32_t* row_index, const int32_t* perm) {
    return symbolic_impl(n, col_start, row_index, perm);
}

FillStats exact_fill(int64_t n, const int64_t* col_start,
                     const int64_t* row_index, const int64_t* perm) {
    return fill_stats(symbolic_impl(n, col_start, row_index, perm).count);
}

FillStats exact_fill(int32_t n, const int32_t* col_start,
                     const int32_t* row_index, const int32_t* perm) {
    return fill_stats(symbolic_impl(n, col_start, row_index, perm).count);
}

void for_each_factor_row(int64_t n, const int64_t* col_start,
                         const int64_t* row_index, const int64_t* perm,
                         const std::vector<int64_t>& parent,
                         const factor_row_visitor& visit) {
    factor_rows_impl(n, col_start, row_index, perm, parent, visit);
}

void for_each_factor_row(int32_t n, const int32_t* col_start,
                         const int32_t* row_index, const int32_t* perm,
                         const std::vector<int64_t>& parent,
                         const factor_row_visitor& visit) {
    factor_rows_impl(n, col_start, row_index, perm, parent, visit);
}

}  // namespace kel_tools
