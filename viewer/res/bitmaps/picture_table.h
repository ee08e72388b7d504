// The viewer's pictures by resource number: every bitmap and icon id the program loads, with the
// size each must have. The table is the one list of pictures; pictures.h draws them.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace pictures {

enum class PictureKind {
    Bitmap, // loaded as a bitmap (button states, backgrounds, strips, logos)
    Icon,   // a window icon
};

struct PictureInfo {
    int id = 0;
    int width = 0;
    int height = 0;
    PictureKind kind = PictureKind::Bitmap;
    std::string_view name; // what the picture shows, for the generator's file names and reviews
};

// Every picture, in ascending id order.
std::span<const PictureInfo> picture_table();

// The entry of one id, or nothing for an id the resources do not hold.
std::optional<PictureInfo> find_picture(int id);

} // namespace pictures
