#pragma once
// The arithmetic of the partition ratio bar: for a preset letter and the bar's client size, the
// share widths, the filled segment rectangles with their colours and the labels.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// x, y, width, height in client pixels.
struct PxRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const PxRect&) const = default;
};

struct PartitionSegment {
    PxRect fill;
    std::uint32_t rgb = 0; // 0xRRGGBB
    std::string label;     // empty: no text
    PxRect label_rect;
};

struct PartitionLayout {
    std::array<int, 4> widths{}; // share widths before the one-pixel gaps
    std::vector<PartitionSegment> segments;
};

// Segment colours: driving-normal, driving-shock, parking-motion, parking-shock.
inline constexpr std::array<std::uint32_t, 4> kPartitionColours{0xB3B1E2, 0xB3E2B1, 0xEB9676, 0xFF0000};
// The frame line colour.
inline constexpr std::uint32_t kPartitionFrameColour = 0xC8C8C8;
// Pixels between the client edge and the segments.
inline constexpr int kPartitionInset = 2;

// Letters "A", "B", "C" and "D" (compared exactly) have their shares and labels; any other text
// gets the 60/40 split without labels. Segments 2 to 4 are one pixel narrower than their share;
// segments of no width are left out.
PartitionLayout partition_layout(std::string_view letter, int width, int height);

} // namespace setup
