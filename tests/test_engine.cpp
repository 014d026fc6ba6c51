// test_engine.cpp - the elimination engine on hand-checked graphs: the
// dense threshold, the stamp reset, the output ordering on prepared final
// states, and whole runs whose every step can be followed by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/engine.hpp"

namespace {

template <class I>
class Engine : public ::testing::Test {};
using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(Engine, Families);

constexpr int NONE = -1;

// A graph laid out as the engine wants it: the lists one after another in
// node order from pool entry 0, followed by `room` free entries.
template <class I>
struct Run {
    I n;
    std::vector<I> start, length, pool, weight, next, prev, head, elem_count,
        degree, mark;
    double info[KEL_INFO_SIZE];
    I pool_free = 0;

    Run(const std::vector<std::vector<I>>& lists, I room)
        : n(static_cast<I>(lists.size())) {
        for (auto* a : {&start, &length, &weight, &next, &prev, &head,
                        &elem_count, &degree, &mark}) {
            a->assign(n, 12345);  // the engine needs no initial contents
        }
        for (I i = 0; i < n; i++) {
            start[i] = pool_free;
            length[i] = static_cast<I>(lists[i].size());
            for (I j : lists[i]) pool.push_back(j);
            pool_free += length[i];
        }
        pool.resize(pool_free + room, 999);
        for (double& x : info) x = -1;
    }

    // Returns the permutation (prev) after one engine call.
    std::vector<I> order(const double* control, bool with_info = true) {
        kel::engine<I>(n, start.data(), pool.data(), length.data(),
                       static_cast<I>(pool.size()), pool_free, weight.data(),
                       next.data(), prev.data(), head.data(),
                       elem_count.data(), degree.data(), mark.data(), control,
                       with_info ? info : nullptr);
        return prev;
    }
};

// The lists of the symmetric graph with the given edges, each in ascending
// order.
template <class I>
std::vector<std::vector<I>> graph(I n,
                                  const std::vector<std::pair<int, int>>& e) {
    std::vector<std::vector<bool>> adj(n, std::vector<bool>(n));
    for (auto [a, b] : e) adj[a][b] = adj[b][a] = true;
    std::vector<std::vector<I>> lists(n);
    for (I i = 0; i < n; i++)
        for (I j = 0; j < n; j++)
            if (adj[i][j]) lists[i].push_back(j);
    return lists;
}

template <class I>
std::vector<I> v(std::initializer_list<int> xs) {
    return std::vector<I>(xs.begin(), xs.end());
}

template <class I>
bool is_permutation(const std::vector<I>& p) {
    std::vector<bool> seen(p.size());
    for (I x : p) {
        if (x < 0 || x >= static_cast<I>(p.size()) || seen[x]) return false;
        seen[x] = true;
    }
    return true;
}

// ---- dense threshold -----------------------------------------------------

struct ThresholdCase {
    double parameter;
    bool null_control;
    int64_t n;
    int64_t expected;
};

TYPED_TEST(Engine, DenseThresholdTable) {
    using I = TypeParam;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ThresholdCase cases[] = {
        {10.0, true, 101, 100},  {10.0, true, 102, 100},
        {10.0, false, 10000, 1000}, {10.0, false, 5, 5},
        {-1.0, false, 17, 16},   {-1.0, false, 18, 16},
        {-1.0, false, 1000, 998}, {0.0, false, 100, 16},
        {-0.0, false, 100, 16},  {0.0, false, 10, 10},
        {nan, false, 100, 16},   {nan, false, 7, 7},
        {inf, false, 100, 100},  {1e300, false, 100, 100},
        {inf, false, 0, 0},      {1.5, false, 10000, 150},
        {0.5, false, 4096, 32},
    };
    for (const auto& c : cases) {
        double control[KEL_CONTROL_SIZE];
        kel_defaults(control);
        control[KEL_CONTROL_DENSE_ROW] = c.parameter;
        const I got = kel::dense_threshold<I>(static_cast<I>(c.n),
                                              c.null_control ? nullptr
                                                             : control);
        EXPECT_EQ(got, c.expected) << "parameter " << c.parameter << " n "
                                   << c.n;
    }
    // A product beyond every Index value is capped at n in both families.
    const I big = std::numeric_limits<I>::max() / 2;
    double control[KEL_CONTROL_SIZE] = {1e300, 1, 0, 0, 0};
    EXPECT_EQ(kel::dense_threshold<I>(big, control), big);
}

// A star: node 0 adjacent to all others, which are otherwise unconnected.
template <class I>
std::vector<std::vector<I>> star(I n) {
    std::vector<std::pair<int, int>> e;
    for (int j = 1; j < n; j++) e.push_back({0, j});
    return graph<I>(n, e);
}

TYPED_TEST(Engine, DenseRowOnlyPastThreshold) {
    using I = TypeParam;
    {
        // n = 101: threshold 100, the hub's 100 entries are not dense.
        Run<I> r(star<I>(101), 101);
        auto p = r.order(nullptr);
        EXPECT_TRUE(is_permutation(p));
        EXPECT_EQ(r.info[KEL_INFO_DENSE], 0);
    }
    {
        // n = 102: threshold 100, the hub's 101 entries are dense and the
        // hub goes last; its list is dropped.
        Run<I> r(star<I>(102), 102);
        auto p = r.order(nullptr);
        EXPECT_TRUE(is_permutation(p));
        EXPECT_EQ(r.info[KEL_INFO_DENSE], 1);
        EXPECT_EQ(p.back(), 0);
        // Without the hub every other node is isolated and, each a
        // one-node tree, numbered in ascending order.
        for (I k = 0; k < 101; k++) EXPECT_EQ(p[k], k + 1);
        EXPECT_EQ(r.info[KEL_INFO_L_NONZEROS], 101);  // one dense row below
        EXPECT_EQ(r.info[KEL_INFO_MAX_COLUMN], 2);
    }
    {
        // A negative parameter makes only rows adjacent to all others dense.
        double control[KEL_CONTROL_SIZE] = {-1, 1, 0, 0, 0};
        Run<I> r(star<I>(18), 18);
        auto p = r.order(control);
        EXPECT_EQ(r.info[KEL_INFO_DENSE], 1);
        EXPECT_EQ(p.back(), 0);
        Run<I> r17(star<I>(17), 17);
        r17.order(control);
        EXPECT_EQ(r17.info[KEL_INFO_DENSE], 0);
    }
}

TYPED_TEST(Engine, AllRowsEmptyOrDenseRunNoStep) {
    using I = TypeParam;
    // Nodes 0..2 are adjacent to every other node, which makes them dense
    // under a negative parameter; the rest, adjacent only to 0..2, are left
    // with nothing but dense neighbours.
    const I n = 20;
    std::vector<std::pair<int, int>> e;
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < n; b++)
            if (a != b) e.push_back({a, b});
    double control[KEL_CONTROL_SIZE] = {-1, 1, 0, 0, 0};
    Run<I> r(graph<I>(n, e), n);
    auto p = r.order(control);
    EXPECT_TRUE(is_permutation(p));
    EXPECT_EQ(r.info[KEL_INFO_DENSE], 3);
    // The dense rows take the last positions in ascending order.
    EXPECT_EQ(p[17], 0);
    EXPECT_EQ(p[18], 1);
    EXPECT_EQ(p[19], 2);
    // Each of the 17 other nodes is now a pivot without rows below it but
    // the three dense ones: f = 1, r = 3 adds 3 to L; the dense block adds 3.
    EXPECT_EQ(r.info[KEL_INFO_L_NONZEROS], 17 * 3 + 3);
    EXPECT_EQ(r.info[KEL_INFO_MULSUB_LU], 17 * 9 + 5);
    EXPECT_EQ(r.info[KEL_INFO_MULSUB_LDL], 17 * 6 + 4);
    EXPECT_EQ(r.info[KEL_INFO_MAX_COLUMN], 4);

    // Only empty rows: the identity, no steps, nothing predicted.
    Run<I> empty(std::vector<std::vector<I>>(5), 5);
    auto q = empty.order(nullptr);
    EXPECT_EQ(q, v<I>({0, 1, 2, 3, 4}));
    EXPECT_EQ(empty.mark, v<I>({0, 1, 2, 3, 4}));
    EXPECT_EQ(empty.head, v<I>({0, 1, 2, 3, 4}));
    EXPECT_EQ(empty.next, v<I>({0, 1, 2, 3, 4}));
    EXPECT_EQ(empty.info[KEL_INFO_L_NONZEROS], 0);
    EXPECT_EQ(empty.info[KEL_INFO_MAX_COLUMN], 1);
    EXPECT_EQ(empty.info[KEL_INFO_STATUS], 0);
}

TYPED_TEST(Engine, EmptyGraphTouchesNothing) {
    using I = TypeParam;
    double info[KEL_INFO_SIZE];
    for (double& x : info) x = -7;
    I dummy = 42;
    kel::engine<I>(0, &dummy, &dummy, &dummy, 0, 0, &dummy, &dummy, &dummy,
                   &dummy, &dummy, &dummy, &dummy, nullptr, info);
    EXPECT_EQ(dummy, 42);
    EXPECT_EQ(info[KEL_INFO_STATUS], 0);
    EXPECT_EQ(info[KEL_INFO_DENSE], 0);
    EXPECT_EQ(info[KEL_INFO_L_NONZEROS], 0);
    EXPECT_EQ(info[KEL_INFO_MAX_COLUMN], 1);
    EXPECT_EQ(info[KEL_INFO_DIMENSION], -7);  // not the engine's to write
    EXPECT_EQ(info[KEL_INFO_MEMORY], -7);
}

// ---- stamp reset ---------------------------------------------------------

TYPED_TEST(Engine, StampResetKeepsDeadMarks) {
    using I = TypeParam;
    std::vector<I> mark = v<I>({0, 5, 9, 0, 1});
    kel::engine_state<I> s{};
    s.n = 5;
    s.mark = mark.data();
    s.mark_limit = std::numeric_limits<I>::max() - 5;
    s.mark_stamp = 10;
    kel::reset_marks_if_needed(s);  // nothing to do
    EXPECT_EQ(mark, v<I>({0, 5, 9, 0, 1}));
    EXPECT_EQ(s.mark_stamp, 10);
    s.mark_stamp = s.mark_limit;
    kel::reset_marks_if_needed(s);
    EXPECT_EQ(mark, v<I>({0, 1, 1, 0, 1}));
    EXPECT_EQ(s.mark_stamp, 2);
    mark[1] = 7;
    s.mark_stamp = 1;
    kel::reset_marks_if_needed(s);
    EXPECT_EQ(mark, v<I>({0, 1, 1, 0, 1}));
    EXPECT_EQ(s.mark_stamp, 2);
}

// ---- output ordering on prepared final states -----------------------------

template <class I>
struct FinalState {
    std::vector<I> start, weight, elem_count, mark, head, next, prev;
    explicit FinalState(int n)
        : start(n), weight(n), elem_count(n), mark(n), head(n), next(n),
          prev(n) {}
    void element(int e, int w, int parent, int front) {
        weight[e] = w;
        start[e] = parent == NONE ? NONE : kel::neg_code<I>(parent);
        elem_count[e] = kel::neg_code<I>(front);
    }
    void variable_in(int i, int into) {
        weight[i] = 0;
        start[i] = kel::neg_code<I>(into);
        elem_count[i] = NONE;
    }
    void dense(int i) {
        weight[i] = 0;
        start[i] = NONE;
        elem_count[i] = NONE;
    }
    void run() {
        kel::order_output<I>(static_cast<I>(start.size()), start.data(),
                             weight.data(), elem_count.data(), mark.data(),
                             head.data(), next.data(), prev.data());
    }
};

TYPED_TEST(Engine, OutputOrderingSixNodes) {
    using I = TypeParam;
    for (int front0 : {3, 5}) {
        FinalState<I> f(6);
        f.element(5, 1, NONE, 4);
        f.element(0, 2, 5, front0);
        f.element(2, 2, 5, 3);
        f.variable_in(3, 0);
        f.variable_in(1, 2);
        f.dense(4);
        f.run();
        if (front0 == 3) {
            // Equal fronts: element 2, the later child, stays last.
            EXPECT_EQ(f.mark, v<I>({0, NONE, 1, NONE, NONE, 2}));
            EXPECT_EQ(f.prev, v<I>({3, 0, 1, 2, 5, 4}));
            EXPECT_EQ(f.next, v<I>({1, 2, 3, 0, 5, 4}));
            EXPECT_EQ(f.head, v<I>({0, 2, 5, NONE, NONE, NONE}));
        } else {
            // The larger front of element 0 makes it the last child.
            EXPECT_EQ(f.mark, v<I>({1, NONE, 0, NONE, NONE, 2}));
            EXPECT_EQ(f.prev, v<I>({1, 2, 3, 0, 5, 4}));
        }
        EXPECT_EQ(f.start, v<I>({5, 2, 5, 0, NONE, NONE}));
        EXPECT_EQ(f.elem_count,
                  v<I>({front0, NONE, 3, NONE, NONE, 4}));
        EXPECT_EQ(f.weight, v<I>({2, 0, 2, 0, 0, 1}));
    }
}

TYPED_TEST(Engine, OutputOrderingCompressesChains) {
    using I = TypeParam;
    FinalState<I> f(6);
    f.variable_in(2, 1);
    f.variable_in(1, 3);
    f.variable_in(3, 0);
    f.element(0, 4, 4, 4);
    f.element(4, 1, NONE, 1);
    f.dense(5);
    f.run();
    EXPECT_EQ(f.start, v<I>({4, 0, 0, 0, NONE, NONE}));
    EXPECT_EQ(f.prev, v<I>({1, 2, 3, 0, 4, 5}));
    EXPECT_EQ(f.next, v<I>({3, 0, 1, 2, 4, 5}));
}

TYPED_TEST(Engine, OutputOrderingDenseLastInIndexOrder) {
    using I = TypeParam;
    FinalState<I> f(5);
    f.dense(0);
    f.element(1, 1, NONE, 1);
    f.dense(2);
    f.dense(3);
    f.element(4, 1, NONE, 1);
    f.run();
    EXPECT_EQ(f.prev, v<I>({1, 4, 0, 2, 3}));
}

// ---- whole runs ----------------------------------------------------------

// Nodes 2, 3, 4 adjacent to each other and to 0 and 1; 0 and 1 not
// adjacent.
template <class I>
std::vector<std::vector<I>> five_nodes() {
    return graph<I>(5, {{0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4},
                        {2, 3}, {2, 4}, {3, 4}});
}

TYPED_TEST(Engine, FiveNodeExample) {
    using I = TypeParam;
    Run<I> r(five_nodes<I>(), 5);
    auto p = r.order(nullptr);
    // Pivot 1 first; 4 absorbs 2 and 3 (three indistinguishable variables,
    // the last in the pattern represents them); pivot 4 then absorbs
    // element 1 and mass-eliminates 0.
    EXPECT_EQ(p, v<I>({1, 0, 2, 3, 4}));
    EXPECT_EQ(r.next, v<I>({1, 0, 2, 3, 4}));
    EXPECT_EQ(r.weight, v<I>({0, 1, 0, 0, 4}));
    EXPECT_EQ(r.start, v<I>({4, 4, 4, 4, NONE}));
    EXPECT_EQ(r.elem_count, v<I>({NONE, 4, NONE, NONE, 4}));
    EXPECT_EQ(r.mark, v<I>({NONE, 0, NONE, NONE, 1}));
    EXPECT_EQ(r.head, v<I>({1, 4, NONE, NONE, NONE}));

    EXPECT_EQ(r.info[KEL_INFO_STATUS], 0);
    EXPECT_EQ(r.info[KEL_INFO_DENSE], 0);
    EXPECT_EQ(r.info[KEL_INFO_COMPACTIONS], 0);
    EXPECT_EQ(r.info[KEL_INFO_L_NONZEROS], 9);
    EXPECT_EQ(r.info[KEL_INFO_DIVIDES], 9);
    EXPECT_EQ(r.info[KEL_INFO_MULSUB_LDL], 16);
    EXPECT_EQ(r.info[KEL_INFO_MULSUB_LU], 23);
    EXPECT_EQ(r.info[KEL_INFO_MAX_COLUMN], 4);
    // The engine writes nothing else.
    for (int k : {1, 2, 3, 4, 5, 7, 14, 15, 16, 17, 18, 19})
        EXPECT_EQ(r.info[k], -1) << k;

    Run<I> quiet(five_nodes<I>(), 5);
    EXPECT_EQ(quiet.order(nullptr, false), p);
}

TYPED_TEST(Engine, PathGraph) {
    using I = TypeParam;
    // 0 - 1 - 2 - 3: end node 3 goes first; its neighbour 2 then has
    // degree 1 and, inserted last into that list, is the next pivot, and so
    // on along the path.
    Run<I> r(graph<I>(4, {{0, 1}, {1, 2}, {2, 3}}), 4);
    auto p = r.order(nullptr);
    EXPECT_TRUE(is_permutation(p));
    EXPECT_EQ(r.info[KEL_INFO_L_NONZEROS], 3);  // a path has no fill
}

// The edges of a side-by-side grid, with one diagonal per cell if asked.
std::vector<std::pair<int, int>> grid_edges(int side, bool diagonal) {
    std::vector<std::pair<int, int>> e;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            int k = y * side + x;
            if (x + 1 < side) e.push_back({k, k + 1});
            if (y + 1 < side) e.push_back({k, k + side});
            if (diagonal && x + 1 < side && y + 1 < side)
                e.push_back({k, k + side + 1});
        }
    return e;
}

TYPED_TEST(Engine, TightPoolCompactsAndAgrees) {
    using I = TypeParam;
    // A 12 x 12 grid: with only n entries of elbow room the pool fills up
    // again and again.
    const int side = 12;
    const auto e = grid_edges(side, false);
    const I n = side * side;
    Run<I> tight(graph<I>(n, e), n);
    Run<I> roomy(graph<I>(n, e), 10 * n + 2 * static_cast<I>(e.size()));
    auto pt = tight.order(nullptr);
    auto pr = roomy.order(nullptr);
    EXPECT_TRUE(is_permutation(pt));
    EXPECT_EQ(pt, pr);
    EXPECT_GT(tight.info[KEL_INFO_COMPACTIONS], 0);
    EXPECT_EQ(roomy.info[KEL_INFO_COMPACTIONS], 0);
    for (int k = 9; k <= 13; k++) EXPECT_EQ(tight.info[k], roomy.info[k]);
}

TYPED_TEST(Engine, AggressiveAbsorptionIsRead) {
    using I = TypeParam;
    // Both settings order every graph; on a grid they take different paths
    // through the quotient graph, which shows in the statistics.
    const int side = 9;
    const auto e = grid_edges(side, true);
    const I n = side * side;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::vector<double>> infos;
    std::vector<std::vector<I>> perms;
    for (double a : {1.0, 0.0, -0.0, nan}) {
        double control[KEL_CONTROL_SIZE] = {10, a, 0, 0, 0};
        Run<I> r(graph<I>(n, e), n);
        perms.push_back(r.order(control));
        EXPECT_TRUE(is_permutation(perms.back()));
        infos.emplace_back(r.info, r.info + KEL_INFO_SIZE);
    }
    EXPECT_EQ(perms[1], perms[2]);  // -0.0 is off, like 0.0
    EXPECT_EQ(perms[0], perms[3]);  // NaN is on
    EXPECT_EQ(infos[0], infos[3]);
    EXPECT_TRUE(perms[0] != perms[1] || infos[0] != infos[1]);
}

}  // namespace
