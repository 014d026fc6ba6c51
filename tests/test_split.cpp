// test_split.cpp - the bisection behind the parallel ordering, driven
// directly: every cut leaves no edge between the two sides, every
// separator node borders both, the refined cut is never larger than the
// level it starts from, comes close to the straight cut of a grid whatever
// its numbering and is far smaller than the level on irregular meshes of
// the corpus; the multilevel cut is never larger than the refined level
// and far smaller on the corpus's irregular meshes, and leaves a domain it
// has no room for as it was; a band or a random graph is left whole.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "coarsen.hpp"
#include "split.hpp"
#include "support/corpus.hpp"
#include "support/mm_read.hpp"

namespace {

// A graph as adjacency lists, with the split's scratch around it.
template <class Index>
struct Fixture {
    Index n = 0;
    std::vector<Index> start, length, pool;
    std::vector<Index> label, d0, d1, d2, order, queue, first, count, position;
    // The multilevel cuts' scratch, entries per node.
    static constexpr uint64_t share = 48;
    std::vector<Index> coarse;

    explicit Fixture(const std::vector<std::vector<Index>>& adj)
        : n(static_cast<Index>(adj.size())) {
        for (const auto& list : adj) {
            start.push_back(static_cast<Index>(pool.size()));
            length.push_back(static_cast<Index>(list.size()));
            pool.insert(pool.end(), list.begin(), list.end());
        }
        for (auto* v : {&label, &d0, &d1, &d2, &order, &queue, &position}) {
            v->assign(static_cast<size_t>(n), 0);
        }
        first.assign(8, 0);
        count.assign(8, 0);
    }

    // Measures the whole graph and cuts it once, with or without the
    // refinement and the multilevel cut; returns whether measure took it.
    bool cut(bool refined, bool multilevel = false) {
        if (multilevel) coarse.assign(share * static_cast<uint64_t>(n), 0);
        std::iota(order.begin(), order.end(), Index{0});
        std::fill(label.begin(), label.end(), Index{0});
        first[0] = 0;
        count[0] = n;
        kel::split_state<Index> s{n,           label.data(),
                                  {d0.data(), d1.data(), d2.data()},
                                  order.data(), queue.data(),
                                  first.data(), count.data(),
                                  refined ? position.data() : nullptr,
                                  multilevel ? coarse.data() : nullptr,
                                  share};
        const kel::split_graph<Index> g{start.data(), length.data(),
                                        pool.data()};
        if (!kel::measure(g, s, n)) return false;
        kel::bisect(g, s, Index{0});
        return true;
    }

    Index separator_size() const {
        return static_cast<Index>(
            std::count(label.begin(), label.end(), Index{kel::split_separator}));
    }

    // No edge joins the two sides; every separator node borders both; the
    // children's lists hold their nodes, ascending.
    void expect_sound() const {
        for (Index v = 0; v < n; v++) {
            const Index l = label[v];
            ASSERT_TRUE(l == 1 || l == 2 || l == kel::split_separator) << v;
            bool sides[2] = {false, false};
            for (Index k = 0; k < length[v]; k++) {
                const Index u = pool[start[v] + k];
                if (label[u] == 1 || label[u] == 2) sides[label[u] - 1] = true;
                if (l == 1 || l == 2) {
                    EXPECT_NE(label[u], 3 - l) << v << "-" << u;
                }
            }
            if (l == kel::split_separator && count[2] > 0) {
                EXPECT_TRUE(sides[0] && sides[1]) << v;
            }
        }
        for (Index side = 1; side <= 2; side++) {
            const Index* o = order.data() + first[side];
            EXPECT_TRUE(std::is_sorted(o, o + count[side]));
            EXPECT_EQ(static_cast<Index>(std::count(label.begin(), label.end(),
                                                    side)),
                      count[side]);
            for (Index k = 0; k < count[side]; k++) EXPECT_EQ(label[o[k]], side);
        }
    }
};

// A k1-by-k2 grid, 5-point or 9-point, its nodes numbered by rename.
template <class Index>
std::vector<std::vector<Index>> grid(int k1, int k2, bool nine,
                                     const std::vector<Index>& rename) {
    std::vector<std::vector<Index>> adj(static_cast<size_t>(k1 * k2));
    for (int y = 0; y < k2; y++) {
        for (int x = 0; x < k1; x++) {
            for (int dy = -1; dy <= 1; dy++) {
                for (int dx = -1; dx <= 1; dx++) {
                    if ((dx == 0 && dy == 0) || (!nine && dx != 0 && dy != 0)) {
                        continue;
                    }
                    const int X = x + dx;
                    const int Y = y + dy;
                    if (X < 0 || Y < 0 || X >= k1 || Y >= k2) continue;
                    adj[rename[y * k1 + x]].push_back(rename[Y * k1 + X]);
                }
            }
        }
    }
    for (auto& list : adj) std::sort(list.begin(), list.end());
    return adj;
}

// The corpus matrix name as adjacency lists; false where it is missing.
template <class Index>
bool corpus_graph(const char* name, std::vector<std::vector<Index>>& adj) {
    kel_test::MatrixMarket mm;
    std::string error;
    if (!kel_test::mm_read(kel_test::corpus_path(name), mm, error)) {
        if (kel_test::corpus_required()) ADD_FAILURE() << error;
        return false;
    }
    const auto a = kel_test::full_pattern<Index>(mm);
    adj.assign(static_cast<size_t>(a.n), {});
    for (Index j = 0; j < a.n; j++) {
        for (Index q = a.col_start[j]; q < a.col_start[j + 1]; q++) {
            if (a.row_index[q] != j) adj[j].push_back(a.row_index[q]);
        }
    }
    return true;
}

template <class Index>
std::vector<Index> shuffled(int n, unsigned seed) {
    std::vector<Index> r(static_cast<size_t>(n));
    std::iota(r.begin(), r.end(), Index{0});
    if (seed != 0) std::shuffle(r.begin(), r.end(), std::mt19937(seed));
    return r;
}

template <class Index>
class Split : public ::testing::Test {};
using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(Split, Families);

// Grids in their own numbering and shuffled: the searches then start from
// nodes anywhere in the grid, whose levels are diamonds and diagonals far
// wider than a straight cut; the refinement brings the cut near the width.
TYPED_TEST(Split, RefinedCutsOfGridsAreSoundAndNearTheWidth) {
    using Index = TypeParam;
    struct Case {
        int k1, k2;
        bool nine;
    };
    const Case cases[] = {{40, 40, false}, {60, 30, false}, {40, 40, true},
                          {90, 50, false}};
    for (const Case& c : cases) {
        for (unsigned seed : {0u, 1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << c.k1 << "x" << c.k2
                                              << (c.nine ? " 9-point" : "")
                                              << ", shuffle " << seed);
            const auto adj =
                grid<Index>(c.k1, c.k2, c.nine, shuffled<Index>(c.k1 * c.k2, seed));
            Fixture<Index> level(adj);
            ASSERT_TRUE(level.cut(false));
            level.expect_sound();
            Fixture<Index> refined(adj);
            ASSERT_TRUE(refined.cut(true));
            refined.expect_sound();
            ASSERT_GT(refined.count[2], 0);
            const Index width = std::min(c.k1, c.k2);
            EXPECT_LE(refined.separator_size(), level.separator_size());
            EXPECT_LE(refined.separator_size(), width + width / 4 + 2);
            // The refinement leaves every node's place as it found it.
            for (Index v = 0; v < refined.n; v++) {
                ASSERT_EQ(refined.position[v], -1) << v;
            }
        }
    }
}

// Irregular meshes of the corpus (a 2D airfoil, a crack, a 3D body),
// whose distance levels near the middle are ragged: the refinement cuts
// away a tenth of the level at least, and the cut stays sound.
TYPED_TEST(Split, RefinementShrinksTheCutsOfIrregularMeshes) {
    using Index = TypeParam;
    for (const char* name : {"4elt", "crack", "fe_body"}) {
        SCOPED_TRACE(name);
        std::vector<std::vector<Index>> adj;
        if (!corpus_graph(name, adj)) {
            GTEST_SKIP() << kel_test::corpus_missing_reason();
        }
        Fixture<Index> level(adj);
        ASSERT_TRUE(level.cut(false));
        Fixture<Index> refined(adj);
        ASSERT_TRUE(refined.cut(true));
        refined.expect_sound();
        ASSERT_GT(refined.count[2], 0);
        EXPECT_LE(10 * refined.separator_size(), 9 * level.separator_size())
            << refined.separator_size() << " of " << level.separator_size();
    }
}

// The multilevel cut on grids, in their own numbering and shuffled, and on
// irregular meshes of the corpus: sound, never larger than the refined
// level (which it replaces only where it is smaller), near the width of a
// grid, and on the meshes at most three quarters of the refined level
// (a fifth on a portfolio model, whose levels are ten times its best cut),
// every place left as found.
TYPED_TEST(Split, MultilevelCutsAreSoundAndBeatRaggedLevels) {
    using Index = TypeParam;
    struct Case {
        const char* name;  // of a corpus matrix, or null for a grid
        int k1, k2;
        bool nine;
        unsigned seed;
        int most;  // the multilevel cut's largest share of the level's, %
    };
    const Case cases[] = {{nullptr, 40, 40, false, 0, 100},
                          {nullptr, 60, 30, false, 1, 100},
                          {nullptr, 40, 40, true, 2, 100},
                          {nullptr, 90, 50, false, 3, 100},
                          {"4elt", 0, 0, false, 0, 75},
                          {"fe_body", 0, 0, false, 0, 75},
                          {"finan512", 0, 0, false, 0, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.name ? c.name : "grid") << " " << c.k1 << "x"
                     << c.k2 << ", shuffle " << c.seed);
        std::vector<std::vector<Index>> adj;
        if (c.name == nullptr) {
            adj = grid<Index>(c.k1, c.k2, c.nine,
                              shuffled<Index>(c.k1 * c.k2, c.seed));
        } else if (!corpus_graph(c.name, adj)) {
            continue;
        }
        Fixture<Index> refined(adj);
        ASSERT_TRUE(refined.cut(true));
        Fixture<Index> multilevel(adj);
        ASSERT_TRUE(multilevel.cut(true, true));
        multilevel.expect_sound();
        ASSERT_GT(multilevel.count[2], 0);
        EXPECT_LE(multilevel.separator_size(), refined.separator_size());
        EXPECT_LE(100 * multilevel.separator_size(),
                  c.most * refined.separator_size())
            << multilevel.separator_size() << " of "
            << refined.separator_size();
        if (c.name == nullptr) {
            const Index width = std::min(c.k1, c.k2);
            EXPECT_LE(multilevel.separator_size(), width + width / 4 + 2);
        }
        for (Index v = 0; v < multilevel.n; v++) {
            ASSERT_EQ(multilevel.position[v], -1) << v;
        }
    }
}

// Without room for its first coarse level, or too small to coarsen, a
// domain is left as it was: its labels and places untouched.
TYPED_TEST(Split, MultilevelCutWithoutRoomLeavesTheDomainAlone) {
    using Index = TypeParam;
    for (const int k : {60, 10}) {
        SCOPED_TRACE(k);
        Fixture<Index> f(grid<Index>(k, k, false, shuffled<Index>(k * k, 0)));
        std::iota(f.order.begin(), f.order.end(), Index{0});
        std::fill(f.label.begin(), f.label.end(), Index{0});
        std::fill(f.position.begin(), f.position.end(), Index{-1});
        std::vector<Index> space(static_cast<size_t>(f.n), 0);
        Index sizes[2] = {-1, -1};
        const kel::split_graph<Index> g{f.start.data(), f.length.data(),
                                        f.pool.data()};
        const uint64_t room = k == 60 ? space.size() : 48 * space.size();
        EXPECT_EQ(kel::multilevel_cut(g, f.label.data(), f.position.data(),
                                      f.order.data(), f.n, Index{0}, Index{1},
                                      Index{2}, Index{-4}, f.queue.data(),
                                      space.data(), room, sizes),
                  -1);
        for (Index v = 0; v < f.n; v++) {
            ASSERT_EQ(f.label[v], 0) << v;
            ASSERT_EQ(f.position[v], -1) << v;
        }
    }
}

// A long strip and a random graph are not worth cutting: the domain stays
// whole, as its left child.
TYPED_TEST(Split, StripsAndRandomGraphsStayWhole) {
    using Index = TypeParam;
    const std::vector<std::vector<Index>> strip = grid<Index>(2000, 3, false, shuffled<Index>(6000, 0));
    std::vector<std::vector<Index>> random(3000);
    std::mt19937 pick(7);
    for (int e = 0; e < 3000 * 5; e++) {
        const Index a = static_cast<Index>(pick() % 3000);
        const Index b = static_cast<Index>(pick() % 3000);
        if (a == b) continue;
        random[a].push_back(b);
        random[b].push_back(a);
    }
    for (auto& list : random) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    for (const auto* adj : {&strip, &std::as_const(random)}) {
        for (const bool multilevel : {false, true}) {
            Fixture<Index> f(*adj);
            if (!f.cut(true, multilevel)) continue;  // refused: whole too
            EXPECT_EQ(f.count[1], f.n);
            EXPECT_EQ(f.count[2], 0);
            EXPECT_EQ(f.separator_size(), 0);
        }
    }
}

}  // namespace
