// test_split.cpp - the bisection behind the parallel ordering, driven
// directly: every cut leaves no edge between the two sides, every
// separator node borders both, the refined cut is never larger than the
// level it starts from, comes close to the straight cut of a grid whatever
// its numbering and is far smaller than the level on irregular meshes of
// the corpus; the multilevel cut is never larger than the refined level
// and far smaller on the corpus's irregular meshes, and leaves a domain it
// has no room for as it was; the one refinement both cuts share makes the
// same moves whatever the nodes' common weight; a band or a random graph is
// left whole, and a small solid only the first cut takes; below the root, a
// multilevel cut too thin for its domain leaves the level's cut; a cut from
// the bounds its parent left is the cut found without them; the searches
// give the same distances and queue on a team as on one thread.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "coarsen.hpp"
#include "refine.hpp"
#include "split.hpp"
#include "team.hpp"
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

    // Gives the members (in increasing order) their distances, the heap
    // places given; returns whether measure took the graph.
    bool measure(const std::vector<Index>& members, kel::team& workers,
                 Index wide) {
        std::copy(members.begin(), members.end(), order.begin());
        kel::split_state<Index> s{n,           label.data(),
                                  {d0.data(), d1.data(), d2.data()},
                                  order.data(), queue.data(),
                                  first.data(), count.data(),
                                  position.data(), nullptr, 0};
        const kel::split_graph<Index> g{start.data(), length.data(),
                                        pool.data()};
        return kel::measure(g, s, static_cast<Index>(members.size()), workers,
                            wide);
    }

    // Measures the whole graph and cuts it once, with or without the
    // refinement and the multilevel cut; returns whether measure took it.
    // With a team, the root's passes run on it.
    bool cut(bool refined, bool multilevel = false, kel::team* on = nullptr) {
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
        kel::team workers;
        if (!kel::measure(g, s, n, workers)) return false;
        kel::bisect(g, s, Index{0}, on);
        return true;
    }

    // Cuts the whole graph once, so that it is measured, then takes all of
    // its nodes again as domain 1, below the root, and cuts that.
    void cut_below_root(bool multilevel) {
        ASSERT_TRUE(cut(true, multilevel));
        std::iota(order.begin(), order.end(), Index{0});
        std::fill(label.begin(), label.end(), Index{1});
        first[1] = 0;
        count[1] = n;
        kel::split_state<Index> s{n,           label.data(),
                                  {d0.data(), d1.data(), d2.data()},
                                  order.data(), queue.data(),
                                  first.data(), count.data(),
                                  position.data(),
                                  multilevel ? coarse.data() : nullptr,
                                  share};
        const kel::split_graph<Index> g{start.data(), length.data(),
                                        pool.data()};
        kel::bisect(g, s, Index{1});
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

// Links the nodes of a columns-by-rows 5-point sheet in adj, node
// y * columns + x numbered place[y * columns + x].
template <class Index>
void link_sheet(std::vector<std::vector<Index>>& adj,
                const std::vector<Index>& place, int columns, int rows) {
    auto link = [&](int a, int b) {
        adj[place[a]].push_back(place[b]);
        adj[place[b]].push_back(place[a]);
    };
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < columns; x++) {
            if (x + 1 < columns) link(y * columns + x, y * columns + x + 1);
            if (y + 1 < rows) link(y * columns + x, (y + 1) * columns + x);
        }
    }
}

// A k-by-k-by-k 27-point solid, its nodes numbered by shuffled(k^3, seed).
template <class Index>
std::vector<std::vector<Index>> solid27(int k, unsigned seed) {
    const auto place = shuffled<Index>(k * k * k, seed);
    std::vector<std::vector<Index>> cube(static_cast<size_t>(k * k * k));
    for (int v = 0; v < k * k * k; v++) {
        const int x = v % k, y = v / k % k, z = v / (k * k);
        for (int d = 0; d < 27; d++) {
            const int X = x + d % 3 - 1, Y = y + d / 3 % 3 - 1,
                      Z = z + d / 9 - 1;
            if (d == 13 || X < 0 || Y < 0 || Z < 0 || X >= k || Y >= k ||
                Z >= k) {
                continue;
            }
            cube[place[v]].push_back(place[(Z * k + Y) * k + X]);
        }
    }
    for (auto& list : cube) std::sort(list.begin(), list.end());
    return cube;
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
                                      f.order.data(), f.n, Index{0}, Index{0},
                                      f.queue.data(), space.data(), room,
                                      sizes),
                  -1);
        for (Index v = 0; v < f.n; v++) {
            ASSERT_EQ(f.label[v], 0) << v;
            ASSERT_EQ(f.position[v], -1) << v;
        }
    }
}

// The refinement both cuts share, over sides and weights of its own: a
// thick separator of a shuffled grid (three whole columns) shrinks to a
// sound one of about a column, and with every node weighing three instead
// of one (the limit as well) the very same moves are made.
template <class Index>
struct weighted_grid_view {
    const std::vector<std::vector<Index>>* adj;
    Index* sides;
    Index each_weight;
    int side(Index v) const { return static_cast<int>(sides[v]); }
    void set(Index v, int s) { sides[v] = static_cast<Index>(s); }
    Index weight(Index) const { return each_weight; }
    Index degree(Index v) const {
        return static_cast<Index>((*adj)[static_cast<size_t>(v)].size());
    }
    template <class F>
    void each(Index v, F&& f) const {
        for (const Index u : (*adj)[static_cast<size_t>(v)]) f(u);
    }
};

TYPED_TEST(Split, SharedRefinementWeighsNodes) {
    using Index = TypeParam;
    const int k = 40;
    const Index n = k * k;
    const std::vector<Index> rename = shuffled<Index>(k * k, 5);
    const auto adj = grid<Index>(k, k, false, rename);
    auto refined = [&](Index w) {
        std::vector<Index> sides(static_cast<size_t>(n));
        std::vector<Index> position(static_cast<size_t>(n), -1);
        std::vector<Index> heaps(static_cast<size_t>(6 * n));
        std::vector<Index> log(static_cast<size_t>(2 * n));
        kel::separator_refinement<Index, weighted_grid_view<Index>> r{};
        r.view = {&adj, sides.data(), w};
        Index listed = 0;
        for (int y = 0; y < k; y++) {
            for (int x = 0; x < k; x++) {
                const Index v = rename[y * k + x];
                const int s = x < k / 2 - 1 ? 0 : x > k / 2 + 1 ? 1 : 2;
                sides[v] = s;
                r.weight[s] += w;
                if (s == 2) log[2 * n - 1 - listed++] = v;
            }
        }
        r.limit = w * (n / 2 + n / 10);
        Index* const h = heaps.data();
        r.heap = {{h, h + n}, {h + 2 * n, h + 3 * n}, {h + 4 * n, h + 5 * n},
                  position.data(), 0, n};
        r.log = log.data();
        r.log_capacity = r.log_limit = 2 * n;
        r.list_size = listed;
        r.run(8, 64);
        for (Index v = 0; v < n; v++) EXPECT_EQ(position[v], -1) << v;
        Index counted[3] = {0, 0, 0};
        for (Index v = 0; v < n; v++) counted[sides[v]] += w;
        for (int s = 0; s < 3; s++) EXPECT_EQ(counted[s], r.weight[s]) << s;
        EXPECT_EQ(r.list_size * w, r.weight[2]);
        return sides;
    };
    const std::vector<Index> unit = refined(1);
    Index separator = 0;
    for (Index v = 0; v < n; v++) {
        if (unit[v] == 2) {
            separator++;
            continue;
        }
        for (const Index u : adj[v]) {
            ASSERT_NE(unit[u], 1 - unit[v]) << v << " " << u;
        }
    }
    EXPECT_LT(separator, k + k / 4) << separator;
    EXPECT_EQ(refined(3), unit);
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

// A solid of 22^3 nodes, whose plane through the middle holds more than
// a 32nd of it: the whole graph's first cut takes it (a cut about that
// plane, sound, with sides of a third or more), a deeper domain of the same
// nodes stays whole, as its left child.
TYPED_TEST(Split, OnlyTheFirstCutTakesASolidsPlane) {
    using Index = TypeParam;
    const int k = 22;
    const std::vector<std::vector<Index>> cube = solid27<Index>(k, 3);
    for (const bool multilevel : {false, true}) {
        SCOPED_TRACE(multilevel ? "multilevel" : "levels");
        Fixture<Index> f(cube);
        ASSERT_TRUE(f.cut(true, multilevel));
        f.expect_sound();
        EXPECT_GT(f.separator_size(), f.n / 32);
        EXPECT_LE(f.separator_size(), 2 * k * k);
        EXPECT_GE(f.count[1], f.n / 3);
        EXPECT_GE(f.count[2], f.n / 3);

        // The same nodes as domain 1, below the root.
        Fixture<Index> deep(cube);
        deep.cut_below_root(multilevel);
        EXPECT_EQ(deep.count[3], deep.n);
        EXPECT_EQ(deep.count[4], 0);
        EXPECT_EQ(std::count(deep.label.begin(), deep.label.end(), Index{3}),
                  deep.n);
    }
}

// A strip 80 by 10 whose neck, 4 nodes wide over 3 columns, lies near the
// middle, cut below the root: the multilevel cut finds the neck itself but
// is refused, the strip being more than 16 times as long as that cut is
// wide, and the level's refined cut (7 nodes, by the neck) stands. The
// domain's labels and lists are then exactly those of the cut made
// without the multilevel method.
TYPED_TEST(Split, ThinMultilevelCutBelowTheRootLeavesTheLevelsCut) {
    using Index = TypeParam;
    const int length = 80, width = 10, neck = 4, at = 36;
    const int low = (width - neck) / 2;
    std::vector<int> id(static_cast<size_t>(length * width), -1);
    int n = 0;
    for (int y = 0; y < width; y++) {
        for (int x = 0; x < length; x++) {
            const bool narrowed = x >= at && x < at + 3;
            if (!narrowed || (y >= low && y < low + neck)) {
                id[y * length + x] = n++;
            }
        }
    }
    const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const unsigned seed : {0u, 1u}) {
        SCOPED_TRACE(seed);
        const auto place = shuffled<Index>(n, seed);
        std::vector<std::vector<Index>> strip(static_cast<size_t>(n));
        for (int y = 0; y < width; y++) {
            for (int x = 0; x < length; x++) {
                const int v = id[y * length + x];
                for (const auto& step : steps) {
                    const int X = x + step[0], Y = y + step[1];
                    if (v < 0 || X < 0 || Y < 0 || X >= length || Y >= width ||
                        id[Y * length + X] < 0) {
                        continue;
                    }
                    strip[place[v]].push_back(place[id[Y * length + X]]);
                }
            }
        }
        for (auto& list : strip) std::sort(list.begin(), list.end());
        Fixture<Index> levels(strip);
        levels.cut_below_root(false);
        Fixture<Index> both(strip);
        both.cut_below_root(true);
        ASSERT_GT(levels.count[4], 0);
        EXPECT_GT(std::count(levels.label.begin(), levels.label.end(),
                             Index{kel::split_separator}),
                  neck);
        EXPECT_EQ(both.label, levels.label);
        EXPECT_EQ(both.order, levels.order);
        EXPECT_EQ(both.first, levels.first);
        EXPECT_EQ(both.count, levels.count);
    }
}

// A dissection depth by depth, as the parallel ordering runs it, once with
// every cut finding its distances' bounds itself and once from the bounds
// its parent left: the same labels, order and domains at every depth; and
// the same in the end when each domain's descendants are cut depth first
// after it, as the plan cuts its deeper depths. A 2D grid, a 27-point
// solid (cut once) and small paths beside a grid, all shuffled, with the
// refinement and with the multilevel cut too.
TYPED_TEST(Split, CutsFromTheParentsBoundsAreTheCutsWithout) {
    using Index = TypeParam;
    std::vector<std::vector<std::vector<Index>>> graphs;
    graphs.push_back(grid<Index>(60, 45, false, shuffled<Index>(60 * 45, 7)));
    graphs.push_back(solid27<Index>(22, 9));
    {
        // A grid and, numbered among its nodes, paths of one to four nodes.
        const int k = 40;
        const int paths = 200;
        const int n = k * k + paths * 5 / 2;
        const auto place = shuffled<Index>(n, 11);
        std::vector<std::vector<Index>> adj(static_cast<size_t>(n));
        auto link = [&](int a, int b) {
            adj[place[a]].push_back(place[b]);
            adj[place[b]].push_back(place[a]);
        };
        link_sheet(adj, place, k, k);
        int next = k * k;
        for (int p = 0; p < paths; p++) {
            const int size = 1 + p % 4;
            for (int v = 1; v < size; v++) link(next + v - 1, next + v);
            next += size;
        }
        adj.resize(static_cast<size_t>(next));
        for (auto& list : adj) std::sort(list.begin(), list.end());
        graphs.push_back(adj);
    }
    constexpr int depth = 6;
    for (size_t gi = 0; gi < graphs.size(); gi++) {
        for (const bool multilevel : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "graph " << gi
                                              << (multilevel ? ", multilevel"
                                                             : ""));
            struct Run {
                Fixture<Index> f;
                std::vector<Index> first, count;
                kel::split_state<Index> s;
            };
            auto make = [&](bool inherit) {
                Run r{Fixture<Index>(graphs[gi]), {}, {}, {}};
                Fixture<Index>& f = r.f;
                if (multilevel) {
                    f.coarse.assign(Fixture<Index>::share *
                                        static_cast<uint64_t>(f.n),
                                    0);
                }
                r.first.assign(size_t{2} << depth, 0);
                r.count.assign(size_t{2} << depth, 0);
                std::iota(f.order.begin(), f.order.end(), Index{0});
                r.count[0] = f.n;
                r.s = kel::split_state<Index>{
                    f.n,           f.label.data(),
                    {f.d0.data(), f.d1.data(), f.d2.data()},
                    f.order.data(), f.queue.data(),
                    r.first.data(), r.count.data(),
                    f.position.data(),
                    multilevel ? f.coarse.data() : nullptr,
                    Fixture<Index>::share};
                r.s.inherit_bounds = inherit;
                return r;
            };
            Run plain = make(false);
            Run kept = make(true);
            Run deep = make(true);
            kel::team workers;
            for (Run* r : {&plain, &kept, &deep}) {
                const kel::split_graph<Index> g{r->f.start.data(),
                                                r->f.length.data(),
                                                r->f.pool.data()};
                ASSERT_TRUE(kel::measure(g, r->s, r->f.n, workers));
            }
            for (int level = 0; level < depth; level++) {
                for (Index d = (Index{1} << level) - 1;
                     d < (Index{2} << level) - 1; d++) {
                    for (Run* r : {&plain, &kept}) {
                        const kel::split_graph<Index> g{r->f.start.data(),
                                                        r->f.length.data(),
                                                        r->f.pool.data()};
                        kel::bisect(g, r->s, d);
                    }
                }
                SCOPED_TRACE(::testing::Message() << "depth " << level + 1);
                ASSERT_EQ(kept.f.label, plain.f.label);
                ASSERT_EQ(kept.f.order, plain.f.order);
                ASSERT_EQ(kept.first, plain.first);
                ASSERT_EQ(kept.count, plain.count);
            }
            {
                const kel::split_graph<Index> g{deep.f.start.data(),
                                                deep.f.length.data(),
                                                deep.f.pool.data()};
                auto subtree = [&](auto& self, Index d, int level) -> void {
                    kel::bisect(g, deep.s, d);
                    if (level + 1 == depth) return;
                    self(self, 2 * d + 1, level + 1);
                    self(self, 2 * d + 2, level + 1);
                };
                subtree(subtree, Index{0}, 0);
                EXPECT_EQ(deep.f.label, kept.f.label);
                EXPECT_EQ(deep.f.order, kept.f.order);
                EXPECT_EQ(deep.first, kept.first);
                EXPECT_EQ(deep.count, kept.count);
            }
            // Cuts below the root took the bounds.
            EXPECT_GT(std::count_if(plain.count.begin() + 3, plain.count.end(),
                                    [](Index c) { return c >= 64; }),
                      2);
        }
    }
}

// The root's passes over ranges of its nodes on a team (its levels' bounds
// and counts, the children's layout) give one thread's cut: the same
// labels, children and order, on meshes of several ranges, refined or not,
// with the multilevel cut or without.
TYPED_TEST(Split, RootCutOnTheTeamIsTheSerialCut) {
    using Index = TypeParam;
    std::vector<std::vector<std::vector<Index>>> graphs;
    graphs.push_back(grid<Index>(150, 120, false, shuffled<Index>(150 * 120, 3)));
    graphs.push_back(grid<Index>(90, 100, true, shuffled<Index>(90 * 100, 4)));
    graphs.push_back(solid27<Index>(26, 6));
    for (size_t gi = 0; gi < graphs.size(); gi++) {
        for (const bool refined : {false, true}) {
            for (const bool multilevel : {false, true}) {
                if (multilevel && !refined) continue;
                SCOPED_TRACE(::testing::Message()
                             << "graph " << gi << (refined ? ", refined" : "")
                             << (multilevel ? ", multilevel" : ""));
                Fixture<Index> serial(graphs[gi]);
                ASSERT_TRUE(serial.cut(refined, multilevel));
                ASSERT_GT(serial.separator_size(), 0);
                for (const int size : {1, 3, 8}) {
                    SCOPED_TRACE(::testing::Message() << "team of " << size);
                    kel::team workers;
                    workers.start(size);
                    Fixture<Index> f(graphs[gi]);
                    ASSERT_TRUE(f.cut(refined, multilevel, &workers));
                    EXPECT_EQ(f.label, serial.label);
                    EXPECT_EQ(f.order, serial.order);
                    EXPECT_EQ(f.first, serial.first);
                    EXPECT_EQ(f.count, serial.count);
                    f.expect_sound();
                }
            }
        }
    }
}

// A 3D 27-point grid (levels of a thousand nodes), a 2D grid, a long
// strip and small pieces, their nodes shuffled together, a few left out of
// the dissection and a few lists naming a neighbour twice: on teams of 3
// and 8, with levels of every width or only wide ones on the team, the
// searches give one thread's distances (the second search's start is the
// end of the first's queue, so its order is checked too; the third search
// of the 2D grid runs beside the end of the second where the team leaves
// the grid's levels to one thread). The strip alone,
// most of its graph, is refused after the first search, equally on every
// team.
// Measures the members of adj on one thread, then on teams of 2, 3 and 8
// with their levels taken on the team from 1 node, from 40 and from the
// default width: each time the graph is taken or not as expected, its
// distances are one thread's, and the heap places are all -1 afterwards.
template <class Index>
void expect_distances_as_one_thread(
    const std::vector<std::vector<Index>>& adj,
    const std::vector<Index>& members, bool taken) {
    Fixture<Index> serial(adj);
    kel::team one;
    ASSERT_EQ(serial.measure(members, one, Index{0}), taken);
    for (const int size : {2, 3, 8}) {
        kel::team workers;
        workers.start(size);
        for (const Index wide : {Index{1}, Index{40}, Index{0}}) {
            SCOPED_TRACE(::testing::Message() << "team of " << workers.size()
                                              << ", wide " << wide);
            Fixture<Index> f(adj);
            ASSERT_EQ(f.measure(members, workers, wide), taken);
            ASSERT_EQ(f.d0, serial.d0);
            ASSERT_EQ(f.d1, serial.d1);
            ASSERT_EQ(f.d2, serial.d2);
            EXPECT_EQ(std::count(f.position.begin(), f.position.end(),
                                 Index{-1}),
                      static_cast<std::ptrdiff_t>(f.position.size()));
        }
    }
}

TYPED_TEST(Split, SearchesOnTheTeamGiveTheSerialDistances) {
    using Index = TypeParam;
    std::vector<std::vector<int>> parts;
    auto add = [&](int count) {
        const int base = static_cast<int>(parts.size());
        parts.resize(static_cast<size_t>(base + count));
        return base;
    };
    auto link = [&](int a, int b) {
        parts[a].push_back(b);
        parts[b].push_back(a);
    };
    const int k = 18;
    const int cube = add(k * k * k);
    for (int z = 0; z < k; z++) {
        for (int y = 0; y < k; y++) {
            for (int x = 0; x < k; x++) {
                for (int d = 1; d < 27; d++) {
                    const int X = x + d % 3 - 1, Y = y + d / 3 % 3 - 1,
                              Z = z + d / 9 - 1;
                    const int v = (z * k + y) * k + x;
                    const int u = (Z * k + Y) * k + X;
                    if (X >= 0 && Y >= 0 && Z >= 0 && X < k && Y < k &&
                        Z < k && u > v) {
                        link(cube + v, cube + u);
                    }
                }
            }
        }
    }
    // The sheet is large enough for its third search to run beside the
    // end of its second where the team does not take its narrow levels.
    const int sheet = add(160 * 110);
    for (int y = 0; y < 110; y++) {
        for (int x = 0; x < 160; x++) {
            if (x + 1 < 160) link(sheet + y * 160 + x, sheet + y * 160 + x + 1);
            if (y + 1 < 110) link(sheet + y * 160 + x, sheet + (y + 1) * 160 + x);
        }
    }
    for (int piece = 0; piece < 100; piece++) {
        const int base = add(1 + piece % 4);
        for (int v = 1; v <= piece % 4; v++) link(base + v - 1, base + v);
    }
    const int graph_size = static_cast<int>(parts.size());
    // A strip four nodes wide, then most of the graph.
    const int strip_length = graph_size / 3;
    const int strip = add(4 * strip_length);
    for (int x = 0; x < strip_length; x++) {
        for (int y = 0; y < 4; y++) {
            const int v = strip + 4 * x + y;
            if (y + 1 < 4) link(v, v + 1);
            if (x + 1 < strip_length) link(v, v + 4);
        }
    }
    for (int v = 0; v < graph_size; v += 97) {
        if (!parts[v].empty()) parts[v].push_back(parts[v][0]);
    }
    // The graph without the strip, and with it; shuffled within each.
    for (const int count : {graph_size, static_cast<int>(parts.size())}) {
        SCOPED_TRACE(::testing::Message() << count << " nodes");
        const auto place = shuffled<Index>(count, 5 + count);
        std::vector<std::vector<Index>> adj(static_cast<size_t>(count));
        for (int v = 0; v < count; v++) {
            for (int u : parts[v]) {
                if (u < count) adj[place[v]].push_back(place[u]);
            }
        }
        for (auto& list : adj) std::sort(list.begin(), list.end());
        // Every 50th node outside the strip stays out of the dissection.
        std::vector<Index> members;
        for (int v = 0; v < count; v++) {
            if (v >= graph_size || v % 50 != 7) members.push_back(place[v]);
        }
        std::sort(members.begin(), members.end());
        expect_distances_as_one_thread(adj, members, count == graph_size);
    }
}

// A sheet's short lists have its loose searches' levels taken by owner on
// a team, and its first search too: numbered row by row, where each party
// keeps to its own blocks and the first search ends at the far corner
// alone; shuffled, where nearly every node found is another party's; and
// with its lowest node in the middle of one side, where the first search
// ends at two corners and the component is searched again exactly. Either
// way the distances are those of one thread, and the heap places, the
// owners' lists meanwhile, are all -1 afterwards.
TYPED_TEST(Split, SearchesByOwnerGiveTheSerialDistances) {
    using Index = TypeParam;
    struct sheet_case {
        const char* name;
        int columns, rows;
        unsigned seed;
        bool root_mid_side;
    };
    const sheet_case cases[] = {
        {"row by row", 300, 170, 0, false},
        {"shuffled", 300, 170, 11, false},
        {"first node mid side", 301, 170, 0, true},
    };
    for (const sheet_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int count = c.columns * c.rows + 7;  // seven nodes on their own
        auto place = shuffled<Index>(count, c.seed);
        if (c.root_mid_side) std::swap(place[0], place[c.columns / 2]);
        std::vector<std::vector<Index>> adj(static_cast<size_t>(count));
        link_sheet(adj, place, c.columns, c.rows);
        std::vector<Index> members(static_cast<size_t>(count));
        std::iota(members.begin(), members.end(), Index{0});
        expect_distances_as_one_thread(adj, members, true);
    }
}

}  // namespace
