// test_engine_properties.cpp - properties of the elimination engine on many
// random and structured graphs: the result is a permutation with its
// inverse, both families agree bit for bit, the statistics neither depend on
// the info array being present nor on the pool's elbow room, and the
// predicted factor is never smaller than the exact one.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "support/engine_input.hpp"
#include "support/patterns.hpp"
#include "symbolic.hpp"

namespace {

using kel_test::EngineInput;
using kel_test::EngineResult;
using kel_test::Pattern;

// The info entries that the engine writes; the others must keep whatever
// the caller left there.
constexpr int engine_entries[] = {
    KEL_INFO_STATUS,     KEL_INFO_DENSE,      KEL_INFO_COMPACTIONS,
    KEL_INFO_L_NONZEROS, KEL_INFO_DIVIDES,    KEL_INFO_MULSUB_LDL,
    KEL_INFO_MULSUB_LU,  KEL_INFO_MAX_COLUMN,
};
constexpr double untouched = -7.25;

bool written_by_engine(int k) {
    for (int e : engine_entries)
        if (e == k) return true;
    return false;
}

// A small graph is printed in full with a failure, so that the failure can
// be reproduced from the log alone.
template <class I>
std::string describe(const Pattern<I>& p) {
    std::ostringstream os;
    os << "n = " << p.n << ", nz = " << p.nz();
    if (p.nz() <= 600) {
        os << "\n  col_start = {";
        for (size_t k = 0; k < p.col_start.size(); ++k)
            os << (k ? ", " : "") << p.col_start[k];
        os << "}\n  row_index = {";
        for (size_t k = 0; k < p.row_index.size(); ++k)
            os << (k ? ", " : "") << p.row_index[k];
        os << "}";
    }
    return os.str();
}

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

template <class I>
void expect_permutation(const EngineResult<I>& r) {
    const int64_t n = r.state.n;
    const std::vector<I>& perm = r.perm();
    const std::vector<I>& inv = r.inverse();
    std::vector<char> seen(static_cast<size_t>(n), 0);
    for (int64_t k = 0; k < n; ++k) {
        const int64_t i = perm[k];
        ASSERT_TRUE(i >= 0 && i < n && !seen[i])
            << "perm[" << k << "] = " << i << " repeats or is out of range";
        seen[i] = 1;
        ASSERT_EQ(int64_t(inv[i]), k) << "inverse[perm[" << k << "]]";
    }
}

template <class I>
void expect_same_info(const EngineResult<I>& a, const EngineResult<I>& b,
                      int except = -1) {
    for (int k = 0; k < KEL_INFO_SIZE; ++k) {
        if (k == except) continue;
        EXPECT_EQ(bits(a.info[k]), bits(b.info[k]))
            << "info[" << k << "]: " << a.info[k] << " vs " << b.info[k];
    }
}

// Compactions counted with the driver's elbow room and with the tight one.
struct Compactions {
    double roomy = 0, tight = 0;
};

// Every property that one family can show on its own, under one control
// setting (null: defaults).
template <class I>
void check_engine(const Pattern<I>& p, const double* control,
                  Compactions& compactions) {
    const EngineInput<I> roomy_in = kel_test::layout_graph(p);
    const EngineResult<I> roomy =
        kel_test::run_engine(roomy_in, control, true, untouched);
    ASSERT_NO_FATAL_FAILURE(expect_permutation(roomy));

    for (int k = 0; k < KEL_INFO_SIZE; ++k) {
        if (written_by_engine(k)) {
            EXPECT_NE(bits(roomy.info[k]), bits(untouched))
                << "info[" << k << "] not written";
        } else {
            EXPECT_EQ(bits(roomy.info[k]), bits(untouched))
                << "info[" << k << "] written";
        }
    }
    EXPECT_EQ(roomy.info[KEL_INFO_STATUS], 0.0);
    EXPECT_EQ(bits(roomy.info[KEL_INFO_L_NONZEROS]),
              bits(roomy.info[KEL_INFO_DIVIDES]));
    EXPECT_GE(roomy.info[KEL_INFO_MAX_COLUMN], 1.0);

    // Without an info array nothing is counted, but the order is the same.
    const EngineResult<I> silent = kel_test::run_engine(roomy_in, control, false);
    EXPECT_EQ(silent.perm(), roomy.perm());
    EXPECT_EQ(silent.inverse(), roomy.inverse());

    // n entries of elbow room, the least the engine may be given, make it
    // compact often; only the compaction count may differ.
    const EngineResult<I> tight = kel_test::run_engine(
        kel_test::layout_graph(p, int64_t(p.n)), control, true, untouched);
    EXPECT_EQ(tight.perm(), roomy.perm());
    EXPECT_EQ(tight.inverse(), roomy.inverse());
    expect_same_info(tight, roomy, KEL_INFO_COMPACTIONS);
    EXPECT_GE(tight.info[KEL_INFO_COMPACTIONS],
              roomy.info[KEL_INFO_COMPACTIONS]);
    compactions.roomy += roomy.info[KEL_INFO_COMPACTIONS];
    compactions.tight += tight.info[KEL_INFO_COMPACTIONS];

    // Without dense rows every prediction bounds the exact factor of the
    // permuted matrix from above.
    if (roomy.info[KEL_INFO_DENSE] == 0.0) {
        const Pattern<int64_t> p64 = kel_test::convert<int64_t>(p);
        const std::vector<int64_t> perm(roomy.perm().begin(),
                                        roomy.perm().end());
        const kel_tools::FillStats exact = kel_tools::exact_fill(
            p64.n, p64.col_start.data(), p64.row_index.data(), perm.data());
        EXPECT_GE(roomy.info[KEL_INFO_L_NONZEROS], exact.l_nonzeros);
        EXPECT_GE(roomy.info[KEL_INFO_MAX_COLUMN], exact.max_column);
        EXPECT_GE(roomy.info[KEL_INFO_MULSUB_LDL], exact.mulsub_ldl);
        EXPECT_GE(roomy.info[KEL_INFO_MULSUB_LU], exact.mulsub_lu);
    }
}

// Control settings the properties are checked under: the defaults, then
// aggressive absorption off, then "only full rows are dense".
struct Setting {
    const char* name;
    const double* control;
};
constexpr double absorption_off[KEL_CONTROL_SIZE] = {10.0, 0.0, 0.0, 0.0, 0.0};
constexpr double full_rows_dense[KEL_CONTROL_SIZE] = {-1.0, 1.0, 0.0, 0.0,
                                                      0.0};
constexpr Setting settings[] = {
    {"defaults", nullptr},
    {"aggressive absorption off", absorption_off},
    {"negative dense parameter", full_rows_dense},
};

// ---------------------------------------------------------------------------
// The graphs. Each is built in 64-bit indices and converted for the family
// under test.

using kel_test::complete;
using kel_test::path;
using kel_test::random_graph;
using kel_test::star;


struct GraphCase {
    std::string name;
    std::function<Pattern<int64_t>()> make;
};

const std::vector<GraphCase>& graph_cases() {
    using kel_test::Dense;
    static const std::vector<GraphCase> cases = {
        {"no nodes", [] { return Pattern<int64_t>{}; }},
        {"one node", [] { return random_graph(1, 1, 0.0); }},
        {"one edge", [] { return path(2); }},
        {"diagonal only", [] { return random_graph(12, 2, 0.0); }},
        {"path", [] { return path(1000); }},
        {"star, hub first", [] { return star(60, 0); }},
        {"star, hub in the middle", [] { return star(90, 45); }},
        {"star with a dense hub", [] { return star(300, 7); }},
        {"complete graph", [] { return complete(40); }},
        {"random sparse", [] { return random_graph(300, 3, 1.5); }},
        {"random medium", [] { return random_graph(200, 4, 4.0); }},
        {"random dense-ish", [] { return random_graph(80, 5, 15.0); }},
        {"random without diagonal", [] { return random_graph(150, 6, 3.0, true, false); }},
        {"random unsymmetric", [] { return random_graph(400, 7, 2.5, false, false); }},
        {"random unsymmetric dense-ish", [] { return random_graph(70, 8, 12.0, false, true); }},
        {"random jumbled with repeats", [] { return random_graph(250, 9, 3.0, false, true, true); }},
        {"random large", [] { return random_graph(3000, 10, 3.0, false); }},
        {"grid 5-point", [] { return kel_test::grid2d<int64_t>(30, 30); }},
        {"grid 9-point", [] { return kel_test::grid2d<int64_t>(20, 25, true); }},
        {"grid 7-point", [] { return kel_test::grid3d<int64_t>(8, 7, 9); }},
        {"grid 27-point", [] { return kel_test::grid3d<int64_t>(6, 6, 6, true); }},
        {"thin grid", [] { return kel_test::grid2d<int64_t>(200, 2); }},
        {"grid renumbered at random",
         [] {
             return kel_test::renumbered(kel_test::grid2d<int64_t>(25, 30),
                                         kel_test::random_permutation(750, 11));
         }},
        {"grid with dense lines",
         [] { return kel_test::with_dense(kel_test::grid2d<int64_t>(40, 40), 3, 12); }},
        {"random with dense rows only",
         [] { return kel_test::with_dense(random_graph(500, 13, 2.0, false), 4, 14, Dense::row); }},
        {"random with dense columns only",
         [] { return kel_test::with_dense(random_graph(500, 15, 2.0, false), 2, 16, Dense::column); }},
        {"components",
         [] {
             return kel_test::disjoint(
                 kel_test::disjoint(kel_test::grid2d<int64_t>(12, 9), random_graph(100, 17, 3.0)),
                 kel_test::disjoint(path(50), complete(20)));
         }},
        {"random with empty rows",
         [] { return kel_test::with_empty(random_graph(200, 18, 3.0), 25, 19); }},
        {"grid with empty rows",
         [] { return kel_test::with_empty(kel_test::grid3d<int64_t>(6, 6, 6), 5, 20); }},
        {"mostly empty",
         [] { return kel_test::with_empty(random_graph(10, 21, 2.0), 90, 22); }},
    };
    return cases;
}

template <class I>
class EngineProperties : public ::testing::Test {};
using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(EngineProperties, Families);

TYPED_TEST(EngineProperties, StructuredAndRandomGraphs) {
    using I = TypeParam;
    Compactions compactions;
    for (const GraphCase& c : graph_cases()) {
        const Pattern<I> p = kel_test::convert<I>(c.make());
        for (const Setting& s : settings) {
            SCOPED_TRACE(c.name + ", " + s.name + ": " + describe(p));
            check_engine(p, s.control, compactions);
        }
    }
    // Otherwise the tight pool would not test what it is there for.
    EXPECT_GT(compactions.tight, compactions.roomy);
}

// Many small random graphs, where ties and corner cases are frequent and a
// failing graph is small enough to read.
TYPED_TEST(EngineProperties, ManySmallRandomGraphs) {
    using I = TypeParam;
    kel_test::Rng pick(23);
    for (int trial = 0; trial < 400; ++trial) {
        const int64_t n = 1 + pick.below(60);
        kel_test::RandomOptions opt;
        opt.per_column = static_cast<double>(pick.below(80)) / 10.0;
        opt.symmetric = pick.chance(0.5);
        opt.diagonal = pick.chance(0.5);
        opt.jumbled = pick.chance(0.2);
        Pattern<I> p = kel_test::random_pattern<I>(n, 100 + trial, opt);
        if (pick.chance(0.2))
            p = kel_test::with_dense(p, 1 + pick.below(3), 200 + trial);
        if (pick.chance(0.2))
            p = kel_test::with_empty(p, 1 + pick.below(5), 300 + trial);
        const Setting& s = settings[pick.below(3)];
        SCOPED_TRACE(::testing::Message()
                     << "trial " << trial << ", " << s.name << ": "
                     << describe(p));
        Compactions ignored;
        check_engine(p, s.control, ignored);
    }
}

// The two families run the same algorithm: the same permutation and the
// same statistics, bit for bit.
TEST(EngineFamilies, AgreeBitForBit) {
    for (const GraphCase& c : graph_cases()) {
        const Pattern<int64_t> p = c.make();
        for (const Setting& s : settings) {
            SCOPED_TRACE(c.name + ", " + s.name);
            const auto r32 = kel_test::run_engine(
                kel_test::layout_graph(kel_test::convert<int32_t>(p)), s.control);
            const auto r64 =
                kel_test::run_engine(kel_test::layout_graph(p), s.control);
            EXPECT_TRUE(std::equal(r32.perm().begin(), r32.perm().end(),
                                   r64.perm().begin(), r64.perm().end()));
            EXPECT_TRUE(std::equal(r32.inverse().begin(), r32.inverse().end(),
                                   r64.inverse().begin(), r64.inverse().end()));
            for (int k = 0; k < KEL_INFO_SIZE; ++k)
                EXPECT_EQ(bits(r32.info[k]), bits(r64.info[k]))
                    << "info[" << k << "]: " << r32.info[k] << " vs "
                    << r64.info[k];
        }
    }
}

// A short pattern's hash buckets can live in the engine's own table, a
// long one's live in head. Bucketing every step through head, or every
// short pattern in the table, leaves every array of the caller and every
// statistic exactly the same, on graphs with short patterns, long ones and
// both.
TYPED_TEST(EngineProperties, BucketsInTheTableOrInHeadAgree) {
    using I = TypeParam;
    std::vector<GraphCase> cases = graph_cases();
    cases.push_back({"random with long patterns",
                     [] { return random_graph(1500, 31, 10.0); }});
    for (const GraphCase& c : cases) {
        const Pattern<I> p = kel_test::convert<I>(c.make());
        for (const Setting& s : settings) {
            SCOPED_TRACE(c.name + ", " + s.name);
            const EngineInput<I> in = kel_test::layout_graph(p);
            EngineResult<I> table;
            table.state = in;
            std::fill(table.info, table.info + KEL_INFO_SIZE, -1.0);
            {
                EngineInput<I>& t = table.state;
                kel::engine_state<I> st = kel::attach(
                    kel::engine_arrays<I>{t.n, t.start.data(), t.pool.data(),
                                          t.length.data(), t.pool_size,
                                          t.pool_free, t.weight.data(),
                                          t.next.data(), t.prev.data(),
                                          t.head.data(), t.elem_count.data(),
                                          t.degree.data(), t.mark.data()},
                    true);
                kel::initialise(st, s.control);
                st.bucket_policy = 2;
                kel::eliminate_rest(st, table.info);
            }
            EngineResult<I> head;
            head.state = in;
            EngineInput<I>& a = head.state;
            std::fill(head.info, head.info + KEL_INFO_SIZE, -1.0);
            kel::engine_state<I> st = kel::attach(
                kel::engine_arrays<I>{a.n, a.start.data(), a.pool.data(),
                                      a.length.data(), a.pool_size,
                                      a.pool_free, a.weight.data(),
                                      a.next.data(), a.prev.data(),
                                      a.head.data(), a.elem_count.data(),
                                      a.degree.data(), a.mark.data()},
                true);
            kel::initialise(st, s.control);
            st.bucket_policy = 1;
            kel::eliminate_rest(st, head.info);
            const EngineInput<I>& b = table.state;
            EXPECT_EQ(a.start, b.start);
            EXPECT_EQ(a.length, b.length);
            EXPECT_EQ(a.pool, b.pool);
            EXPECT_EQ(a.weight, b.weight);
            EXPECT_EQ(a.next, b.next);
            EXPECT_EQ(a.prev, b.prev);
            EXPECT_EQ(a.head, b.head);
            EXPECT_EQ(a.elem_count, b.elem_count);
            EXPECT_EQ(a.degree, b.degree);
            EXPECT_EQ(a.mark, b.mark);
            for (int k = 0; k < KEL_INFO_SIZE; ++k)
                EXPECT_EQ(bits(head.info[k]), bits(table.info[k]))
                    << "info[" << k << "]";
        }
    }
}

// The layout helper against the worked example of the graph construction:
// the list order carries into the engine's tie-breaks, so it must be exact.
TEST(LayoutGraph, MatchesTheGraphConstruction) {
    const Pattern<int64_t> a = kel_test::from_entries<int64_t>(
        4, {{0, 0}, {2, 0}, {3, 0}, {1, 1}, {3, 1}, {0, 2}, {1, 2}, {2, 3}},
        true);
    const EngineInput<int64_t> in = kel_test::layout_graph(a, 0);
    EXPECT_EQ(in.length, (std::vector<int64_t>{2, 2, 3, 3}));
    EXPECT_EQ(in.start, (std::vector<int64_t>{0, 2, 4, 7}));
    EXPECT_EQ(in.pool_free, 10);
    EXPECT_EQ(in.pool_size, 10);
    EXPECT_EQ(in.pool, (std::vector<int64_t>{2, 3, 2, 3, 0, 1, 3, 2, 0, 1}));

    // Entries below the diagonal only: every list comes out ascending.
    const Pattern<int64_t> lower = kel_test::from_entries<int64_t>(
        4, {{2, 0}, {3, 0}, {3, 1}, {3, 2}}, true);
    const EngineInput<int64_t> low = kel_test::layout_graph(lower, 4);
    EXPECT_EQ(low.pool_size, 12);
    EXPECT_EQ(std::vector<int64_t>(low.pool.begin(), low.pool.begin() + 8),
              (std::vector<int64_t>{2, 3, 3, 0, 3, 0, 1, 2}));

    // A jumbled pattern is laid out as its sorted, duplicate-free transpose:
    // the same graph, in the order the ordering driver would produce.
    const Pattern<int64_t> jumbled = kel_test::from_entries<int64_t>(
        4, {{3, 0}, {0, 0}, {2, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 2}, {0, 2},
            {2, 3}},
        false);
    std::vector<kel_test::Entry> t;
    for (const auto& [i, j] : kel_test::entries_of(a)) t.emplace_back(j, i);
    const EngineInput<int64_t> from_jumbled = kel_test::layout_graph(jumbled, 0);
    const EngineInput<int64_t> from_sorted =
        kel_test::layout_graph(kel_test::from_entries<int64_t>(4, t, true), 0);
    EXPECT_EQ(from_jumbled.pool, from_sorted.pool);
    EXPECT_EQ(from_jumbled.length, from_sorted.length);
}

}  // namespace
