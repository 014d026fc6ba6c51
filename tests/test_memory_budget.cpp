// test_memory_budget.cpp - the kel command's memory figures against what
// its steps allocate: every allocation of this program goes through a
// counting operator new, and the peak of the exact fill and of the picture
// on grids, random graphs and paths, at both index widths, must stay within
// the figures the command budgets for them before it reads a matrix.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kel.h"
#include "memory_budget.hpp"
#include "spy.hpp"
#include "support/patterns.hpp"
#include "symbolic.hpp"

// ---- counting allocator ------------------------------------------------
// Each block carries its size in a header of its own, so that the live
// bytes are known at every moment and their peak can be read afterwards.

namespace {

std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};
constexpr size_t header = alignof(std::max_align_t);

void* counted_new(size_t size) {
    void* block = malloc(size + header);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<size_t*>(block) = size;
    const size_t now = live_bytes += size;
    size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + header;
}

void counted_delete(void* p) noexcept {
    if (p == nullptr) return;
    void* block = static_cast<char*>(p) - header;
    live_bytes -= *static_cast<size_t*>(block);
    free(block);
}

}  // namespace

// Never inlined, so that a tool that puts its own allocator in their place
// (valgrind) does so for every call, and the counts then stay at zero.
#define KEL_COUNTED __attribute__((noinline))
KEL_COUNTED void* operator new(size_t size) { return counted_new(size); }
KEL_COUNTED void* operator new[](size_t size) { return counted_new(size); }
KEL_COUNTED void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_new(size);
    } catch (...) {
        return nullptr;
    }
}
KEL_COUNTED void* operator new[](size_t size,
                                 const std::nothrow_t&) noexcept {
    try {
        return counted_new(size);
    } catch (...) {
        return nullptr;
    }
}
KEL_COUNTED void operator delete(void* p) noexcept { counted_delete(p); }
KEL_COUNTED void operator delete[](void* p) noexcept { counted_delete(p); }
KEL_COUNTED void operator delete(void* p, size_t) noexcept {
    counted_delete(p);
}
KEL_COUNTED void operator delete[](void* p, size_t) noexcept {
    counted_delete(p);
}

namespace {

// The most bytes `step` holds at once beyond what was live before it (its
// result included while it lives inside the step).
template <class F>
double peak_of(F step) {
    const size_t before = live_bytes.load();
    peak_bytes = before;
    step();
    return static_cast<double>(peak_bytes.load() - before);
}

struct pattern_case {
    const char* name;
    kel_test::Pattern<int64_t> (*make)();
};

template <class I>
class memory_budget : public ::testing::Test {};

using widths = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(memory_budget, widths);

// Large enough that an array of n entries more than the figures allow
// stands out from the picture's small cell counts and image; long thin
// grids and a sparse random graph, so that the natural order's factor
// stays small too.
const pattern_case cases[] = {
    {"grid_5_point", [] { return kel_test::grid2d<int64_t>(20, 10000); }},
    {"grid_9_point", [] { return kel_test::grid2d<int64_t>(15, 14000, true); }},
    {"random_graph", [] { return kel_test::random_graph(150000, 7, 0.6); }},
    {"path", [] { return kel_test::path(200000); }},
};

// The exact fill (the symbolic counter) and the picture (the counter once
// more for each factor, the cell counts and the image) each stay within
// their figure, for kel_order's ordering and for the natural order. The
// figures are what a run budgets beside the pattern and the permutation it
// already holds.
TYPED_TEST(memory_budget, steps_stay_within_their_figures) {
    using I = TypeParam;
    const kel_test::Pattern<int64_t> probe = kel_test::path(1000);
    if (peak_of([&] {
            kel_tools::exact_fill(probe.n, probe.col_start.data(),
                                  probe.rows(), nullptr);
        }) == 0)
        GTEST_SKIP() << "allocations are not counted (as under valgrind, "
                        "whose allocator takes their place)";
    const double f = sizeof(I);
    for (const pattern_case& c : cases) {
        SCOPED_TRACE(c.name);
        const kel_test::Pattern<I> a =
            kel_test::convert<I>(c.make());
        const int64_t n = a.n;
        const double entries = static_cast<double>(a.nz());
        std::vector<int64_t> ordered(static_cast<size_t>(n));
        const kel_test::Pattern<int64_t> wide = kel_test::convert<int64_t>(a);
        ASSERT_GE(kel_l_order(n, wide.col_start.data(), wide.rows(),
                              ordered.data(), nullptr, nullptr),
                  0);
        const std::vector<I> perm(ordered.begin(), ordered.end());
        const double counter = kel_command::symbolic_counter_bytes(
            static_cast<double>(n), entries, f);
        for (const I* p : {perm.data(), static_cast<const I*>(nullptr)}) {
            const double fill = peak_of([&] {
                kel_tools::exact_fill(static_cast<I>(n), a.col_start.data(),
                                      a.rows(), p);
            });
            EXPECT_LE(fill, counter) << (p ? "ordered" : "natural");
        }
        for (const bool natural : {false, true}) {
            kel_tools::spy_options options;
            options.natural = natural;
            options.panel = natural ? 64 : 16;
            const double budget =
                counter + kel_tools::spy_picture_bytes(n, options);
            const double picture = peak_of([&] {
                kel_tools::draw_spy(static_cast<I>(n), a.col_start.data(),
                                    a.rows(), perm.data(), options);
            });
            EXPECT_LE(picture, budget) << "panel " << options.panel;
        }
    }
}

}  // namespace
