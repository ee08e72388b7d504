// The layout resizer's panel tree: anchors and size limits, margins kept when the parent grows,
// docking into the space left, the platform's rectangle subtraction, moving panels between
// parents and the description text.
#include "wnd_resizer.h"

#include <gtest/gtest.h>

#include <memory>

namespace skin {
// Lets gtest print a CRect as (left,top,right,bottom) in failure messages. It sits in skin so
// argument-dependent lookup finds it.
void PrintTo(const CRect& r, std::ostream* os) {
    *os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}
} // namespace skin

namespace {

using skin::CRect;
using Resizer = skin::CWndResizer;
using Panel = skin::CWndResizer::CPanel;

// A child made at rect and added to parent; returns it (owned by the parent).
Panel& add(Panel& parent, const CRect& rect, const wchar_t* name = L"child") {
    // The reference is taken before the unique_ptr is moved in. It stays valid for as long as the
    // parent owns the panel.
    auto p = std::make_unique<Panel>(name, rect);
    Panel& ref = *p;
    EXPECT_TRUE(parent.AddChild(std::move(p)));
    return ref;
}

CRect rect_of(const Panel& p) {
    // A copy of just the panel's rectangle, for comparison with EXPECT_EQ.
    return static_cast<const CRect&>(p);
}

TEST(WndResizer, AnchorGetsAVerticalAndAHorizontalChoice) {
    struct Case {
        std::uint32_t given, stored;
    } cases[] = {{0x00, 0x03}, {0x04, 0x06}, {0x30, 0x30}, {0x0C, 0x0C},
                 {0x10, 0x12}, {0x20, 0x21}, {0xC5, 0xC7}};
    // 0x0C and 0x30 are kept as given. The others gain 0x01, 0x02 or both: 0x00 -> 0x03, 0x04 ->
    // 0x06, 0x20 -> 0x21, 0xC5 -> 0xC7.
    for (const auto& c : cases) {
        Panel p;
        EXPECT_TRUE(p.SetAnchor(c.given));
        EXPECT_EQ(p.anchor, c.stored) << std::hex << c.given;
    }
}

TEST(WndResizer, SizeLimitsNeverCross) {
    Panel p;
    EXPECT_TRUE(p.SetMaxSize(15, 100));
    // A minimum of 20 would exceed the maximum width 15, so the call fails and the default 10 x 10
    // minimum stays.
    EXPECT_FALSE(p.SetMinSize(20, 20));
    EXPECT_EQ(p.min_width, 10);
    EXPECT_EQ(p.min_height, 10);
    // A maximum below the minimum width 10 fails too.
    EXPECT_FALSE(p.SetMaxSize(5, 100));
    EXPECT_EQ(p.max_width, 15);
    // A minimum equal to the maximum is allowed.
    EXPECT_TRUE(p.SetMinSize(15, 100));
    EXPECT_EQ(p.min_height, 100);
}

TEST(WndResizer, AChildKeepsItsMarginsWhenTheParentGrows) {
    Resizer resizer;
    Panel& root = resizer.GetRootPanel();
    static_cast<CRect&>(root) = {0, 0, 400, 300};
    Panel& child = add(root, {10, 20, 110, 70});
    // Offsets are taken when the child is added: right 400 - 110 = 290, bottom 300 - 70 = 230.
    EXPECT_EQ(child.left_offset, 10);
    EXPECT_EQ(child.top_offset, 20);
    EXPECT_EQ(child.right_offset, 290);
    EXPECT_EQ(child.bottom_offset, 230);
    child.SetAnchor(Resizer::kAnchorLeft | Resizer::kAnchorRight);
    root.right = 600;
    root.OnResized();
    // Anchored left and right, the child keeps both margins, so the right edge becomes 600 - 290 =
    // 310.
    EXPECT_EQ(rect_of(child), (CRect{10, 20, 310, 70}));
}

struct AxisCase {
    const char* what;
    std::uint32_t anchor;
    CRect child;
    int min_width, max_width;
    CRect parent;
    CRect want;
};

TEST(WndResizer, AnchoredChildrenFollowTheirRules) {
    const CRect start{0, 0, 400, 300};
    // Centred children sit on the parent's centre 200 after their width is limited: 20 -> 50 gives
    // 175..225, 100 -> 40 gives 180..220, and 21 gives 189..210. Margins of 10 measured in 400
    // give 10..40 in a 50-wide parent. That is widened to 100 from the left edge, or from the
    // right edge when 0x40 is added. A right margin of 20 puts the right edge at 580 in 600.
    const AxisCase cases[] = {
        {"centred, widened to its minimum",
         0x12,
         {150, 0, 170, 50},
         50,
         100000,
         {100, 0, 300, 300},
         {175, 0, 225, 50}},
        {"centred, narrowed to its maximum",
         0x12,
         {0, 0, 100, 50},
         10,
         40,
         {100, 0, 300, 300},
         {180, 0, 220, 50}},
        {"centred within limits", 0x12, {0, 0, 21, 50}, 10, 100000, {100, 0, 300, 300}, {189, 0, 210, 50}},
        {"left and right", 0x07, {10, 0, 390, 50}, 10, 100000, {0, 0, 600, 300}, {10, 0, 590, 50}},
        {"left and right below the minimum",
         0x07,
         {10, 0, 390, 50},
         100,
         100000,
         {0, 0, 50, 300},
         {10, 0, 110, 50}},
        {"left and right below the minimum, right kept",
         0x47,
         {10, 0, 390, 50},
         100,
         100000,
         {0, 0, 50, 300},
         {-60, 0, 40, 50}},
        {"left and right above the maximum",
         0x07,
         {10, 0, 390, 50},
         10,
         200,
         {0, 0, 600, 300},
         {10, 0, 210, 50}},
        {"left and right above the maximum, right kept",
         0x47,
         {10, 0, 390, 50},
         10,
         200,
         {0, 0, 600, 300},
         {390, 0, 590, 50}},
        {"right", 0x06, {300, 0, 380, 50}, 10, 100000, {0, 0, 600, 300}, {500, 0, 580, 50}},
        {"right below the minimum", 0x06, {300, 0, 305, 50}, 10, 100000, {0, 0, 600, 300}, {495, 0, 505, 50}},
        {"left above the maximum", 0x03, {20, 0, 220, 50}, 10, 100, {0, 0, 600, 300}, {20, 0, 120, 50}},
        {"left, parent moved", 0x03, {20, 0, 60, 50}, 10, 100000, {100, 0, 600, 300}, {120, 0, 160, 50}},
    };
    for (const auto& c : cases) {
        // Each case uses a new parent, so the child's margins are measured from start before the
        // parent changes to c.parent.
        Panel parent(L"parent", start);
        Panel& child = add(parent, c.child);
        child.anchor = c.anchor;
        child.min_width = c.min_width;
        child.max_width = c.max_width;
        static_cast<CRect&>(parent) = c.parent;
        parent.OnResized();
        EXPECT_EQ(rect_of(child), c.want) << c.what;
    }
}

TEST(WndResizer, VerticalRulesMirrorTheHorizontalOnes) {
    Panel parent(L"parent", {0, 0, 400, 300});
    Panel& bottom = add(parent, {0, 250, 50, 290});
    bottom.SetAnchor(Resizer::kAnchorLeft | Resizer::kAnchorBottom);
    Panel& stretched = add(parent, {0, 10, 50, 280});
    stretched.SetAnchor(Resizer::kAnchorLeft | Resizer::kAnchorTop | Resizer::kAnchorBottom |
                        Resizer::kAnchorPriorityBottom);
    // A top margin of 10 and a bottom margin of 20 would give 10..80, only 70 high against a
    // minimum of 100. The bottom priority keeps 80 and moves the top to -20.
    stretched.SetMinSize(10, 100);
    Panel& middle = add(parent, {0, 0, 50, 20});
    middle.SetAnchor(Resizer::kAnchorLeft | Resizer::kAnchorCentreV);
    Panel& loose = add(parent, {5, 5, 50, 20});
    // Set directly, so SetAnchor cannot add its default bits.
    loose.anchor = 0; // no anchor at all: collapses to nothing
    parent.bottom = 100;
    parent.OnResized();
    // The bottom margin of 10 puts the bottom at 90, and the height of 40 is kept.
    EXPECT_EQ(rect_of(bottom), (CRect{0, 50, 50, 90}));
    EXPECT_EQ(rect_of(stretched), (CRect{0, -20, 50, 80})); // the bottom edge stays at its margin
    // Centred in 0..100, the 20-high panel spans 40..60.
    EXPECT_EQ(rect_of(middle), (CRect{0, 40, 50, 60}));
    EXPECT_EQ(rect_of(loose), (CRect{0, 0, 0, 0}));
}

TEST(WndResizer, DockedChildrenShareTheSpaceLeftInOrder) {
    Resizer resizer;
    Panel& root = resizer.GetRootPanel();
    static_cast<CRect&>(root) = {0, 0, 400, 300};
    Panel& l = add(root, {0, 0, 50, 10}, L"left");
    l.kind = Resizer::kDockLeft;
    Panel& t = add(root, {0, 0, 10, 30}, L"top");
    t.kind = Resizer::kDockTop;
    Panel& r = add(root, {0, 0, 40, 10}, L"right");
    r.kind = Resizer::kDockRight;
    Panel& b = add(root, {0, 0, 10, 20}, L"bottom");
    b.kind = Resizer::kDockBottom;
    Panel& f = add(root, {0, 0, 1, 1}, L"fill");
    f.kind = Resizer::kFill;
    Panel& odd = add(root, {7, 8, 9, 10}, L"odd");
    // A kind that no docking rule matches leaves the panel where it was.
    odd.kind = 9;
    // A fill child's own children are laid out in its new rectangle.
    Panel& inner = add(f, {0, 0, 1, 1}, L"inner");
    inner.kind = Resizer::kFill;
    // Children dock in the order they were added, each with its own thickness taken from the space
    // left. Left is 50 wide at full height, top is 30 high over x 50..400, right is 40 wide over y
    // 30..300, bottom is 20 high between them, and the fill child takes the rest.
    root.OnResized();
    EXPECT_EQ(rect_of(l), (CRect{0, 0, 50, 300}));
    EXPECT_EQ(rect_of(t), (CRect{50, 0, 400, 30}));
    EXPECT_EQ(rect_of(r), (CRect{360, 30, 400, 300}));
    EXPECT_EQ(rect_of(b), (CRect{50, 280, 360, 300}));
    EXPECT_EQ(rect_of(f), (CRect{50, 30, 360, 280}));
    EXPECT_EQ(rect_of(inner), (CRect{50, 30, 360, 280}));
    EXPECT_EQ(rect_of(odd), (CRect{7, 8, 9, 10}));
}

TEST(WndResizer, RectangleSubtractionAsThePlatformDoesIt) {
    // Only a b that covers a whole side strip of a changes it. A hole, a corner or a middle strip
    // leaves a as it was, full cover gives an empty rectangle, and parts of b outside a do not
    // matter.
    const CRect a{0, 0, 100, 100};
    struct Case {
        CRect b, want;
    } cases[] = {
        {{0, 0, 30, 100}, {30, 0, 100, 100}},     {{70, 0, 100, 100}, {0, 0, 70, 100}},
        {{0, 0, 100, 40}, {0, 40, 100, 100}},     {{0, 60, 100, 100}, {0, 0, 100, 60}},
        {{-10, -10, 30, 120}, {30, 0, 100, 100}}, {{20, 20, 40, 40}, {0, 0, 100, 100}},
        {{0, 0, 30, 50}, {0, 0, 100, 100}},       {{30, 0, 60, 100}, {0, 0, 100, 100}},
        {{-5, -5, 200, 200}, {0, 0, 0, 0}},       {{200, 200, 300, 300}, {0, 0, 100, 100}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(skin::subtract_rect(a, c.b), c.want);
    // An empty a gives an empty rectangle.
    EXPECT_EQ(skin::subtract_rect({5, 5, 5, 9}, {0, 0, 1, 1}), CRect{});
}

TEST(WndResizer, APanelMovesBetweenParentsAndOwnershipFollows) {
    Resizer resizer;
    Panel& root = resizer.GetRootPanel();
    static_cast<CRect&>(root) = {0, 0, 400, 300};
    Panel& a = add(root, {0, 0, 200, 300}, L"a");
    Panel& b = add(root, {200, 0, 400, 300}, L"b");
    Panel& moving = add(a, {10, 10, 60, 60}, L"moving");
    // Adding by pointer moves the panel: a loses it, b owns it, and its margins are measured again
    // from b, so left is 10 - 200 and right is 400 - 60.
    EXPECT_TRUE(b.AddChild(&moving));
    EXPECT_TRUE(a.children().empty());
    ASSERT_EQ(b.children().size(), 1u);
    EXPECT_EQ(moving.parent, &b);
    EXPECT_EQ(moving.left_offset, 10 - 200);
    EXPECT_EQ(moving.right_offset, 400 - 60);
    // A panel never goes below itself, and a stranger is not removed.
    EXPECT_FALSE(moving.AddChild(&b));
    // a is not the parent, so nothing is removed.
    EXPECT_EQ(a.RemoveChild(&moving), nullptr);
    // Taken out, it has no parent and can be added again.
    auto owned = b.RemoveChild(&moving);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->parent, nullptr);
    EXPECT_TRUE(b.children().empty());
    EXPECT_TRUE(a.AddChild(std::move(owned)));
    EXPECT_EQ(moving.parent, &a);
}

TEST(WndResizer, ServedWindowComesFromTheRoot) {
    Resizer resizer;
    Panel& root = resizer.GetRootPanel();
    int window = 0;
    // The int's address is only a pointer to compare against.
    resizer.GetRootPanel().window = &window;
    Panel& child = add(root, {0, 0, 10, 10});
    Panel& grandchild = add(child, {0, 0, 5, 5});
    // The grandchild finds the window by walking up to the root.
    EXPECT_EQ(grandchild.GetServedWindow(), &window);
    Panel lone;
    EXPECT_EQ(lone.GetServedWindow(), nullptr);
    // With no window hooked, GetHookedWindow returns null.
    EXPECT_EQ(resizer.GetHookedWindow(), nullptr);
}

TEST(WndResizer, DescriptionText) {
    Resizer resizer;
    // A new root is named _root, has anchor 3, an empty area, limits of 10 and 100000, and no
    // parent.
    EXPECT_EQ(resizer.GetRootPanel().ToString(),
              L"Name(_root), Type(CRootPanel), Anchor(3), Size(w:0, h:0), Area(l:0, t:0, r:0, b:0), "
              L"MinSize(w:10, h:10), MaxSize(w:100000, h:100000), Parent(NULL), ChildrenCount(0)");
    Panel& root = resizer.GetRootPanel();
    static_cast<CRect&>(root) = {0, 0, 400, 300};
    // The %s in the name appears unchanged in the text below.
    Panel& child = add(root, {10, 20, 110, 70}, L"video%s");
    EXPECT_EQ(child.ToString(),
              L"Name(video%s), Type(CPanel), Anchor(3), Size(w:100, h:50), Area(l:10, t:20, r:110, b:70), "
              L"MinSize(w:10, h:10), MaxSize(w:100000, h:100000), Parent(_root), ChildrenCount(0)");
    // After the add, the root counts one child.
    EXPECT_NE(root.ToString().find(L"ChildrenCount(1)"), std::wstring::npos);
}

} // namespace
