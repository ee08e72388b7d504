/*
 * Tests the event tree that DataCtrl keeps: a splay tree of NaEvent spans ordered by start and
 * then end, where a span with an already present start and end isn't added. Overlap queries count
 * spans that only touch the query bounds, and traversal visits a node, then its right side, then
 * its left side. Helpers walk the tree on their own through node ids and tree.at, so the in-order
 * checks don't depend on the tree's traversal. A randomised test compares counts, order and query
 * results with a brute-force list.
 */
#include "data_ctrl.h"
#include "event_timeline.h"
#include "splay_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

namespace trevik {
namespace {

// Builds a span with type 0 unless another type is given.
NaEvent span(std::int32_t start, std::int32_t end, std::uint8_t type = 0) {
    NaEvent e;
    e.start = start;
    e.end = end;
    e.type = type;
    return e;
}

// In-order spans of the tree, found by walking it explicitly.
std::vector<NaEvent> in_order(const EventTree& tree) {
    // Walks the tree in order with an explicit stack; tree::no_node marks a missing child or an
    // empty tree.
    std::vector<NaEvent> out;
    std::vector<tree::node_id> stack;
    tree::node_id cur = tree.root;
    while (cur != tree::no_node || !stack.empty()) {
        while (cur != tree::no_node) {
            stack.push_back(cur);
            cur = tree.at(cur).left;
        }
        cur = stack.back();
        stack.pop_back();
        out.push_back(tree.at(cur).value);
        cur = tree.at(cur).right;
    }
    return out;
}

// Keeps only start and end, so comparisons look at ordering and not at type.
std::vector<std::pair<int, int>> bounds(const std::vector<NaEvent>& events) {
    std::vector<std::pair<int, int>> out;
    for (const auto& e : events) {
        out.emplace_back(e.start, e.end);
    }
    return out;
}

TEST(SplayTree, EqualSpanKeepsTheEarlierNode) {
    DataCtrl index;
    // The second span has the same start and end with a different type; it isn't added, so the
    // count stays 1 and type 0 remains.
    index.insert_event(span(10, 40, 0));
    index.insert_event(span(10, 40, 4));
    EXPECT_EQ(index.event_tree.count, 1);
    const auto all = in_order(index.event_tree);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].type, 0);
}

TEST(SplayTree, OrdersByStartThenEnd) {
    DataCtrl index;
    index.insert_event(span(10, 40));
    index.insert_event(span(10, 30));
    index.insert_event(span(5, 70));
    // Equal starts are ordered by end, so (10,30) comes before (10,40).
    EXPECT_EQ(bounds(in_order(index.event_tree)),
              (std::vector<std::pair<int, int>>{{5, 70}, {10, 30}, {10, 40}}));
}

TEST(SplayTree, OverlapQueryIncludesTouchingSpansOnly) {
    DataCtrl index;
    index.insert_event(span(50, 100));
    index.insert_event(span(200, 260));
    index.insert_event(span(39, 99));
    index.insert_event(span(201, 202));
    std::vector<NaEvent> out;
    // Both bounds count: (50,100) ends at 100 and (200,260) starts at 200, but (39,99) ends at 99
    // and (201,202) starts after 200, so those two are left out; the result is sorted because it
    // comes back in traversal order.
    collect_overlapping_events(out, index, 100, 200);
    auto found = bounds(out);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::pair<int, int>>{{50, 100}, {200, 260}}));
}

TEST(SplayTree, QueryOnEmptyTreeClearsTheVector) {
    DataCtrl index;
    std::vector<NaEvent> out{span(1, 2), span(3, 4)};
    // The query empties the vector before filling it rather than appending to it.
    collect_overlapping_events(out, index, 0, 1000);
    EXPECT_TRUE(out.empty());
}

TEST(SplayTree, AscendingInsertsVisitNodeThenRightThenLeft) {
    // Ascending inserts leave each new span at the root with the older ones down its left side.
    DataCtrl index;
    for (int i = 0; i < 5; ++i) {
        index.insert_event(span(i * 10, i * 10 + 5));
    }
    std::vector<NaEvent> out;
    collect_overlapping_events(out, index, 0, 1000);
    EXPECT_EQ(bounds(out),
              (std::vector<std::pair<int, int>>{{40, 45}, {30, 35}, {20, 25}, {10, 15}, {0, 5}}));

    // A hand-made shape: root 20 with children 10 and 30 visits 20, 30, 10.
    EventTree tree;
    // splay_insert returns the new root, which has to be stored back into tree.root.
    tree.root = tree::splay_insert(span(10, 15), tree);
    tree.root = tree::splay_insert(span(30, 35), tree);
    tree.root = tree::splay_insert(span(20, 25), tree);
    ASSERT_EQ(tree.at(tree.root).value.start, 20);
    // Both go_ tests return true, so every node is visited.
    struct Recorder : tree::traversaler<NaEvent> {
        std::vector<int> starts;
        void visit(const NaEvent& e) override { starts.push_back(e.start); }
        bool go_left() override { return true; }
        bool go_right() override { return true; }
    } recorder;
    tree::traverse_tree(tree, recorder);
    EXPECT_EQ(recorder.starts, (std::vector<int>{20, 30, 10}));
}

TEST(SplayTree, ClearEmptiesADeepTreeWithoutRecursion) {
    DataCtrl index;
    // Ascending inserts leave a chain 200000 deep, which Clear must empty.
    for (int i = 0; i < 200000; ++i) {
        index.insert_event(span(i, i + 1));
    }
    EXPECT_EQ(index.event_tree.count, 200000);
    std::vector<NaEvent> out;
    // The spans are (i,i+1), so the query 199990..199999 matches i from 199989 to 199999, which is
    // 11 spans.
    collect_overlapping_events(out, index, 199990, 199999);
    EXPECT_EQ(out.size(), 11u);
    index.Clear();
    EXPECT_EQ(index.event_tree.count, 0);
    EXPECT_EQ(index.event_tree.root, tree::no_node);
}

TEST(SplayTree, RandomisedAgainstBruteForce) {
    std::mt19937 random(20140315);
    for (int round = 0; round < 50; ++round) {
        DataCtrl index;
        std::vector<NaEvent> all;
        const int n = std::uniform_int_distribution<int>(0, 300)(random);
        for (int i = 0; i < n; ++i) {
            const int start = std::uniform_int_distribution<int>(-100, 5000)(random);
            const int length = std::uniform_int_distribution<int>(0, 60)(random);
            const NaEvent e = span(start, start + length, static_cast<std::uint8_t>(i % 6));
            index.insert_event(e);
            // The brute-force list keeps only the first span of each start and end pair, the same
            // rule the tree follows.
            if (std::none_of(all.begin(), all.end(),
                             [&](const NaEvent& o) { return o.start == e.start && o.end == e.end; })) {
                all.push_back(e);
            }
        }
        ASSERT_EQ(index.event_tree.count, static_cast<int>(all.size()));
        auto sorted = all;
        // NaEventLess gives the order the in-order walk must match.
        std::sort(sorted.begin(), sorted.end(), NaEventLess{});
        ASSERT_EQ(bounds(in_order(index.event_tree)), bounds(sorted));
        for (int q = 0; q < 40; ++q) {
            const int from = std::uniform_int_distribution<int>(-200, 5100)(random);
            const int to = from + std::uniform_int_distribution<int>(0, 400)(random);
            std::vector<NaEvent> out;
            collect_overlapping_events(out, index, from, to);
            std::vector<std::tuple<int, int, int>> got, want;
            for (const auto& e : out) {
                got.emplace_back(e.start, e.end, e.type);
            }
            for (const auto& e : all) {
                // The brute-force overlap rule counts touching ends; types are compared too, which
                // checks that the tree kept the same span of each duplicate pair.
                if (e.end >= from && e.start <= to) {
                    want.emplace_back(e.start, e.end, e.type);
                }
            }
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            ASSERT_EQ(got, want) << "round " << round << " query " << from << ".." << to;
        }
    }
}

} // namespace
} // namespace trevik
