// The layout helper of resizable windows: a tree of rectangular panels, each anchored to edges of
// its parent (keeping its margins, within its size limits) or docked to a side of the space its
// parent has left. Laying out a panel lays out its children in turn. Pure arithmetic: attaching a
// window and moving its controls is the caller's business.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace skin {

// A rectangle as the platform keeps it: right and bottom are one past the last pixel.
struct CRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t Width() const { return right - left; }
    std::int32_t Height() const { return bottom - top; }
    bool IsRectEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const CRect&) const = default;
};

// The part of a that b does not cover, as the platform subtracts: only when b covers a across its
// whole width or height from one side does a shrink; b covering all of a leaves an empty
// rectangle; otherwise a stays whole.
CRect subtract_rect(const CRect& a, const CRect& b);

// The window a resizer serves; opaque here.
using ServedWindow = void*;

class CWndResizer {
public:
    // Anchor flags of a panel.
    static constexpr std::uint32_t kAnchorLeft = 0x01;
    static constexpr std::uint32_t kAnchorTop = 0x02;
    static constexpr std::uint32_t kAnchorRight = 0x04;
    static constexpr std::uint32_t kAnchorBottom = 0x08;
    static constexpr std::uint32_t kAnchorCentreH = 0x10;
    static constexpr std::uint32_t kAnchorCentreV = 0x20;
    // With left and right (top and bottom): a width (height) limit moves the left (top) edge.
    static constexpr std::uint32_t kAnchorPriorityRight = 0x40;
    static constexpr std::uint32_t kAnchorPriorityBottom = 0x80;

    // How a panel takes its place in its parent.
    enum Kind : std::int32_t {
        kAnchored = 0,
        kDockLeft = 1,
        kDockTop = 2,
        kDockRight = 3,
        kDockBottom = 4,
        kFill = 5,
    };

    class CPanel : public CRect {
    public:
        CPanel() = default;
        CPanel(std::wstring name, const CRect& rect) : CRect(rect), name(std::move(name)) {}
        virtual ~CPanel() = default;
        CPanel(const CPanel&) = delete;
        CPanel& operator=(const CPanel&) = delete;

        // Lays out the children in the panel's rectangle, then theirs in turn.
        virtual void OnResized();
        // Adopts a new panel (one without a parent): its margins to this panel are stored. False
        // (and the panel is dropped) when it is null or already has a parent.
        virtual bool AddChild(std::unique_ptr<CPanel> panel);
        // Moves a panel that belongs to another parent here. False when it has no parent or its
        // parent does not list it.
        bool AddChild(CPanel* panel);
        // Takes a child out; the caller owns it and it has no parent any more. Null when it is not
        // a child of this panel.
        virtual std::unique_ptr<CPanel> RemoveChild(CPanel* panel);
        // Stores the flags; a missing vertical choice becomes top, a missing horizontal one left.
        virtual bool SetAnchor(std::uint32_t flags);
        // False and no change when above the maximum size.
        virtual bool SetMinSize(std::int32_t width, std::int32_t height);
        // False and no change when below the minimum size.
        virtual bool SetMaxSize(std::int32_t width, std::int32_t height);
        virtual std::wstring ToString() const;
        virtual std::wstring GetTypeName() const { return L"CPanel"; }
        // The window of the root this panel hangs from; null without one.
        virtual ServedWindow GetServedWindow() const;

        std::uint32_t anchor = kAnchorLeft | kAnchorTop;
        std::int32_t kind = kAnchored;
        std::wstring name;
        CPanel* parent = nullptr;
        std::int32_t left_offset = 0;
        std::int32_t top_offset = 0;
        std::int32_t right_offset = 0;
        std::int32_t bottom_offset = 0;
        std::int32_t min_width = 10;
        std::int32_t min_height = 10;
        std::int32_t max_width = 100000;
        std::int32_t max_height = 100000;

        const std::vector<std::unique_ptr<CPanel>>& children() const { return m_children; }

    private:
        // The rectangle an anchored child takes in this panel.
        CRect anchored_rect(const CPanel& child) const;

        std::vector<std::unique_ptr<CPanel>> m_children;
    };

    class CRootPanel final : public CPanel {
    public:
        CRootPanel() { name = L"_root"; }
        std::wstring GetTypeName() const override { return L"CRootPanel"; }
        ServedWindow GetServedWindow() const override { return window; }

        ServedWindow window = nullptr;
    };

    CWndResizer() = default;
    CWndResizer(const CWndResizer&) = delete;
    CWndResizer& operator=(const CWndResizer&) = delete;

    CRootPanel& GetRootPanel() { return m_root; }
    const CRootPanel& GetRootPanel() const { return m_root; }
    ServedWindow GetHookedWindow() const { return m_window; }

private:
    ServedWindow m_window = nullptr;
    CRootPanel m_root;
};

} // namespace skin
