// The two-channel audio/video page offscreen: its controls for a card's setup.ini, the disabled
// state without a card, and its save; the settings dialog keeps it off its sheet.
#include "page_setup_av.h"
#include "platform/ini/private_profile.h"
#include "setting_dialog.h"
#include "setup_test_support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QRadioButton>

namespace {

TEST(PageSetupAV, ShowsEditsAndSavesTheCardsKeys) {
    setup_test::ScratchCard card("av_page");
    card.write_ini("[CH1]\nQUALITY=high\nFRAMERATE=15\nRESOLUTION=1280x720\nAUDIO=OFF\n"
                   "[CH2]\nMIRROR=on\n[SYSTEM]\nBUZZER=ON\n");
    CPageSetupAV page(card.root());
    page.EnsureCreated();
    auto* quality = page.Item<QComboBox>(CPageSetupAV::kQualityList);
    auto* framerate = page.Item<QComboBox>(CPageSetupAV::kFramerateList);
    auto* resolution = page.Item<QComboBox>(CPageSetupAV::kResolutionList);
    ASSERT_TRUE(quality && framerate && resolution);
    EXPECT_EQ(quality->currentIndex(), 1);
    EXPECT_EQ(framerate->count(), 30);
    EXPECT_EQ(framerate->currentText(), "15 fps");
    EXPECT_EQ(resolution->currentText(), "1280X720");
    EXPECT_TRUE(page.Item<QRadioButton>(CPageSetupAV::kSoundOff)->isChecked());
    EXPECT_TRUE(page.Item<QRadioButton>(CPageSetupAV::kBuzzerOn)->isChecked());
    EXPECT_TRUE(page.Item<QRadioButton>(CPageSetupAV::kMirrorOff)->isChecked()) << "lower-case on";
    EXPECT_TRUE(page.Item<QRadioButton>(CPageSetupAV::kSpeakerOff)->isHidden());

    page.Item<QRadioButton>(CPageSetupAV::kMirrorOn)->click();
    page.Item<QRadioButton>(CPageSetupAV::kSoundOn)->click();
    framerate->setCurrentIndex(29);
    quality->setCurrentIndex(2);
    ASSERT_TRUE(page.Save());
    auto key = [&](const char* s, const char* k) {
        return plat::get_private_profile_string(card.ini(), s, k, "<none>");
    };
    EXPECT_EQ(key("CH2", "MIRROR"), "ON");
    EXPECT_EQ(key("CH1", "AUDIO"), "ON");
    EXPECT_EQ(key("CH1", "FRAMERATE"), "30");
    EXPECT_EQ(key("CH1", "QUALITY"), "SUPER");
    EXPECT_EQ(key("CH1", "RESOLUTION"), "1280X720");
}

TEST(PageSetupAV, WithoutCardEverythingIsDisabledAndTheDialogKeepsItOffTheSheet) {
    CPageSetupAV page({});
    page.EnsureCreated();
    for (int id : {CPageSetupAV::kQualityList, CPageSetupAV::kFramerateList, CPageSetupAV::kResolutionList})
        EXPECT_FALSE(page.Item<QComboBox>(id)->isEnabled()) << id;
    for (int id :
         {CPageSetupAV::kSoundOff, CPageSetupAV::kSoundOn, CPageSetupAV::kBuzzerOff, CPageSetupAV::kBuzzerOn,
          CPageSetupAV::kMirrorOff, CPageSetupAV::kMirrorOn, CPageSetupAV::kFlipOff, CPageSetupAV::kFlipOn})
        EXPECT_FALSE(page.Item<QRadioButton>(id)->isEnabled()) << id;
    EXPECT_FALSE(page.Save());

    CSettingDialog dialog({});
    ASSERT_NE(dialog.AvPage(), nullptr);
    EXPECT_FALSE(dialog.AvPage()->IsCreated());
    EXPECT_EQ(dialog.AvPage()->parent(), nullptr);
}

} // namespace
