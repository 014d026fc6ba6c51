// symbolic.cpp - elimination tree and column counts of the Cholesky factor of
// A(P,P) + A(P,P)', from which the exact fill statistics follow.
//
// The column counts come from row subtrees: row i of L is nonzero exactly in
// the columns of the subtree of the elimination tree that hangs from i and
// reaches down to the entries of row i of the permuted matrix. The count of
// column j is the number of row subtrees that contain j, which is the sum
// over j's subtree of a per-node weight: +1 at every leaf of a row subtree,
// -1 at the least common ancestor of two leaves of the same row subtree that
// are consecutive in postorder, and the corrections for the subtree's top.
// Leaves are recognised with first descendants, the ancestors with a
// disjoint-set forest, so everything is one pass over the pattern.
#include "symbolic.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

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

// Disjoint sets of tree nodes, union by rank and path halving; label[r] is
// the tree node that the set with representative r stands for.
struct disjoint_sets {
    std::vector<int64_t> up;
    std::vector<unsigned char> rank;
    std::vector<int64_t> label;

    explicit disjoint_sets(int64_t n)
        : up(static_cast<size_t>(n)), rank(static_cast<size_t>(n), 0),
          label(static_cast<size_t>(n)) {
        for (int64_t i = 0; i < n; ++i) up[i] = label[i] = i;
    }

    int64_t find(int64_t x) {
        while (up[x] != x) {
            up[x] = up[up[x]];
            x = up[x];
        }
        return x;
    }

    // Merge the sets of a and b and let the result stand for node `as`.
    void unite(int64_t a, int64_t b, int64_t as) {
        a = find(a);
        b = find(b);
        if (a != b) {
            if (rank[a] < rank[b]) {
                up[a] = b;
                a = b;
            } else {
                up[b] = a;
                if (rank[a] == rank[b]) ++rank[a];
            }
        }
        label[a] = as;
    }
};

template <class I>
Symbolic symbolic_impl(int64_t n, const I* col_start, const I* row_index,
                       const I* perm) {
    check_pattern(n, col_start, row_index, perm);
    const size_t un = static_cast<size_t>(n);
    Symbolic out;
    out.parent.assign(un, none);
    out.count.assign(un, 0);
    if (n == 0) return out;

    // old-to-new numbering
    std::vector<int64_t> inv(un);
    for (int64_t k = 0; k < n; ++k) inv[perm ? int64_t(perm[k]) : k] = k;

    // Both triangles of the permuted pattern, as adjacency lists in the new
    // numbering; repeated entries stay, the passes below tolerate them. The
    // count and the fill share one walk over the off-diagonal entries.
    auto for_each_edge = [&](auto visit) {
        for (int64_t j = 0; j < n; ++j) {
            for (int64_t p = col_start[j]; p < col_start[j + 1]; ++p) {
                const int64_t i = row_index[p];
                if (i != j) visit(inv[i], inv[j]);
            }
        }
    };
    std::vector<int64_t> adj_start(un + 1, 0);
    for_each_edge([&](int64_t u, int64_t v) {
        ++adj_start[u + 1];
        ++adj_start[v + 1];
    });
    for (int64_t k = 0; k < n; ++k) adj_start[k + 1] += adj_start[k];
    std::vector<I> adj(static_cast<size_t>(adj_start[n]));
    {
        std::vector<int64_t> fill(adj_start.begin(), adj_start.end() - 1);
        for_each_edge([&](int64_t u, int64_t v) {
            adj[fill[u]++] = static_cast<I>(v);
            adj[fill[v]++] = static_cast<I>(u);
        });
    }

    // Elimination tree: for each entry (i, k) with i < k, climb from i to the
    // root of its current subtree, which becomes a child of k. The ancestor
    // links are compressed towards k on the way.
    std::vector<int64_t>& parent = out.parent;
    {
        std::vector<int64_t> ancestor(un, none);
        for (int64_t k = 0; k < n; ++k) {
            for (int64_t p = adj_start[k]; p < adj_start[k + 1]; ++p) {
                int64_t r = adj[p];
                if (r >= k) continue;
                while (ancestor[r] != none && ancestor[r] != k) {
                    const int64_t t = ancestor[r];
                    ancestor[r] = k;
                    r = t;
                }
                if (ancestor[r] == none) {
                    ancestor[r] = k;
                    parent[r] = k;
                }
            }
        }
    }

    // Postorder with an explicit stack; children in ascending order.
    std::vector<int64_t> post(un);
    {
        std::vector<int64_t> child(un, none), sibling(un, none);
        for (int64_t j = n - 1; j >= 0; --j) {
            if (parent[j] == none) continue;
            sibling[j] = child[parent[j]];
            child[parent[j]] = j;
        }
        std::vector<int64_t> stack;
        int64_t k = 0;
        for (int64_t root = 0; root < n; ++root) {
            if (parent[root] != none) continue;
            stack.push_back(root);
            while (!stack.empty()) {
                const int64_t top = stack.back();
                const int64_t c = child[top];
                if (c == none) {
                    stack.pop_back();
                    post[k++] = top;
                } else {
                    child[top] = sibling[c];
                    stack.push_back(c);
                }
            }
        }
    }

    // first[j]: the smallest postorder number in j's subtree. The
    // descendants of j are exactly the nodes numbered first[j] .. post(j).
    std::vector<int64_t> first(un, none);
    for (int64_t k = 0; k < n; ++k) {
        for (int64_t j = post[k]; j != none && first[j] == none; j = parent[j])
            first[j] = k;
    }

    // Per-node weights whose subtree sums are the column counts. Every node
    // is the top of its own row subtree: +1 there, -1 at its parent. A row
    // with entries left of the diagonal reaches down from i; the paths from
    // its leaves are counted by the leaves and least common ancestors, and
    // the -1 at i keeps i from being counted twice.
    std::vector<int64_t>& weight = out.count;
    for (int64_t j = 0; j < n; ++j) {
        weight[j] += 1;
        if (parent[j] != none) weight[parent[j]] -= 1;
        for (int64_t p = adj_start[j]; p < adj_start[j + 1]; ++p) {
            if (adj[p] < j) {
                weight[j] -= 1;
                break;
            }
        }
    }

    // Visit the columns in postorder. For a column j and an entry in row
    // i > j, j is a leaf of row i's subtree exactly when no column of that
    // row visited so far lies in j's subtree, that is, when the last one
    // visited has a postorder number below first[j]. All of j's subtree is
    // merged into the set of j's parent once j is done, so the set of an
    // earlier leaf names its lowest ancestor not yet finished: the least
    // common ancestor with j.
    {
        std::vector<int64_t> last_visit(un, none), prev_leaf(un, none);
        disjoint_sets sets(n);
        for (int64_t k = 0; k < n; ++k) {
            const int64_t j = post[k];
            for (int64_t p = adj_start[j]; p < adj_start[j + 1]; ++p) {
                const int64_t i = adj[p];
                if (i <= j) continue;
                if (first[j] > last_visit[i]) {
                    weight[j] += 1;
                    if (prev_leaf[i] != none)
                        weight[sets.label[sets.find(prev_leaf[i])]] -= 1;
                    prev_leaf[i] = j;
                }
                last_visit[i] = k;
            }
            if (parent[j] != none) sets.unite(j, parent[j], parent[j]);
        }
    }

    // Subtree sums, children before parents.
    for (int64_t k = 0; k < n; ++k) {
        const int64_t j = post[k];
        if (parent[j] != none) weight[parent[j]] += weight[j];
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
