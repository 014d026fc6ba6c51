// test_stages.cpp - the driver's stages on a team of threads (the input
// check, the count of A + A' and the layout of its lists, the postorder)
// against their sequential forms: the same status, lengths, info bits,
// workspace and numbering, entry for entry, on every team size, on
// generated and real matrices and random forests.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "internal.hpp"
#include "stages.hpp"
#include "support/corpus.hpp"
#include "support/mm_read.hpp"
#include "support/patterns.hpp"
#include "team.hpp"

namespace {

using kel_test::Pattern;
constexpr int NONE_INDEX = kel::NONE;

constexpr int team_sizes[] = {1, 3, 8};
constexpr int64_t untouched = -777;

template <class Index>
struct Case {
    std::string name;
    Pattern<Index> a;
};

// Runs the stages on a team of each size and compares each with its
// sequential form: the check; for a jumbled pattern the transpose, which is
// then the pattern counted; the count for any pattern, and for a symmetric
// one the quicker count and the layout. The workspaces
// start filled with a marker, so that a stray write or a missed one shows
// as a difference.
template <class Index>
void expect_same_stages(const Pattern<Index>& input) {
    const Index n = input.n;
    const size_t un = static_cast<size_t>(n);
    const Index status =
        kel::valid(n, n, input.col_start.data(), input.rows());
    // The pattern the count reads: the input, or its cleaned transpose.
    Pattern<Index> a = input;
    std::vector<Index> count(un, Index(untouched)), flag(un, Index(untouched));
    if (status == KEL_STATUS_OK_BUT_JUMBLED) {
        a.col_start.assign(un + 1, Index(untouched));
        a.row_index.assign(static_cast<size_t>(input.nz()), Index(untouched));
        kel::preprocess(n, input.col_start.data(), input.rows(),
                        a.col_start.data(), a.row_index.data(), count.data(),
                        flag.data());
    }

    std::vector<Index> length(un), scan(un);
    double info[KEL_INFO_SIZE];
    uint64_t pattern_nz = 0;
    std::vector<Index> work;
    Index pool_free = 0;
    if (status != KEL_STATUS_INVALID_MATRIX) {
        pattern_nz = kel::aat(n, a.col_start.data(), a.rows(), length.data(),
                              scan.data(), info);
        work.assign(pattern_nz + pattern_nz / 5 + 7 * un, Index(untouched));
        pool_free = kel::lay_out_graph(n, a.col_start.data(), a.rows(),
                                       length.data(), work.data());
    }
    // Only a valid pattern can be read as one.
    const bool symmetric =
        status != KEL_STATUS_INVALID_MATRIX && kel_test::is_symmetric(a);
    if (status != KEL_STATUS_INVALID_MATRIX) {
        // The sequential count tells symmetry too, with the same counts.
        bool found = !symmetric;
        std::vector<Index> again(un);
        EXPECT_EQ(kel::aat(n, a.col_start.data(), a.rows(), again.data(),
                           scan.data(), nullptr, &found),
                  pattern_nz);
        EXPECT_EQ(found, symmetric);
        EXPECT_EQ(again, length);
    }

    for (const int size : team_sizes) {
        SCOPED_TRACE(::testing::Message() << "team of " << size);
        kel::team workers;
        workers.start(size);
        EXPECT_EQ(kel::valid_on(workers, n, n, input.col_start.data(),
                                input.rows()),
                  status);
        if (status == KEL_STATUS_INVALID_MATRIX) {
            workers.stop();
            continue;
        }
        if (status == KEL_STATUS_OK_BUT_JUMBLED) {
            // Every output, the scratch arrays and the unused tail of the
            // indices included.
            std::vector<Index> start_on(un + 1, Index(untouched));
            std::vector<Index> index_on(static_cast<size_t>(input.nz()),
                                        Index(untouched));
            std::vector<Index> count_on(un, Index(untouched));
            std::vector<Index> flag_on(un, Index(untouched));
            kel::preprocess_on(workers, n, input.col_start.data(),
                               input.rows(), start_on.data(), index_on.data(),
                               count_on.data(), flag_on.data());
            EXPECT_EQ(start_on, a.col_start);
            EXPECT_TRUE(index_on == a.row_index) << "the transposes differ";
            EXPECT_EQ(count_on, count);
            EXPECT_EQ(flag_on, flag);
        }

        std::vector<Index> length_on(un, Index(untouched));
        double info_on[KEL_INFO_SIZE];
        bool found_symmetric = !symmetric;
        EXPECT_EQ(kel::aat_on(workers, n, a.col_start.data(), a.rows(),
                              length_on.data(), info_on, &found_symmetric),
                  pattern_nz);
        EXPECT_EQ(found_symmetric, symmetric);
        EXPECT_EQ(length_on, length);
        EXPECT_EQ(memcmp(info_on, info, sizeof info), 0);
        if (symmetric) {
            std::fill(length_on.begin(), length_on.end(), Index(untouched));
            const uint64_t nz_on = kel::aat_symmetric_on(
                workers, n, a.col_start.data(), a.rows(), length_on.data(),
                info_on, &found_symmetric);
            EXPECT_TRUE(found_symmetric);
            EXPECT_EQ(nz_on, pattern_nz);
            EXPECT_EQ(length_on, length);
            EXPECT_EQ(memcmp(info_on, info, sizeof info), 0);
            // Without info the count is the same.
            EXPECT_EQ(kel::aat_symmetric_on(workers, n, a.col_start.data(),
                                            a.rows(), length_on.data(),
                                            nullptr, &found_symmetric),
                      pattern_nz);

            std::vector<Index> work_on(work.size(), Index(untouched));
            EXPECT_EQ(kel::lay_out_symmetric_on(workers, n, a.col_start.data(),
                                                a.rows(), length.data(),
                                                work_on.data()),
                      pool_free);
            EXPECT_TRUE(work_on == work) << "the workspaces differ";
        } else {
            EXPECT_EQ(kel::aat_symmetric_on(workers, n, a.col_start.data(),
                                            a.rows(), length_on.data(),
                                            nullptr, &found_symmetric),
                      0u);
            EXPECT_FALSE(found_symmetric);
        }
        workers.stop();
    }
}

// Generated patterns, from one range of columns to many, with the ways a
// pattern departs from a symmetric sorted one placed in its last columns,
// where a late range must see them.
template <class Index>
std::vector<Case<Index>> generated_cases() {
    std::vector<Case<Index>> cases;
    cases.push_back({"empty", Pattern<Index>{}});
    cases.push_back({"grid 2D 30x30", kel_test::grid2d<Index>(30, 30)});
    cases.push_back({"grid 2D 140x140", kel_test::grid2d<Index>(140, 140)});
    cases.push_back(
        {"grid 2D 9-point 100x100", kel_test::grid2d<Index>(100, 100, true)});
    cases.push_back({"grid 3D 27-point 22^3",
                     kel_test::grid3d<Index>(22, 22, 22, true)});
    cases.push_back({"band 30000", kel_test::band<Index>(30000, 4)});
    cases.push_back({"power-law 20000", kel_test::power_law<Index>(20000, 3, 7)});
    kel_test::RandomOptions unsymmetric;
    unsymmetric.symmetric = false;
    cases.push_back({"random unsymmetric 12000",
                     kel_test::random_pattern<Index>(12000, 11, unsymmetric)});

    // A symmetric grid but for one entry of its last column, and without
    // the diagonal in every other column.
    auto grid = kel_test::grid2d<Index>(120, 120);
    std::vector<kel_test::Entry> entries = kel_test::entries_of(grid);
    std::vector<kel_test::Entry> some_diagonal, one_less;
    for (const auto& e : entries) {
        if (e.first != e.second || e.second % 2 == 0) {
            some_diagonal.push_back(e);
        }
        if (!(e.second == grid.n - 1 && e.first == grid.n - 2)) {
            one_less.push_back(e);
        }
    }
    cases.push_back({"grid, half the diagonal",
                     kel_test::from_entries<Index>(grid.n, some_diagonal, true)});
    cases.push_back({"grid, one mirror missing",
                     kel_test::from_entries<Index>(grid.n, one_less, true)});

    // Unsymmetric shapes: one triangle only (every pair met from one side),
    // dense rows or columns on one side only (long lists that many columns
    // send entries to), and an arrow whose head is a full first row.
    std::vector<kel_test::Entry> upper, lower;
    for (const auto& e : entries) {
        if (e.first <= e.second) upper.push_back(e);
        if (e.first >= e.second) lower.push_back(e);
    }
    cases.push_back({"grid, upper triangle",
                     kel_test::from_entries<Index>(grid.n, upper, true)});
    cases.push_back({"grid, lower triangle",
                     kel_test::from_entries<Index>(grid.n, lower, true)});
    const auto random = kel_test::random_pattern<Index>(9000, 21, unsymmetric);
    cases.push_back({"random unsymmetric, dense rows",
                     kel_test::with_dense(random, 3, 22, kel_test::Dense::row)});
    cases.push_back(
        {"random unsymmetric, dense columns",
         kel_test::with_dense(random, 3, 23, kel_test::Dense::column)});
    std::vector<kel_test::Entry> arrow = lower;
    for (int64_t j = 1; j < grid.n; j++) arrow.push_back({0, j});
    cases.push_back({"grid's lower triangle, full first row",
                     kel_test::from_entries<Index>(grid.n, arrow, true)});

    // Jumbled: reversed columns, and a repeat in the last column; random
    // repeats all over, symmetric or not, and dense lines written backwards.
    kel_test::RandomOptions jumbled;
    jumbled.jumbled = true;
    cases.push_back({"random jumbled 15000",
                     kel_test::random_pattern<Index>(15000, 24, jumbled)});
    jumbled.symmetric = false;
    cases.push_back({"random unsymmetric jumbled 15000",
                     kel_test::random_pattern<Index>(15000, 25, jumbled)});
    cases.push_back(
        {"dense lines reversed",
         kel_test::reversed_columns(kel_test::with_dense(random, 2, 26))});
    cases.push_back({"grid, reversed columns", kel_test::reversed_columns(grid)});
    std::vector<kel_test::Entry> repeated = entries;
    repeated.push_back({grid.n - 1, grid.n - 1});
    cases.push_back({"grid, a repeat at the end",
                     kel_test::from_entries<Index>(grid.n, repeated, false)});

    // Invalid in the last columns: a row out of range, pointers that
    // decrease (which leaves later pointers below those before), a column
    // ending past the entries.
    auto out_of_range = grid;
    out_of_range.row_index.back() = grid.n;
    cases.push_back({"row out of range at the end", out_of_range});
    auto decreasing = grid;
    decreasing.col_start[grid.n - 3] = decreasing.col_start[grid.n - 2] + 1;
    cases.push_back({"pointers decrease at the end", decreasing});
    auto negative = grid;
    for (Index j = grid.n / 2; j < grid.n; j++) negative.col_start[j] = -1;
    cases.push_back({"negative pointers in later ranges", negative});
    auto beyond = grid;
    beyond.col_start[grid.n - 1] = grid.nz() + 5;
    cases.push_back({"column past the entries", beyond});
    return cases;
}

template <class Index>
class Stages : public ::testing::Test {};
using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(Stages, Families);

TYPED_TEST(Stages, SameAsSequentialOnGeneratedPatterns) {
    for (const auto& c : generated_cases<TypeParam>()) {
        SCOPED_TRACE(c.name);
        expect_same_stages(c.a);
    }
}

TEST(Stages, RangesDependOnTheColumnsAlone) {
    EXPECT_EQ(kel::stage_ranges(0), 1);
    EXPECT_EQ(kel::stage_ranges(kel::stage_range_columns * 2 - 1), 1);
    EXPECT_EQ(kel::stage_ranges(kel::stage_range_columns * 3), 3);
    EXPECT_EQ(kel::stage_ranges(INT64_MAX), kel::stage_max_ranges);
}

// The real matrices: the symmetric ones take the team's count and layout,
// the others are recognised as not symmetric.
TEST(StagesMatrices, SameAsSequentialOnTheCorpus) {
    KEL_SKIP_WITHOUT_CORPUS();
    for (const std::string& name : kel_test::corpus_names()) {
        SCOPED_TRACE(name);
        kel_test::MatrixMarket mm;
        std::string error;
        ASSERT_TRUE(kel_test::mm_read(kel_test::corpus_path(name), mm, error))
            << error;
        if (mm.n_row != mm.n_col) continue;
        expect_same_stages(kel_test::full_pattern<int32_t>(mm));
    }
}

// ---------------------------------------------------------------------------
// The postorder, part by part.

// A forest split into parts as the parallel ordering's tree is: every part
// a set of whole subtrees hanging below nodes in no part (or roots).
template <class Index>
struct Forest {
    std::vector<Index> parent, weight, front_size;
    std::vector<std::vector<Index>> parts;  // each ascending
};

template <class Index>
void part_nodes(const void* context, Index k, const Index** first,
                Index* size) {
    const auto& f = *static_cast<const Forest<Index>*>(context);
    *first = f.parts[static_cast<size_t>(k)].data();
    *size = static_cast<Index>(f.parts[static_cast<size_t>(k)].size());
}

// n nodes in `count` parts and the rest outside; parents are drawn among
// the nodes of higher rank (so there are no cycles) in the node's own part
// or outside it, or NONE. Some weights are 0 or negative (nodes that take
// no part, and the subtrees hanging below them), front sizes are small so
// that ties are common, and with chain set one part is a single chain.
template <class Index>
Forest<Index> random_forest(Index n, int count, uint64_t seed, bool chain) {
    std::mt19937_64 rng(seed);
    Forest<Index> f;
    f.parent.assign(n, NONE_INDEX);
    f.weight.assign(n, 1);
    f.front_size.assign(n, 0);
    f.parts.resize(static_cast<size_t>(count));
    std::vector<int> part(n, -1);
    std::vector<Index> rank(n);
    for (Index v = 0; v < n; v++) rank[v] = v;
    std::shuffle(rank.begin(), rank.end(), rng);
    // by_rank[r] is the node of rank r.
    std::vector<Index> by_rank(n);
    for (Index v = 0; v < n; v++) by_rank[rank[v]] = v;
    for (Index v = 0; v < n; v++) {
        if (count > 0 && rng() % 4 != 0) part[v] = static_cast<int>(rng() % count);
        if (chain && count > 0 && part[v] == 0) part[v] = 0;
        const uint64_t w = rng() % 16;
        f.weight[v] = w == 0 ? 0 : w == 1 ? -1 : static_cast<Index>(w % 3 + 1);
        f.front_size[v] = static_cast<Index>(rng() % 4);
    }
    for (Index r = 0; r < n; r++) {
        const Index v = by_rank[r];
        // A few tries at a parent of higher rank in v's part or outside.
        Index chosen = NONE_INDEX;
        if (chain && part[v] == 0) {
            for (Index q = r + 1; q < n && chosen == NONE_INDEX; q++) {
                if (part[by_rank[q]] == 0) chosen = by_rank[q];
            }
            if (chosen == NONE_INDEX) {
                for (Index q = r + 1; q < n && chosen == NONE_INDEX; q++) {
                    if (part[by_rank[q]] < 0) chosen = by_rank[q];
                }
            }
        } else if (r + 1 < n && rng() % 8 != 0) {
            for (int t = 0; t < 8 && chosen == NONE_INDEX; t++) {
                const Index q = by_rank[r + 1 + static_cast<Index>(
                                                    rng() % (n - r - 1))];
                if (part[q] < 0 || (part[v] >= 0 && part[q] == part[v])) {
                    chosen = q;
                }
            }
        }
        f.parent[v] = chosen;
    }
    for (Index v = 0; v < n; v++) {
        if (part[v] >= 0) f.parts[static_cast<size_t>(part[v])].push_back(v);
    }
    return f;
}

template <class Index>
void expect_same_postorder(const Forest<Index>& f) {
    const Index n = static_cast<Index>(f.parent.size());
    const size_t un = static_cast<size_t>(n);
    std::vector<Index> order(un), child(un), sibling(un), stack(un);
    const Index k = kel::postorder(n, f.parent.data(), f.weight.data(),
                                   f.front_size.data(), order.data(),
                                   child.data(), sibling.data(), stack.data());
    kel::tree_parts<Index> parts{static_cast<Index>(f.parts.size()), &f,
                                 part_nodes<Index>};
    for (const int size : team_sizes) {
        SCOPED_TRACE(::testing::Message() << "team of " << size);
        kel::team workers;
        workers.start(size);
        std::vector<Index> order_on(un, Index(untouched)), child_on(un),
            sibling_on(un), stack_on(un), root_of(un), base(un);
        EXPECT_EQ(kel::postorder_on(workers, n, f.parent.data(),
                                    f.weight.data(), f.front_size.data(),
                                    order_on.data(), child_on.data(),
                                    sibling_on.data(), stack_on.data(),
                                    root_of.data(), base.data(), parts),
                  k);
        EXPECT_EQ(order_on, order);
        workers.stop();
    }
}

TYPED_TEST(Stages, PostorderPartByPartIsPostorder) {
    using Index = TypeParam;
    for (const Index n : {Index(0), Index(1), Index(7), Index(60), Index(3000)}) {
        for (const int count : {0, 1, 2, 5, 40}) {
            for (uint64_t seed = 1; seed <= 6; seed++) {
                SCOPED_TRACE(::testing::Message()
                             << n << " nodes, " << count << " parts, seed "
                             << seed);
                expect_same_postorder(
                    random_forest<Index>(n, count, seed, seed == 6));
            }
        }
    }
    // A chain through one part deep enough to overflow any recursion.
    SCOPED_TRACE("long chain");
    expect_same_postorder(random_forest<Index>(200000, 3, 9, true));
}

// The output on a team (without parts, so the postorder's walk is the whole
// forest's) against the sequential one, on an engine's final state: a
// random forest of elements, variables pointing at them through chains of
// other variables (one far longer than the team's walk takes), dense rows.
template <class Index>
void expect_same_output(Index n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    const size_t un = static_cast<size_t>(n);
    std::vector<Index> start(un), weight(un), elem_count(un);
    // Elements first (node order decides nothing), each a child of a later
    // one or a root; then variables, each pointing at an element or at an
    // earlier variable; the last few dense.
    const Index elements = n / 3;
    const Index dense = 2;
    for (Index v = 0; v < n; v++) {
        Index parent = NONE_INDEX;
        if (v < elements) {
            weight[v] = 1;
            if (v + 1 < elements && rng() % 5 != 0) {
                parent = v + 1 + static_cast<Index>(rng() % (elements - v - 1));
            }
            elem_count[v] = kel::neg_code<Index>(static_cast<Index>(rng() % 4));
        } else if (v < n - dense) {
            weight[v] = 0;
            // The first 200 variables form one chain.
            const bool chained =
                v > elements && (v < elements + 200 || rng() % 2 == 0);
            parent = chained ? v - 1 : static_cast<Index>(rng() % elements);
            elem_count[v] = kel::neg_code<Index>(0);
        } else {
            weight[v] = 0;
            elem_count[v] = kel::neg_code<Index>(0);
        }
        start[v] = kel::neg_code<Index>(parent);
    }
    // The variables' weights go to the elements they join.
    for (Index v = elements; v < n - dense; v++) {
        Index e = kel::neg_code<Index>(start[v]);
        while (weight[e] == 0) e = kel::neg_code<Index>(start[e]);
        weight[e]++;
    }

    auto run = [&](kel::team* workers, std::vector<Index>& perm,
                   std::vector<Index>& inverse) {
        std::vector<Index> s = start, c = elem_count, mark(un), head(un);
        std::vector<Index> root_of(un), base(un);
        perm.assign(un, 0);
        inverse.assign(un, 0);
        const kel::tree_parts<Index> none{0, nullptr, nullptr};
        const kel::output_team<Index> post{workers, &none, root_of.data(),
                                           base.data()};
        kel::order_output(n, s.data(), weight.data(), c.data(), mark.data(),
                          head.data(), inverse.data(), perm.data(),
                          workers != nullptr ? &post : nullptr);
    };
    std::vector<Index> perm, inverse;
    run(nullptr, perm, inverse);
    for (const int size : team_sizes) {
        SCOPED_TRACE(::testing::Message() << "team of " << size);
        kel::team workers;
        workers.start(size);
        std::vector<Index> perm_on, inverse_on;
        run(&workers, perm_on, inverse_on);
        EXPECT_EQ(perm_on, perm);
        EXPECT_EQ(inverse_on, inverse);
        workers.stop();
    }
}

TYPED_TEST(Stages, OutputOnTheTeamIsTheSequentialOutput) {
    for (uint64_t seed = 1; seed <= 4; seed++) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        expect_same_output<TypeParam>(TypeParam(20000), seed);
    }
}

}  // namespace
