/*
 * Computes the partition bar's geometry. Each preset letter picks four share factors, in tenths of
 * the width, and four labels. The widths are rounded, placed left to right from the inset and
 * turned into filled segments with colours and label rectangles. Letters other than "A", "B" and
 * "C" draw only the first two segments.
 */
#include "partition_layout.h"

namespace setup {

PartitionLayout partition_layout(std::string_view letter, int width, int height) {
    struct Preset {
        std::array<double, 4> factors;
        std::array<std::string_view, 4> labels;
    };
    static constexpr Preset kA{{2, 2, 3, 3}, {"D.N(20%)", "D.S(20%)", "P.M(30%)", "P.S(30%)"}};
    // The drawn widths of "B" differ from the shares its labels name; the recorder's own menu shows
    // the same picture, so both are kept.
    static constexpr Preset kB{{1.7, 2.6, 3.4, 2.3}, {"D.N(10%)", "D.S(30%)", "P.M(40%)", "P.S(20%)"}};
    static constexpr Preset kC{{4, 2, 2, 2}, {"D.N(40%)", "D.S(20%)", "P.M(20%)", "P.S(20%)"}};
    static constexpr Preset kD{{6, 4, 0, 0}, {"D.N(60%)", "D.S(40%)", "", ""}};
    static constexpr Preset kOther{{6, 4, 0, 0}, {"", "", "", ""}};

    const Preset& preset = letter == "A"   ? kA
                           : letter == "B" ? kB
                           : letter == "C" ? kC
                           : letter == "D" ? kD
                                           : kOther;
    // "D" and every unknown letter use two segments; their last two factors are 0 anyway.
    const bool two_segments = letter != "A" && letter != "B" && letter != "C";

    PartitionLayout layout;
    // Width 200 gives a unit of 20, so preset "A" gives widths 40, 40, 60 and 60.
    const double unit = width / 10.0;
    for (std::size_t i = 0; i < 4; ++i)
        layout.widths[i] = static_cast<int>(preset.factors[i] * unit + 0.5);

    const int left = kPartitionInset;
    const int top = kPartitionInset;
    const int inner_h = height - 2 * kPartitionInset;
    std::array<int, 4> x{};
    x[0] = left;
    // Each segment starts where the previous share ends: "A" at width 200 gives x = 2, 42, 82 and
    // 142.
    for (std::size_t i = 1; i < 4; ++i)
        x[i] = x[i - 1] + layout.widths[i - 1];

    const std::size_t count = two_segments ? 2 : 4;
    for (std::size_t i = 0; i < count; ++i) {
        // Segments after the first lose one pixel, which leaves a one-pixel gap before each of
        // them: "A" at width 200 fills 40, 39, 59 and 59.
        const int fill_w = i == 0 ? layout.widths[0] : layout.widths[i] - 1;
        // A height of 4 or less leaves no inner height after both insets, so the layout then has
        // no segments.
        if (fill_w <= 0 || inner_h <= 0)
            continue;
        PartitionSegment seg;
        seg.fill = {x[i], top, fill_w, inner_h};
        seg.rgb = kPartitionColours[i];
        seg.label = std::string(preset.labels[i]);
        // The first label spans up to the second segment; the others their own fill.
        seg.label_rect = i == 0 ? PxRect{left, top, x[1] - left, inner_h} : seg.fill;
        layout.segments.push_back(std::move(seg));
    }
    return layout;
}

} // namespace setup
