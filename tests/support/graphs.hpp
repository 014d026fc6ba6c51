// graphs.hpp - test patterns (random, grids, dense rows, components, empty
// rows) and the layout of a pattern's A + A' graph as the elimination engine
// receives it, so that tests and benchmarks can run the engine directly.
// Header-only; every generator is deterministic for a given seed on every
// platform (no std distributions, whose output differs between libraries).
#ifndef KEL_TESTS_SUPPORT_GRAPHS_HPP
#define KEL_TESTS_SUPPORT_GRAPHS_HPP

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal.hpp"

namespace kel_test {

// A compressed-column pattern of an n-by-n matrix.
template <class I>
struct Pattern {
    I n = 0;
    std::vector<I> col_start{0};
    std::vector<I> row_index;

    I nz() const { return col_start.back(); }
};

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

template <class I>
std::vector<Entry> entries_of(const Pattern<I>& p) {
    std::vector<Entry> out;
    out.reserve(static_cast<size_t>(p.nz()));
    for (int64_t j = 0; j < p.n; ++j)
        for (int64_t q = p.col_start[j]; q < p.col_start[j + 1]; ++q)
            out.emplace_back(p.row_index[q], j);
    return out;
}

template <class To, class From>
Pattern<To> convert(const Pattern<From>& p) {
    Pattern<To> out;
    out.n = static_cast<To>(p.n);
    out.col_start.assign(p.col_start.begin(), p.col_start.end());
    out.row_index.assign(p.row_index.begin(), p.row_index.end());
    return out;
}

template <class I>
bool is_sorted_pattern(const Pattern<I>& p) {
    for (int64_t j = 0; j < p.n; ++j)
        for (int64_t q = p.col_start[j] + 1; q < p.col_start[j + 1]; ++q)
            if (p.row_index[q] <= p.row_index[q - 1]) return false;
    return true;
}

// Options of a random pattern.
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
                            if (u < 0 || u >= nx || v < 0 || v >= ny ||
                                w < 0 || w >= nz)
                                continue;
                            p.row_index.push_back(
                                static_cast<I>(u + nx * (v + ny * w)));
                        }
                close_column(p);
            }
    return p;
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

inline std::vector<int64_t> random_permutation(int64_t n, uint64_t seed) {
    Rng rng(seed);
    std::vector<int64_t> perm(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) perm[i] = i;
    for (int64_t t = n; t > 1; --t) std::swap(perm[t - 1], perm[rng.below(t)]);
    return perm;
}

// ---------------------------------------------------------------------------
// The engine's input.

// The nine per-node arrays and the pool, laid out as the graph construction
// hands them to the engine. The arrays that the engine initialises itself
// are filled with junk, so nothing can come to depend on their contents.
template <class I>
struct EngineInput {
    static constexpr I junk = 0x5EED;

    I n = 0;
    I pool_size = 0;
    I pool_free = 0;
    std::vector<I> start, length, weight, next, prev, head, elem_count, degree,
        mark, pool;
};

// The outputs of one engine run (the arrays as the engine left them).
template <class I>
struct EngineResult {
    EngineInput<I> state;
    double info[KEL_INFO_SIZE];
    bool has_info = false;

    const std::vector<I>& perm() const { return state.prev; }
    const std::vector<I>& inverse() const { return state.next; }
};

// The elbow room that the ordering driver leaves: a fifth of the lists
// plus n.
template <class I>
I driver_elbow_room(const EngineInput<I>& in) {
    return static_cast<I>(in.pool_free / 5 + in.n);
}

// Lays out the A + A' graph of p, diagonal left out, as the graph
// construction does: a jumbled pattern is first replaced by its sorted,
// duplicate-free transpose (as the ordering driver does), then the lists are
// filled by the merge scan over the columns followed by the clean-up pass
// over the entries below the diagonal that nothing reached. The order
// inside each list decides ties in the engine, so it matches that scan
// exactly. The pool receives pool_free + elbow_room entries; elbow_room < 0
// means the driver's room (driver_elbow_room).
template <class I>
EngineInput<I> layout_graph(const Pattern<I>& input, int64_t elbow_room = -1) {
    const int64_t n = input.n;
    const size_t un = static_cast<size_t>(n);

    // Transpose with duplicate removal: column i of R lists, once each and
    // ascending, the columns of A that hold row i.
    Pattern<I> transposed;
    const Pattern<I>* a = &input;
    if (!is_sorted_pattern(input)) {
        std::vector<int64_t> flag(un, -1);
        std::vector<Entry> e;
        for (int64_t j = 0; j < n; ++j)
            for (int64_t q = input.col_start[j]; q < input.col_start[j + 1];
                 ++q) {
                const int64_t i = input.row_index[q];
                if (flag[i] == j) continue;
                flag[i] = j;
                e.emplace_back(j, i);
            }
        transposed = from_entries<I>(n, std::move(e), false);
        a = &transposed;
    }
    const std::vector<I>& cs = a->col_start;
    const std::vector<I>& ri = a->row_index;

    // The scan is run twice: once to count the list lengths, once to fill.
    // `append(u, v)` appends v to the list of u.
    std::vector<int64_t> scan_pos(un, 0);
    auto scan = [&](auto&& append) {
        for (int64_t k = 0; k < n; ++k) {
            int64_t p = cs[k];
            while (p < cs[k + 1]) {
                const int64_t j = ri[p];
                if (j < k) {
                    ++p;
                    append(j, k);
                    append(k, j);
                    int64_t q = scan_pos[j];
                    while (q < cs[j + 1]) {
                        const int64_t i = ri[q];
                        if (i < k) {
                            ++q;
                            append(i, j);
                            append(j, i);
                        } else {
                            if (i == k) ++q;
                            break;
                        }
                    }
                    scan_pos[j] = q;
                } else {
                    if (j == k) ++p;
                    break;
                }
            }
            scan_pos[k] = p;
        }
        for (int64_t i = 0; i < n; ++i)
            for (int64_t q = scan_pos[i]; q < cs[i + 1]; ++q) {
                const int64_t j = ri[q];
                append(j, i);
                append(i, j);
            }
    };

    EngineInput<I> in;
    in.n = static_cast<I>(n);
    const I junk = EngineInput<I>::junk;
    in.length.assign(un, 0);
    scan([&](int64_t u, int64_t) { ++in.length[u]; });

    in.start.assign(un, 0);
    std::vector<int64_t> fill_pos(un);
    int64_t sum = 0;
    for (int64_t i = 0; i < n; ++i) {
        in.start[i] = static_cast<I>(sum);
        fill_pos[i] = sum;
        sum += in.length[i];
    }
    in.pool_free = static_cast<I>(sum);
    in.pool_size = static_cast<I>(
        sum + (elbow_room < 0 ? sum / 5 + n : elbow_room));
    in.pool.assign(static_cast<size_t>(in.pool_size), junk);
    scan([&](int64_t u, int64_t v) {
        in.pool[fill_pos[u]++] = static_cast<I>(v);
    });

    for (std::vector<I>* v : {&in.weight, &in.next, &in.prev, &in.head,
                              &in.elem_count, &in.degree, &in.mark})
        v->assign(un, junk);
    return in;
}

// Runs the engine on a copy of the input. With with_info set, the info
// array is first filled with `info_fill` so that the caller can see which
// entries the engine wrote.
template <class I>
EngineResult<I> run_engine(const EngineInput<I>& in,
                           const double* control = nullptr,
                           bool with_info = true, double info_fill = -1.0) {
    EngineResult<I> r;
    r.state = in;
    r.has_info = with_info;
    std::fill(r.info, r.info + KEL_INFO_SIZE, info_fill);
    EngineInput<I>& s = r.state;
    kel::engine<I>(s.n, s.start.data(), s.pool.data(), s.length.data(),
                   s.pool_size, s.pool_free, s.weight.data(), s.next.data(),
                   s.prev.data(), s.head.data(), s.elem_count.data(),
                   s.degree.data(), s.mark.data(), control,
                   with_info ? r.info : nullptr);
    return r;
}

}  // namespace kel_test

#endif  // KEL_TESTS_SUPPORT_GRAPHS_HPP
