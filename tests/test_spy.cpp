// test_spy.cpp - the pictures of an ordering (kel --spy): the walk over the
// rows of the factor against a dense elimination, the drawn cells of small
// patterns (an arrow, a grid, random jumbled ones) against the patterns they
// show, the density shading of large ones, the factor too large to draw,
// and the command end to end, with its PNG file read back through libpng.
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "kel.h"
#include "mm_reader.hpp"
#include "spy.hpp"
#include "support/c_family.hpp"
#include "support/patterns.hpp"
#include "support/run_command.hpp"
#include "support/scratch_dir.hpp"
#include "symbolic.hpp"

namespace fs = std::filesystem;

namespace {

using kel_test::Pattern;
using kel_tools::rgb_image;
using kel_tools::spy_options;
using kel_tools::spy_panel;
using kel_tools::spy_picture;

// ---------------------------------------------------------------------------
// References.

// What a cell of the factor holds: nothing, an entry of A(P,P) + A(P,P)'
// (or the diagonal), or fill.
enum class cell { empty, entry, fill };

// The lower triangle of L of A(P,P) + A(P,P)' by dense symbolic
// elimination; perm null for the natural order.
template <class I>
std::vector<std::vector<cell>> dense_factor(
    const Pattern<I>& a, const std::type_identity_t<I>* perm) {
    const int64_t n = a.n;
    std::vector<int64_t> inv(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) inv[perm ? int64_t(perm[k]) : k] = k;
    std::vector<std::vector<cell>> l(static_cast<size_t>(n),
                                     std::vector<cell>(n, cell::empty));
    for (const auto& [i, j] : kel_test::entries_of(a)) {
        const int64_t u = inv[i], v = inv[j];
        l[std::max(u, v)][std::min(u, v)] = cell::entry;
    }
    for (int64_t k = 0; k < n; ++k) {
        l[k][k] = cell::entry;
        std::vector<int64_t> below;
        for (int64_t i = k + 1; i < n; ++i)
            if (l[i][k] != cell::empty) below.push_back(i);
        for (int64_t i : below)
            for (int64_t j : below)
                if (j < i && l[i][j] == cell::empty) l[i][j] = cell::fill;
    }
    return l;
}

// The stored entries of A, or of A(P,P) with perm.
template <class I>
std::vector<std::vector<cell>> dense_matrix(
    const Pattern<I>& a, const std::type_identity_t<I>* perm) {
    const int64_t n = a.n;
    std::vector<int64_t> inv(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) inv[perm ? int64_t(perm[k]) : k] = k;
    std::vector<std::vector<cell>> m(static_cast<size_t>(n),
                                     std::vector<cell>(n, cell::empty));
    for (const auto& [i, j] : kel_test::entries_of(a))
        m[inv[i]][inv[j]] = cell::entry;
    return m;
}

template <class I>
std::vector<I> order(const Pattern<I>& a) {
    std::vector<I> perm(static_cast<size_t>(std::max<I>(a.n, 1)));
    const int64_t status = kel_test::c_order(a.n, a.col_start.data(), a.rows(),
                                             perm.data(), nullptr, nullptr);
    EXPECT_GE(status, KEL_STATUS_OK);
    perm.resize(static_cast<size_t>(a.n));
    return perm;
}

// Arrow: a full first row and column on the diagonal.
template <class I>
Pattern<I> arrow(int64_t n) {
    std::vector<kel_test::Entry> e;
    for (int64_t i = 0; i < n; ++i) {
        e.emplace_back(i, i);
        if (i > 0) {
            e.emplace_back(0, i);
            e.emplace_back(i, 0);
        }
    }
    return kel_test::from_entries<I>(n, e, true);
}

// ---------------------------------------------------------------------------
// Reading pictures.

// A pixel's kind by its colour: white, the blue of the matrix's entries,
// the red of fill, or something else (the frame, text).
enum class ink { white, blue, red, other };

ink ink_at(const rgb_image& image, int x, int y) {
    const uint8_t* p = image.at(x, y);
    if (p[0] == 255 && p[1] == 255 && p[2] == 255) return ink::white;
    if (p[2] > p[0] + 40) return ink::blue;
    if (p[0] > p[2] + 40) return ink::red;
    return ink::other;
}

const char* name(ink k) {
    switch (k) {
        case ink::white:
            return "white";
        case ink::blue:
            return "blue";
        case ink::red:
            return "red";
        case ink::other:
            break;
    }
    return "other";
}

std::ostream& operator<<(std::ostream& out, ink k) { return out << name(k); }

ink ink_of(cell c) {
    return c == cell::empty   ? ink::white
           : c == cell::entry ? ink::blue
                              : ink::red;
}

// The middle pixel of cell (r, c) of a panel drawn one cell per entry.
ink cell_ink(const rgb_image& image, const spy_panel& p, int64_t r, int64_t c) {
    const int inner = p.zoom >= 4 ? p.zoom - 1 : p.zoom;
    return ink_at(image, p.x + static_cast<int>(c) * p.zoom + inner / 2,
                  p.y + static_cast<int>(r) * p.zoom + inner / 2);
}

// Every cell of the panel shows what the reference says, and the panel's
// square holds nothing but white, blue and red.
void expect_cells(const rgb_image& image, const spy_panel& p,
                  const std::vector<std::vector<cell>>& expected) {
    const int64_t n = static_cast<int64_t>(expected.size());
    ASSERT_EQ(p.block, 1);
    ASSERT_EQ(p.cells, n);
    int wrong = 0;
    for (int64_t r = 0; r < n; ++r)
        for (int64_t c = 0; c < n; ++c) {
            const ink want = ink_of(expected[r][c]);
            const ink got = cell_ink(image, p, r, c);
            if (got != want && ++wrong <= 5)
                ADD_FAILURE()
                    << p.caption << ": cell (" << r << ", " << c << ") is "
                    << name(got) << ", expected " << name(want);
        }
    EXPECT_EQ(wrong, 0);
    for (int y = p.y; y < p.y + p.side; ++y)
        for (int x = p.x; x < p.x + p.side; ++x)
            ASSERT_NE(ink_at(image, x, y), ink::other) << x << ", " << y;
}

double count_of(const std::vector<std::vector<cell>>& m, cell what) {
    double total = 0;
    for (const auto& row : m)
        for (cell c : row) total += c == what;
    return total;
}

// Decodes a PNG file with libpng into RGB.
rgb_image read_png(const std::string& path) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    rgb_image out;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        ADD_FAILURE() << path << ": " << png.message;
        return out;
    }
    png.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(png.width);
    out.height = static_cast<int>(png.height);
    out.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, out.pixels.data(), 0, nullptr))
        ADD_FAILURE() << path << ": " << png.message;
    png_image_free(&png);
    return out;
}

const std::string& scratch_dir() { return kel_test::scratch_dir("kel_spy"); }

void touch(const std::string& path) { std::ofstream(path) << "kept\n"; }

// The names of the files in a directory, sorted.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

template <class I>
class SpyTest : public ::testing::Test {};
using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(SpyTest, Families);

// ---------------------------------------------------------------------------
// The rows of the factor.

// Random patterns, symmetric or not, sorted or jumbled with repeats, in
// the natural and in a random order: every row matches the dense
// elimination, split correctly into entries and fill.
TYPED_TEST(SpyTest, FactorRowsMatchDenseElimination) {
    using I = TypeParam;
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        kel_test::RandomOptions opt;
        opt.per_column = 0.5 + static_cast<double>(seed % 5);
        opt.symmetric = seed % 2 == 0;
        opt.diagonal = seed % 3 != 0;
        opt.jumbled = seed % 4 < 2;
        const int64_t n = 1 + static_cast<int64_t>(seed * 7 % 40);
        const Pattern<I> a = kel_test::random_pattern<I>(n, seed, opt);
        std::vector<I> perm;
        for (int64_t v : kel_test::random_permutation(n, seed))
            perm.push_back(static_cast<I>(v));
        for (const I* p : std::vector<const I*>{nullptr, perm.data()}) {
            const auto want = dense_factor(a, p);
            const kel_tools::Symbolic s =
                kel_tools::symbolic(a.n, a.col_start.data(), a.rows(), p);
            std::vector<std::vector<cell>> got(
                static_cast<size_t>(n), std::vector<cell>(n, cell::empty));
            int64_t next_row = 0;
            kel_tools::for_each_factor_row(
                a.n, a.col_start.data(), a.rows(), p, s.parent,
                [&](int64_t i, const int64_t* cols, int64_t original,
                    int64_t total) {
                    EXPECT_EQ(i, next_row++);
                    got[i][i] = cell::entry;
                    for (int64_t q = 0; q < total; ++q) {
                        ASSERT_LT(cols[q], i);
                        ASSERT_EQ(got[i][cols[q]], cell::empty)
                            << "column listed twice";
                        got[i][cols[q]] =
                            q < original ? cell::entry : cell::fill;
                    }
                });
            EXPECT_EQ(next_row, n);
            EXPECT_EQ(got, want) << "seed " << seed << (p ? ", permuted" : "");
        }
    }
}

TEST(SpyFactorRows, RefusesAParentArrayThatDoesNotFit) {
    const Pattern<int64_t> a = arrow<int64_t>(4);
    auto visit = [](int64_t, const int64_t*, int64_t, int64_t) {};
    const std::vector<int64_t> short_parent{3, 3, 3};
    const std::vector<int64_t> bad_parent{3, 3, 7, -1};
    EXPECT_THROW(
        kel_tools::for_each_factor_row(a.n, a.col_start.data(), a.rows(),
                                       nullptr, short_parent, visit),
        std::invalid_argument);
    EXPECT_THROW(
        kel_tools::for_each_factor_row(a.n, a.col_start.data(), a.rows(),
                                       nullptr, bad_parent, visit),
        std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Small patterns, one cell per entry.

template <class I>
void expect_whole_picture(const Pattern<I>& a, const std::vector<I>& perm,
                          const spy_picture& pic) {
    ASSERT_EQ(pic.panels.size(), 4u);
    expect_cells(pic.image, pic.panels[0], dense_matrix(a, nullptr));
    expect_cells(pic.image, pic.panels[1], dense_matrix(a, perm.data()));
    const auto l = dense_factor(a, perm.data());
    const auto l0 = dense_factor(a, nullptr);
    expect_cells(pic.image, pic.panels[2], l);
    expect_cells(pic.image, pic.panels[3], l0);
    EXPECT_EQ(pic.panels[2].fill, count_of(l, cell::fill));
    EXPECT_EQ(pic.panels[2].nonzeros,
              count_of(l, cell::fill) + count_of(l, cell::entry));
    EXPECT_EQ(pic.panels[3].fill, count_of(l0, cell::fill));
}

// The arrow's full row and column go last, to the bottom and the right of
// A(P,P), and its factor has no fill; in the natural order the factor is
// full.
TYPED_TEST(SpyTest, ArrowMovesItsFullRowToTheEnd) {
    using I = TypeParam;
    const int64_t n = 12;
    const Pattern<I> a = arrow<I>(n);
    const std::vector<I> perm = order(a);
    ASSERT_EQ(perm[n - 1], 0);
    spy_options opt;
    opt.panel = 120;
    opt.natural = true;
    const spy_picture pic = kel_tools::draw_spy(a.n, a.col_start.data(),
                                                a.rows(), perm.data(), opt);
    const spy_panel& p = pic.panels[1];
    EXPECT_EQ(p.zoom, 10);
    EXPECT_EQ(p.side, 120);
    for (int64_t k = 0; k < n; ++k) {
        EXPECT_EQ(cell_ink(pic.image, p, n - 1, k), ink::blue);
        EXPECT_EQ(cell_ink(pic.image, p, k, n - 1), ink::blue);
        if (k < n - 1) {
            EXPECT_EQ(cell_ink(pic.image, p, k, 0),
                      k == 0 ? ink::blue : ink::white);
        }
    }
    EXPECT_EQ(pic.panels[2].fill, 0);
    EXPECT_EQ(pic.panels[2].nonzeros, 2 * n - 1);
    EXPECT_EQ(pic.panels[3].fill, (n - 1) * (n - 2) / 2);
    EXPECT_EQ(pic.panels[3].nonzeros, n * (n + 1) / 2);
    EXPECT_NE(pic.panels[2].caption.find("n = 12, nnz = 23\nfill = 0"),
              std::string::npos)
        << pic.panels[2].caption;
    expect_whole_picture(a, perm, pic);
}

// A 7-by-5 grid in its natural order fills its band; the ordering's
// factor has less fill, every cell as the dense elimination says.
TYPED_TEST(SpyTest, GridMatchesTheDenseElimination) {
    using I = TypeParam;
    const Pattern<I> a = kel_test::grid2d<I>(7, 5);
    const std::vector<I> perm = order(a);
    spy_options opt;
    opt.panel = 70;
    opt.natural = true;
    const spy_picture pic = kel_tools::draw_spy(a.n, a.col_start.data(),
                                                a.rows(), perm.data(), opt);
    EXPECT_EQ(pic.panels[0].zoom, 2);
    EXPECT_LT(pic.panels[2].fill, pic.panels[3].fill);
    // The natural order's factor of a grid fills its band, below the first
    // line of the grid, which stays a chain.
    const spy_panel& natural = pic.panels[3];
    for (int64_t i = 0; i < a.n; ++i)
        for (int64_t j = 0; j < i; ++j)
            EXPECT_EQ(cell_ink(pic.image, natural, i, j) != ink::white,
                      i >= 7 ? i - j <= 7 : i - j == 1)
                << i << ", " << j;
    expect_whole_picture(a, perm, pic);
}

// Unsymmetric and jumbled patterns with repeated entries are drawn as they
// are stored, each entry once; one entry per pixel with no zoom too.
TYPED_TEST(SpyTest, JumbledPatternsAreDrawnAsStored) {
    using I = TypeParam;
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        kel_test::RandomOptions opt;
        opt.symmetric = false;
        opt.jumbled = true;
        opt.diagonal = seed % 2 == 0;
        const int64_t n = 20 + static_cast<int64_t>(seed) * 5;
        const Pattern<I> a = kel_test::random_pattern<I>(n, seed, opt);
        const std::vector<I> perm = order(a);
        spy_options so;
        so.panel = static_cast<int>(seed % 2 == 0 ? n : 4 * n);
        so.natural = true;
        const spy_picture pic = kel_tools::draw_spy(a.n, a.col_start.data(),
                                                    a.rows(), perm.data(), so);
        EXPECT_EQ(pic.panels[0].zoom, seed % 2 == 0 ? 1 : 4);
        expect_whole_picture(a, perm, pic);
        EXPECT_EQ(pic.panels[0].nonzeros,
                  count_of(dense_matrix(a, nullptr), cell::entry));
    }
}

// ---------------------------------------------------------------------------
// Large patterns as densities.

TEST(SpyDensity, DarknessScale) {
    EXPECT_EQ(kel_tools::spy_darkness(0, 1), 0);
    EXPECT_EQ(kel_tools::spy_darkness(0, 100), 0);
    EXPECT_EQ(kel_tools::spy_darkness(1, 1), 1);
    EXPECT_EQ(kel_tools::spy_darkness(16, 16), 1);
    EXPECT_DOUBLE_EQ(kel_tools::spy_darkness(1, 16), 0.4);
    EXPECT_DOUBLE_EQ(kel_tools::spy_darkness(4, 16), 0.7);
    EXPECT_DOUBLE_EQ(kel_tools::spy_darkness(1, uint64_t(1) << 40), 0.4);
    double last = 0;
    for (uint64_t c = 1; c <= 1000; ++c) {
        const double d = kel_tools::spy_darkness(c, 1000);
        EXPECT_GT(d, last);
        last = d;
    }
}

// 42 rows in a panel of 10: blocks of 5, 9 cells a side, the last one
// covering 2 rows. Each cell's colour is the blend its share gives.
TYPED_TEST(SpyTest, LargePatternsAreShadedByDensity) {
    using I = TypeParam;
    const int64_t n = 42;
    std::vector<kel_test::Entry> e;
    for (int64_t i = 0; i < 5; ++i)  // cell (0, 0) full
        for (int64_t j = 0; j < 5; ++j) e.emplace_back(i, j);
    e.emplace_back(7, 8);  // cell (1, 1): 1 of 25
    for (int64_t i = 10; i < 15; ++i) e.emplace_back(i, 20);  // (2, 4): 5
    for (int64_t i = 40; i < 42; ++i)                         // (8, 8): full
        for (int64_t j = 40; j < 42; ++j) e.emplace_back(i, j);
    e.emplace_back(41, 0);  // (8, 0): 1 of 10
    const Pattern<I> a = kel_test::from_entries<I>(n, e, true);
    std::vector<I> perm(n);
    for (int64_t k = 0; k < n; ++k) perm[k] = static_cast<I>(k);
    spy_options opt;
    opt.panel = 10;
    const spy_picture pic = kel_tools::draw_spy(a.n, a.col_start.data(),
                                                a.rows(), perm.data(), opt);
    const spy_panel& p = pic.panels[0];
    EXPECT_EQ(p.block, 5);
    EXPECT_EQ(p.cells, 9);
    EXPECT_EQ(p.zoom, 1);
    EXPECT_EQ(p.side, 9);
    auto blue_at = [&](double d) {
        // the entries' blue (20, 60, 170) laid on white with darkness d
        return std::vector<int>{
            static_cast<int>(std::lround(255 + (20 - 255) * d)),
            static_cast<int>(std::lround(255 + (60 - 255) * d)),
            static_cast<int>(std::lround(255 + (170 - 255) * d))};
    };
    auto pixel = [&](int r, int c) {
        const uint8_t* q = pic.image.at(p.x + c, p.y + r);
        return std::vector<int>{q[0], q[1], q[2]};
    };
    EXPECT_EQ(pixel(0, 0), blue_at(1));
    EXPECT_EQ(pixel(1, 1), blue_at(0.4));
    EXPECT_EQ(pixel(2, 4), blue_at(kel_tools::spy_darkness(5, 25)));
    EXPECT_EQ(pixel(8, 8), blue_at(1));
    EXPECT_EQ(pixel(8, 0), blue_at(kel_tools::spy_darkness(1, 10)));
    int coloured = 0;
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c)
            coloured += ink_at(pic.image, p.x + c, p.y + r) != ink::white;
    EXPECT_EQ(coloured, 5);
}

// A grid of 10^4 rows in 100 pixels: the factor's cells mix blue and red
// by their share of fill, and the totals are the counter's.
TYPED_TEST(SpyTest, DensityOfAFactorCountsEveryNonzero) {
    using I = TypeParam;
    const Pattern<I> a = kel_test::grid2d<I>(100, 100);
    const std::vector<I> perm = order(a);
    spy_options opt;
    opt.panel = 100;
    opt.natural = true;
    const spy_picture pic = kel_tools::draw_spy(a.n, a.col_start.data(),
                                                a.rows(), perm.data(), opt);
    EXPECT_EQ(pic.panels[2].block, 100);
    for (int k : {2, 3}) {
        const kel_tools::FillStats f = kel_tools::exact_fill(
            a.n, a.col_start.data(), a.rows(),
            k == 2 ? perm.data() : static_cast<const I*>(nullptr));
        EXPECT_EQ(pic.panels[k].nonzeros, f.l_nonzeros + a.n);
    }
    // The natural order's factor is the band of width 100 below the
    // diagonal, which is one block: the cells on and just below the
    // diagonal are coloured, mostly by fill except for the first line of
    // the grid, and the rest are white.
    const spy_panel& natural = pic.panels[3];
    for (int r = 0; r < 100; ++r)
        for (int c = 0; c < 100; ++c) {
            const ink k = ink_at(pic.image, natural.x + c, natural.y + r);
            if (c > r || r - c > 1)
                EXPECT_EQ(k, ink::white) << r << ", " << c;
            else
                EXPECT_EQ(k, r == 0 ? ink::blue : ink::red) << r << ", " << c;
        }
}

// ---------------------------------------------------------------------------
// A factor too large to enumerate.

TYPED_TEST(SpyTest, FactorAboveTheLimitIsNotDrawn) {
    using I = TypeParam;
    const int64_t n = 12;
    const Pattern<I> a = arrow<I>(n);
    const std::vector<I> perm = order(a);
    spy_options opt;
    opt.panel = 240;
    opt.natural = true;
    opt.max_factor_nonzeros = 50;  // the ordering's L has 23, natural 78
    const spy_picture pic = kel_tools::draw_spy(a.n, a.col_start.data(),
                                                a.rows(), perm.data(), opt);
    ASSERT_EQ(pic.panels.size(), 4u);
    EXPECT_TRUE(pic.panels[2].drawn);
    EXPECT_FALSE(pic.panels[3].drawn);
    EXPECT_EQ(pic.panels[3].nonzeros, 78);
    EXPECT_NE(pic.panels[3].caption.find(
                  "nnz = 78\nnot drawn: more than 50 nonzeros"),
              std::string::npos)
        << pic.panels[3].caption;
    // Its square holds no entries, only a grey note.
    const spy_panel& p = pic.panels[3];
    int note = 0;
    for (int y = p.y; y < p.y + p.side; ++y)
        for (int x = p.x; x < p.x + p.side; ++x) {
            const ink k = ink_at(pic.image, x, y);
            ASSERT_TRUE(k == ink::white || k == ink::other) << x << ", " << y;
            note += k == ink::other;
        }
    EXPECT_GT(note, 0);
    // The other panels are drawn in full.
    expect_cells(pic.image, pic.panels[0], dense_matrix(a, nullptr));
    expect_cells(pic.image, pic.panels[2], dense_factor(a, perm.data()));
}

// ---------------------------------------------------------------------------
// Edge cases and bad arguments.

TYPED_TEST(SpyTest, EmptyAndSingleEntryMatrices) {
    using I = TypeParam;
    const I zero_start[1] = {0};
    const spy_picture empty =
        kel_tools::draw_spy<I>(0, zero_start, nullptr, nullptr, spy_options{});
    ASSERT_EQ(empty.panels.size(), 3u);
    EXPECT_EQ(empty.panels[0].side, 0);
    EXPECT_GT(empty.image.width, 0);
    EXPECT_NE(empty.panels[2].caption.find("n = 0, nnz = 0"),
              std::string::npos);

    const I start[2] = {0, 1}, rows[1] = {0}, perm[1] = {0};
    const spy_picture one =
        kel_tools::draw_spy<I>(1, start, rows, perm, spy_options{});
    EXPECT_EQ(one.panels[0].side, 512);
    EXPECT_EQ(cell_ink(one.image, one.panels[0], 0, 0), ink::blue);
    EXPECT_EQ(cell_ink(one.image, one.panels[2], 0, 0), ink::blue);
}

TYPED_TEST(SpyTest, RefusesMalformedArguments) {
    using I = TypeParam;
    const Pattern<I> a = arrow<I>(4);
    const std::vector<I> good{3, 1, 2, 0}, twice{0, 1, 1, 3},
        outside{0, 1, 2, 4};
    spy_options opt;
    EXPECT_NO_THROW(kel_tools::draw_spy(a.n, a.col_start.data(), a.rows(),
                                        good.data(), opt));
    for (const auto* p : {&twice, &outside})
        EXPECT_THROW(kel_tools::draw_spy(a.n, a.col_start.data(), a.rows(),
                                         p->data(), opt),
                     std::invalid_argument);
    Pattern<I> bad = a;
    bad.row_index[2] = 4;
    EXPECT_THROW(kel_tools::draw_spy(bad.n, bad.col_start.data(), bad.rows(),
                                     good.data(), opt),
                 std::invalid_argument);
    opt.panel = 0;
    EXPECT_THROW(kel_tools::draw_spy(a.n, a.col_start.data(), a.rows(),
                                     good.data(), opt),
                 std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Writing PNG files.

TEST(SpyPng, RoundTripsEveryPixel) {
    rgb_image image;
    image.width = 3;
    image.height = 2;
    image.pixels = {255, 0, 0, 0,   255, 0,   0,  0,  255,
                    0,   0, 0, 255, 255, 255, 12, 34, 56};
    const std::string path = scratch_dir() + "/round.png";
    kel_tools::write_png(path, image);
    const rgb_image back = read_png(path);
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.pixels, image.pixels);
}

// A path that cannot be written fails with the system's reason and leaves
// nothing behind: no temporary file, and an existing directory in the way
// untouched.
TEST(SpyPng, UnwritablePathLeavesNothingBehind) {
    const std::string dir = scratch_dir() + "/unwritable";
    fs::create_directories(dir + "/in_the_way");
    touch(dir + "/in_the_way/keep.txt");
    rgb_image image;
    image.width = image.height = 1;
    image.pixels = {1, 2, 3};
    try {
        kel_tools::write_png(dir + "/missing/out.png", image);
        ADD_FAILURE() << "no error";
    } catch (const kel_tools::spy_error& e) {
        EXPECT_STREQ(e.what(), "No such file or directory");
    }
    EXPECT_THROW(kel_tools::write_png(dir + "/in_the_way", image),
                 kel_tools::spy_error);
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"in_the_way"});
    EXPECT_EQ(files_in(dir + "/in_the_way"),
              std::vector<std::string>{"keep.txt"});
}

// ---------------------------------------------------------------------------
// The command.

using kel_test::read_permutation;
using kel_test::run_result;

// Runs the command; shell_prefix, if any, runs in the same shell first.
run_result run_kel(const std::vector<std::string>& args,
                   const std::string& shell_prefix = "") {
    return kel_test::run_program(KEL_COMMAND, args, scratch_dir(), "/dev/null",
                                 shell_prefix);
}

// The command's picture is the one draw_spy makes of the same pattern and
// permutation, in either width: the hook passes its arrays through, and
// the PNG file keeps every pixel.
TEST(SpyCommand, DrawsTheThreePatterns) {
    const std::string input = std::string(KEL_EXAMPLES_DIR) + "/bp_1400.mtx";
    const std::string dir = scratch_dir() + "/command";
    fs::create_directories(dir);
    for (const bool natural : {false, true}) {
        const std::string png = dir + "/bp.png", perm_file = dir + "/bp.perm";
        std::vector<std::string> args{"-q", "--spy",   png,
                                      "-o", perm_file, input};
        if (natural) args.insert(args.begin() + 1, "--spy-natural");
        const run_result r = run_kel(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const rgb_image got = read_png(png);

        const kel_tools::mm_pattern a = kel_tools::read_matrix_market(input);
        const std::vector<int64_t> perm = read_permutation(perm_file);
        ASSERT_EQ(static_cast<int64_t>(perm.size()), a.n_cols);
        spy_options opt;
        opt.natural = natural;
        opt.title = input;
        const spy_picture want = kel_tools::draw_spy(
            a.n_cols, a.col_start.data(), a.row_index.data(), perm.data(), opt);
        ASSERT_EQ(want.panels.size(), natural ? 4u : 3u);
        EXPECT_EQ(got.width, want.image.width);
        EXPECT_EQ(got.height, want.image.height);
        EXPECT_TRUE(got.pixels == want.image.pixels);

        // The same picture from 32-bit arrays.
        const std::vector<int32_t> cp(a.col_start.begin(), a.col_start.end()),
            ri(a.row_index.begin(), a.row_index.end()),
            p32(perm.begin(), perm.end());
        const spy_picture narrow =
            kel_tools::draw_spy<int32_t>(static_cast<int32_t>(a.n_cols),
                                         cp.data(), ri.data(), p32.data(), opt);
        EXPECT_TRUE(narrow.image.pixels == want.image.pixels);
        EXPECT_EQ(want.panels[2].nonzeros, 65762);  // as kel --fill says
        EXPECT_EQ(files_in(dir),
                  (std::vector<std::string>{"bp.perm", "bp.png"}));
    }
}

TEST(SpyCommand, BadPictureArguments) {
    const std::string input = std::string(KEL_EXAMPLES_DIR) + "/can_62.mtx";
    const std::string dir = scratch_dir() + "/bad";
    fs::create_directories(dir + "/in_the_way");

    // A directory that does not exist, and one in the picture's way: exit
    // 1, a clear message before any work (no report), and nothing written,
    // not even the permutation.
    for (const std::string& target :
         {dir + "/missing/out.png", dir + "/in_the_way"}) {
        const run_result r =
            run_kel({"--spy", target, "-o", dir + "/p.txt", input});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("kel: " + target + ": cannot write the picture: "),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(files_in(dir), std::vector<std::string>{"in_the_way"});
        EXPECT_TRUE(fs::is_empty(dir + "/in_the_way"));
    }

    // A write that fails part way (here at the file size limit, with the
    // signal it would raise ignored): exit 1, the old picture untouched.
    const std::string old_picture = dir + "/old.png";
    touch(old_picture);
    const run_result full = run_kel({"-q", "--spy", old_picture, input},
                                    "trap '' XFSZ; ulimit -f 4; ");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(
        full.err.find("kel: " + old_picture + ": cannot write the picture: "),
        std::string::npos)
        << full.err;
    EXPECT_EQ(files_in(dir),
              (std::vector<std::string>{"in_the_way", "old.png"}));
    std::ifstream kept(old_picture);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "kept");
    fs::remove(old_picture);

    // Options that need --spy, and a size out of range: usage errors.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--spy-natural", input},
          {"--spy-size", "100", input},
          {"--spy", dir + "/x.png", "--spy-size", "8", input},
          {"--spy", dir + "/x.png", "--spy-size", "2049", input}}) {
        const run_result r = run_kel(args);
        EXPECT_EQ(r.status, 2) << r.err;
    }
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"in_the_way"});
}

// A run killed by a signal it can see coming (here the file size limit,
// SIGXFSZ, part way through writing each result) takes its temporary file
// with it, and leaves the old result as it was.
TEST(SpyCommand, KilledWhileWritingLeavesNoTemporaryFile) {
    const std::string input = std::string(KEL_EXAMPLES_DIR) + "/bp_1400.mtx";
    const std::string dir = scratch_dir() + "/killed";
    fs::create_directories(dir);
    for (const char* option : {"--spy", "-o"}) {
        SCOPED_TRACE(option);
        const std::string target = dir + "/result";
        touch(target);
        const run_result r =
            run_kel({"-q", option, target, input}, "ulimit -f 1; ");
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.status, 1) << "not killed: " << r.err;
        EXPECT_EQ(files_in(dir), std::vector<std::string>{"result"});
        EXPECT_EQ(kel_test::read_file(target), "kept\n");
    }
}

// Reads everything written into a FIFO, on a thread of its own. A second
// name for the FIFO lets take() release the reader even when the writer
// never opened the FIFO (as when it replaced the FIFO by a file).
class fifo_reader {
  public:
    explicit fifo_reader(const std::string& path)
        : path_(path), spare_(path + ".spare") {
        if (mkfifo(path.c_str(), 0600) != 0 ||
            link(path.c_str(), spare_.c_str()) != 0)
            std::abort();
        thread_ = std::thread([this] {
            const int fd = open(path_.c_str(), O_RDONLY);
            if (fd < 0) return;
            char block[4096];
            for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;)
                bytes_.append(block, static_cast<size_t>(got));
            close(fd);
        });
    }

    // Waits for the writer to close the FIFO and returns what it wrote.
    std::string take() {
        struct stat st;
        if (stat(path_.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
            const int fd = open(spare_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
        thread_.join();
        unlink(spare_.c_str());
        return bytes_;
    }

  private:
    std::string path_, spare_, bytes_;
    std::thread thread_;
};

bool is_fifo(const std::string& path) {
    return fs::is_fifo(fs::symlink_status(path));
}

// The permutation and the picture go where their names lead: into a FIFO
// (or a device) as it is, and through a symbolic link into the file it
// names, which keeps the link. Publishing by rename would put a new file in
// the place of the FIFO or the link (and of /dev/null, for a user allowed
// to write in /dev).
TEST(SpyCommand, ResultsGoIntoFifosAndThroughLinks) {
    const std::string input = std::string(KEL_EXAMPLES_DIR) + "/can_62.mtx";
    const std::string dir = scratch_dir() + "/in_place";
    fs::create_directories(dir);
    const std::string reference = dir + "/reference.perm";
    ASSERT_EQ(run_kel({"-q", "-o", reference, input}).status, 0);
    const std::string expected = kel_test::read_file(reference);
    ASSERT_FALSE(expected.empty());

    {
        fifo_reader perm(dir + "/perm.fifo"), picture(dir + "/spy.fifo");
        const run_result r = run_kel({"-q", "-o", dir + "/perm.fifo", "--spy",
                                      dir + "/spy.fifo", input});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(is_fifo(dir + "/perm.fifo"));
        EXPECT_TRUE(is_fifo(dir + "/spy.fifo"));
        EXPECT_EQ(perm.take(), expected);
        EXPECT_EQ(picture.take().substr(0, 8), "\x89PNG\r\n\x1a\n");
    }

    touch(dir + "/perm.target");
    touch(dir + "/spy.target");
    fs::create_symlink("perm.target", dir + "/perm.link");
    fs::create_symlink("spy.target", dir + "/spy.link");
    const run_result r = run_kel(
        {"-q", "-o", dir + "/perm.link", "--spy", dir + "/spy.link", input});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir + "/perm.link"));
    EXPECT_TRUE(fs::is_symlink(dir + "/spy.link"));
    EXPECT_EQ(kel_test::read_file(dir + "/perm.target"), expected);
    EXPECT_EQ(read_png(dir + "/spy.target").width,
              read_png(dir + "/spy.link").width);
    EXPECT_GT(read_png(dir + "/spy.target").width, 0);
    EXPECT_EQ(files_in(dir),
              (std::vector<std::string>{"perm.fifo", "perm.link",
                                        "perm.target", "reference.perm",
                                        "spy.fifo", "spy.link", "spy.target"}));

    // Through a link the file is still replaced whole: a write that fails
    // part way (at the file size limit) leaves the old one as it was.
    std::ofstream(dir + "/spy.target") << "kept\n";
    const run_result full = run_kel({"-q", "--spy", dir + "/spy.link", input},
                                    "trap '' XFSZ; ulimit -f 4; ");
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(fs::is_symlink(dir + "/spy.link"));
    EXPECT_EQ(kel_test::read_file(dir + "/spy.target"), "kept\n");
    EXPECT_EQ(files_in(dir).size(), 7u);
}

}  // namespace
