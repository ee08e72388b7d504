// What the four-channel recorder page shows for a card's setup.ini: defaults, the rules for values
// outside a key's set, and the cut-off voltage list of each battery-key revision.
#include "black_box_setup.h"
#include "setup_ini.h"
#include "setup_test_support.h"

#include <gtest/gtest.h>

using setup_test::ScratchCard;

namespace {

setup::BlackBoxSetup load_with(const std::string& name, const std::string& text) {
    ScratchCard card(name);
    card.write_ini(text);
    return setup::load_black_box_setup(card.root());
}

std::vector<std::string> volts(std::initializer_list<const char*> v) {
    std::vector<std::string> out;
    for (const char* s : v)
        out.push_back(std::string(s) + " V");
    return out;
}

} // namespace

TEST(BlackBoxSetup, NoCardShowsTheDefaults) {
    const setup::BlackBoxSetup s = setup::load_black_box_setup({});
    EXPECT_EQ(s.buzzer_choice, 1);
    EXPECT_EQ(s.motion_position, 2);
    EXPECT_EQ(s.motion_label_key, "IDS_CAPTION_NORMAL");
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s.shock_position[i], 5);
        EXPECT_EQ(s.shock_label[i], "5");
    }
    EXPECT_FALSE(s.cutoff_off);
    // REVISION missing, THRESHOLD "12.0": the 12-volt list with 12.0 V.
    EXPECT_EQ(s.voltage.items, volts({"11.6", "11.8", "12.0", "12.2", "12.4"}));
    EXPECT_EQ(s.voltage.selection, 2);
    EXPECT_EQ(s.timeout_selection, 1);
    EXPECT_EQ(s.partition_selection, 0);
    EXPECT_EQ(s.partition_letter, "A");
    for (const auto& ch : s.channels) {
        EXPECT_EQ(ch.quality_position, 2);
        EXPECT_EQ(ch.framerate_position, 6);
        EXPECT_EQ(ch.framerate_label, "30");
        EXPECT_EQ(ch.resolution_position, 1);
        EXPECT_FALSE(ch.mirror);
    }
    EXPECT_TRUE(s.audio);
}

TEST(BlackBoxSetup, DefaultBodySelectsTheFirstVoltage) {
    const auto s = load_with("body", std::string(setup::default_setup_body()));
    // REVISION 1, V12 1, THRESHOLD 11.9 is not in the list: item 0.
    EXPECT_EQ(s.voltage.items, volts({"11.6", "11.8", "12.0", "12.2", "12.4"}));
    EXPECT_EQ(s.voltage.selection, 0);
    EXPECT_TRUE(s.channels[0].mirror == false && s.audio);
    EXPECT_FALSE(load_with("body2", std::string(setup::default_setup_body())).channels[1].mirror);
}

TEST(BlackBoxSetup, OutOfSetValues) {
    const auto s = load_with(
        "odd", "[MOTION]\nTHRESHOLD = high\n[SYSTEM]\nBUZZER = on\n"
               "[GSENSOR]\nDRIVING_X = 15\nDRIVING_Y = -3\nPARKING_Z = 7x\n"
               "[BATTERY]\nCUTOFF = off\nTIMEOUT = 36\n[STORAGE]\nPARTITION = E\n"
               "[CH1]\nQUALITY = super\nFRAMERATE = 1\nRESOLUTION = 720X480\nMIRROR = on\nAUDIO = On\n"
               "[CH2]\nQUALITY = HIGH\nFRAMERATE = 25\nRESOLUTION = 360x240\nMIRROR = OFF\n"
               "[CH3]\nQUALITY = STANDARD\nFRAMERATE = 7\n"
               "[CH4]\nFRAMERATE = 200\n");
    EXPECT_EQ(s.motion_position, 3);
    EXPECT_EQ(s.motion_label_key, "IDS_CAPTION_HIGH_SENSITIVE");
    EXPECT_EQ(s.buzzer_choice, 0);
    EXPECT_EQ(s.shock_position[0], 10);
    EXPECT_EQ(s.shock_label[0], "15");
    EXPECT_EQ(s.shock_position[1], 1);
    EXPECT_EQ(s.shock_label[1], "-3");
    EXPECT_EQ(s.shock_position[5], 7);
    EXPECT_EQ(s.shock_label[5], "7x");
    EXPECT_FALSE(s.cutoff_off); // only "OFF" means off
    EXPECT_EQ(s.timeout_selection, -1);
    EXPECT_EQ(s.partition_selection, 3);
    EXPECT_EQ(s.partition_letter, "E");

    EXPECT_EQ(s.channels[0].quality_position, 2);
    EXPECT_FALSE(s.channels[0].quality_label_set);
    EXPECT_EQ(s.channels[0].framerate_position, 0);
    EXPECT_EQ(s.channels[0].framerate_label, "1");
    EXPECT_EQ(s.channels[0].resolution_position, 0);
    EXPECT_FALSE(s.channels[0].resolution_label_set);
    EXPECT_TRUE(s.channels[0].mirror);
    EXPECT_FALSE(s.audio); // only "ON" means on

    EXPECT_EQ(s.channels[1].quality_position, 1);
    EXPECT_TRUE(s.channels[1].quality_label_set);
    EXPECT_EQ(s.channels[1].framerate_position, 5);
    EXPECT_EQ(s.channels[1].resolution_position, 0);
    EXPECT_TRUE(s.channels[1].resolution_label_set);
    EXPECT_FALSE(s.channels[1].mirror);

    EXPECT_EQ(s.channels[2].quality_position, 0);
    EXPECT_EQ(s.channels[2].framerate_position, 1);
    EXPECT_EQ(s.channels[2].framerate_label, "7");
    EXPECT_EQ(s.channels[3].framerate_position, 6);
}

TEST(BlackBoxSetup, TimeoutZeroSelectsTheFirstItem) {
    EXPECT_EQ(load_with("t0", "[BATTERY]\nTIMEOUT = 0\n").timeout_selection, 0);
    EXPECT_EQ(load_with("t48", "[BATTERY]\nTIMEOUT = 48\n").timeout_selection, 3);
}

struct VoltageCase {
    const char* name;
    const char *revision, *v12, *threshold, *v12v, *v24v;
    std::vector<std::string> items;
    int selection;
};

// Test names show the case's name, not its bytes.
void PrintTo(const VoltageCase& c, std::ostream* os) {
    *os << c.name;
}

class VoltageListTest : public testing::TestWithParam<VoltageCase> {};

TEST_P(VoltageListTest, ItemsAndSelection) {
    const VoltageCase& c = GetParam();
    const auto list = setup::battery_voltage_list(c.revision, c.v12, c.threshold, c.v12v, c.v24v);
    EXPECT_EQ(list.items, c.items);
    EXPECT_EQ(list.selection, c.selection);
}

INSTANTIATE_TEST_SUITE_P(Revisions, VoltageListTest,
                         testing::Values(
                             // Revision missing: match by text, none when "12" is not written "12.0".
                             VoltageCase{"missing_unmatched", "-1", "-1", "12", "12.0", "24.0",
                                         volts({"11.6", "11.8", "12.0", "12.2", "12.4"}), -1},
                             VoltageCase{"missing_match", "-1", "0", "12.4", "12.0", "24.0",
                                         volts({"11.6", "11.8", "12.0", "12.2", "12.4"}), 4},
                             // Revision 1 on a 24-volt system shows THRESHOLD + 12.
                             VoltageCase{"rev1_24v", "1", "0", "11.8", "12.0", "24.0",
                                         volts({"23.6", "23.8", "24.0", "24.2", "24.4"}), 1},
                             VoltageCase{"rev1_12v", "1", "1", "12.2", "12.0", "24.0",
                                         volts({"11.6", "11.8", "12.0", "12.2", "12.4"}), 3},
                             // Revision 2 takes the system's own key.
                             VoltageCase{"rev2_12v", "2", "1", "11.6", "12.4", "24.0",
                                         volts({"11.6", "11.8", "12.0", "12.2", "12.4"}), 4},
                             VoltageCase{"rev2_24v", "2", "0", "11.6", "12.4", "24.2",
                                         volts({"23.6", "23.8", "24.0", "24.2", "24.4"}), 3},
                             // Unmatched value: item 0.
                             VoltageCase{"rev2_unmatched", "2", "0", "11.6", "12.4", "30.0",
                                         volts({"23.6", "23.8", "24.0", "24.2", "24.4"}), 0},
                             // Other revisions show THRESHOLD.
                             VoltageCase{"rev3", "3", "1", "11.8", "12.4", "24.2",
                                         volts({"11.6", "11.8", "12.0", "12.2", "12.4"}), 1}),
                         [](const testing::TestParamInfo<VoltageCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(BlackBoxSetup, SliderLabels) {
    EXPECT_EQ(setup::framerate_position("25"), 5);
    EXPECT_EQ(setup::framerate_position("4"), 0);
    EXPECT_EQ(setup::framerate_position("-10"), 0);
    EXPECT_EQ(setup::framerate_label(0), "1");
    EXPECT_EQ(setup::framerate_label(3), "15");
    EXPECT_EQ(setup::motion_move_label_key(3), "IDS_CAPTION_SETUP_HIGH");
    EXPECT_EQ(setup::motion_move_label_key(0), "IDS_CAPTION_SETUP_OFF");
    EXPECT_EQ(setup::quality_label(1).key, "IDS_CAPTION_SETUP_ENCQUAL_HIGH");
    EXPECT_EQ(setup::quality_label(1).suffix, "(M)");
    EXPECT_EQ(setup::resolution_label_key(0), "IDS_CAPTION_SETUP_RESOLUTION_360");
    EXPECT_EQ(setup::leading_int("99999999999"), 2147483647);
    EXPECT_EQ(setup::leading_int("-99999999999"), -2147483648LL);
    EXPECT_EQ(setup::leading_int("  +8"), 8);
}
