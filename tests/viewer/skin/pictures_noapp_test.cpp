// Pictures can be drawn before any QGuiApplication exists (start-up code, the player's render
// thread set-up): shapes are drawn, only the logo texts are left out.
#include "picture_table.h"
#include "pictures.h"

#include <gtest/gtest.h>

namespace {

TEST(PicturesWithoutApplication, DrawAtTheirSizes) {
    for (int id : {177, 209, 599, 636, 637}) {
        const auto info = pictures::find_picture(id);
        ASSERT_TRUE(info);
        const QImage img = pictures::load_bitmap(id);
        ASSERT_FALSE(img.isNull()) << id;
        EXPECT_EQ(img.size(), QSize(info->width, info->height)) << id;
    }
}

} // namespace
