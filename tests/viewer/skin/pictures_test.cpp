// Every picture of the table is drawn, exactly at its size, the same way every time.
#include "picture_table.h"
#include "pictures.h"

#include <gtest/gtest.h>

namespace {

TEST(Pictures, EveryIdDrawsAtItsTableSize) {
    for (const auto& info : pictures::picture_table()) {
        SCOPED_TRACE(info.id);
        const QImage img = pictures::load_bitmap(info.id);
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.width(), info.width);
        EXPECT_EQ(img.height(), info.height);
        if (info.kind == pictures::PictureKind::Bitmap) {
            EXPECT_EQ(img.format(), QImage::Format_RGB32); // opaque, like a 24-bit bitmap
        }
    }
}

TEST(Pictures, UnknownIdGivesNoPicture) {
    EXPECT_TRUE(pictures::load_bitmap(0).isNull());
    EXPECT_TRUE(pictures::load_bitmap(521).isNull());
    EXPECT_TRUE(pictures::load_pixmap(99999).isNull());
}

TEST(Pictures, DrawingIsDeterministic) {
    for (int id : {177, 599, 637, 209}) {
        EXPECT_EQ(pictures::load_bitmap(id), pictures::load_bitmap(id)) << id;
    }
}

TEST(Pictures, PressedDiffersFromNormalAndSymbolsDiffer) {
    // Each button state is its own picture, and different buttons show different symbols.
    EXPECT_NE(pictures::load_bitmap(599), pictures::load_bitmap(600));
    EXPECT_NE(pictures::load_bitmap(599), pictures::load_bitmap(607));
    EXPECT_NE(pictures::load_bitmap(597), pictures::load_bitmap(601));
    EXPECT_NE(pictures::load_bitmap(585), pictures::load_bitmap(586));
    EXPECT_NE(pictures::load_bitmap(631), pictures::load_bitmap(633));
}

TEST(Pictures, ThumbFramesDiffer) {
    const QImage strip = pictures::load_bitmap(177);
    const QImage f0 = strip.copy(0, 0, 18, 12);
    const QImage f1 = strip.copy(18, 0, 18, 12);
    const QImage f2 = strip.copy(36, 0, 18, 12);
    EXPECT_NE(f0, f1);
    EXPECT_NE(f1, f2);
}

} // namespace
