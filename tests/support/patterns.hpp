// patterns.hpp - compressed-column patterns for the tests and benchmarks:
// the Pattern type and its conversions, the generators (random, grids,
// bands, power-law graphs, dense lines, components, empty rows,
// renumberings) and slow but obvious reference computations (transpose,
// A + A', the checks on a result). Header-only; every generator is
// deterministic for a given seed on every platform (no std distributions,
// whose output differs between standard libraries).
#ifndef KEL_TESTS_SUPPORT_PATTERNS_HPP
#define KEL_TESTS_SUPPORT_PATTERNS_HPP

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace kel_test {

// A compressed-column pattern of an n-by-n matrix.
template <class I>
struct Pattern {
    I n = 0;
    std::vector<I> col_start{0};
    std::vector<I> row_index;

    I nz() const { return col_start.back(); }
    // row_index as the routines take it: never null, even without entries,
    // since a null row_index is an invalid argument of the driver.
    const I* rows() const {
        static const I no_rows[1] = {0};
        return row_index.empty() ? no_rows : row_index.data();
    }
};

// ---------------------------------------------------------------------------
// Building and converting patterns.

using Entry = std::pair<int64_t, int64_t>;  // (row, column)

// Builds a pattern from entries. With sorted set, every column is sorted
// and free of duplicates; otherwise the entries keep the given order within
// their column (a stable bucket sort by column), duplicates and all.
template <class I>
Pattern<I> from_entries(int64_t n, std::vector<Entry> entries, bool sorted) {
    if (sorted) {
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) {
                      return a.second != b.second ? a.second < b.second
                                                  : a.first < b.first;
                  });
        entries.erase(std::unique(entries.begin(), entries.end()),
                      entries.end());
    }
    Pattern<I> p;
    p.n = static_cast<I>(n);
    p.col_start.assign(static_cast<size_t>(n) + 1, 0);
    for (const Entry& e : entries) ++p.col_start[e.second + 1];
    for (int64_t j = 0; j < n; ++j) p.col_start[j + 1] += p.col_start[j];
    p.row_index.resize(entries.size());
    std::vector<I> fill(p.col_start.begin(), p.col_start.end() - 1);
    for (const Entry& e : entries)
        p.row_index[fill[e.second]++] = static_cast<I>(e.first);
    return p;
}

// The entries column by column, in their stored order.
template <class I>
std::vector<Entry> entries_of(const Pattern<I>& p) {
    std::vector<Entry> out;
    out.reserve(static_cast<size_t>(p.nz()));
    for (int64_t j = 0; j < p.n; ++j)
        for (int64_t q = p.col_start[j]; q < p.col_start[j + 1]; ++q)
            out.emplace_back(p.row_index[q], j);
    return out;
}

// Builds a pattern from per-column row lists, kept in the given order.
template <class I>
Pattern<I> from_columns(const std::vector<std::vector<I>>& columns) {
    Pattern<I> a;
    a.n = static_cast<I>(columns.size());
    for (const auto& column : columns) {
        a.row_index.insert(a.row_index.end(), column.begin(), column.end());
        a.col_start.push_back(static_cast<I>(a.row_index.size()));
    }
    return a;
}

template <class I>
std::vector<std::vector<I>> columns_of(const Pattern<I>& a) {
    std::vector<std::vector<I>> columns(static_cast<size_t>(a.n));
    for (I j = 0; j < a.n; ++j)
        columns[j].assign(a.row_index.begin() + a.col_start[j],
                          a.row_index.begin() + a.col_start[j + 1]);
    return columns;
}

template <class To, class From>
Pattern<To> convert(const Pattern<From>& p) {
    Pattern<To> out;
    out.n = static_cast<To>(p.n);
    out.col_start.assign(p.col_start.begin(), p.col_start.end());
    out.row_index.assign(p.row_index.begin(), p.row_index.end());
    return out;
}

// The same matrix with every column sorted and repeats removed.
template <class I>
Pattern<I> sorted_form(const Pattern<I>& a) {
    return from_entries<I>(a.n, entries_of(a), true);
}

// The same matrix with every column written backwards: a sorted column with
// two or more entries becomes jumbled.
template <class I>
Pattern<I> reversed_columns(Pattern<I> p) {
    for (int64_t j = 0; j < p.n; ++j)
        std::reverse(p.row_index.begin() + p.col_start[j],
                     p.row_index.begin() + p.col_start[j + 1]);
    return p;
}

// ---------------------------------------------------------------------------
// Reference computations and checks.

// A' with sorted, duplicate-free columns, computed the obvious way.
template <class I>
Pattern<I> sorted_transpose(const Pattern<I>& a) {
    std::vector<std::set<I>> rows(static_cast<size_t>(a.n));
    for (I j = 0; j < a.n; ++j)
        for (I p = a.col_start[j]; p < a.col_start[j + 1]; ++p)
            rows[a.row_index[p]].insert(j);
    std::vector<std::vector<I>> columns;
    for (const auto& row : rows) columns.emplace_back(row.begin(), row.end());
    return from_columns(columns);
}

// The neighbours of every node in the graph of A + A' (no self loops).
template <class I>
std::vector<std::set<I>> aat_neighbours(const Pattern<I>& a) {
    std::vector<std::set<I>> adj(static_cast<size_t>(a.n));
    for (I j = 0; j < a.n; ++j)
        for (I p = a.col_start[j]; p < a.col_start[j + 1]; ++p) {
            const I i = a.row_index[p];
            if (i == j) continue;
            adj[i].insert(j);
            adj[j].insert(i);
        }
    return adj;
}

template <class I>
bool is_symmetric(const Pattern<I>& a) {
    std::set<std::pair<I, I>> entries;
    for (I j = 0; j < a.n; ++j)
        for (I p = a.col_start[j]; p < a.col_start[j + 1]; ++p)
            entries.insert({a.row_index[p], j});
    for (const auto& [i, j] : entries)
        if (!entries.count({j, i})) return false;
    return true;
}

// Whether some column is out of order or repeats a row.
template <class I>
bool has_jumbled_column(const Pattern<I>& a) {
    for (I j = 0; j < a.n; ++j)
        for (I p = a.col_start[j] + 1; p < a.col_start[j + 1]; ++p)
            if (a.row_index[p] <= a.row_index[p - 1]) return true;
    return false;
}

template <class I>
bool is_permutation(const std::vector<I>& perm, I n) {
    if (perm.size() != static_cast<size_t>(n)) return false;
    std::vector<char> seen(static_cast<size_t>(n), 0);
    for (I i : perm) {
        if (i < 0 || i >= n || seen[i]) return false;
        seen[i] = 1;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Random numbers. Two sources, since the tests fix their seeds for both:
// the seeded generators below draw from splitmix64, the shaped random
// patterns from a caller's 64-bit Mersenne twister.

// splitmix64: small, fast, and the same sequence everywhere.
class Rng {
  public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // uniform in 0 .. bound-1 (bound > 0); the modulo bias is irrelevant here
    int64_t below(int64_t bound) {
        return static_cast<int64_t>(next() % static_cast<uint64_t>(bound));
    }
    // true with probability p
    bool chance(double p) {
        return static_cast<double>(next() >> 11) * 0x1.0p-53 < p;
    }

  private:
    uint64_t state_;
};

// The same two draws from a Mersenne twister.
inline uint64_t below(std::mt19937_64& rng, uint64_t bound) {
    return rng() % bound;
}
inline bool chance(std::mt19937_64& rng, double p) {
    return static_cast<double>(rng() >> 11) * 0x1.0p-53 < p;
}

// ---------------------------------------------------------------------------
// Random patterns.

// Options of a seeded random pattern.
struct RandomOptions {
    double per_column = 3.0;  // average off-diagonal entries drawn per column
    bool symmetric = true;    // mirror every drawn entry
    bool diagonal = true;     // put every diagonal entry in
    bool jumbled = false;     // shuffle the columns and repeat some entries
};

// Random n-by-n pattern: per_column * n entries drawn uniformly (entries
// that land on the diagonal are dropped, repeats merged unless jumbled).
template <class I>
Pattern<I> random_pattern(int64_t n, uint64_t seed, RandomOptions opt = {}) {
    Rng rng(seed);
    std::vector<Entry> e;
    if (n > 0) {
        const int64_t draws = static_cast<int64_t>(opt.per_column * n);
        for (int64_t t = 0; t < draws; ++t) {
            const int64_t i = rng.below(n), j = rng.below(n);
            if (i == j) continue;
            e.emplace_back(i, j);
            if (opt.symmetric) e.emplace_back(j, i);
        }
        if (opt.diagonal)
            for (int64_t i = 0; i < n; ++i) e.emplace_back(i, i);
    }
    if (!opt.jumbled) return from_entries<I>(n, std::move(e), true);
    // Repeat about a tenth of the entries, then shuffle everything; the
    // stable bucket sort keeps the shuffled order inside every column.
    const size_t m = e.size();
    for (size_t t = 0; t < m / 10; ++t)
        e.push_back(e[static_cast<size_t>(rng.below(static_cast<int64_t>(m)))]);
    for (size_t t = e.size(); t > 1; --t)
        std::swap(e[t - 1], e[static_cast<size_t>(rng.below(int64_t(t)))]);
    return from_entries<I>(n, std::move(e), false);
}

// How the columns of a shaped random pattern are written.
enum class Shape {
    sorted,     // strictly increasing rows
    jumbled,    // shuffled, with repeats anywhere in a column
    symmetric,  // symmetric pattern, sorted
    symmetric_jumbled,
    lower,  // only entries below the diagonal, sorted
};

// A random n-by-n pattern whose entries (off the diagonal, each present
// with the given density) and diagonal entries (each present with
// probability one half) are drawn from rng.
template <class I>
Pattern<I> random_pattern(std::mt19937_64& rng, I n, double density,
                          Shape shape) {
    std::vector<std::vector<I>> columns(static_cast<size_t>(n));
    const bool symmetric =
        shape == Shape::symmetric || shape == Shape::symmetric_jumbled;
    for (I j = 0; j < n; ++j) {
        for (I i = 0; i < n; ++i) {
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

inline std::vector<int64_t> random_permutation(int64_t n, uint64_t seed) {
    Rng rng(seed);
    std::vector<int64_t> perm(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) perm[i] = i;
    for (int64_t t = n; t > 1; --t) std::swap(perm[t - 1], perm[rng.below(t)]);
    return perm;
}

// The path 0 - 1 - ... - n-1, lower triangle only.
inline Pattern<int64_t> path(int64_t n) {
    std::vector<Entry> e;
    for (int64_t i = 0; i + 1 < n; ++i) e.emplace_back(i + 1, i);
    return from_entries<int64_t>(n, e, true);
}

// Every node next to hub, one half of each pair only.
inline Pattern<int64_t> star(int64_t n, int64_t hub) {
    std::vector<Entry> e;
    for (int64_t i = 0; i < n; ++i)
        if (i != hub) e.emplace_back(i, hub);
    return from_entries<int64_t>(n, e, true);
}

// Every entry, diagonal included.
inline Pattern<int64_t> complete(int64_t n) {
    std::vector<Entry> e;
    for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < n; ++i) e.emplace_back(i, j);
    return from_entries<int64_t>(n, e, true);
}

// random_pattern with its options given one by one.
inline Pattern<int64_t> random_graph(int64_t n, uint64_t seed,
                                     double per_column, bool symmetric = true,
                                     bool diagonal = true,
                                     bool jumbled = false) {
    RandomOptions opt;
    opt.per_column = per_column;
    opt.symmetric = symmetric;
    opt.diagonal = diagonal;
    opt.jumbled = jumbled;
    return random_pattern<int64_t>(n, seed, opt);
}

// ---------------------------------------------------------------------------
// Structured patterns and their variations.

// Ends the current column of a pattern built column by column.
template <class I>
void close_column(Pattern<I>& p) {
    p.col_start.push_back(static_cast<I>(p.row_index.size()));
}

// nx-by-ny grid Laplacian with its diagonal: the 5-point stencil, or the
// 9-point one with the diagonal neighbours. Node (x, y) is x + nx*y. The
// stencil is walked in increasing node order, so the columns come out
// sorted without a sort, which keeps million-node grids cheap to build.
template <class I>
Pattern<I> grid2d(int64_t nx, int64_t ny, bool nine_point = false) {
    Pattern<I> p;
    p.n = static_cast<I>(nx * ny);
    p.row_index.reserve(static_cast<size_t>(nx * ny) * (nine_point ? 9 : 5));
    for (int64_t y = 0; y < ny; ++y)
        for (int64_t x = 0; x < nx; ++x) {
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    if (!nine_point && dx != 0 && dy != 0) continue;
                    const int64_t u = x + dx, v = y + dy;
                    if (u < 0 || u >= nx || v < 0 || v >= ny) continue;
                    p.row_index.push_back(static_cast<I>(u + nx * v));
                }
            close_column(p);
        }
    return p;
}

// nx-by-ny-by-nz grid Laplacian with its diagonal: the 7-point stencil, or
// the 27-point one. Node (x, y, z) is x + nx*(y + ny*z); columns sorted as
// in grid2d.
template <class I>
Pattern<I> grid3d(int64_t nx, int64_t ny, int64_t nz,
                  bool twenty_seven_point = false) {
    Pattern<I> p;
    p.n = static_cast<I>(nx * ny * nz);
    p.row_index.reserve(static_cast<size_t>(nx * ny * nz) *
                        (twenty_seven_point ? 27 : 7));
    for (int64_t z = 0; z < nz; ++z)
        for (int64_t y = 0; y < ny; ++y)
            for (int64_t x = 0; x < nx; ++x) {
                for (int64_t dz = -1; dz <= 1; ++dz)
                    for (int64_t dy = -1; dy <= 1; ++dy)
                        for (int64_t dx = -1; dx <= 1; ++dx) {
                            const int off = (dx != 0) + (dy != 0) + (dz != 0);
                            if (!twenty_seven_point && off > 1) continue;
                            const int64_t u = x + dx, v = y + dy, w = z + dz;
                            if (u < 0 || u >= nx || v < 0 || v >= ny || w < 0 ||
                                w >= nz)
                                continue;
                            p.row_index.push_back(
                                static_cast<I>(u + nx * (v + ny * w)));
                        }
                close_column(p);
            }
    return p;
}

// n-by-n band with half-bandwidth b: column j holds rows j-b .. j+b that
// lie inside the matrix, diagonal included, sorted.
template <class I>
Pattern<I> band(int64_t n, int64_t b) {
    Pattern<I> p;
    p.n = static_cast<I>(n);
    p.row_index.reserve(static_cast<size_t>(n * (2 * b + 1)));
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = std::max<int64_t>(0, j - b);
             i <= std::min<int64_t>(n - 1, j + b); ++i)
            p.row_index.push_back(static_cast<I>(i));
        close_column(p);
    }
    return p;
}

// Symmetric pattern of an undirected graph given by its edges (u, v),
// u != v, with every diagonal entry: each column sorted, repeated edges
// merged. A counting sort by column and a sort inside each column, so that
// graphs with tens of millions of edges build in seconds.
template <class I>
Pattern<I> from_edges(int64_t n, const std::vector<Entry>& edges) {
    Pattern<I> p;
    p.n = static_cast<I>(n);
    std::vector<int64_t> start(static_cast<size_t>(n) + 1, 0);
    for (const Entry& e : edges) {
        ++start[e.first + 1];
        ++start[e.second + 1];
    }
    for (int64_t j = 0; j < n; ++j) start[j + 1] += start[j] + 1;
    std::vector<I> rows(static_cast<size_t>(start[n]));
    std::vector<int64_t> next(start.begin(), start.end() - 1);
    for (int64_t j = 0; j < n; ++j) rows[next[j]++] = static_cast<I>(j);
    for (const Entry& e : edges) {
        rows[next[e.first]++] = static_cast<I>(e.second);
        rows[next[e.second]++] = static_cast<I>(e.first);
    }
    p.row_index.reserve(rows.size());
    for (int64_t j = 0; j < n; ++j) {
        const auto first = rows.begin() + start[j];
        const auto last = rows.begin() + start[j + 1];
        std::sort(first, last);
        p.row_index.insert(p.row_index.end(), first, std::unique(first, last));
        close_column(p);
    }
    return p;
}

// Scale-free graph with hubs (preferential attachment): a clique on the
// first m + 1 nodes, then every further node links to m distinct earlier
// nodes, each drawn with probability proportional to its degree so far (a
// uniform draw from the list of edge ends). The largest degrees grow like
// m sqrt(n). Symmetric, with every diagonal entry.
template <class I>
Pattern<I> power_law(int64_t n, int64_t m, uint64_t seed) {
    Rng rng(seed);
    std::vector<Entry> edges;
    std::vector<int64_t> ends;  // every edge's two ends, in order of creation
    edges.reserve(static_cast<size_t>(n * m));
    ends.reserve(static_cast<size_t>(2 * n * m));
    const int64_t core = std::min(n, m + 1);
    for (int64_t v = 0; v < core; ++v)
        for (int64_t u = 0; u < v; ++u) {
            edges.emplace_back(u, v);
            ends.push_back(u);
            ends.push_back(v);
        }
    std::vector<int64_t> chosen;
    for (int64_t v = core; v < n; ++v) {
        chosen.clear();
        while (static_cast<int64_t>(chosen.size()) < m) {
            const int64_t u =
                ends[static_cast<size_t>(rng.below(int64_t(ends.size())))];
            if (std::find(chosen.begin(), chosen.end(), u) == chosen.end())
                chosen.push_back(u);
        }
        for (const int64_t u : chosen) {
            edges.emplace_back(u, v);
            ends.push_back(u);
            ends.push_back(v);
        }
    }
    return from_edges<I>(n, edges);
}

// Which half of a dense line to add.
enum class Dense { row, column, both };

// Adds `count` dense lines at node indices drawn from the seed: line k gets
// an entry in every row (column) and/or in every column (row).
template <class I>
Pattern<I> with_dense(const Pattern<I>& p, int64_t count, uint64_t seed,
                      Dense kind = Dense::both) {
    Rng rng(seed);
    std::vector<Entry> e = entries_of(p);
    const int64_t n = p.n;
    for (int64_t t = 0; t < count && n > 0; ++t) {
        const int64_t k = rng.below(n);
        for (int64_t j = 0; j < n; ++j) {
            if (kind != Dense::column) e.emplace_back(k, j);
            if (kind != Dense::row) e.emplace_back(j, k);
        }
    }
    return from_entries<I>(n, std::move(e), true);
}

// Block-diagonal union: the nodes of b follow those of a.
template <class I>
Pattern<I> disjoint(const Pattern<I>& a, const Pattern<I>& b) {
    std::vector<Entry> e = entries_of(a);
    for (const Entry& x : entries_of(b))
        e.emplace_back(x.first + a.n, x.second + a.n);
    return from_entries<I>(int64_t(a.n) + b.n, std::move(e), true);
}

// Inserts `count` nodes without entries (not even a diagonal) at positions
// drawn from the seed, renumbering the others around them.
template <class I>
Pattern<I> with_empty(const Pattern<I>& p, int64_t count, uint64_t seed) {
    Rng rng(seed);
    const int64_t n = int64_t(p.n) + count;
    std::vector<char> empty(static_cast<size_t>(n), 0);
    for (int64_t placed = 0; placed < count;) {
        const int64_t k = rng.below(n);
        if (!empty[k]) {
            empty[k] = 1;
            ++placed;
        }
    }
    std::vector<int64_t> map;
    for (int64_t k = 0; k < n; ++k)
        if (!empty[k]) map.push_back(k);
    std::vector<Entry> e;
    for (const Entry& x : entries_of(p))
        e.emplace_back(map[x.first], map[x.second]);
    return from_entries<I>(n, std::move(e), true);
}

// Symmetric renumbering: node i of p becomes node new_of_old[i].
template <class I>
Pattern<I> renumbered(const Pattern<I>& p,
                      const std::vector<int64_t>& new_of_old) {
    std::vector<Entry> e;
    for (const Entry& x : entries_of(p))
        e.emplace_back(new_of_old[x.first], new_of_old[x.second]);
    return from_entries<I>(p.n, std::move(e), true);
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_PATTERNS_HPP
