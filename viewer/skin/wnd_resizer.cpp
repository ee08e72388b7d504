/*
 * Lays out a tree of panels. OnResized walks a panel's children in list order: docked children
 * take strips cut from the space still free, and anchored children are placed against the panel's
 * whole rectangle by lay_axis, once per axis. Each child then lays out its own children. The
 * margins lay_axis keeps are recorded by AddChild, so where a child sits when it is adopted
 * decides its anchoring. Panels own their children through unique_ptr. To move a panel to another
 * parent, RemoveChild hands it back and clears its parent link, and the adopting overload then
 * accepts it.
 */
#include "wnd_resizer.h"

#include <algorithm>
#include <cwchar>
#include <optional>

namespace skin {

namespace {

// Overlap of two rectangles, or nothing when they share no pixel. Edges that only touch do not
// overlap, since right and bottom are exclusive.
std::optional<CRect> intersection(const CRect& a, const CRect& b) {
    const CRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom)};
    if (r.IsRectEmpty())
        return std::nullopt;
    return r;
}

// One axis of an anchored child: its near and far edge in a parent spanning [pn, pf).
struct Span {
    std::int32_t near_edge = 0;
    std::int32_t far_edge = 0;
};

struct AxisRules {
    bool centred, near_kept, far_kept, far_priority;
    std::int32_t size, min_size, max_size, near_margin, far_margin;
};

// Centring wins over the edge flags. With both edges kept, the margins decide the size and the
// limits only trim it. With one edge kept, the child's current size hangs from that edge. With no
// choice on the axis, both edges stay 0.
Span lay_axis(std::int32_t pn, std::int32_t pf, const AxisRules& a) {
    Span s;
    if (a.centred) {
        // Example: parent 0..100 and size 30 give 35..65. A size changed by its limits is centred
        // again: size 5 with minimum 10 gives 45..55. The maximum is applied after the minimum, so
        // it wins when the two conflict.
        s.near_edge = pn + (pf - pn - a.size) / 2;
        std::int32_t size = a.size < a.min_size ? a.min_size : a.size;
        if (size > a.max_size)
            size = a.max_size;
        if (size != a.size)
            s.near_edge = pn + (pf - pn - size) / 2;
        s.far_edge = s.near_edge + size;
    } else if (a.near_kept && a.far_kept) {
        s.near_edge = pn + a.near_margin;
        s.far_edge = pf - a.far_margin;
        // Example: parent 0..100 with margins 10 and 10 gives 10..90. A maximum of 50 then moves
        // the near edge to 40 with far priority, or the far edge to 60 without it.
        if (s.far_edge - s.near_edge < a.min_size) {
            if (a.far_priority)
                s.near_edge = s.far_edge - a.min_size;
            else
                s.far_edge = s.near_edge + a.min_size;
        }
        if (s.far_edge - s.near_edge > a.max_size) {
            if (a.far_priority)
                s.near_edge = s.far_edge - a.max_size;
            else
                s.far_edge = s.near_edge + a.max_size;
        }
    } else if (a.far_kept) {
        s.far_edge = pf - a.far_margin;
        s.near_edge = s.far_edge - a.size;
        if (a.size < a.min_size)
            s.near_edge = s.far_edge - a.min_size;
        if (s.far_edge - s.near_edge > a.max_size)
            s.near_edge = s.far_edge - a.max_size;
    } else if (a.near_kept) {
        s.near_edge = pn + a.near_margin;
        s.far_edge = s.near_edge + a.size;
        if (a.size < a.min_size)
            s.far_edge = s.near_edge + a.min_size;
        if (s.far_edge - s.near_edge > a.max_size)
            s.far_edge = s.near_edge + a.max_size;
    }
    return s;
}

} // namespace

// Example: a = 0,0,100,50 and b = 0,0,20,50 leave 20,0,100,50. A b lying inside a's middle, or
// over one corner only, leaves a unchanged.
CRect subtract_rect(const CRect& a, const CRect& b) {
    if (a.IsRectEmpty())
        return {};
    CRect out = a;
    const auto cut = intersection(a, b);
    if (!cut)
        return out;
    if (*cut == a)
        return {};
    if (cut->top == a.top && cut->bottom == a.bottom) {
        if (cut->left == a.left)
            out.left = cut->right;
        else if (cut->right == a.right)
            out.right = cut->left;
    } else if (cut->left == a.left && cut->right == a.right) {
        if (cut->top == a.top)
            out.top = cut->bottom;
        else if (cut->bottom == a.bottom)
            out.bottom = cut->top;
    }
    return out;
}

// The child's current width and height are the sizes lay_axis keeps when only one edge, or the
// centre, is anchored, so those change only through the limits.
CRect CWndResizer::CPanel::anchored_rect(const CPanel& c) const {
    const std::uint32_t f = c.anchor;
    const Span h = lay_axis(left, right,
                            {(f & kAnchorCentreH) != 0, (f & kAnchorLeft) != 0, (f & kAnchorRight) != 0,
                             (f & kAnchorPriorityRight) != 0, c.Width(), c.min_width, c.max_width,
                             c.left_offset, c.right_offset});
    const Span v = lay_axis(top, bottom,
                            {(f & kAnchorCentreV) != 0, (f & kAnchorTop) != 0, (f & kAnchorBottom) != 0,
                             (f & kAnchorPriorityBottom) != 0, c.Height(), c.min_height, c.max_height,
                             c.top_offset, c.bottom_offset});
    return {h.near_edge, v.near_edge, h.far_edge, v.far_edge};
}

void CWndResizer::CPanel::OnResized() {
    // free is the part of the panel that no docked child has taken yet. Because children are
    // handled in list order, an earlier dock takes its strip first.
    CRect free = *this;
    for (const auto& child : m_children) {
        CPanel& c = *child;
        CRect place;
        bool docked = true;
        switch (c.kind) {
        case kDockLeft:
            // A dock keeps its own width or height and spans the free space in the other
            // direction. Example: in a panel 0..200 wide, a 50-wide left dock is placed at 0..50
            // and leaves 50..200 free.
            place = {free.left, free.top, free.left + c.Width(), free.bottom};
            break;
        case kDockTop:
            place = {free.left, free.top, free.right, free.top + c.Height()};
            break;
        case kDockRight:
            place = {free.right - c.Width(), free.top, free.right, free.bottom};
            break;
        case kDockBottom:
            place = {free.left, free.bottom - c.Height(), free.right, free.bottom};
            break;
        case kFill:
            // Fill takes the free space as it stands but does not remove it, so docks after it are
            // placed in the same space.
            place = free;
            docked = false;
            break;
        case kAnchored:
            // Anchored children are measured against the whole panel, not the free space, so docks
            // do not push them.
            place = anchored_rect(c);
            docked = false;
            break;
        default:
            place = c;
            docked = false;
            break;
        }
        // Only the CRect part is assigned; the child's flags, limits, margins and children stay as
        // they are.
        static_cast<CRect&>(c) = place;
        if (docked)
            free = subtract_rect(free, place);
        c.OnResized();
    }
}

bool CWndResizer::CPanel::AddChild(std::unique_ptr<CPanel> panel) {
    if (!panel || panel->parent != nullptr || panel.get() == this)
        return false;
    // The margins are measured from the rectangles as they stand now. Example: parent 0,0,300,200
    // and child 10,20,110,70 store offsets 10, 20, 190 and 130.
    panel->left_offset = panel->left - left;
    panel->top_offset = panel->top - top;
    panel->right_offset = right - panel->right;
    panel->bottom_offset = bottom - panel->bottom;
    panel->parent = this;
    m_children.push_back(std::move(panel));
    return true;
}

bool CWndResizer::CPanel::AddChild(CPanel* panel) {
    if (panel == nullptr || panel->parent == nullptr)
        return false;
    // A panel cannot hang below itself.
    for (const CPanel* p = this; p != nullptr; p = p->parent) {
        if (p == panel)
            return false;
    }
    // RemoveChild clears the parent link, which the other overload requires. The margins are then
    // measured afresh against this panel.
    auto owned = panel->parent->RemoveChild(panel);
    if (!owned)
        return false;
    return AddChild(std::move(owned));
}

std::unique_ptr<CWndResizer::CPanel> CWndResizer::CPanel::RemoveChild(CPanel* panel) {
    const auto it =
        std::find_if(m_children.begin(), m_children.end(), [&](const auto& c) { return c.get() == panel; });
    if (it == m_children.end())
        return nullptr;
    std::unique_ptr<CPanel> out = std::move(*it);
    m_children.erase(it);
    // The caller owns it now: a parent it no longer belongs to must not be reached through it.
    out->parent = nullptr;
    return out;
}

bool CWndResizer::CPanel::SetAnchor(std::uint32_t flags) {
    if ((flags & (kAnchorTop | kAnchorBottom | kAnchorCentreV)) == 0)
        flags |= kAnchorTop;
    if ((flags & (kAnchorLeft | kAnchorRight | kAnchorCentreH)) == 0)
        flags |= kAnchorLeft;
    anchor = flags;
    return true;
}

// Both axes are checked before either changes; a minimum equal to the maximum is accepted.
bool CWndResizer::CPanel::SetMinSize(std::int32_t width, std::int32_t height) {
    if (width > max_width || height > max_height)
        return false;
    min_width = width;
    min_height = height;
    return true;
}

bool CWndResizer::CPanel::SetMaxSize(std::int32_t width, std::int32_t height) {
    if (width < min_width || height < min_height)
        return false;
    max_width = width;
    max_height = height;
    return true;
}

std::wstring CWndResizer::CPanel::ToString() const {
    const std::wstring type = GetTypeName();
    const std::wstring parent_name = parent ? parent->name : L"NULL";
    // The numbers take at most 11 characters each; the rest is the three names and the fixed text.
    std::wstring out(512 + name.size() + type.size() + parent_name.size(), L'\0');
    const int n =
        std::swprintf(out.data(), out.size(),
                      L"Name(%ls), Type(%ls), Anchor(%d), Size(w:%d, h:%d), Area(l:%d, t:%d, r:%d, "
                      L"b:%d), MinSize(w:%d, h:%d), MaxSize(w:%d, h:%d), Parent(%ls), ChildrenCount(%d)",
                      name.c_str(), type.c_str(), static_cast<int>(anchor), Width(), Height(), left, top,
                      right, bottom, min_width, min_height, max_width, max_height, parent_name.c_str(),
                      static_cast<int>(m_children.size()));
    // swprintf gives a negative count when the text does not fit, which leaves an empty string;
    // otherwise the string is cut to the characters written.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

ServedWindow CWndResizer::CPanel::GetServedWindow() const {
    // Climbs parent by parent to the root, whose override answers with its window; a panel with no
    // root above it answers null.
    return parent ? parent->GetServedWindow() : nullptr;
}

} // namespace skin
