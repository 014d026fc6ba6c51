// test_postorder.cpp - the assembly-tree postorder: numbering, placement of
// the largest child, forests, non-participating nodes, a chain deep enough
// to overflow any recursive traversal, and the single-tree routine. Every
// case runs through the C entry points of both families.
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "kel.h"

namespace {

constexpr int64_t N = -1;  // NONE, kept short so the tables stay readable

int32_t call_postorder(int32_t n, const int32_t* parent, const int32_t* weight,
                       const int32_t* front_size, int32_t* order,
                       int32_t* child, int32_t* sibling, int32_t* stack) {
    return kel_postorder(n, parent, weight, front_size, order, child, sibling,
                         stack);
}
int64_t call_postorder(int64_t n, const int64_t* parent, const int64_t* weight,
                       const int64_t* front_size, int64_t* order,
                       int64_t* child, int64_t* sibling, int64_t* stack) {
    return kel_l_postorder(n, parent, weight, front_size, order, child,
                           sibling, stack);
}
int32_t call_post_tree(int32_t root, int32_t k, int32_t* child,
                       const int32_t* sibling, int32_t* order,
                       int32_t* stack) {
    return kel_post_tree(root, k, child, sibling, order, stack);
}
int64_t call_post_tree(int64_t root, int64_t k, int64_t* child,
                       const int64_t* sibling, int64_t* order,
                       int64_t* stack) {
    return kel_l_post_tree(root, k, child, sibling, order, stack);
}

template <class Index>
std::vector<Index> to(const std::vector<int64_t>& values) {
    return std::vector<Index>(values.begin(), values.end());
}

// One forest and everything the postorder leaves behind: the numbering, the
// count, and the child/sibling arrays (the sibling links show where the
// largest child was moved; child is NONE for every expanded node).
struct Case {
    const char* name;
    std::vector<int64_t> parent, weight, front_size;
    std::vector<int64_t> order;
    int64_t result;
    std::vector<int64_t> child, sibling;
};

const Case cases[] = {
    {"two largest children tie, the later one moves to the end",
     {5, 5, 5, 4, 5, N}, {1, 1, 1, 1, 1, 1}, {3, 5, 5, 1, 2, 9},
     {0, 1, 4, 2, 3, 5}, 6,
     {N, N, N, N, N, N}, {1, 4, N, N, 2, N}},
    {"largest child already last, list unchanged",
     {5, 5, 5, 4, 5, N}, {1, 1, 1, 1, 1, 1}, {3, 5, 5, 1, 6, 9},
     {0, 1, 2, 3, 4, 5}, 6,
     {N, N, N, N, N, N}, {1, 2, 4, N, N, N}},
    {"largest child first, moved behind the others",
     {5, 5, 5, 4, 5, N}, {1, 1, 1, 1, 1, 1}, {7, 5, 5, 1, 2, 9},
     {4, 0, 1, 2, 3, 5}, 6,
     {N, N, N, N, N, N}, {N, 2, 4, N, 0, N}},
    {"single child",
     {1, N}, {1, 1}, {5, 1},
     {0, 1}, 2,
     {N, N}, {N, N}},
    {"equal front sizes keep ascending order",
     {3, 3, 3, N}, {2, 2, 2, 2}, {2, 2, 2, 4},
     {0, 1, 2, 3}, 4,
     {N, N, N, N}, {1, 2, N, N}},
    {"no participating node",
     {1, 2, N}, {0, -3, 0}, {1, 1, 1},
     {N, N, N}, 0,
     {N, N, N}, {N, N, N}},
    // Roots 3, 4 and 6 are numbered in that order, each tree after the last.
    {"forest",
     {3, 4, 3, N, N, 4, N}, {1, 1, 1, 1, 1, 1, 1}, {4, 1, 2, 1, 1, 3, 1},
     {1, 3, 0, 2, 5, 4, 6}, 7,
     {N, N, N, N, N, N, N}, {N, 5, 0, N, N, N, N}},
    // Node 0 is linked under node 1, which has weight 0 and is never
    // visited, so 0 and its child 2 stay unnumbered with their lists intact;
    // node 5 (weight -1) is not even linked under its parent 3.
    {"parent does not take part",
     {1, N, 0, N, 3, 3}, {1, 0, 1, 1, 1, -1}, {1, 1, 1, 1, 1, 1},
     {N, N, N, 1, 0, N}, 2,
     {2, 0, N, N, N, N}, {N, N, N, N, N, N}},
};

template <class Index>
class Postorder : public ::testing::Test {};

using Families = ::testing::Types<int32_t, int64_t>;
TYPED_TEST_SUITE(Postorder, Families);

TYPED_TEST(Postorder, Examples) {
    using Index = TypeParam;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Index n = static_cast<Index>(c.parent.size());
        const auto parent = to<Index>(c.parent);
        const auto weight = to<Index>(c.weight);
        const auto front_size = to<Index>(c.front_size);
        // Start the outputs and workspaces from garbage so that every entry
        // checked below was really written.
        std::vector<Index> order(n, 77), child(n, 77), sibling(n, 77),
            stack(n, 77);
        const Index result =
            call_postorder(n, parent.data(), weight.data(), front_size.data(),
                           order.data(), child.data(), sibling.data(),
                           stack.data());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(order, to<Index>(c.order));
        EXPECT_EQ(child, to<Index>(c.child));
        EXPECT_EQ(sibling, to<Index>(c.sibling));
    }
}

TYPED_TEST(Postorder, EmptyWritesNothing) {
    using Index = TypeParam;
    EXPECT_EQ(call_postorder(Index{0}, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              0);
}

// A chain of two million nodes rooted at node 0: a recursive traversal would
// need two million frames, the explicit stack needs two million entries.
TYPED_TEST(Postorder, DeepChain) {
    using Index = TypeParam;
    const Index n = 2000000;
    std::vector<Index> parent(n), weight(n, 1), front_size(n, 1), order(n),
        child(n), sibling(n), stack(n);
    for (Index i = 0; i < n; i++) parent[i] = i - 1;  // parent[0] = NONE
    ASSERT_EQ(call_postorder(n, parent.data(), weight.data(),
                             front_size.data(), order.data(), child.data(),
                             sibling.data(), stack.data()),
              n);
    // The deepest node comes first, the root last.
    Index wrong = 0;
    for (Index i = 0; i < n; i++) {
        if (order[i] != n - 1 - i || child[i] != N) wrong++;
    }
    EXPECT_EQ(wrong, 0);
}

TYPED_TEST(Postorder, PostTreeOnChildlessNode) {
    using Index = TypeParam;
    std::vector<Index> child(4, N), sibling(4, N), order(4, 99), stack(4, 99);
    EXPECT_EQ(call_post_tree(Index{2}, Index{5}, child.data(), sibling.data(),
                             order.data(), stack.data()),
              6);
    EXPECT_EQ(order, (std::vector<Index>{99, 99, 5, 99}));
    EXPECT_EQ(child, (std::vector<Index>(4, N)));
}

// Numbering a subtree from a given k, as the postorder does for the second
// and later trees: the numbers run consecutively from k.
TYPED_TEST(Postorder, PostTreeStartsAtK) {
    using Index = TypeParam;
    // Node 3 has children 0, 2 (in that list order); node 2 has child 1.
    std::vector<Index> child{N, N, 1, 0}, sibling{2, N, N, N},
        order(4, 99), stack(4, 99);
    EXPECT_EQ(call_post_tree(Index{3}, Index{10}, child.data(),
                             sibling.data(), order.data(), stack.data()),
              14);
    EXPECT_EQ(order, (std::vector<Index>{10, 11, 12, 13}));
    EXPECT_EQ(child, (std::vector<Index>(4, N)));
}

}  // namespace
