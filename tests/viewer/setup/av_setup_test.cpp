// The two-channel audio/video page's keys: what it selects for a card's setup.ini and what it
// writes back.
#include "av_setup.h"
#include "platform/ini/private_profile.h"
#include "setup_ini.h"
#include "setup_test_support.h"

#include <gtest/gtest.h>

using namespace setup;

namespace {

TEST(AvSetup, LoadsSelectionsFromTheKeys) {
    struct Case {
        const char* ini;
        int quality, framerate, resolution, sound, buzzer, mirror;
    } cases[] = {
        {"", 2, 29, 0, 1, 1, 0}, // every default
        {"[CH1]\nFRAMERATE=30\nQUALITY=high\nRESOLUTION=1280x720\n", 1, 29, 1, 1, 1, 0},
        {"[CH1]\nFRAMERATE=15\nQUALITY=ULTRA\nRESOLUTION=1920x1080\n", 0, 14, 0, 1, 1, 0},
        {"[CH1]\nFRAMERATE=0\nQUALITY=standard\nAUDIO=OFF\n[SYSTEM]\nBUZZER=off\n[CH2]\nMIRROR=on\n", 0, -1,
         0, 0, 0, 0},
        {"[CH1]\nFRAMERATE=31\nRESOLUTION=1280X720\n[CH2]\nMIRROR=ON\n", 2, -1, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        setup_test::ScratchCard card("av");
        card.write_ini(c.ini);
        const AvSetup v = load_av_setup(card.root());
        EXPECT_EQ(v.quality_index, c.quality) << c.ini;
        EXPECT_EQ(v.framerate_index, c.framerate) << c.ini;
        EXPECT_EQ(v.resolution_index, c.resolution) << c.ini;
        EXPECT_EQ(v.sound_record, c.sound) << c.ini;
        EXPECT_EQ(v.buzzer, c.buzzer) << c.ini;
        EXPECT_EQ(v.rear_mirror, c.mirror) << c.ini;
    }
    const AvSetup none = load_av_setup({});
    EXPECT_EQ(none.framerate_index, 29);
    EXPECT_EQ(none.model, "");
}

TEST(AvSetup, SavesItsKeysAndKeepsEveryOtherLine) {
    setup_test::ScratchCard card("av_save");
    card.write_ini("; recorder notes\n[SYSTEM]\nMODEL=X2\nBUZZER=ON\n[CH1]\nAUDIO=ON\nFOO=1\n");
    AvSetup v = load_av_setup(card.root());
    EXPECT_EQ(v.model, "X2");
    v.sound_record = 0;
    v.buzzer = 0;
    v.rear_mirror = 1;
    v.quality_index = 1;
    v.framerate_index = 14;
    v.resolution_index = 1;
    ASSERT_TRUE(save_av_setup(card.root(), v));
    auto key = [&](const char* s, const char* k) {
        return plat::get_private_profile_string(card.ini(), s, k, "<none>");
    };
    EXPECT_EQ(key("CH1", "AUDIO"), "OFF");
    EXPECT_EQ(key("SYSTEM", "BUZZER"), "OFF");
    EXPECT_EQ(key("CH2", "MIRROR"), "ON");
    EXPECT_EQ(key("CH1", "QUALITY"), "HIGH");
    EXPECT_EQ(key("CH1", "FRAMERATE"), "15");
    EXPECT_EQ(key("CH1", "RESOLUTION"), "1280X720");
    EXPECT_EQ(key("CH1", "FOO"), "1");
    EXPECT_EQ(card.read("setup/setup.ini").rfind("; recorder notes\n[SYSTEM]\nMODEL=X2\n", 0), 0u);
    // Read back, the page shows what it saved.
    const AvSetup back = load_av_setup(card.root());
    EXPECT_EQ(back.framerate_index, 14);
    EXPECT_EQ(back.quality_index, 1);
    EXPECT_EQ(back.resolution_index, 1);
    EXPECT_EQ(back.rear_mirror, 1);

    // A list without a selection leaves its key alone.
    v.framerate_index = -1;
    ASSERT_TRUE(save_av_setup(card.root(), v));
    EXPECT_EQ(key("CH1", "FRAMERATE"), "15");
}

} // namespace
