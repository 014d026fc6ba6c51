// test_order_parallel.cpp - kel_order_parallel / kel_l_order_parallel: a
// valid permutation on every kind of input, cut into pieces (small grains)
// or not; the permutation and every info entry identical for any number of
// threads and on every run; kel_order's result exactly, memory entry
// included, for a matrix of fewer than four pieces (n / 4 < grain);
// predictions that describe the ordering returned, against the exact
// symbolic count; kel_order's statuses, info entries and untouched perm on
// bad input; any thread count and grain; concurrent callers; threads that
// cannot be started. Both families, generated patterns and the real
// matrices of the corpus (one case per matrix).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "kel.h"
#include "support/c_family.hpp"
#include "support/corpus.hpp"
#include "support/mm_read.hpp"
#include "support/patterns.hpp"
#include "support/sanitized.hpp"
#include "support/thread_count.hpp"
#include "symbolic.hpp"
#include "team.hpp"

namespace {

using kel_test::Pattern;

constexpr double preset = 7.0;  // info before the call: neither -1 nor a result
constexpr int64_t perm_marker = 4242;

// Grains that cut the generated patterns and most of the corpus; 0 is the
// default, which cuts none of them.
constexpr int64_t cutting_grains[] = {64, 500};
// Thread counts the results must not depend on; 0 means one per processor.
constexpr int thread_counts[] = {1, 2, 3, 4, 8, 0};

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

int64_t effective_grain(int64_t grain) {
    return grain <= 0 ? KEL_DEFAULT_GRAIN : grain;
}

// Fewer than four pieces of the grain: not cut, kel_order's result.
bool whole(int64_t n, int64_t grain) { return n / 4 < effective_grain(grain); }

// A call's outputs; perm and info start filled with markers, so that
// whatever is left there must have been written by the call.
template <class Index>
struct Result {
    Index status = 99;
    std::vector<Index> perm;
    double info[KEL_INFO_SIZE];
};

using kel_test::c_order;
using kel_test::c_order_parallel;

// One call of the parallel ordering; the input must come out as it went in,
// perm untouched for n = 0, and no thread of the call may outlive it.
template <class Index>
Result<Index> run_parallel(const Pattern<Index>& a, int threads, int64_t grain,
                           const double* control = nullptr) {
    const Pattern<Index> before = a;
    Result<Index> r;
    // One entry at least, so that perm is never null.
    r.perm.assign(std::max<size_t>(static_cast<size_t>(a.n), 1),
                  Index(perm_marker));
    for (double& x : r.info) x = preset;
    const int threads_before = kel_test::thread_count();
    r.status = c_order_parallel(a.n, a.col_start.data(), a.rows(),
                                r.perm.data(), control, r.info, threads, grain);
    EXPECT_TRUE(kel_test::back_to_threads(threads_before))
        << "a thread outlived the call";
    EXPECT_EQ(a.col_start, before.col_start) << "input written";
    EXPECT_EQ(a.row_index, before.row_index) << "input written";
    if (a.n == 0) {
        EXPECT_EQ(r.perm[0], Index(perm_marker));
    }
    r.perm.resize(static_cast<size_t>(a.n));
    return r;
}

template <class Index>
Result<Index> run_sequential(const Pattern<Index>& a,
                             const double* control = nullptr) {
    Result<Index> r;
    r.perm.assign(std::max<size_t>(static_cast<size_t>(a.n), 1),
                  Index(perm_marker));
    for (double& x : r.info) x = preset;
    r.status = c_order(a.n, a.col_start.data(), a.rows(), r.perm.data(),
                       control, r.info);
    r.perm.resize(static_cast<size_t>(a.n));
    return r;
}

// The same status, permutation and info entries, bit for bit; `skip` names
// an info entry left out of the comparison (-1: none).
template <class Index>
void expect_identical(const Result<Index>& x, const Result<Index>& y,
                      int skip = -1) {
    EXPECT_EQ(x.status, y.status);
    EXPECT_TRUE(x.perm == y.perm) << "the permutations differ";
    for (int i = 0; i < KEL_INFO_SIZE; ++i) {
        if (i == skip) continue;
        EXPECT_EQ(bits(x.info[i]), bits(y.info[i]))
            << "info entry " << i << ": " << x.info[i] << " vs " << y.info[i];
    }
}

// The statistics two calls on the same ordering problem share: all but the
// status and the memory figure.
void expect_same_statistics(const double* x, const double* y) {
    for (int i = 1; i < KEL_INFO_SIZE; ++i) {
        if (i == KEL_INFO_MEMORY) continue;
        EXPECT_EQ(bits(x[i]), bits(y[i]))
            << "info entry " << i << ": " << x[i] << " vs " << y[i];
    }
}

// How loose each prediction is: predicted over exact, for the factor of
// the permutation returned (1 where both are 0).
struct Looseness {
    double l_nonzeros, max_column, mulsub_ldl, mulsub_lu;
};

template <class Index>
Looseness looseness(const Pattern<Index>& a, const Result<Index>& r) {
    const kel_tools::FillStats exact =
        kel_tools::exact_fill(a.n, a.col_start.data(), a.rows(), r.perm.data());
    auto ratio = [](double predicted, double exact) {
        return predicted == exact ? 1.0 : predicted / exact;
    };
    return {ratio(r.info[KEL_INFO_L_NONZEROS], exact.l_nonzeros),
            ratio(r.info[KEL_INFO_MAX_COLUMN], exact.max_column),
            ratio(r.info[KEL_INFO_MULSUB_LDL], exact.mulsub_ldl),
            ratio(r.info[KEL_INFO_MULSUB_LU], exact.mulsub_lu)};
}

// How much looser than kel_order's on the same matrix the predictions may
// be. Without dense rows kel_order's are upper bounds of its own factor,
// exact or nearly so on large matrices (a few parts in ten thousand on the
// corpus), though far looser on some small or narrow ones; the pieces' add
// the elements they leave to the separators, a little more (below a part in
// a hundred for the flops on the corpus). Predictions past these describe
// some other ordering.
constexpr Looseness slack = {0.02, 0.02, 0.05, 0.05};

// The predicted factor against the exact symbolic count of the permuted
// A + A': without dense rows, never below it, and about as close to it as
// kel_order's prediction is to its own factor. With dense rows nothing is
// promised, by kel_order either.
template <class Index>
void expect_predictions_fit(const Pattern<Index>& a, const Result<Index>& r,
                            const Result<Index>& reference) {
    if (r.info[KEL_INFO_DENSE] != 0.0) return;
    const Looseness got = looseness(a, r);
    const Looseness kel_order = looseness(a, reference);
    const struct {
        const char* name;
        double got, kel_order, slack;
    } entries[] = {
        {"nonzeros of L", got.l_nonzeros, kel_order.l_nonzeros,
         slack.l_nonzeros},
        {"largest column", got.max_column, kel_order.max_column,
         slack.max_column},
        {"LDL' flops", got.mulsub_ldl, kel_order.mulsub_ldl, slack.mulsub_ldl},
        {"LU flops", got.mulsub_lu, kel_order.mulsub_lu, slack.mulsub_lu},
    };
    for (const auto& e : entries) {
        EXPECT_GE(e.got, 1.0) << e.name << " below the exact count";
        EXPECT_LE(e.got, std::max(e.kel_order, 1.0) + e.slack)
            << e.name << ": predicted over exact " << e.got << ", kel_order's "
            << e.kel_order;
    }
}

// Everything a successful call must satisfy, with kel_order's call on the
// same input and control as the reference. A matrix the grain or the cuts
// leave whole gets kel_order's result exactly. Otherwise what does not
// depend on the ordering is kel_order's (the status, the pattern
// statistics, the dense rows), the memory entry counts one more block than
// kel_order's, and the predictions are those of the permutation returned.
template <class Index>
void expect_valid(const Pattern<Index>& a, const Result<Index>& r,
                  const Result<Index>& reference, int64_t grain) {
    const Index want = kel_test::has_jumbled_column(a)
                           ? Index(KEL_STATUS_OK_BUT_JUMBLED)
                           : Index(KEL_STATUS_OK);
    ASSERT_EQ(reference.status, want);
    ASSERT_EQ(r.status, want);
    ASSERT_TRUE(kel_test::is_permutation(r.perm, a.n)) << "not a permutation";
    if (a.n == 0 || whole(a.n, grain)) {
        expect_identical(r, reference);
        return;
    }
    EXPECT_EQ(r.info[KEL_INFO_STATUS], double(want));
    for (int i = KEL_INFO_DIMENSION; i <= KEL_INFO_DENSE; ++i)
        EXPECT_EQ(bits(r.info[i]), bits(reference.info[i]))
            << "info entry " << i << ": " << r.info[i] << " vs kel_order's "
            << reference.info[i];
    // A matrix left whole though large enough to cut (one plainly not worth
    // cutting, or whose first cut is refused) is kel_order's exactly; a cut
    // one counts one more block than kel_order's.
    if (bits(r.info[KEL_INFO_MEMORY]) == bits(reference.info[KEL_INFO_MEMORY])) {
        expect_identical(r, reference);
        return;
    }
    EXPECT_GT(r.info[KEL_INFO_MEMORY], reference.info[KEL_INFO_MEMORY]);
    EXPECT_GE(r.info[KEL_INFO_COMPACTIONS], 0.0);
    EXPECT_EQ(bits(r.info[KEL_INFO_L_NONZEROS]),
              bits(r.info[KEL_INFO_DIVIDES]));
    EXPECT_GE(r.info[KEL_INFO_MULSUB_LU], r.info[KEL_INFO_MULSUB_LDL]);
    EXPECT_GE(r.info[KEL_INFO_MULSUB_LDL], r.info[KEL_INFO_L_NONZEROS]);
    EXPECT_GE(r.info[KEL_INFO_MAX_COLUMN], 1.0);
    EXPECT_LE(r.info[KEL_INFO_MAX_COLUMN], double(a.n));
    for (int i = 14; i < KEL_INFO_SIZE; ++i)
        EXPECT_EQ(r.info[i], -1.0) << "info entry " << i;
    expect_predictions_fit(a, r, reference);
}

// Control settings: the defaults, aggressive absorption off, "only full
// rows are dense", and a low dense threshold.
constexpr double absorption_off[KEL_CONTROL_SIZE] = {10.0, 0.0, 0.0, 0.0, 0.0};
constexpr double full_rows_dense[KEL_CONTROL_SIZE] = {-1.0, 1.0, 0.0, 0.0, 0.0};
constexpr double low_dense[KEL_CONTROL_SIZE] = {0.5, 1.0, 0.0, 0.0, 0.0};
struct Setting {
    const char* name;
    const double* control;
};
constexpr Setting settings[] = {
    {"defaults", nullptr},
    {"aggressive absorption off", absorption_off},
    {"negative dense parameter", full_rows_dense},
    {"dense parameter 0.5", low_dense},
};

// ---------------------------------------------------------------------------
// Generated patterns, built in 64-bit indices and converted for the family
// under test. Most have several thousand rows, so that grain 500 cuts them
// as well as grain 64.

using kel_test::complete;
using kel_test::path;
using kel_test::random_graph;
using kel_test::star;


// A grid with every column written backwards: jumbled input whose sorted
// transpose is the grid itself.
Pattern<int64_t> reversed_grid(int64_t nx, int64_t ny) {
    return kel_test::reversed_columns(kel_test::grid2d<int64_t>(nx, ny));
}

struct PatternCase {
    std::string name;
    std::function<Pattern<int64_t>()> make;
};

const std::vector<PatternCase>& pattern_cases() {
    using kel_test::Dense;
    static const std::vector<PatternCase> cases = {
        {"n = 0", [] { return Pattern<int64_t>{}; }},
        {"n = 1 with its diagonal", [] { return random_graph(1, 1, 0.0); }},
        {"n = 1 without entries",
         [] { return kel_test::from_entries<int64_t>(1, {}, true); }},
        {"n = 2, one edge", [] { return path(2); }},
        {"n = 2 without entries",
         [] { return kel_test::from_entries<int64_t>(2, {}, true); }},
        {"diagonal only", [] { return random_graph(300, 2, 0.0); }},
        {"empty columns only",
         [] { return kel_test::from_entries<int64_t>(600, {}, true); }},
        {"path", [] { return path(2500); }},
        {"star, hub first", [] { return star(400, 0); }},
        {"star with a dense hub", [] { return star(2100, 7); }},
        {"complete graph", [] { return complete(40); }},
        {"grid 2D 5-point", [] { return kel_test::grid2d<int64_t>(60, 60); }},
        {"grid 2D 9-point",
         [] { return kel_test::grid2d<int64_t>(45, 50, true); }},
        {"grid 3D 7-point",
         [] { return kel_test::grid3d<int64_t>(16, 15, 14); }},
        {"grid 3D 27-point",
         [] { return kel_test::grid3d<int64_t>(13, 13, 13, true); }},
        {"thin grid", [] { return kel_test::grid2d<int64_t>(1000, 3); }},
        {"band", [] { return kel_test::band<int64_t>(2400, 5); }},
        {"random symmetric", [] { return random_graph(3000, 3, 3.0); }},
        {"random dense-ish", [] { return random_graph(300, 4, 15.0); }},
        {"random without diagonal",
         [] { return random_graph(2000, 5, 3.0, true, false); }},
        {"random unsymmetric",
         [] { return random_graph(2200, 6, 2.5, false, false); }},
        {"random jumbled with repeats",
         [] { return random_graph(2000, 7, 3.0, false, true, true); }},
        {"grid jumbled", [] { return reversed_grid(50, 45); }},
        {"power law", [] { return kel_test::power_law<int64_t>(3000, 3, 8); }},
        {"grid renumbered at random",
         [] {
             return kel_test::renumbered(kel_test::grid2d<int64_t>(50, 48),
                                         kel_test::random_permutation(2400, 9));
         }},
        {"grid with dense lines",
         [] {
             return kel_test::with_dense(kel_test::grid2d<int64_t>(50, 50), 3,
                                         10);
         }},
        {"grid with dense lines over several ranges",
         [] {
             return kel_test::with_dense(kel_test::grid2d<int64_t>(100, 90), 3,
                                         13);
         }},
        {"random with dense rows only",
         [] {
             return kel_test::with_dense(random_graph(2000, 11, 2.0, false), 4, 12,
                                         Dense::row);
         }},
        {"random with dense columns only",
         [] {
             return kel_test::with_dense(random_graph(2000, 13, 2.0, false), 2, 14,
                                         Dense::column);
         }},
        {"lower-triangular arrow",
         [] {
             return kel_test::from_columns<int64_t>(
                 {{1, 2, 3, 4}, {}, {3}, {}, {}});
         }},
        {"components",
         [] {
             return kel_test::disjoint(
                 kel_test::disjoint(kel_test::grid2d<int64_t>(40, 30),
                                    random_graph(500, 15, 3.0)),
                 kel_test::disjoint(path(400), complete(20)));
         }},
        {"many small components",
         [] {
             Pattern<int64_t> p = kel_test::grid2d<int64_t>(4, 4);
             for (int k = 0; k < 7; ++k) p = kel_test::disjoint(p, p);
             return p;  // 128 grids of 16 nodes
         }},
        {"random with empty rows",
         [] { return kel_test::with_empty(random_graph(2000, 16, 3.0), 250, 17); }},
        {"grid with empty rows",
         [] {
             return kel_test::with_empty(kel_test::grid3d<int64_t>(13, 13, 13),
                                         300, 18);
         }},
        {"mostly empty",
         [] { return kel_test::with_empty(random_graph(50, 19, 2.0), 2000, 20); }},
    };
    return cases;
}

template <class Index>
class OrderParallel : public ::testing::Test {};
using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(OrderParallel, Families);

// A valid ordering whose predictions fit it, cut at every grain (n / 4
// itself included, the largest that cuts) and under every control setting.
TYPED_TEST(OrderParallel, ValidOnGeneratedPatterns) {
    using Index = TypeParam;
    for (const PatternCase& c : pattern_cases()) {
        const Pattern<Index> a = kel_test::convert<Index>(c.make());
        const int64_t grains[] = {cutting_grains[0], cutting_grains[1],
                                  std::max<int64_t>(a.n / 4, 1), 8};
        for (const Setting& s : settings) {
            const auto reference = run_sequential(a, s.control);
            for (const int64_t grain : grains) {
                SCOPED_TRACE(::testing::Message() << c.name << ", " << s.name
                                                  << ", grain " << grain);
                const auto r = run_parallel(a, 3, grain, s.control);
                expect_valid(a, r, reference, grain);
                // The plain 2D grids are cut, so the cases show the cutting
                // path, not only kel_order's. (Cubes this small are left
                // whole: a cut through one would hold too much of it.)
                if (std::string(c.name).rfind("grid 2D", 0) == 0) {
                    EXPECT_GT(r.info[KEL_INFO_MEMORY],
                              reference.info[KEL_INFO_MEMORY])
                        << "not cut";
                }
            }
        }
    }
}

// The permutation and every info entry, the memory figure included, are
// the same for every thread count and on a second run.
TYPED_TEST(OrderParallel, SameResultForEveryThreadCount) {
    using Index = TypeParam;
    for (const PatternCase& c : pattern_cases()) {
        const Pattern<Index> a = kel_test::convert<Index>(c.make());
        for (const int64_t grain : cutting_grains) {
            SCOPED_TRACE(::testing::Message() << c.name << ", grain " << grain);
            const auto first = run_parallel(a, 1, grain);
            ASSERT_GE(first.status, 0);
            for (const int threads : thread_counts) {
                SCOPED_TRACE(::testing::Message() << threads << " threads");
                expect_identical(run_parallel(a, threads, grain), first);
            }
            expect_identical(run_parallel(a, 4, grain), first);
        }
    }
}

// Meshes cut into thousands of pieces have separators enough for the
// schedule to read their lists over several ranges: a valid ordering whose
// predictions fit it, the same on every thread count.
TYPED_TEST(OrderParallel, ManySeparatorsGiveOneThreadsSchedule) {
    using Index = TypeParam;
    struct Case {
        const char* name;
        Pattern<int64_t> pattern;
        int64_t grain;
    };
    const Case cases[] = {
        {"grid 2D 400 x 400", kel_test::grid2d<int64_t>(400, 400), 32},
        {"grid 2D 9-point 300 x 300", kel_test::grid2d<int64_t>(300, 300, true),
         24},
        {"grid 3D 7-point 48 x 48 x 48", kel_test::grid3d<int64_t>(48, 48, 48),
         64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pattern<Index> a = kel_test::convert<Index>(c.pattern);
        const auto one = run_parallel(a, 1, c.grain);
        ASSERT_GE(one.status, 0);
        expect_valid(a, one, run_sequential(a), c.grain);
        for (const int threads : {3, 8}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads");
            expect_identical(run_parallel(a, threads, c.grain), one);
        }
    }
}

// Jumbled and unsymmetric inputs of many ranges of columns, whose cleaning,
// count and layout run on the team: the result of one thread, which takes
// the sequential forms, on 2 and 8 threads too, at two grains.
TYPED_TEST(OrderParallel, JumbledAndUnsymmetricInputsAsOnOneThread) {
    using Index = TypeParam;
    std::vector<kel_test::Entry> lower;
    for (const auto& e : kel_test::entries_of(kel_test::grid2d<int64_t>(120, 110))) {
        if (e.first >= e.second) lower.push_back(e);
    }
    const PatternCase cases[] = {
        {"random unsymmetric",
         [] { return random_graph(20000, 31, 2.5, false, false); }},
        {"random unsymmetric jumbled with repeats",
         [] { return random_graph(20000, 32, 3.0, false, true, true); }},
        {"random jumbled with repeats",
         [] { return random_graph(16000, 33, 3.0, true, true, true); }},
        {"grid jumbled", [] { return reversed_grid(150, 140); }},
        {"random unsymmetric with dense rows",
         [] {
             return kel_test::with_dense(random_graph(12000, 34, 2.0, false), 3,
                                         35, kel_test::Dense::row);
         }},
        {"grid's lower triangle",
         [&] { return kel_test::from_entries<int64_t>(120 * 110, lower, true); }},
    };
    for (const PatternCase& c : cases) {
        const Pattern<Index> a = kel_test::convert<Index>(c.make());
        for (const int64_t grain : {int64_t{500}, int64_t{4000}}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", grain " << grain);
            const auto one = run_parallel(a, 1, grain);
            ASSERT_GE(one.status, 0);
            for (const int threads : {2, 8}) {
                SCOPED_TRACE(::testing::Message() << threads << " threads");
                expect_identical(run_parallel(a, threads, grain), one);
            }
        }
    }
}

// A small-world graph has no thin distance level, so it stays whole even
// where the separator moves could shrink a level under the limit: cut there,
// the block the separator leaves costs many times kel_order's work. Rows
// uniform, columns drawn from a heavy tail (hubs among the first nodes),
// four entries a row; 500,000 rows, so that the whole graph is split at the
// default grain.
TEST(OrderParallelCuts, SmallWorldGraphStaysAsCheapAsKelOrder) {
    const int64_t n = 500000;
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<int64_t> row(0, n - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<kel_test::Entry> entries;
    entries.reserve(static_cast<size_t>(4 * n));
    for (int64_t k = 0; k < 4 * n; ++k) {
        const double tail = 10.0 * (std::pow(1.0 - unit(rng), -1.0 / 1.2) - 1.0);
        const int64_t col = tail >= double(n - 1) ? n - 1 : int64_t(tail);
        entries.emplace_back(row(rng), col);
    }
    const auto a = kel_test::convert<int32_t>(
        kel_test::from_entries<int64_t>(n, std::move(entries), true));
    const auto whole = run_sequential(a);
    const auto cut = run_parallel(a, 2, 0);
    ASSERT_EQ(whole.status, KEL_STATUS_OK);
    ASSERT_EQ(cut.status, KEL_STATUS_OK);
    EXPECT_LE(cut.info[KEL_INFO_MULSUB_LDL],
              1.2 * whole.info[KEL_INFO_MULSUB_LDL]);
    EXPECT_LE(cut.info[KEL_INFO_L_NONZEROS],
              1.2 * whole.info[KEL_INFO_L_NONZEROS]);
}

// Irregular meshes of the corpus cut at the default grain, where the
// multilevel cuts find separators the distance levels miss: the predicted
// work of the factor is a fraction of kel_order's (a portfolio model's and
// a wing's) or at most kel_order's, and the memory figure stays within 2.5
// times kel_order's.
TEST(OrderParallelCuts, CorpusMeshesGainAtTheDefaultGrain) {
    KEL_SKIP_WITHOUT_CORPUS();
    const struct {
        const char* name;
        double most;  // of kel_order's LDL' flops
    } cases[] = {{"finan512", 0.6}, {"wing", 0.5}, {"t60k", 1.0},
                 {"fe_body", 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kel_test::MatrixMarket mm;
        std::string error;
        ASSERT_TRUE(kel_test::mm_read(kel_test::corpus_path(c.name), mm, error))
            << error;
        const auto a = kel_test::convert<int32_t>(
            kel_test::full_pattern<int64_t>(mm));
        ASSERT_FALSE(whole(a.n, KEL_DEFAULT_GRAIN));
        const auto reference = run_sequential(a);
        const auto r = run_parallel(a, 2, 0);
        expect_valid(a, r, reference, 0);
        EXPECT_NE(r.perm, reference.perm) << "left whole";
        EXPECT_LE(r.info[KEL_INFO_MULSUB_LDL],
                  c.most * reference.info[KEL_INFO_MULSUB_LDL]);
        EXPECT_LE(r.info[KEL_INFO_MEMORY],
                  2.5 * reference.info[KEL_INFO_MEMORY]);
    }
}

// Fewer than four pieces of the grain: kel_order's permutation and every
// one of its info entries, the memory figure included, for any thread count
// and control setting. The default grain leaves every generated pattern
// whole; n / 4 + 1 is the smallest grain that does.
TYPED_TEST(OrderParallel, FewerThanFourPiecesIsKelOrder) {
    using Index = TypeParam;
    const int64_t largest = std::numeric_limits<Index>::max();
    for (const PatternCase& c : pattern_cases()) {
        const Pattern<Index> a = kel_test::convert<Index>(c.make());
        const std::vector<int64_t> all_grains = {a.n / 4 + 1, 0, -1,
                                                 KEL_DEFAULT_GRAIN, largest};
        for (const Setting& s : settings) {
            // Every grain and thread count with the defaults, the smallest
            // grain that leaves the matrix whole with the other settings.
            const bool defaults = s.control == nullptr;
            const std::vector<int64_t> grains =
                defaults ? all_grains : std::vector<int64_t>{a.n / 4 + 1};
            const std::vector<int> threads_list =
                defaults ? std::vector<int>{4, 1, 0} : std::vector<int>{4};
            const auto reference = run_sequential(a, s.control);
            for (const int64_t grain : grains)
                for (const int threads : threads_list) {
                    SCOPED_TRACE(::testing::Message()
                                 << c.name << ", " << s.name << ", grain "
                                 << grain << ", " << threads << " threads");
                    ASSERT_TRUE(whole(a.n, grain));
                    expect_identical(run_parallel(a, threads, grain, s.control),
                                     reference);
                }
        }
    }
}

// Many small random patterns with grains down to a single row, where the
// pieces are tiny, often empty or all boundary, and a failing case is
// small: valid, the same for 1 and 4 threads, kel_order's at n / 4 + 1.
TYPED_TEST(OrderParallel, ManySmallRandomPatterns) {
    using Index = TypeParam;
    kel_test::Rng pick(61);
    for (int trial = 0; trial < 300; ++trial) {
        const int64_t n = 1 + pick.below(120);
        kel_test::RandomOptions opt;
        opt.per_column = static_cast<double>(pick.below(80)) / 10.0;
        opt.symmetric = pick.chance(0.5);
        opt.diagonal = pick.chance(0.5);
        opt.jumbled = pick.chance(0.2);
        Pattern<Index> a = kel_test::random_pattern<Index>(n, 700 + trial, opt);
        if (pick.chance(0.2))
            a = kel_test::with_dense(a, 1 + pick.below(3), 800 + trial);
        if (pick.chance(0.2))
            a = kel_test::with_empty(a, 1 + pick.below(5), 900 + trial);
        const Setting& s = settings[pick.below(4)];
        const int64_t grain = 1 + pick.below(std::max<int64_t>(a.n / 4, 1));
        SCOPED_TRACE(::testing::Message()
                     << "trial " << trial << ", n " << a.n << ", " << s.name
                     << ", grain " << grain);
        const auto reference = run_sequential(a, s.control);
        const auto r = run_parallel(a, 1, grain, s.control);
        expect_valid(a, r, reference, grain);
        expect_identical(run_parallel(a, 4, grain, s.control), r);
        expect_identical(run_parallel(a, 4, a.n / 4 + 1, s.control), reference);
    }
}

// Jumbled input is cleaned first, as kel_order cleans it: the status says
// so, and the ordering and statistics are those of the sorted transpose (of
// the sorted form itself for a symmetric pattern); only the memory entry
// counts the cleaning's blocks.
TYPED_TEST(OrderParallel, JumbledInputIsOrderedAsItsSortedTranspose) {
    using Index = TypeParam;
    std::mt19937_64 rng(62);
    int jumbled = 0;
    for (int trial = 0; trial < 120; ++trial) {
        const Index n = static_cast<Index>(16 + rng() % 100);
        const auto shape = trial % 2 ? kel_test::Shape::jumbled
                                     : kel_test::Shape::symmetric_jumbled;
        const auto a = kel_test::random_pattern<Index>(
            rng, n, (rng() % 100) / 1000.0, shape);
        const bool is_jumbled = kel_test::has_jumbled_column(a);
        jumbled += is_jumbled;
        const int64_t grain = trial % 3 ? 4 : n / 4;
        SCOPED_TRACE(::testing::Message()
                     << "trial " << trial << ", grain " << grain);

        const auto r = run_parallel(a, 2, grain);
        ASSERT_EQ(r.status,
                  is_jumbled ? KEL_STATUS_OK_BUT_JUMBLED : KEL_STATUS_OK);
        ASSERT_EQ(r.info[KEL_INFO_STATUS], double(r.status));
        ASSERT_TRUE(kel_test::is_permutation(r.perm, n));
        expect_valid(a, r, run_sequential(a), grain);
        const auto clean = run_parallel(
            is_jumbled ? kel_test::sorted_transpose(a) : a, 2, grain);
        ASSERT_EQ(clean.status, KEL_STATUS_OK);
        EXPECT_EQ(r.perm, clean.perm);
        expect_same_statistics(r.info, clean.info);
        EXPECT_EQ(r.info[KEL_INFO_NONZEROS],
                  double(kel_test::sorted_form(a).nz()));
        if (shape == kel_test::Shape::symmetric_jumbled) {
            const auto sorted =
                run_parallel(kel_test::sorted_form(a), 2, grain);
            EXPECT_EQ(r.perm, sorted.perm);
        }
    }
    EXPECT_GT(jumbled, 100);
}

// Without an info array nothing is reported, and the ordering is the same.
TYPED_TEST(OrderParallel, NullInfoGivesTheSamePermutation) {
    using Index = TypeParam;
    for (const PatternCase& c : pattern_cases()) {
        const Pattern<Index> a = kel_test::convert<Index>(c.make());
        for (const int64_t grain : {cutting_grains[0], int64_t{0}}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", grain " << grain);
            const auto r = run_parallel(a, 2, grain);
            std::vector<Index> perm(
                std::max<size_t>(static_cast<size_t>(a.n), 1), -9);
            EXPECT_EQ(c_order_parallel(a.n, a.col_start.data(), a.rows(),
                                       perm.data(), nullptr, nullptr, 2, grain),
                      r.status);
            perm.resize(static_cast<size_t>(a.n));
            EXPECT_EQ(perm, r.perm);
        }
    }
}

// More threads than rows, than pieces, than processors or than the team
// holds (256), and zero or negative counts (one per processor): the same
// result as one thread.
TYPED_TEST(OrderParallel, AnyThreadCountGivesTheSameResult) {
    using Index = TypeParam;
    struct Case {
        Pattern<int64_t> pattern;
        int64_t grain;
        std::vector<int> threads;
    };
    const Case cases[] = {
        {random_graph(1, 21, 0.0), 1, {1, 2, 7, 0, -1, INT_MIN}},
        {path(2), 1, {2, 3, 9, 0, -5}},
        {random_graph(9, 22, 2.0), 2, {9, 10, 23, 64, 0, -1}},
        {kel_test::grid2d<int64_t>(7, 6), 2, {42, 43, 89, 0, INT_MIN}},
        {random_graph(40, 23, 3.0, false), 3, {40, 41, 85, 0, -7}},
        // The team's limit, just above it and far above it.
        {kel_test::grid2d<int64_t>(30, 30), 64, {256, 257, INT_MAX, 0}},
    };
    for (const Case& c : cases) {
        const Pattern<Index> a = kel_test::convert<Index>(c.pattern);
        const int n = static_cast<int>(a.n);
        for (const int64_t grain : {c.grain, int64_t{0}}) {
            const auto one = run_parallel(a, 1, grain);
            ASSERT_GE(one.status, 0);
            for (const int threads : c.threads) {
                SCOPED_TRACE(::testing::Message()
                             << "n " << n << ", grain " << grain << ", "
                             << threads << " threads");
                expect_identical(run_parallel(a, threads, grain), one);
            }
        }
    }
}

// A job runs each of its items once, on a slot of the team, whatever the
// chunk a thread takes at a time: the team's own, one, a few, or more than
// there are items, with jobs of each chunk run one after another on one
// team.
TEST(OrderParallelTeam, EveryItemOnceAtAnyChunk) {
    kel::team t;
    t.start(4);
    struct Job {
        std::vector<int> runs;
        int team_size;
        bool bad_slot = false;
    };
    for (const int64_t count : {int64_t{1}, int64_t{7}, int64_t{1000}}) {
        for (const int64_t chunk :
             {int64_t{0}, int64_t{1}, int64_t{3}, int64_t{5000}, int64_t{0}}) {
            SCOPED_TRACE(::testing::Message()
                         << count << " items, chunk " << chunk);
            Job job{std::vector<int>(count), t.size()};
            t.run(
                [](void* raw, int64_t k, int slot) {
                    auto& j = *static_cast<Job*>(raw);
                    __atomic_add_fetch(&j.runs[k], 1, __ATOMIC_RELAXED);
                    if (slot < 0 || slot >= j.team_size) {
                        __atomic_store_n(&j.bad_slot, true, __ATOMIC_RELAXED);
                    }
                },
                &job, count, chunk);
            EXPECT_EQ(job.runs, std::vector<int>(count, 1));
            EXPECT_FALSE(job.bad_slot);
        }
    }
}

// Under an affinity mask of one and of two processors, the team takes no
// more threads than the mask holds, however many are asked for, and the
// result is the one of a single thread. The mask is the calling thread's,
// restored afterwards.
TEST(OrderParallelTeam, NoMoreThreadsThanTheAffinityMask) {
    cpu_set_t saved;
    CPU_ZERO(&saved);
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    struct Restore {
        cpu_set_t* mask;
        ~Restore() { sched_setaffinity(0, sizeof *mask, mask); }
    } restore{&saved};
    const Pattern<int32_t> a = kel_test::grid2d<int32_t>(40, 40);
    const auto one = run_parallel(a, 1, 64);
    ASSERT_GE(one.status, 0);
    int allowed = 0;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed < 2; cpu++) {
        if (!CPU_ISSET(cpu, &saved)) continue;
        CPU_SET(cpu, &mask);
        allowed++;
        ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
        SCOPED_TRACE(::testing::Message() << allowed << " processors");
        if (allowed == 1) {
            EXPECT_EQ(kel::usable_processors(), 1);
        } else {
            EXPECT_GE(kel::usable_processors(), 1);
            EXPECT_LE(kel::usable_processors(), allowed);
        }
        for (const int wanted : {0, -1, 3, 64, 256}) {
            kel::team t;
            t.start(wanted);
            EXPECT_LE(t.size(), allowed) << wanted << " wanted";
            expect_identical(run_parallel(a, wanted, 64), one);
        }
    }
}

// The CPU quota of the control groups: cgroup v2's cpu.max and v1's
// cfs quota and period, rounded up, the strictest of a group and its
// ancestors, and no limit where there is none or it cannot be read.
TEST(OrderParallelTeam, ControlGroupQuota) {
    char dir_template[] = "/tmp/kel-cgroup-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::filesystem::path root = dir_template;
    const auto put = [&](const std::string& file, const std::string& text) {
        const std::filesystem::path path = root / file;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    put("a/cpu.max", "max 100000\n");
    put("a/b/cpu.max", "150000 100000\n");  // 1.5 processors: 2
    put("c/cpu.max", "20000 100000\n");     // a fifth: 1
    put("c/d/cpu.max", "800000 100000\n");  // its parent's is stricter
    put("e/cpu.max", "garbage\n");
    put("cpu,cpuacct/g/cpu.cfs_quota_us", "250000\n");
    put("cpu,cpuacct/g/cpu.cfs_period_us", "100000\n");
    put("cpu/h/cpu.cfs_quota_us", "-1\n");
    put("cpu/h/cpu.cfs_period_us", "100000\n");
    put("cpu/i/cpu.cfs_quota_us", "400000\n");
    put("cpu/i/cpu.cfs_period_us", "100000\n");
    const std::string r = root.string();
    struct Case {
        const char* groups;
        uint64_t processors;
    };
    const Case cases[] = {
        {"0::/a/b\n", 2},
        {"0::/a\n", 0},
        {"0::/c/d\n", 1},
        {"0::/e\n", 0},
        {"0::/missing/group\n", 0},
        {"0::/\n", 0},
        {"4:memory:/x\n3:cpu,cpuacct:/g\n", 3},
        {"3:cpuacct,cpu:/g\n", 3},
        {"3:cpuset:/g\n", 0},
        {"2:cpu:/h\n", 0},
        {"2:cpu:/i\n0::/a/b\n", 2},
        {"2:cpu:/i/\n", 4},
        {"", 0},
        {"no colon here\n", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kel::cgroup_processors(c.groups, r.c_str()), c.processors)
            << c.groups;
    }
    std::filesystem::remove_all(root);
}

// The two families run the same algorithm: the same permutation and the
// same statistics; only the memory figure depends on the width.
TEST(OrderParallelFamilies, BothFamiliesAgree) {
    for (const PatternCase& c : pattern_cases()) {
        const Pattern<int64_t> a64 = c.make();
        const Pattern<int32_t> a32 = kel_test::convert<int32_t>(a64);
        for (const int64_t grain :
             {cutting_grains[0], cutting_grains[1], int64_t{8}}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", grain " << grain);
            const auto r32 = run_parallel(a32, 3, grain);
            const auto r64 = run_parallel(a64, 2, grain);
            ASSERT_EQ(int64_t(r32.status), r64.status);
            EXPECT_EQ(std::vector<int64_t>(r32.perm.begin(), r32.perm.end()),
                      r64.perm);
            EXPECT_EQ(r32.info[KEL_INFO_STATUS], r64.info[KEL_INFO_STATUS]);
            expect_same_statistics(r32.info, r64.info);
        }
    }
}

// A grain of 0 or less is KEL_DEFAULT_GRAIN, on a matrix that grain cuts
// (four pieces of it and more), where any other reading would show.
TYPED_TEST(OrderParallel, GrainOfZeroOrLessIsTheDefault) {
    using Index = TypeParam;
    const Pattern<Index> a = kel_test::grid2d<Index>(370, 370);
    ASSERT_FALSE(whole(a.n, KEL_DEFAULT_GRAIN));
    const auto reference = run_sequential(a);
    const auto r = run_parallel(a, 4, KEL_DEFAULT_GRAIN);
    expect_valid(a, r, reference, KEL_DEFAULT_GRAIN);
    for (const int64_t grain : {int64_t{0}, int64_t{-1},
                                int64_t{std::numeric_limits<Index>::min()}}) {
        SCOPED_TRACE(::testing::Message() << "grain " << grain);
        expect_identical(run_parallel(a, 0, grain), r);
    }
}

// ---------------------------------------------------------------------------
// Bad input: kel_order's status and info entries, perm untouched, whatever
// the thread count and the grain.

struct BadInput {
    const char* name;
    int64_t n;
    std::vector<int64_t> col_start;  // empty means a null pointer
    std::vector<int64_t> row_index;  // empty means a null pointer
    bool null_perm;
    int64_t status;
};

const BadInput bad_inputs[] = {
    {"null row_index", 2, {0, 1, 2}, {}, false, -2},
    {"null col_start", 2, {}, {0, 1}, false, -2},
    {"null perm", 2, {0, 1, 2}, {0, 1}, true, -2},
    {"null perm with n = 0", 0, {0}, {0}, true, -2},
    {"null row_index with n = 0", 0, {0}, {}, false, -2},
    {"negative n", -1, {0}, {0}, false, -2},
    {"very negative n", INT32_MIN, {0}, {0}, false, -2},
    {"negative nz", 2, {0, 1, -3}, {0}, false, -2},
    {"col_start[0] not 0", 2, {1, 1, 2}, {0, 1}, false, -2},
    {"decreasing col_start", 3, {0, 2, 1, 3}, {0, 1, 2}, false, -2},
    {"row equal to n", 2, {0, 1, 2}, {0, 2}, false, -2},
    {"negative row", 2, {0, 1, 2}, {-1, 1}, false, -2},
    {"jumbled, then a row out of range",
     3,
     {0, 2, 3, 4},
     {1, 0, 1, 3},
     false,
     -2},
    {"jumbled, then decreasing col_start",
     3,
     {0, 2, 1, 3},
     {1, 1, 2},
     false,
     -2},
    // A malformed last column of an otherwise valid pattern large enough
    // for every grain below to cut it.
    {"16 rows, the last one out of range",
     16,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
     false,
     -2},
};

TYPED_TEST(OrderParallel, RejectsBadInputAsKelOrderDoes) {
    using Index = TypeParam;
    for (const BadInput& c : bad_inputs) {
        const std::vector<Index> col_start(c.col_start.begin(),
                                           c.col_start.end());
        const std::vector<Index> row_index(c.row_index.begin(),
                                           c.row_index.end());
        const Index* cs = col_start.empty() ? nullptr : col_start.data();
        const Index* ri = row_index.empty() ? nullptr : row_index.data();
        double reference[KEL_INFO_SIZE];
        for (double& x : reference) x = preset;
        std::vector<Index> scratch(16, Index(perm_marker));
        ASSERT_EQ(
            c_order(Index(c.n), cs, ri, c.null_perm ? nullptr : scratch.data(),
                    nullptr, reference),
            Index(c.status))
            << c.name;
        for (const int threads : {1, 4, 0, -3})
            for (const int64_t grain : {int64_t{1}, int64_t{2}, int64_t{0}}) {
                SCOPED_TRACE(::testing::Message()
                             << c.name << ", " << threads << " threads, grain "
                             << grain);
                for (const bool with_info : {true, false}) {
                    std::vector<Index> perm(16, Index(perm_marker));
                    double info[KEL_INFO_SIZE];
                    for (double& x : info) x = preset;
                    const Index status = c_order_parallel(
                        Index(c.n), cs, ri, c.null_perm ? nullptr : perm.data(),
                        nullptr, with_info ? info : nullptr, threads, grain);
                    EXPECT_EQ(status, Index(c.status));
                    for (Index p : perm) EXPECT_EQ(p, Index(perm_marker));
                    for (int i = 0; i < KEL_INFO_SIZE; ++i)
                        EXPECT_EQ(bits(info[i]),
                                  bits(with_info ? reference[i] : preset))
                            << "info entry " << i;
                }
            }
    }
}

// n = 0 succeeds at once without reading col_start or row_index (here in a
// page that may not be read) and without touching perm.
TYPED_TEST(OrderParallel, EmptyMatrixReadsNothing) {
    using Index = TypeParam;
    const long page = sysconf(_SC_PAGESIZE);
    void* guard = mmap(nullptr, size_t(page), PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(guard, MAP_FAILED);
    const Index* locked = static_cast<const Index*>(guard);
    for (const int threads : {1, 8, 0})
        for (const int64_t grain : {int64_t{1}, int64_t{0}}) {
            Index perm[1] = {Index(perm_marker)};
            double info[KEL_INFO_SIZE];
            for (double& x : info) x = preset;
            EXPECT_EQ(c_order_parallel(Index(0), locked, locked, perm, nullptr,
                                       info, threads, grain),
                      Index(KEL_STATUS_OK));
            EXPECT_EQ(perm[0], Index(perm_marker));
            EXPECT_EQ(info[KEL_INFO_STATUS], 0.0);
            EXPECT_EQ(info[KEL_INFO_DIMENSION], 0.0);
            for (int i = 2; i < KEL_INFO_SIZE; ++i)
                EXPECT_EQ(info[i], -1.0) << i;
        }
    munmap(guard, size_t(page));
}

TEST(OrderParallel64, EntryCountBeyondTheByteLimitIsOutOfMemory) {
    // nz = 2^62 entries cannot be counted in bytes: kel_order's early
    // failure, before row_index is read.
    const int64_t col_start[2] = {0, int64_t(1) << 62};
    const int64_t row_index[1] = {0};
    double reference[KEL_INFO_SIZE];
    int64_t scratch[1] = {perm_marker};
    ASSERT_EQ(kel_l_order(1, col_start, row_index, scratch, nullptr, reference),
              KEL_STATUS_OUT_OF_MEMORY);
    for (const int threads : {1, 4})
        for (const int64_t grain : {int64_t{1}, int64_t{0}}) {
            int64_t perm[1] = {perm_marker};
            double info[KEL_INFO_SIZE];
            for (double& x : info) x = preset;
            EXPECT_EQ(kel_l_order_parallel(1, col_start, row_index, perm,
                                           nullptr, info, threads, grain),
                      KEL_STATUS_OUT_OF_MEMORY);
            EXPECT_EQ(perm[0], perm_marker);
            for (int i = 0; i < KEL_INFO_SIZE; ++i)
                EXPECT_EQ(bits(info[i]), bits(reference[i])) << i;
        }
}

// ---------------------------------------------------------------------------
// Callers on several threads at once, each ordering on threads of its own:
// every call gives what it gives alone.

TEST(OrderParallelConcurrency, ConcurrentCallersMatchSerialResults) {
    struct Job {
        Pattern<int32_t> p32;
        Pattern<int64_t> p64;
        bool wide;
        int64_t grain;
        int threads;
    };
    std::vector<Job> jobs;
    const Pattern<int64_t> patterns[] = {
        kel_test::grid2d<int64_t>(40, 40),
        kel_test::grid3d<int64_t>(9, 9, 9),
        random_graph(1500, 31, 3.0),
        random_graph(800, 32, 2.5, false, true, true),
        kel_test::power_law<int64_t>(2000, 3, 33),
        kel_test::with_dense(kel_test::grid2d<int64_t>(30, 30), 2, 34)};
    const int64_t grains[] = {64, 100, 0};
    for (size_t k = 0; k < std::size(patterns); ++k) {
        Job job;
        job.wide = k % 2 == 1;
        if (job.wide)
            job.p64 = patterns[k];
        else
            job.p32 = kel_test::convert<int32_t>(patterns[k]);
        job.grain = grains[k % 3];
        job.threads = 1 + int(k % 3);
        jobs.push_back(std::move(job));
    }
    // A result as int64 for either family.
    struct Out {
        int64_t status;
        std::vector<int64_t> perm;
        std::vector<uint64_t> info;
        bool operator==(const Out&) const = default;
    };
    auto run = [](const Job& job) {
        Out o;
        auto take = [&](const auto& a) {
            std::vector<std::remove_cvref_t<decltype(a.n)>> perm(
                static_cast<size_t>(a.n));
            double info[KEL_INFO_SIZE];
            o.status =
                c_order_parallel(a.n, a.col_start.data(), a.rows(), perm.data(),
                                 nullptr, info, job.threads, job.grain);
            o.perm.assign(perm.begin(), perm.end());
            for (double x : info) o.info.push_back(bits(x));
        };
        if (job.wide)
            take(job.p64);
        else
            take(job.p32);
        return o;
    };
    std::vector<Out> serial;
    for (const Job& job : jobs) serial.push_back(run(job));

    constexpr int callers = 6, rounds = 2;
    std::vector<std::vector<Out>> results(callers);
    std::latch start(callers);
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < rounds; ++round)
                for (size_t k = 0; k < jobs.size(); ++k)
                    results[t].push_back(run(jobs[(k + t) % jobs.size()]));
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < callers; ++t)
        for (size_t r = 0; r < results[t].size(); ++r)
            EXPECT_TRUE(results[t][r] ==
                        serial[(r % jobs.size() + t) % jobs.size()])
                << "caller " << t << ", call " << r;
}

// ---------------------------------------------------------------------------
// Threads that cannot be started leave the work to the others, with the
// same result. In a child process whose address space is capped just above
// what it uses, no new thread stack can be mapped while the small blocks of
// the ordering still can; the stacks the C runtime keeps from threads that
// ended are first taken by threads that wait until the child exits.
// Sanitizers map memory of their own, so the test runs without them only.

#ifndef KEL_TEST_SANITIZED
// The address space in use, in bytes, or 0.
size_t address_space_in_use() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long pages = 0;
    const bool ok = fscanf(f, "%lu", &pages) == 1;
    fclose(f);
    return ok ? size_t(pages) * size_t(sysconf(_SC_PAGESIZE)) : 0;
}

int hold_pipe[2];

void* hold(void*) {
    char c;
    while (read(hold_pipe[0], &c, 1) < 0) {
    }
    return nullptr;
}
#endif

TEST(OrderParallelThreads, ThreadsThatCannotStartLeaveTheSameResult) {
#ifdef KEL_TEST_SANITIZED
    GTEST_SKIP() << "the address-space cap does not work under sanitizers";
#else
    const Pattern<int32_t> a = kel_test::grid2d<int32_t>(30, 30);
    constexpr int32_t grain = 64;
    const auto want = run_parallel(a, 4, grain);
    ASSERT_EQ(want.status, KEL_STATUS_OK);
    ASSERT_EQ(pipe(hold_pipe), 0);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 77: no cap could be set (the test is moot), 1: a different
        // result, 0: the same.
        std::vector<int32_t> perm(size_t(a.n), 0);
        double info[KEL_INFO_SIZE];
        const size_t used = address_space_in_use();
        const rlimit cap = {used + (4u << 20), used + (4u << 20)};
        if (used == 0 || setrlimit(RLIMIT_AS, &cap) != 0) _exit(77);
        int held = 0;
        for (pthread_t t; held < 1000; ++held)
            if (pthread_create(&t, nullptr, hold, nullptr) != 0) break;
        if (held == 1000) _exit(77);
        const int32_t status =
            kel_order_parallel(a.n, a.col_start.data(), a.rows(), perm.data(),
                               nullptr, info, 4, grain);
        if (status != want.status || perm != want.perm) _exit(1);
        for (int i = 0; i < KEL_INFO_SIZE; ++i)
            if (bits(info[i]) != bits(want.info[i])) _exit(1);
        _exit(0);
    }
    close(hold_pipe[0]);
    close(hold_pipe[1]);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus))
        << "the child died, signal "
        << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
    if (WEXITSTATUS(wstatus) == 77)
        GTEST_SKIP() << "thread starts could not be made to fail";
    EXPECT_EQ(WEXITSTATUS(wstatus), 0)
        << "a different result when threads cannot be started";
#endif
}

// ---------------------------------------------------------------------------
// The real matrices of the corpus, one case per matrix.

TEST(OrderParallelMatrices, CorpusIsPresent) {
    KEL_SKIP_WITHOUT_CORPUS();
    EXPECT_FALSE(kel_test::corpus_names().empty());
}

class OrderParallelMatrix : public ::testing::TestWithParam<std::string> {};

// Valid, with predictions that fit, at grains that cut (all but the
// smallest matrices); the same for every thread count, on a second run and
// in the 64-bit family (but for the memory entry); the same for the
// symmetric pattern written jumbled; valid at the default grain too.
TEST_P(OrderParallelMatrix, ValidDeterministicAndKelOrderWhenWhole) {
    kel_test::MatrixMarket mm;
    std::string error;
    ASSERT_TRUE(kel_test::mm_read(kel_test::corpus_path(GetParam()), mm, error))
        << error;
    ASSERT_EQ(mm.n_row, mm.n_col);
    const auto a64 = kel_test::full_pattern<int64_t>(mm);
    const auto a32 = kel_test::convert<int32_t>(a64);
    const auto reference32 = run_sequential(a32);
    const auto reference64 = run_sequential(a64);

    for (const int64_t grain : cutting_grains) {
        SCOPED_TRACE(::testing::Message() << "grain " << grain);
        const auto r = run_parallel(a32, 1, grain);
        expect_valid(a32, r, reference32, grain);
        if (grain == cutting_grains[1]) {
            for (const int threads : thread_counts) {
                SCOPED_TRACE(::testing::Message() << threads << " threads");
                expect_identical(run_parallel(a32, threads, grain), r);
            }
        }
        expect_identical(run_parallel(a32, 4, grain), r);
        const auto r64 = run_parallel(a64, 3, grain);
        ASSERT_EQ(int64_t(r64.status), int64_t(r.status));
        EXPECT_EQ(std::vector<int64_t>(r.perm.begin(), r.perm.end()), r64.perm);
        expect_same_statistics(r.info, r64.info);

        // A symmetric pattern with every column reversed takes the jumbled
        // path and must come out the same.
        if (mm.symmetric && grain == cutting_grains[1]) {
            const auto jumbled = kel_test::reversed_columns(a32);
            const auto rev = run_parallel(jumbled, 2, grain);
            EXPECT_EQ(rev.status, KEL_STATUS_OK_BUT_JUMBLED);
            EXPECT_EQ(rev.perm, r.perm);
            expect_same_statistics(rev.info, r.info);
        }
    }
    // The default grain: kel_order's result for a matrix of fewer than four
    // pieces of it (all but the corpus's largest) or left whole.
    for (const int threads : {4, 0}) {
        SCOPED_TRACE(::testing::Message()
                     << "default grain, " << threads << " threads");
        expect_valid(a32, run_parallel(a32, threads, 0), reference32, 0);
        expect_valid(a64, run_parallel(a64, threads, KEL_DEFAULT_GRAIN),
                     reference64, KEL_DEFAULT_GRAIN);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, OrderParallelMatrix,
                         ::testing::ValuesIn(kel_test::corpus_names()),
                         kel_test::corpus_case_name());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OrderParallelMatrix);

}  // namespace
