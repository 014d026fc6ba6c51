// test_engine.cpp - the elimination engine on hand-checked graphs: the
// dense threshold, the stamp reset, the output ordering on prepared final
// states, whole runs whose every step can be followed by hand, and the
// phases run one at a time on prepared states.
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

// The hash key's remainder, taken without a division, against the
// division itself: both widths, divisors from 1 to the largest, dividends
// at the edges of the range and at random.
TEST(FixedDivisor, RemainderAsTheDivisionGivesIt) {
    uint64_t x = 0x243F6A8885A308D3u;  // a fixed pseudo-random sequence
    const auto random = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    std::vector<uint64_t> divisors = {1, 2, 3, 5, 7, 8, 10, 641, 1000,
                                      6700417, 1u << 31, (1u << 31) - 1,
                                      (1u << 31) + 1, UINT32_MAX - 1,
                                      UINT32_MAX};
    for (int k = 0; k < 200; k++) divisors.push_back(random() >> (k % 64));
    for (uint64_t d : divisors) {
        if (d == 0) continue;
        if (d <= UINT32_MAX) {
            kel::fixed_divisor<uint32_t> f;
            f.set(static_cast<uint32_t>(d));
            const uint32_t d32 = static_cast<uint32_t>(d);
            for (uint32_t a : {0u, 1u, d32 - 1, d32, d32 + 1, 2 * d32 - 1,
                               UINT32_MAX, UINT32_MAX - 1, UINT32_MAX / 2}) {
                ASSERT_EQ(f.mod(a), a % d32) << a << " mod " << d32;
            }
            for (int k = 0; k < 2000; k++) {
                const uint32_t a = static_cast<uint32_t>(random());
                ASSERT_EQ(f.mod(a), a % d32) << a << " mod " << d32;
            }
        }
        for (uint64_t big : {d, d | (uint64_t{1} << 63), UINT64_MAX - d,
                             UINT64_MAX}) {
            if (big == 0) continue;
            kel::fixed_divisor<uint64_t> f;
            f.set(big);
            for (uint64_t a : {uint64_t{0}, uint64_t{1}, big - 1, big,
                               big + 1, UINT64_MAX, UINT64_MAX - 1,
                               UINT64_MAX / 2, UINT64_MAX - big}) {
                ASSERT_EQ(f.mod(a), a % big) << a << " mod " << big;
            }
            for (int k = 0; k < 500; k++) {
                const uint64_t a = random() >> (k % 64);
                ASSERT_EQ(f.mod(a), a % big) << a << " mod " << big;
            }
        }
    }
}

// ---- the phases one at a time ----------------------------------------------

// The engine's state bound to the arrays of r as kel::engine binds it, with
// the stamp and settings that initialise would choose, so that a test can
// run the phases one at a time or prepare a state between steps by hand.
// Bind only after the arrays of r have been filled in, since replacing a
// vector moves its storage.
template <class I>
kel::engine_state<I> bind(Run<I>& r) {
    kel::engine_state<I> s{};
    s.n = r.n;
    s.start = r.start.data();
    s.pool = r.pool.data();
    s.length = r.length.data();
    s.pool_size = static_cast<I>(r.pool.size());
    s.pool_free = r.pool_free;
    s.weight = r.weight.data();
    s.next = r.next.data();
    s.prev = r.prev.data();
    s.head = r.head.data();
    s.elem_count = r.elem_count.data();
    s.degree = r.degree.data();
    s.mark = r.mark.data();
    s.keep_stats = true;
    s.max_front = 1.0;
    s.mark_stamp = 2;
    s.mark_limit = std::numeric_limits<I>::max() - r.n;
    s.aggressive = true;
    return s;
}

TYPED_TEST(Engine, FirstPivotIsTheHighestNumberedOfLeastLength) {
    using I = TypeParam;
    // A star with hub 4 and leaves 0..3, and node 5 without neighbours.
    Run<I> r(graph<I>(6, {{0, 4}, {1, 4}, {2, 4}, {3, 4}}), 6);
    auto s = bind(r);
    kel::initialise(s, nullptr);
    // The empty row is an element without a pattern, eliminated at once,
    // and never enters a degree list.
    EXPECT_EQ(r.elem_count[5], -3);
    EXPECT_EQ(r.start[5], NONE);
    EXPECT_EQ(r.mark[5], 0);
    EXPECT_EQ(r.weight[5], 1);
    EXPECT_EQ(s.eliminated, 1);
    EXPECT_EQ(s.dense_count, 0);
    EXPECT_EQ(r.head[0], NONE);
    // Every insertion is at the front: list 1 holds 3, 2, 1, 0.
    EXPECT_EQ(r.head[1], 3);
    EXPECT_EQ(r.next[3], 2);
    EXPECT_EQ(r.next[0], NONE);
    EXPECT_EQ(r.prev[2], 3);
    EXPECT_EQ(r.head[4], 4);

    kel::select_pivot(s);
    EXPECT_EQ(s.pivot, 3);
    EXPECT_EQ(s.min_degree, 1);
    EXPECT_EQ(r.weight[3], -1);
    EXPECT_EQ(s.eliminated, 2);
    EXPECT_EQ(r.head[1], 2);
    EXPECT_EQ(r.prev[2], NONE);
}

TYPED_TEST(Engine, PivotWithNothingToTakeInItsOwnList) {
    using I = TypeParam;
    // Under a negative parameter the hub of an 18-node star is dense, so
    // each leaf's list holds nothing it can take.
    const double control[KEL_CONTROL_SIZE] = {-1, 1, 0, 0, 0};
    Run<I> r(star<I>(18), 18);
    auto s = bind(r);
    kel::initialise(s, control);
    EXPECT_EQ(s.dense_count, 1);
    kel::select_pivot(s);
    ASSERT_EQ(s.pivot, 17);
    const I old_start = r.start[17];
    const I pool_free = s.pool_free;
    kel::build_element(s);
    EXPECT_EQ(s.pivot_degree, 0);
    EXPECT_EQ(s.elem_last, s.elem_first - 1);
    EXPECT_EQ(r.length[17], 0);
    EXPECT_EQ(r.start[17], old_start);  // built in place
    EXPECT_EQ(r.elem_count[17], kel::neg_code<I>(1));
    kel::update_degrees(s);
    EXPECT_EQ(r.degree[17], 0);
    EXPECT_EQ(s.mark_stamp, 2);  // advanced by max_elem_degree, still 0
    kel::detect_supervariables(s);
    kel::finalise_element(s);
    EXPECT_EQ(r.start[17], NONE);
    EXPECT_EQ(r.mark[17], 0);
    EXPECT_EQ(r.weight[17], 1);
    EXPECT_EQ(s.pool_free, pool_free);
}

// Pivot 0 has one element, 1, whose pattern is {0, 2}; variable 2 is
// either merged into 0 (nothing left to take) or a principal variable whose
// list {1} fills the pool, so that taking it compacts the pool before
// anything of the pattern is written.
TYPED_TEST(Engine, PivotWithElementsBuildsAtTheFreeEnd) {
    using I = TypeParam;
    for (const bool merged : {true, false}) {
        SCOPED_TRACE(merged ? "nothing to take" : "full pool");
        Run<I> r({{1}, {0, 2}, {1}}, merged ? 3 : 0);
        r.weight = v<I>({merged ? 2 : 1, 1, merged ? 0 : 1});
        r.elem_count = v<I>({1, -5, merged ? NONE : 1});
        r.degree = v<I>({1, 2, 1});
        r.mark = v<I>({1, 1, 1});
        r.head = v<I>({NONE, 0, NONE});
        r.prev = v<I>({NONE, NONE, 0});
        r.next = v<I>({merged ? NONE : 2, NONE, NONE});
        if (merged) r.start[2] = kel::neg_code<I>(0);
        auto s = bind(r);
        s.eliminated = 1;  // element 1
        s.min_degree = 0;

        kel::select_pivot(s);
        ASSERT_EQ(s.pivot, 0);
        kel::build_element(s);
        // The element of the pivot's list is absorbed either way.
        EXPECT_EQ(r.start[1], kel::neg_code<I>(0));
        EXPECT_EQ(r.mark[1], 0);
        if (merged) {
            EXPECT_EQ(s.compactions, 0);
            EXPECT_EQ(s.elem_first, 4);  // the pool_free the phase began at
            EXPECT_EQ(r.start[0], 4);
            EXPECT_EQ(r.length[0], 0);
            EXPECT_EQ(r.elem_count[0], kel::neg_code<I>(2));
            EXPECT_EQ(s.pool_free, 4);
            kel::update_degrees(s);
            kel::detect_supervariables(s);
            kel::finalise_element(s);
            EXPECT_EQ(r.start[0], NONE);
            EXPECT_EQ(r.mark[0], 0);
            EXPECT_EQ(r.weight[0], 2);
            EXPECT_EQ(s.pool_free, 4);
        } else {
            // Only 2's list was live; it slides to the bottom and the empty
            // partial pattern follows it.
            EXPECT_EQ(s.compactions, 1);
            EXPECT_EQ(r.start[2], 0);
            EXPECT_EQ(r.pool[0], 1);
            EXPECT_EQ(s.elem_first, 1);
            EXPECT_EQ(s.elem_last, 1);
            EXPECT_EQ(r.pool[1], 2);
            EXPECT_EQ(s.pool_free, 2);
            EXPECT_EQ(r.start[0], 1);
            EXPECT_EQ(r.length[0], 1);
            EXPECT_EQ(r.elem_count[0], kel::neg_code<I>(2));
            EXPECT_EQ(r.weight[2], -1);
            EXPECT_EQ(r.head[1], NONE);
        }
    }
}

// Pivot 0 has just built its element, pattern {1}. Variable 1 lists the
// elements 2 and 3 (each also next to one variable outside the pattern)
// and the variables 4, 0 and 5.
TYPED_TEST(Engine, PrunedListPutsTheNewElementFirst) {
    using I = TypeParam;
    struct Row {
        const char* name;
        int degree_before, degree_after;
        bool near_limit;
    };
    const Row rows[] = {
        {"the degree sum lowers the degree", 5, 4, false},
        {"a smaller degree is kept", 3, 3, false},
        {"the stamp advance reaches the limit", 5, 4, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Run<I> r({{1}, {2, 3, 4, 0, 5}, {1, 6}, {1, 7}, {1}, {1}, {2}, {3}},
                 8);
        r.weight = v<I>({-1, -1, 1, 1, 1, 1, 1, 1});
        r.elem_count = v<I>({-4, 2, -5, -5, 0, 0, 1, 1});
        r.degree = v<I>({1, row.degree_before, 2, 2, 1, 1, 1, 1});
        r.mark.assign(8, 1);
        r.head.assign(8, NONE);
        auto s = bind(r);
        s.bucket_policy = 2;  // the engine's own table, small as r is
        s.pivot = 0;
        s.pivot_weight = 1;
        s.pivot_degree = 1;
        s.elem_first = 0;
        s.elem_last = 0;
        s.eliminated = 3;
        s.max_elem_degree = 2;  // elements 2 and 3 were built with degree 2
        if (row.near_limit) s.mark_stamp = s.mark_limit - 1;
        kel::update_degrees(s);

        const I* list = r.pool.data() + r.start[1];
        EXPECT_EQ(std::vector<I>(list, list + 5), v<I>({0, 3, 2, 5, 4}));
        EXPECT_EQ(r.elem_count[1], 3);
        EXPECT_EQ(r.length[1], 5);
        EXPECT_EQ(r.degree[1], row.degree_after);
        // Key (2 + 3 + 4 + 5) mod 8, a bucket of 1 alone; the degree lists
        // are left alone.
        EXPECT_EQ(kel::bucket_key(s, I{1}), 6);
        EXPECT_EQ(r.next[1], NONE);
        EXPECT_EQ(r.head, std::vector<I>(8, NONE));
        EXPECT_EQ(kel::take_bucket_of(s, I{1}), 1);
        EXPECT_EQ(kel::take_bucket_of(s, I{1}), NONE);
        EXPECT_EQ(r.degree[0], 1);
        if (row.near_limit) {
            EXPECT_EQ(s.mark_stamp, 2);
            EXPECT_EQ(r.mark[2], 1);
        } else {
            EXPECT_EQ(s.mark_stamp, 4);
            EXPECT_EQ(r.mark[2], 3);  // stamp 2 + external size 1
        }
    }
}

// Variable 1, the new element's only variable, lists element 2, whose
// pattern {1} lies wholly inside the new element, and the pivot 0.
TYPED_TEST(Engine, CoveredElementUnderEitherAbsorptionSetting) {
    using I = TypeParam;
    for (const bool aggressive : {true, false}) {
        SCOPED_TRACE(aggressive ? "aggressive" : "not aggressive");
        Run<I> r({{1}, {2, 0}, {1}, {}}, 4);
        r.weight = v<I>({-1, -1, 1, 1});
        r.elem_count = v<I>({-4, 1, -4, -3});
        r.degree = v<I>({1, 2, 1, 0});
        r.mark = v<I>({1, 1, 1, 0});
        r.head.assign(4, NONE);
        auto s = bind(r);
        s.aggressive = aggressive;
        s.pivot = 0;
        s.pivot_weight = 1;
        s.pivot_degree = 1;
        s.elem_first = 0;
        s.elem_last = 0;
        s.eliminated = 3;
        s.max_elem_degree = 1;
        const I element_start = r.start[2];
        kel::update_degrees(s);
        if (aggressive) {
            // Absorbed, which leaves 1 next to the new element alone.
            EXPECT_EQ(r.start[2], kel::neg_code<I>(0));
            EXPECT_EQ(r.mark[2], 0);
            EXPECT_EQ(r.start[1], kel::neg_code<I>(0));
            EXPECT_EQ(r.weight[1], 0);
            EXPECT_EQ(r.elem_count[1], NONE);
            EXPECT_EQ(s.pivot_weight, 2);
            EXPECT_EQ(s.pivot_degree, 0);
            EXPECT_EQ(s.eliminated, 4);
            EXPECT_EQ(r.elem_count[0], -4);  // the front size stays
        } else {
            // Kept with external size 0, it prevents the mass elimination.
            EXPECT_NE(r.mark[2], 0);
            EXPECT_EQ(r.start[2], element_start);
            EXPECT_EQ(r.pool[r.start[1]], 0);
            EXPECT_EQ(r.pool[r.start[1] + 1], 2);
            EXPECT_EQ(r.elem_count[1], 2);
            EXPECT_EQ(r.length[1], 2);
            EXPECT_EQ(r.degree[1], 0);
            EXPECT_EQ(kel::bucket_key(s, I{1}), 2);  // the element's index is hashed
            EXPECT_EQ(s.pivot_weight, 1);
            EXPECT_EQ(s.pivot_degree, 1);
        }
    }
}

TYPED_TEST(Engine, StepAndDenseBlockStatistics) {
    using I = TypeParam;
    kel::engine_state<I> s{};
    s.keep_stats = true;
    s.max_front = 1.0;
    // f = 2 and r = 1 + 2 dense rows = 3.
    s.pivot_weight = 2;
    s.pivot_degree = 1;
    s.dense_count = 2;
    kel::accumulate_statistics(s);
    EXPECT_EQ(s.l_nonzeros, 7);
    EXPECT_EQ(s.divides, 7);
    EXPECT_EQ(s.mulsub_lu, 25);
    EXPECT_EQ(s.mulsub_ldl, 16);
    EXPECT_EQ(s.max_front, 5);
    // f = 1, r = 0 adds nothing and leaves the larger front.
    s.pivot_weight = 1;
    s.pivot_degree = 0;
    s.dense_count = 0;
    kel::accumulate_statistics(s);
    EXPECT_EQ(s.l_nonzeros, 7);
    EXPECT_EQ(s.mulsub_lu, 25);
    EXPECT_EQ(s.mulsub_ldl, 16);
    EXPECT_EQ(s.max_front, 5);

    // Three dense rows add 3, 3, 4 and 5; no dense rows add nothing.
    double info[KEL_INFO_SIZE];
    for (const int dense : {0, 3}) {
        s.dense_count = dense;
        s.compactions = 6;
        for (double& x : info) x = -7;
        kel::write_statistics(s, info);
        EXPECT_EQ(info[KEL_INFO_DENSE], dense);
        EXPECT_EQ(info[KEL_INFO_COMPACTIONS], 6);
        EXPECT_EQ(info[KEL_INFO_L_NONZEROS], dense ? 10 : 7);
        EXPECT_EQ(info[KEL_INFO_DIVIDES], dense ? 10 : 7);
        EXPECT_EQ(info[KEL_INFO_MULSUB_LDL], dense ? 20 : 16);
        EXPECT_EQ(info[KEL_INFO_MULSUB_LU], dense ? 30 : 25);
        EXPECT_EQ(info[KEL_INFO_MAX_COLUMN], 5);
    }
    // A dense block larger than every front sets the largest column.
    s.dense_count = 9;
    kel::write_statistics(s, info);
    EXPECT_EQ(info[KEL_INFO_MAX_COLUMN], 9);
}

// Each survivor's new degree is capped by the weight of the other variables
// still to be eliminated. The loop is run phase by phase so that the bound
// before the cap can be seen.
TYPED_TEST(Engine, NewDegreeNeverExceedsTheRemainingWeight) {
    using I = TypeParam;
    int capped = 0;
    for (const bool aggressive : {true, false}) {
        const double control[KEL_CONTROL_SIZE] = {10, aggressive ? 1.0 : 0.0,
                                                  0, 0, 0};
        Run<I> r(graph<I>(81, grid_edges(9, true)), 81);
        auto s = bind(r);
        kel::initialise(s, control);
        std::vector<I> bound(81);
        while (s.eliminated < s.n) {
            kel::select_pivot(s);
            kel::build_element(s);
            kel::update_degrees(s);
            kel::detect_supervariables(s);
            for (I p = s.elem_first; p <= s.elem_last; p++) {
                const I i = r.pool[p];
                bound[i] = r.degree[i] + s.pivot_degree + r.weight[i];
            }
            kel::finalise_element(s);
            const I remaining = s.n - s.eliminated;
            for (I p = s.elem_first; p < s.elem_first + r.length[s.pivot];
                 p++) {
                const I i = r.pool[p];
                ASSERT_LE(r.degree[i], remaining - r.weight[i]) << i;
                capped += r.degree[i] < bound[i];
            }
        }
    }
    EXPECT_GT(capped, 0) << "the cap never bound";
}

}  // namespace
