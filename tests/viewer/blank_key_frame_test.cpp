#include "blank_key_frame.h"
#include "h264_test_decoder.h"

#include <gtest/gtest.h>

#include <vector>

TEST(BlankKeyFrame, IsAKeyFrameThatDecodesTo352x240) {
    const std::vector<std::uint8_t> au(trevik::kBlankKeyFrame.begin(), trevik::kBlankKeyFrame.end());
    ASSERT_EQ(au.size(), 528u);
    // Starts with the sequence parameter set; the picture parameter set follows at offset 12.
    EXPECT_EQ(au[4] & 0x1f, 7);
    EXPECT_EQ(au[16] & 0x1f, 8);
    cardgen_test::H264TestDecoder decoder(false);
    const auto picture = decoder.decode(au);
    ASSERT_TRUE(decoder.error().empty()) << decoder.error();
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, 352);
    EXPECT_EQ(picture->height, 240);
}
