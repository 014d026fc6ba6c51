// test_cpp_api.cpp - the C++ interface kel.hpp against the C routines it
// calls, in both index families: orderings, statistics and classifications
// equal to the C results (on the corpus and on generated patterns), the
// parallel ordering equal to its C routine, the buffer overload free of
// allocations, the errors, the compressed-row entry,
// permute and invert against plain references, and the two reports equal to
// the library's printed text byte for byte. Built once per language mode
// (C++17 and C++20) against the real libkel, as a user's program is.
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <iomanip>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kel.hpp"
#include "support/c_family.hpp"
#include "support/capture_stdout.hpp"
#include "support/corpus.hpp"
#include "support/mm_read.hpp"
#include "support/patterns.hpp"

// ---- Counting operator new -------------------------------------------------
// Every allocation through operator new in the process is counted, so that a
// test can tell whether a call allocated. The forms replaced here are the
// ones a replacement must pair (the default nothrow and array forms would
// otherwise come from another allocator than the matching delete); they
// take their memory from malloc, so the sanitizers still see every block.
// They are kept out of line: a tool that substitutes its own operator new
// and delete (valgrind does) must be able to replace both of every pair,
// and then the counter stays still, which counting_new_active() tells.
namespace {
std::atomic<long> operator_new_calls{0};

void* counted_new(std::size_t size) noexcept {
    operator_new_calls.fetch_add(1, std::memory_order_relaxed);
    return malloc(size == 0 ? 1 : size);
}
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
    if (void* p = counted_new(size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    if (void* p = counted_new(size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size,
                                     const std::nothrow_t&) noexcept {
    return counted_new(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size,
                                       const std::nothrow_t&) noexcept {
    return counted_new(size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    free(p);
}
[[gnu::noinline]] void operator delete(void* p,
                                       const std::nothrow_t&) noexcept {
    free(p);
}
[[gnu::noinline]] void operator delete[](void* p,
                                         const std::nothrow_t&) noexcept {
    free(p);
}

// ---- Counting malloc -------------------------------------------------------
// The executable is linked with --wrap=malloc: every malloc called from its
// own code (the header's included) lands here. The library's driver calls
// malloc as well; in a shared libkel those calls stay out of this count, in
// a static one they are in it. Either way a call of the header that mallocs
// exactly as often as the bare C routine on the same input adds nothing.
namespace {
std::atomic<long> malloc_calls{0};
}  // namespace

extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) {
    malloc_calls.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(size);
}

namespace {

using kel_test::Pattern;

// Whether operator new is the counting one above.
bool counting_new_active() {
    const long before = operator_new_calls.load();
    void* volatile p = ::operator new(16);
    ::operator delete(p);
    return operator_new_calls.load() != before;
}

// How many times malloc was called from this executable during fn().
template <class Fn>
long mallocs_during(Fn&& fn) {
    const long before = malloc_calls.load();
    fn();
    return malloc_calls.load() - before;
}

// How many times operator new ran during fn().
template <class Fn>
long operator_news_during(Fn&& fn) {
    const long before = operator_new_calls.load();
    fn();
    return operator_new_calls.load() - before;
}

// ---- The C routines of a family --------------------------------------------

using kel_test::c_family;

// One call of the C driver: status, permutation (n entries) and info.
template <class I>
struct c_result {
    I status = 99;
    std::vector<I> perm;
    std::array<double, KEL_INFO_SIZE> info;
};

template <class I>
c_result<I> c_order(const Pattern<I>& a, const double* control = nullptr) {
    c_result<I> r;
    // One spare entry, so that perm is never null (n = 0 included).
    r.perm.assign(static_cast<size_t>(a.n) + 1, I(-7));
    r.status = c_family<I>::order(a.n, a.col_start.data(), a.rows(),
                                  r.perm.data(), control, r.info.data());
    r.perm.resize(static_cast<size_t>(a.n));
    return r;
}

// One call of the C routine kel_order_parallel / kel_l_order_parallel.
template <class I>
c_result<I> c_order_parallel(const Pattern<I>& a, int threads, I grain,
                             const double* control = nullptr) {
    c_result<I> r;
    r.perm.assign(static_cast<size_t>(a.n) + 1, I(-7));
    r.status = c_family<I>::order_parallel(a.n, a.col_start.data(), a.rows(),
                                           r.perm.data(), control,
                                           r.info.data(), threads, grain);
    r.perm.resize(static_cast<size_t>(a.n));
    return r;
}

// The ordering of the C++ interface equals the C driver's in every output.
template <class I>
void expect_same(const kel::ordering<I>& r, const c_result<I>& c) {
    ASSERT_GE(c.status, 0);
    EXPECT_EQ(r.perm, c.perm);
    EXPECT_EQ(r.stats.to_info(), c.info);
    EXPECT_EQ(r.jumbled, c.status == KEL_STATUS_OK_BUT_JUMBLED);
    EXPECT_EQ(static_cast<int>(r.stats.status), static_cast<int>(c.status));
    if (!r.perm.empty()) {
        // After a successful ordering of n > 0 every member is set.
        const kel::statistics& s = r.stats;
        EXPECT_TRUE(s.dimension && s.nonzeros && s.symmetry && s.diagonal &&
                    s.pattern_nonzeros && s.dense && s.memory &&
                    s.compactions && s.l_nonzeros && s.divides &&
                    s.mulsub_ldl && s.mulsub_lu && s.max_column);
    }
    ASSERT_EQ(r.inverse.size(), r.perm.size());
    for (size_t k = 0; k < r.perm.size(); ++k) {
        ASSERT_EQ(r.inverse[static_cast<size_t>(r.perm[k])], I(k));
    }
}

// The compressed-row arrays of A, built by a bucket pass over the rows
// (independently of the sort-based transpose the checks compare with).
template <class I>
std::pair<std::vector<I>, std::vector<I>> csr_of(const Pattern<I>& a) {
    std::vector<I> row_start(static_cast<size_t>(a.n) + 1, 0);
    for (I p = 0; p < a.nz(); ++p) ++row_start[a.row_index[p] + 1];
    for (I i = 0; i < a.n; ++i) row_start[i + 1] += row_start[i];
    std::vector<I> col_index(static_cast<size_t>(a.nz()));
    std::vector<I> fill(row_start.begin(), row_start.end() - 1);
    for (I j = 0; j < a.n; ++j)
        for (I p = a.col_start[j]; p < a.col_start[j + 1]; ++p)
            col_index[fill[a.row_index[p]]++] = j;
    return {row_start, col_index};
}

// A' with sorted, duplicate-free columns: every entry swapped, then sorted.
template <class I>
Pattern<I> transpose_reference(const Pattern<I>& a) {
    std::vector<kel_test::Entry> e;
    for (const kel_test::Entry& x : kel_test::entries_of(a))
        e.emplace_back(x.second, x.first);
    return kel_test::from_entries<I>(a.n, std::move(e), true);
}

// A(P,P) the obvious way: every entry moved, then sorted and made unique.
template <class I>
Pattern<I> permuted_reference(const Pattern<I>& a, const std::vector<I>& perm) {
    std::vector<int64_t> inverse(perm.size());
    for (size_t k = 0; k < perm.size(); ++k) inverse[perm[k]] = int64_t(k);
    std::vector<kel_test::Entry> e;
    for (const kel_test::Entry& x : kel_test::entries_of(a))
        e.emplace_back(inverse[x.first], inverse[x.second]);
    return kel_test::from_entries<I>(a.n, std::move(e), true);
}

template <class I>
void expect_permute_matches(const Pattern<I>& a, const std::vector<I>& perm) {
    const kel::pattern<I> b = kel::permute(a.col_start, a.row_index, perm);
    const Pattern<I> ref = permuted_reference(a, perm);
    EXPECT_EQ(b.col_start, ref.col_start);
    EXPECT_EQ(b.row_index, ref.row_index);
    EXPECT_EQ(b.n(), a.n);
    EXPECT_EQ(kel::valid(b.col_start, b.row_index), kel::status::ok);
}

template <class I>
std::vector<I> random_perm(int64_t n, uint64_t seed) {
    const std::vector<int64_t> p = kel_test::random_permutation(n, seed);
    return std::vector<I>(p.begin(), p.end());
}

// ---- Compile-time properties -----------------------------------------------

template <class C, class R, class = void>
struct can_order : std::false_type {};
template <class C, class R>
struct can_order<C, R,
                 std::void_t<decltype(kel::order(std::declval<const C&>(),
                                                 std::declval<const R&>()))>>
    : std::true_type {};

// The family follows the element type; the two ranges must agree, and only
// the two index types are accepted.
static_assert(can_order<std::vector<int32_t>, std::vector<int32_t>>::value);
static_assert(can_order<std::vector<int64_t>, std::array<int64_t, 3>>::value);
static_assert(can_order<kel::span<const int32_t>, kel::span<int32_t>>::value);
static_assert(can_order<int64_t[4], std::vector<int64_t>>::value);
static_assert(!can_order<std::vector<int32_t>, std::vector<int64_t>>::value);
static_assert(!can_order<std::vector<int16_t>, std::vector<int16_t>>::value);
static_assert(!can_order<std::vector<double>, std::vector<double>>::value);
static_assert(!can_order<int32_t, int32_t>::value);
static_assert(std::is_same_v<decltype(kel::order(std::vector<int64_t>{},
                                                 std::vector<int64_t>{})),
                             kel::ordering<int64_t>>);
static_assert(std::is_same_v<
              decltype(kel::order_parallel(std::vector<int32_t>{},
                                           std::vector<int32_t>{}, {4, 64})),
              kel::ordering<int32_t>>);
// The control settings do not stand in for the parallel ones, nor a bare
// count of threads.
static_assert(!std::is_convertible_v<kel::control, kel::parallel>);
static_assert(!std::is_convertible_v<int, kel::parallel>);
#if defined(__cpp_lib_span)
static_assert(std::is_same_v<kel::span<int32_t>, std::span<int32_t>>);
#endif

// ---- Fixture over both families --------------------------------------------

template <class I>
class CppApi : public ::testing::Test {};
using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(CppApi, Families);

// ---- Orderings equal to the C driver ---------------------------------------

// Every matrix of the corpus in one family, as given and jumbled, with the
// default and with other settings, through the vector result, the buffer
// overload and the compressed-row entry.
template <class I>
void check_corpus_matrix(const kel_test::MatrixMarket& mm) {
    const Pattern<I> a = kel_test::full_pattern<I>(mm);
    // (Absorption stays on here: without it some corpus matrices take
    // seconds; the generated cases cover it.)
    kel::control settings;
    settings.dense_row = 4.0;
    const auto settings_array = settings.to_array();

    const c_result<I> c = c_order(a);
    const kel::ordering<I> r = kel::order(a.col_start, a.row_index);
    expect_same(r, c);
    EXPECT_FALSE(r.jumbled);
    EXPECT_TRUE(r.stats.dimension && r.stats.max_column);

    expect_same(kel::order(a.col_start, a.row_index, settings),
                c_order(a, settings_array.data()));

    const Pattern<I> jumbled = kel_test::reversed_columns(a);
    const kel::ordering<I> rj =
        kel::order(jumbled.col_start, jumbled.row_index);
    expect_same(rj, c_order(jumbled));
    EXPECT_EQ(rj.jumbled, kel_test::has_jumbled_column(jumbled));

    // The buffer overload writes the same permutation, allocating nothing.
    std::vector<I> perm(static_cast<size_t>(a.n), I(-3));
    kel::statistics stats;
    const long news = operator_news_during([&] {
        stats = kel::order(a.col_start, a.row_index,
                           kel::span<I>(perm.data(), perm.size()));
    });
    if (counting_new_active()) {
        EXPECT_EQ(news, 0);
    }
    EXPECT_EQ(perm, c.perm);
    EXPECT_EQ(stats.to_info(), c.info);

    // The compressed rows of A are ordered as the columns of A' are.
    const auto [row_start, col_index] = csr_of(a);
    const Pattern<I> t = transpose_reference(a);
    ASSERT_EQ(row_start, t.col_start);
    ASSERT_EQ(col_index, t.row_index);
    expect_same(kel::order_rows(row_start, col_index), c_order(t));
    std::vector<I> row_perm(static_cast<size_t>(a.n));
    kel::order_rows(row_start, col_index, row_perm);
    EXPECT_EQ(row_perm, c_order(t).perm);

    // A(P,P) in the ordering found.
    expect_permute_matches(a, r.perm);

    // The parallel ordering is its C routine's, whatever the threads, at
    // the default grain and at one that cuts every matrix of 256 rows up.
    const I grain = std::max<I>(64, a.n / 16);
    expect_same(kel::order_parallel(a.col_start, a.row_index, {2}),
                c_order_parallel(a, 3, I(KEL_DEFAULT_GRAIN)));
    expect_same(kel::order_parallel(a.col_start, a.row_index, {2, grain}),
                c_order_parallel(a, 3, grain));
}

// Without the corpus the per-matrix cases below do not exist; this says so.
TEST(CppApiCorpus, IsPresent) { KEL_SKIP_WITHOUT_CORPUS(); }

class CppApiMatrix : public ::testing::TestWithParam<std::string> {};

TEST_P(CppApiMatrix, OrderingsEqualTheCDriver) {
    kel_test::MatrixMarket mm;
    std::string why;
    ASSERT_TRUE(kel_test::mm_read(kel_test::corpus_path(GetParam()), mm, why))
        << why;
    if (mm.n_row != mm.n_col) GTEST_SKIP() << "not square";
    {
        SCOPED_TRACE("int32_t");
        check_corpus_matrix<int32_t>(mm);
    }
    {
        SCOPED_TRACE("int64_t");
        check_corpus_matrix<int64_t>(mm);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CppApiMatrix,
                         ::testing::ValuesIn(kel_test::corpus_names()),
                         kel_test::corpus_case_name());
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CppApiMatrix);

// Generated patterns (no corpus needed): sorted, jumbled, unsymmetric, with
// dense rows and empty columns, and the smallest cases, under several
// settings.
TYPED_TEST(CppApi, GeneratedOrderingsEqualTheCDriver) {
    using I = TypeParam;
    std::vector<Pattern<I>> cases;
    cases.push_back(Pattern<I>{});                     // n = 0
    cases.push_back(kel_test::from_columns<I>({{}}));  // 1-by-1, no entry
    cases.push_back(kel_test::from_columns<I>({{}, {}, {}}));  // nz = 0
    cases.push_back(kel_test::from_columns<I>({{0}, {1, 0, 1}, {2, 0}}));
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        kel_test::RandomOptions opt;
        opt.symmetric = seed % 2 == 0;
        opt.jumbled = seed % 3 == 0;
        opt.diagonal = seed % 4 != 1;
        opt.per_column = 1.0 + double(seed % 5);
        cases.push_back(
            kel_test::random_pattern<I>(int64_t(seed * 37), seed, opt));
    }
    cases.push_back(kel_test::with_dense(kel_test::grid2d<I>(12, 9), 3, 5));
    cases.push_back(kel_test::with_empty(kel_test::grid2d<I>(7, 7), 6, 2));

    std::vector<std::array<double, KEL_CONTROL_SIZE>> arrays;
    std::vector<kel::control> settings;
    for (double dense : {10.0, -1.0, 0.0, 2.5}) {
        for (bool aggressive : {true, false}) {
            kel::control c;
            c.dense_row = dense;
            c.aggressive_absorption = aggressive;
            settings.push_back(c);
            arrays.push_back(c.to_array());
        }
    }
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        const Pattern<I>& a = cases[k];
        expect_same(kel::order(a.col_start, a.row_index), c_order(a));
        for (size_t s = 0; s < settings.size(); ++s) {
            expect_same(kel::order(a.col_start, a.row_index, settings[s]),
                        c_order(a, arrays[s].data()));
        }
        const auto [row_start, col_index] = csr_of(a);
        const Pattern<I> t = transpose_reference(a);
        if (!kel_test::has_jumbled_column(a)) {
            // Sorted A: the row arrays are the sorted columns of A'.
            EXPECT_EQ(row_start, t.col_start);
            EXPECT_EQ(col_index, t.row_index);
            expect_same(kel::order_rows(row_start, col_index), c_order(t));
        }
        Pattern<I> rows;
        rows.n = a.n;
        rows.col_start = row_start;
        rows.row_index = col_index;
        expect_same(kel::order_rows(row_start, col_index), c_order(rows));
    }
}

// The parallel ordering: its C routine's result for every grain (the same
// for every thread count), through both overloads and with settings, and
// kel::order's for a matrix of fewer than 4 x grain rows. Grains of 0 and
// less are the default; at 32 bits one beyond int32_t is INT32_MAX.
TYPED_TEST(CppApi, ParallelOrderingsEqualTheCRoutine) {
    using I = TypeParam;
    std::vector<Pattern<I>> cases;
    cases.push_back(Pattern<I>{});
    cases.push_back(kel_test::from_columns<I>({{}, {}, {}}));
    cases.push_back(kel_test::grid2d<I>(60, 60));  // cut at the small grains
    cases.push_back(kel_test::reversed_columns(kel_test::grid2d<I>(13, 17)));
    cases.push_back(kel_test::with_dense(kel_test::grid2d<I>(24, 20), 3, 5));
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        kel_test::RandomOptions opt;
        opt.symmetric = seed % 2 == 0;
        opt.jumbled = seed == 3;
        opt.per_column = 2.0 + double(seed);
        cases.push_back(
            kel_test::random_pattern<I>(int64_t(seed * 150), seed + 40, opt));
    }
    kel::control settings;
    settings.dense_row = 2.5;
    settings.aggressive_absorption = false;
    const auto settings_array = settings.to_array();
    EXPECT_EQ(kel::parallel{}, (kel::parallel{0, KEL_DEFAULT_GRAIN}));
    EXPECT_NE(kel::parallel{}, (kel::parallel{0, 64}));
    EXPECT_NE(kel::parallel{}, (kel::parallel{1, KEL_DEFAULT_GRAIN}));
    constexpr int64_t beyond_32_bits = int64_t{1} << 40;
    bool some_case_cut = false;
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        const Pattern<I>& a = cases[k];
        const c_result<I> sequential = c_order(a);
        for (int64_t grain : {int64_t{64}, int64_t{37}, int64_t{0},
                              int64_t{-3}, beyond_32_bits}) {
            SCOPED_TRACE("grain " + std::to_string(grain));
            const I given = static_cast<I>(
                std::min<int64_t>(grain, std::numeric_limits<I>::max()));
            const c_result<I> c = c_order_parallel(a, 2, given);
            const int64_t effective = grain <= 0 ? KEL_DEFAULT_GRAIN : grain;
            if (a.n / 4 < effective) {
                expect_same(kel::order_parallel(a.col_start, a.row_index,
                                                {3, grain}),
                            sequential);
            } else if (c.perm != sequential.perm) {
                some_case_cut = true;
            }
            for (int threads : {1, 2, 4, 0}) {
                SCOPED_TRACE("threads " + std::to_string(threads));
                const kel::parallel p{threads, grain};
                expect_same(kel::order_parallel(a.col_start, a.row_index, p),
                            c);
                std::vector<I> perm(static_cast<size_t>(a.n), I(-1));
                const kel::statistics s =
                    kel::order_parallel(a.col_start, a.row_index, perm, p);
                EXPECT_EQ(perm, c.perm);
                EXPECT_EQ(s.to_info(), c.info);
            }
            expect_same(kel::order_parallel(a.col_start, a.row_index,
                                            {2, grain}, settings),
                        c_order_parallel(a, 1, given, settings_array.data()));
        }
        // The defaults: every processor, the default grain.
        expect_same(kel::order_parallel(a.col_start, a.row_index),
                    c_order_parallel(a, 0, I(KEL_DEFAULT_GRAIN)));
    }
    // Else the cases would show nothing of the cutting path.
    EXPECT_TRUE(some_case_cut);
}

// The n = 0 and nz = 0 results in detail: an empty row_index vector (whose
// data() may be null, which the C driver rejects) is a pattern without
// entries, and n = 0 reports only its dimension.
TYPED_TEST(CppApi, EmptyPatterns) {
    using I = TypeParam;
    const std::vector<I> none;
    const kel::ordering<I> r0 = kel::order(std::vector<I>{0}, none);
    EXPECT_TRUE(r0.perm.empty());
    EXPECT_TRUE(r0.inverse.empty());
    EXPECT_EQ(r0.stats.status, kel::status::ok);
    EXPECT_EQ(r0.stats.dimension, std::optional<int64_t>(0));
    EXPECT_FALSE(r0.stats.nonzeros);
    EXPECT_FALSE(r0.stats.l_nonzeros);
    EXPECT_FALSE(r0.stats.max_column);
    std::vector<I> no_perm;
    EXPECT_EQ(kel::order(std::vector<I>{0}, none, no_perm).dimension,
              std::optional<int64_t>(0));

    const kel::ordering<I> r3 = kel::order(std::vector<I>{0, 0, 0, 0}, none);
    EXPECT_EQ(r3.perm.size(), 3u);
    EXPECT_EQ(r3.stats.nonzeros, std::optional<int64_t>(0));
    EXPECT_EQ(r3.stats.l_nonzeros, std::optional<double>(0.0));
    EXPECT_EQ(kel::valid(std::vector<I>{0, 0, 0, 0}, none), kel::status::ok);
}

// Ranges of every kind: C arrays, std::array, kel::span over a pointer and a
// size, std::span where the library has it; and the control array round
// trip.
TYPED_TEST(CppApi, RangesAndSettings) {
    using I = TypeParam;
    const I cs[] = {0, 2, 4, 6};
    const std::array<I, 6> ri = {0, 1, 1, 2, 2, 0};
    const kel::ordering<I> r = kel::order(cs, ri);
    EXPECT_EQ(r.perm, kel::order(kel::span<const I>(cs, 4),
                                 kel::span<const I>(ri.data(), ri.size()))
                          .perm);
    I perm[3] = {-1, -1, -1};
    kel::order(cs, ri, perm);
    EXPECT_TRUE(std::equal(perm, perm + 3, r.perm.begin()));
#if defined(__cpp_lib_span)
    std::vector<I> out(3);
    kel::order(std::span<const I>(cs), std::span(ri), std::span<I>(out));
    EXPECT_EQ(out, r.perm);
#endif

    // The defaults are those of kel_defaults, entry for entry.
    double c_defaults[KEL_CONTROL_SIZE];
    kel_defaults(c_defaults);
    const auto ours = kel::defaults().to_array();
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), c_defaults));
    EXPECT_EQ(kel::defaults(), kel::control{});
    // Absorption is off only for an exact 0.0 (or -0.0), as the engine reads.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double value : {0.0, -0.0, 1.0, -1.0, nan, 0.25}) {
        const double array[KEL_CONTROL_SIZE] = {3.5, value, 9, 9, 9};
        const kel::control c = kel::control::from_array(array);
        EXPECT_EQ(c.dense_row, 3.5);
        EXPECT_EQ(c.aggressive_absorption, value != 0.0) << value;
    }
    EXPECT_EQ(kel::control::from_array(nullptr), kel::control{});
}

// ---- The buffer overload allocates nothing ---------------------------------

TYPED_TEST(CppApi, BufferOverloadAllocatesNothing) {
    using I = TypeParam;
    if (!counting_new_active())
        GTEST_SKIP() << "operator new is not the test's counting one (a tool "
                        "such as valgrind substitutes its own)";
    const Pattern<I> a = kel_test::with_dense(
        kel_test::random_pattern<I>(500, 77, {3.0, false, true, true}), 2, 9);
    ASSERT_TRUE(kel_test::has_jumbled_column(a) || !kel_test::is_symmetric(a));
    // (Not a structured binding: C++17 lambdas cannot capture those.)
    const std::pair<std::vector<I>, std::vector<I>> csr = csr_of(a);
    const std::vector<I>& row_start = csr.first;
    const std::vector<I>& col_index = csr.second;
    std::vector<I> perm(static_cast<size_t>(a.n));
    kel::control settings;
    settings.aggressive_absorption = false;
    kel::statistics s1, s2, s3, s4;
    const long news = operator_news_during([&] {
        s1 = kel::order(a.col_start, a.row_index, perm);
        s2 = kel::order(a.col_start, a.row_index, perm, settings);
        s4 = kel::order_parallel(a.col_start, a.row_index, perm, {2, 64});
        s3 = kel::order_rows(row_start, col_index,
                             kel::span<I>(perm.data(), perm.size()));
    });
    EXPECT_EQ(news, 0);
    EXPECT_EQ(perm, c_order(Pattern<I>{a.n, row_start, col_index}).perm);
    EXPECT_EQ(s1.dimension, std::optional<int64_t>(a.n));
    // The counter does see the header's allocations where there are some.
    EXPECT_GT(operator_news_during(
                  [&] { (void)kel::order(a.col_start, a.row_index); }),
              0);
    // The failure path allocates nothing through operator new either: the
    // error's message is a fixed text.
    const long failing = operator_news_during([&] {
        try {
            kel::order(a.col_start, a.row_index,
                       kel::span<I>(perm.data(), perm.size() - 1));
        } catch (const kel::error&) {
        }
    });
    EXPECT_EQ(failing, 0);
}

// The same with malloc counted: the buffer overload calls malloc exactly as
// often as kel_order itself does on the same input (sorted and jumbled
// input take different numbers of blocks), with or without a shared libkel.
TYPED_TEST(CppApi, BufferOverloadMallocsOnlyWhatTheDriverDoes) {
    using I = TypeParam;
    const std::vector<Pattern<I>> cases = {
        kel_test::grid2d<I>(15, 11),
        kel_test::reversed_columns(kel_test::grid2d<I>(15, 11)),
        kel_test::random_pattern<I>(300, 5, {4.0, false, true, true}),
        kel_test::from_columns<I>({{}, {}, {}}),
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        const Pattern<I>& a = cases[k];
        std::vector<I> perm(static_cast<size_t>(a.n));
        std::vector<I> c_perm(static_cast<size_t>(a.n) + 1);
        double info[KEL_INFO_SIZE];
        I status = 0;
        const long by_c = mallocs_during([&] {
            status = c_family<I>::order(a.n, a.col_start.data(), a.rows(),
                                        c_perm.data(), nullptr, info);
        });
        ASSERT_GE(status, 0);
        const long by_header = mallocs_during(
            [&] { (void)kel::order(a.col_start, a.row_index, perm); });
        EXPECT_EQ(by_header, by_c);
        EXPECT_TRUE(std::equal(perm.begin(), perm.end(), c_perm.begin()));

        // The same for the parallel routine on a grain that cuts the
        // larger cases, which takes one block more.
        const long by_c_parallel = mallocs_during([&] {
            status = c_family<I>::order_parallel(a.n, a.col_start.data(),
                                                 a.rows(), c_perm.data(),
                                                 nullptr, info, 2, 32);
        });
        ASSERT_GE(status, 0);
        const long by_header_parallel = mallocs_during([&] {
            (void)kel::order_parallel(a.col_start, a.row_index, perm, {2, 32});
        });
        EXPECT_EQ(by_header_parallel, by_c_parallel);
        EXPECT_TRUE(std::equal(perm.begin(), perm.end(), c_perm.begin()));
    }
    // The counter is live. (A direct call: under valgrind, operator new is
    // valgrind's own and no longer reaches malloc.)
    EXPECT_EQ(mallocs_during([] {
                  void* volatile p = malloc(8);
                  free(p);
              }),
              1);
}

// ---- Errors ----------------------------------------------------------------

// Runs fn, which must throw kel::error with the given status; its message
// names the status.
template <class Fn>
void expect_error(Fn&& fn, kel::status expected, const char* detail) {
    SCOPED_TRACE(detail);
    try {
        fn();
        ADD_FAILURE() << "no kel::error thrown";
    } catch (const kel::error& e) {
        EXPECT_EQ(e.status(), expected);
        const std::string what = e.what();
        EXPECT_NE(what.find(kel::status_text(expected)), std::string::npos)
            << what;
        const char* code = expected == kel::status::invalid_matrix
                               ? "KEL_STATUS_INVALID_MATRIX"
                               : "KEL_STATUS_OUT_OF_MEMORY";
        EXPECT_NE(what.find(code), std::string::npos) << what;
        EXPECT_NE(what.find(detail), std::string::npos) << what;
    }
}

TYPED_TEST(CppApi, BadInputThrows) {
    using I = TypeParam;
    using V = std::vector<I>;
    struct bad_case {
        const char* what;    // what the pattern does wrong
        const char* detail;  // a piece of the message
        V col_start, row_index;
    };
    // The message says where: the first fault, in the words of the
    // Python package's InvalidMatrixError.
    const std::vector<bad_case> cases = {
        {"empty col_start", "col_start is empty", {}, {}},
        {"row_index too short",
         "col_start[n] = 3 but row_index has only 2 entries",
         {0, 1, 3},
         {0, 1}},
        {"col_start[0] != 0",
         "col_start[0] is 1, it must be 0",
         {1, 2, 3},
         {0, 1, 1}},
        {"decreasing col_start",
         "col_start decreases at column 1: col_start[1] = 2, col_start[2] = 1",
         {0, 2, 1, 3},
         {0, 1, 2}},
        {"negative nz",
         "col_start decreases at column 1: col_start[1] = 1, col_start[2] = -1",
         {0, 1, -1},
         {0}},
        {"row below 0",
         "row_index[1] = -1 is negative (column 1)",
         {0, 1, 2},
         {0, -1}},
        {"row beyond n",
         "row_index[1] = 2 is out of range for n = 2 (column 1)",
         {0, 1, 2},
         {0, 2}},
        {"the last of several faults",
         "row_index[4] = 7 is out of range for n = 3 (column 2)",
         {0, 2, 4, 5},
         {1, 0, 2, 2, 7}},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_error([&] { kel::order(c.col_start, c.row_index); },
                     kel::status::invalid_matrix, c.detail);
        // Compressed rows are named as such.
        std::string rows = c.detail;
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"col_start", "row_start"},
              {"row_index", "col_index"},
              {"column", "row"}}) {
            for (size_t at = rows.find(from); at != std::string::npos;
                 at = rows.find(from, at + to.size())) {
                rows.replace(at, from.size(), to);
            }
        }
        if (c.col_start.empty()) rows = c.detail;
        expect_error([&] { kel::order_rows(c.col_start, c.row_index); },
                     kel::status::invalid_matrix, rows.c_str());
        expect_error(
            [&] { kel::order_parallel(c.col_start, c.row_index, {2, 1}); },
            kel::status::invalid_matrix, c.detail);
        const std::size_t n = c.col_start.empty() ? 0 : c.col_start.size() - 1;
        V perm(n, I(-5));
        expect_error([&] { kel::order(c.col_start, c.row_index, perm); },
                     kel::status::invalid_matrix, c.detail);
        // Found before anything is written, as kel_order leaves perm.
        EXPECT_EQ(perm, V(n, I(-5)));
        expect_error(
            [&] { kel::order_parallel(c.col_start, c.row_index, perm, {2}); },
            kel::status::invalid_matrix, c.detail);
        EXPECT_EQ(perm, V(n, I(-5)));
        V identity(n);
        for (size_t k = 0; k < n; ++k) identity[k] = I(k);
        expect_error([&] { kel::permute(c.col_start, c.row_index, identity); },
                     kel::status::invalid_matrix, c.detail);
        EXPECT_EQ(kel::valid(c.col_start, c.row_index),
                  kel::status::invalid_matrix);
    }

    const V cs = {0, 2, 3, 4}, ri = {0, 2, 1, 2};
    V perm2(2), perm4(4);
    for (V* p : {&perm2, &perm4}) {
        expect_error([&] { kel::order(cs, ri, *p); },
                     kel::status::invalid_matrix, "perm does not hold n");
        expect_error([&] { kel::order_parallel(cs, ri, *p, {2}); },
                     kel::status::invalid_matrix, "perm does not hold n");
        expect_error([&] { kel::permute(cs, ri, *p); },
                     kel::status::invalid_matrix, "perm does not hold n");
    }
    const std::pair<V, const char*> not_permutations[] = {
        {V{0, 1, 1},
         "not a permutation of 0 .. n-1: perm[2] = 1 repeats "
         "perm[1]"},
        {V{0, 1, 3}, "perm[2] = 3 is out of range for n = 3"},
        {V{-1, 0, 1}, "perm[0] = -1 is out of range for n = 3"},
        {V{2, 2, 2}, "perm[1] = 2 repeats perm[0]"},
    };
    for (const auto& bad : not_permutations) {
        const V& p = bad.first;  // a name a C++17 lambda may capture
        expect_error([&] { kel::permute(cs, ri, p); },
                     kel::status::invalid_matrix, bad.second);
        expect_error([&] { kel::invert(p); }, kel::status::invalid_matrix,
                     bad.second);
    }
#if !defined(__cpp_lib_span)
    // A dimension beyond the index type is a size limit, found from the
    // length alone (nothing is read, so the view may claim more than it
    // has; kel::span is the header's own pointer + size pair here).
    if constexpr (std::is_same_v<I, int32_t>) {
        const I small[1] = {0};
        const kel::span<const I> huge(
            small, std::size_t(std::numeric_limits<I>::max()) + 2);
        expect_error([&] { kel::order(huge, huge); },
                     kel::status::out_of_memory, "range of the index type");
        expect_error([&] { kel::order_parallel(huge, huge); },
                     kel::status::out_of_memory, "range of the index type");
        EXPECT_EQ(kel::valid(huge, huge), kel::status::invalid_matrix);
    }
#endif
}

// ---- Validation ------------------------------------------------------------

TYPED_TEST(CppApi, ValidEqualsTheCRoutine) {
    using I = TypeParam;
    using V = std::vector<I>;
    struct valid_case {
        I n_row;
        V col_start, row_index;
    };
    const std::vector<valid_case> cases = {
        {0, {0}, {}},
        {3, {0}, {}},                        // 3-by-0
        {2, {0, 1, 3}, {1, 0, 1}},           // sorted
        {2, {0, 2, 3}, {1, 0, 1}},           // unsorted column
        {3, {0, 2, 3}, {1, 1, 2}},           // repeated row
        {2, {0, 2, 3}, {1, 2, 0}},           // row beyond n_row
        {4, {0, 2, 3}, {1, 3, 0}},           // rectangular 4-by-2
        {-1, {0, 1}, {0}},                   // negative n_row
        {2, {0, 3, 2}, {0, 1, 0}},           // decreasing col_start
        {2, {1, 1, 1}, {0}},                 // col_start[0] != 0
        {5, {0, 1, 2, 3, 3}, {4, 3, 2, 9}},  // unread entry beyond nz
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        const valid_case& c = cases[k];
        const I n_col = I(c.col_start.size()) - 1;
        const I expected = c_family<I>::valid(
            c.n_row, n_col, c.col_start.data(),
            c.row_index.empty() ? c.col_start.data() : c.row_index.data());
        EXPECT_EQ(
            static_cast<int>(kel::valid(c.n_row, c.col_start, c.row_index)),
            static_cast<int>(expected))
            << "case " << k;
        if (c.n_row == n_col) {
            EXPECT_EQ(kel::valid(c.col_start, c.row_index),
                      kel::valid(c.n_row, c.col_start, c.row_index));
        }
    }
    // The lengths the C routine cannot see.
    EXPECT_EQ(kel::valid(2, V{}, V{}), kel::status::invalid_matrix);
    EXPECT_EQ(kel::valid(2, V{0, 1, 3}, V{1, 0}), kel::status::invalid_matrix);
    // n_row is taken as int64_t in both families: a negative one is invalid
    // as in C, also where its low 32 bits would make a valid row count.
    const V cs = {0, 1, 2}, ri = {0, 1};
    ASSERT_EQ(kel::valid(2, cs, ri), kel::status::ok);
    for (int64_t n_row : {int64_t(-1), -(int64_t(1) << 32) + 2,
                          std::numeric_limits<int64_t>::min()}) {
        EXPECT_EQ(kel::valid(n_row, cs, ri), kel::status::invalid_matrix)
            << n_row;
    }
}

// ---- permute and invert ----------------------------------------------------

TYPED_TEST(CppApi, PermuteEqualsTheReference) {
    using I = TypeParam;
    std::vector<Pattern<I>> cases;
    cases.push_back(Pattern<I>{});
    cases.push_back(kel_test::from_columns<I>({{}, {}}));
    cases.push_back(kel_test::from_columns<I>({{2, 0, 2}, {}, {1, 1, 0}}));
    for (uint64_t seed = 1; seed <= 10; ++seed) {
        kel_test::RandomOptions opt;
        opt.symmetric = seed % 2 == 0;
        opt.jumbled = seed % 3 != 0;
        cases.push_back(
            kel_test::random_pattern<I>(int64_t(seed * 23), seed + 100, opt));
    }
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        const Pattern<I>& a = cases[k];
        std::vector<I> identity(static_cast<size_t>(a.n));
        for (I i = 0; i < a.n; ++i) identity[i] = i;
        // The identity sorts the columns and merges repeats, nothing else.
        const kel::pattern<I> same =
            kel::permute(a.col_start, a.row_index, identity);
        const Pattern<I> sorted = kel_test::sorted_form(a);
        EXPECT_EQ(same.col_start, sorted.col_start);
        EXPECT_EQ(same.row_index, sorted.row_index);
        for (uint64_t seed = 0; seed < 3; ++seed) {
            expect_permute_matches(a, random_perm<I>(a.n, seed * 7 + k));
        }
        if (a.n > 0) {
            expect_permute_matches(a,
                                   kel::order(a.col_start, a.row_index).perm);
        }
    }
}

TYPED_TEST(CppApi, InvertEqualsTheDefinition) {
    using I = TypeParam;
    EXPECT_TRUE(kel::invert(std::vector<I>{}).empty());
    for (int64_t n : {1, 2, 17, 1000}) {
        const std::vector<I> perm = random_perm<I>(n, uint64_t(n));
        const std::vector<I> inverse = kel::invert(perm);
        ASSERT_EQ(inverse.size(), perm.size());
        for (size_t k = 0; k < perm.size(); ++k) {
            EXPECT_EQ(inverse[perm[k]], I(k));
        }
        EXPECT_EQ(kel::invert(inverse), perm);
        EXPECT_EQ(kel::invert(kel::span<const I>(perm.data(), perm.size())),
                  inverse);
    }
}

// ---- Reports ---------------------------------------------------------------

template <class I>
std::string c_control_text(const double* c) {
    return kel_test::capture_stdout([c] { c_family<I>::control(c); });
}
template <class I>
std::string c_info_text(const double* i) {
    return kel_test::capture_stdout([i] { c_family<I>::info(i); });
}

// Values an info or control entry may hold: the library's own (-1, counts,
// fractions) and everything else a double can be, which the report's rules
// (known when at least 0, exact status comparison) must treat alike.
std::vector<double> report_values() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {-1.0,   -0.0, 0.0,     1.0,         2.0,     -2.0,
            3.0,    0.5,  1.0 / 3, 0.99995,     0.00005, 5e-324,
            1e-300, 16.0, 7.25,    123456789.0, 0x1p53,  0x1p53 + 2,
            0x1p63, 1e19, 1.5e300, 1e308,       inf,     -inf,
            nan,    -nan, -1e-10,  -3.5,        1e21,    4294967296.0};
}

TYPED_TEST(CppApi, InfoTextEqualsTheLibrarysReport) {
    using I = TypeParam;
    EXPECT_EQ(kel::info_text(nullptr), c_info_text<I>(nullptr));
    const std::vector<double> values = report_values();
    kel_test::Rng rng(2024);
    for (int trial = 0; trial < 600; ++trial) {
        double info[KEL_INFO_SIZE];
        // Mostly the library's kind of array (everything known or not),
        // with odd values mixed in; some arrays entirely odd.
        const bool odd = trial % 5 == 0;
        for (int i = 0; i < KEL_INFO_SIZE; ++i) {
            if (!odd && rng.chance(0.7)) {
                info[i] = rng.chance(0.2) ? -1.0 : double(rng.below(100000));
            } else {
                info[i] = values[size_t(rng.below(int64_t(values.size())))];
            }
        }
        if (rng.chance(0.5)) info[KEL_INFO_STATUS] = double(rng.below(4) - 2);
        const std::string expected = c_info_text<I>(info);
        ASSERT_EQ(kel::info_text(info), expected) << "trial " << trial;
    }
    // Every value in every entry at least once.
    for (int i = 0; i < KEL_INFO_SIZE; ++i) {
        for (double v : values) {
            double info[KEL_INFO_SIZE];
            for (double& x : info) x = 5.0;
            info[i] = v;
            ASSERT_EQ(kel::info_text(info), c_info_text<I>(info))
                << "entry " << i << " value " << v;
        }
    }
}

TYPED_TEST(CppApi, ControlTextEqualsTheLibrarysReport) {
    using I = TypeParam;
    EXPECT_EQ(kel::control_text<I>(nullptr), c_control_text<I>(nullptr));
    const std::vector<double> values = report_values();
    for (double dense : values) {
        for (double aggressive : values) {
            const double c[KEL_CONTROL_SIZE] = {dense, aggressive, -1, 2, 3};
            ASSERT_EQ(kel::control_text<I>(c), c_control_text<I>(c))
                << dense << " " << aggressive;
        }
        // The settings struct prints as its array does.
        kel::control s;
        s.dense_row = dense;
        const auto array = s.to_array();
        EXPECT_EQ(kel::control_text<I>(s), c_control_text<I>(array.data()));
        std::ostringstream os;
        os << kel::report<I>(s);
        EXPECT_EQ(os.str(), kel::control_text<I>(s));
    }
}

// The statistics of real orderings print, through operator<<, exactly what
// kel_info prints for the info array of the same call; the info array
// survives the round trip through kel::statistics.
TYPED_TEST(CppApi, StatisticsPrintAsTheLibrarysInfo) {
    using I = TypeParam;
    std::vector<Pattern<I>> cases;
    cases.push_back(Pattern<I>{});
    cases.push_back(kel_test::from_columns<I>({{}, {}}));
    cases.push_back(kel_test::reversed_columns(kel_test::grid2d<I>(9, 8)));
    cases.push_back(kel_test::with_dense(kel_test::grid2d<I>(20, 20), 2, 1));
    const std::vector<std::string> names = kel_test::corpus_names();
    for (size_t k = 0; k < names.size() && k < 6; ++k) {
        kel_test::MatrixMarket mm;
        std::string why;
        ASSERT_TRUE(kel_test::mm_read(kel_test::corpus_path(names[k]), mm, why))
            << why;
        if (mm.n_row == mm.n_col)
            cases.push_back(kel_test::full_pattern<I>(mm));
    }
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        const c_result<I> c = c_order(cases[k]);
        const kel::ordering<I> r =
            kel::order(cases[k].col_start, cases[k].row_index);
        std::ostringstream os;
        os << r.stats;
        EXPECT_EQ(os.str(), c_info_text<I>(c.info.data()));
        EXPECT_EQ(kel::statistics::from_info(c.info.data()).to_info(), c.info);
    }
    // The info array of a failed call (n = -1) as well.
    std::array<double, KEL_INFO_SIZE> info;
    I perm[1];
    const I cs[1] = {0};
    EXPECT_EQ(c_family<I>::order(-1, cs, cs, perm, nullptr, info.data()),
              KEL_STATUS_INVALID_MATRIX);
    const kel::statistics failed = kel::statistics::from_info(info.data());
    EXPECT_EQ(failed.status, kel::status::invalid_matrix);
    EXPECT_EQ(failed.to_info(), info);
    EXPECT_EQ(kel::info_text(failed), c_info_text<I>(info.data()));
}

TEST(CppApiStatus, NamesAndStream) {
    EXPECT_EQ(static_cast<int>(kel::status::ok), KEL_STATUS_OK);
    EXPECT_EQ(static_cast<int>(kel::status::ok_but_jumbled),
              KEL_STATUS_OK_BUT_JUMBLED);
    EXPECT_EQ(static_cast<int>(kel::status::out_of_memory),
              KEL_STATUS_OUT_OF_MEMORY);
    EXPECT_EQ(static_cast<int>(kel::status::invalid_matrix),
              KEL_STATUS_INVALID_MATRIX);
    std::ostringstream os;
    os << kel::status::ok_but_jumbled << "|" << kel::status::out_of_memory;
    EXPECT_EQ(os.str(), "OK, but jumbled|out of memory");
    EXPECT_STREQ(kel::status_text(static_cast<kel::status>(5)), "unknown");
    const kel::error e(kel::status::out_of_memory, "a message");
    EXPECT_EQ(e.status(), kel::status::out_of_memory);
    EXPECT_STREQ(e.what(), "a message");
    // The message is the error's own copy, cut to its capacity.
    std::string text(400, 'x');
    const kel::error copy(kel::status::invalid_matrix, text.c_str());
    text.assign(400, 'y');
    EXPECT_EQ(std::string(copy.what()),
              std::string(kel::error::capacity - 1, 'x'));
}

// The predictions are counts: they print as integers, in the stream's
// integer format, and read as the very doubles of the info array.
TYPED_TEST(CppApi, PredictionsPrintAsIntegers) {
    using I = TypeParam;
    std::ostringstream os;
    os << kel::tally(2838060.0) << ' ' << kel::tally(0.0) << ' ' << std::setw(8)
       << std::setfill('.') << kel::tally(12345.0) << ' ' << kel::tally(0x1p62)
       << ' ' << kel::tally(2.5);
    EXPECT_EQ(os.str(), "2838060 0 ...12345 4611686018427387904 2.5");

    const Pattern<I> a = kel_test::grid2d<I>(80, 80);
    const kel::ordering<I> r = kel::order(a.col_start, a.row_index);
    const c_result<I> c = c_order(a);
    for (const auto& [member, entry] :
         {std::pair{r.stats.l_nonzeros, KEL_INFO_L_NONZEROS},
          {r.stats.divides, KEL_INFO_DIVIDES},
          {r.stats.mulsub_ldl, KEL_INFO_MULSUB_LDL},
          {r.stats.mulsub_lu, KEL_INFO_MULSUB_LU}}) {
        ASSERT_TRUE(member);
        const double x = *member;
        EXPECT_EQ(x, c.info[static_cast<size_t>(entry)]);
        EXPECT_EQ(member->integer(), static_cast<int64_t>(x));
        std::ostringstream printed;
        printed << *member;
        EXPECT_EQ(printed.str(), std::to_string(member->integer()));
    }
    // mulsub_lu of an 80 x 80 grid is beyond the six digits a plain double
    // prints in full.
    EXPECT_GT(*r.stats.mulsub_lu, 1e6);
}

}  // namespace
