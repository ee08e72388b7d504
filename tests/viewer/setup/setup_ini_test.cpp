// The recorder's setup.ini: default body, the setup folder on a bare card, battery-key revisions,
// factory values and the settings save, each checked on the file's bytes and keys.
#include "card_writer.h"
#include "platform/ini/private_profile.h"
#include "setup_ini.h"
#include "setup_test_support.h"
#include "setup_values.h"
#include "tests/support/file_replace_watch.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace fs = std::filesystem;
using setup_test::ScratchCard;

namespace {

std::string key(const fs::path& ini, const char* section, const char* name) {
    return plat::get_private_profile_string(ini, section, name, "<none>");
}

// Every "section/key" → value of the file, read line by line.
std::map<std::string, std::string> all_keys(const std::string& text) {
    // Only section headers and key names come from this parse; each value is fetched through
    // profile_string_from_text, so the map holds what the profile reader returns for the name, and
    // a name repeated in a section gives one entry.
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            // For "[BATTERY]" the ']' sits at index 8, so 7 characters from index 1 give
            // "BATTERY"; without a ']' the length wraps to a huge value and substr takes the rest
            // of the line.
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = line.substr(0, eq);
        // Drops the spaces before "=": "THRESHOLD = 11.8" gives "THRESHOLD"; a name of only spaces
        // becomes empty, since npos + 1 wraps to 0.
        name.erase(name.find_last_not_of(' ') + 1);
        out[section + "/" + name] = plat::profile_string_from_text(text, section, name, "<none>");
    }
    return out;
}

} // namespace

TEST(SetupDefaultBody, IsTheRecorderBodyByteForByte) {
    const std::string_view body = setup::default_setup_body();
    // The exact byte count, so any edit to the body shows here first.
    ASSERT_EQ(body.size(), 1729u);
    EXPECT_EQ(body.front(), '\n');
    EXPECT_NE(body.back(), '\n');
    // Line ends are a bare '\n' only, with no carriage returns.
    EXPECT_EQ(body.find('\r'), std::string_view::npos);
    // The setup code and the card generator must hand out the very same bytes.
    EXPECT_EQ(body, cardgen::default_setup_ini());
    EXPECT_EQ(plat::profile_string_from_text(body, "SYSTEM", "MODEL", ""), "R20");
    EXPECT_EQ(plat::profile_string_from_text(body, "CH4", "MIRROR", ""), "OFF");
    // Key lines put "=" in column 32.
    std::istringstream in{std::string(body)};
    std::string line;
    int key_lines = 0;
    while (std::getline(in, line))
        if (line.find('=') != std::string::npos) {
            // find returns a 0-based index, so 31 is the 32nd column.
            EXPECT_EQ(line.find('='), 31u) << line;
            ++key_lines;
        }
    // Counts every line holding an '=', not only lines inside a section.
    EXPECT_EQ(key_lines, 44);
}

TEST(SetupFolder, BareCardGetsTheDefaultBody) {
    ScratchCard card("bare");
    // A card with no setup folder gets the folder and the default body in one call.
    EXPECT_EQ(setup::ensure_setup_folder(card.root()), setup::SetupFolderResult::Created);
    EXPECT_EQ(card.read("setup/setup.ini"), std::string(setup::default_setup_body()));
    // A second call finds the folder and writes nothing.
    plat::write_private_profile_string(card.ini(), "SYSTEM", "BUZZER", "OFF");
    EXPECT_EQ(setup::ensure_setup_folder(card.root()), setup::SetupFolderResult::Existed);
    // The changed key survives only if the second call left the existing file as it was.
    EXPECT_EQ(key(card.ini(), "SYSTEM", "BUZZER"), "OFF");
}

TEST(SetupFolder, ExistingEntryIsLeftAlone) {
    ScratchCard card("entry");
    // A plain file named "setup": no folder, no body; key writes below it then fail.
    plat::write_file_atomically(card.root() / "setup", "not a folder");
    // Any entry named "setup" counts as Existed, even one that is not a folder, and it is not
    // replaced.
    EXPECT_EQ(setup::ensure_setup_folder(card.root()), setup::SetupFolderResult::Existed);
    EXPECT_EQ(card.read("setup"), "not a folder");
    setup::SetupValues values;
    values.voltage_item = "12.0 V";
    // With a plain file where the folder should be, the save reports failure and the entry keeps
    // its bytes.
    EXPECT_FALSE(setup::save_setup(card.root(), values));
    EXPECT_EQ(card.read("setup"), "not a folder");

    // An empty "setup" folder: the file is created by the key writes with only their keys.
    ScratchCard empty("emptyfolder");
    fs::create_directory(empty.root() / "setup");
    EXPECT_EQ(setup::ensure_setup_folder(empty.root()), setup::SetupFolderResult::Existed);
    // An existing folder is not filled: ensure_setup_folder writes the body only when it creates
    // the folder.
    EXPECT_FALSE(fs::exists(empty.ini()));
}

TEST(SetupFolder, MissingCardRootFails) {
    ScratchCard card("gone");
    // The parent of the card root is missing too, and the folder is not created through missing
    // parents.
    EXPECT_EQ(setup::ensure_setup_folder(card.root() / "no" / "card"),
              setup::SetupFolderResult::CreateFailed);
}

// Each case pairs a voltage with its one-decimal text. 11.9 * 2 and 11.8 - 12.0 + 24.0 are not
// exactly 23.8 in binary yet still print "23.8"; -0.04 prints "0.0" with no minus sign; 0.25 is
// exact in binary, so its "0.3" means a half rounds up rather than to even.
TEST(Voltage, FormatsAndParsesWithOneDecimal) {
    struct Case {
        double volts;
        const char* text;
    } cases[] = {{11.8, "11.8"}, {23.8, "23.8"},     {24.4, "24.4"},
                 {12, "12.0"},   {11.9 * 2, "23.8"}, {11.8 - 12.0 + 24.0, "23.8"},
                 {-0.04, "0.0"}, {0.25, "0.3"}};
    for (const Case& c : cases)
        EXPECT_EQ(setup::format_voltage(c.volts), c.text) << c.volts;
    // Parsing reads the leading number: a trailing "V" is ignored, and text with no number, or
    // none at all, gives 0.0.
    EXPECT_DOUBLE_EQ(setup::parse_voltage("12.2"), 12.2);
    EXPECT_DOUBLE_EQ(setup::parse_voltage("12"), 12.0);
    EXPECT_DOUBLE_EQ(setup::parse_voltage("11.9V"), 11.9);
    EXPECT_DOUBLE_EQ(setup::parse_voltage("abc"), 0.0);
    EXPECT_DOUBLE_EQ(setup::parse_voltage(""), 0.0);
}

struct BatteryCase {
    const char* name;
    const char* battery_lines; // the BATTERY section's lines before the save wrote THRESHOLD
    const char* selected;      // the voltage chosen on the page
    // Only the keys listed here are checked; other keys of the section may hold anything.
    std::map<std::string, std::string> expected;
};

// Test names show the case's name, not its bytes.
void PrintTo(const BatteryCase& c, std::ostream* os) {
    *os << c.name;
}

class BatteryKeys : public testing::TestWithParam<BatteryCase> {};

TEST_P(BatteryKeys, ReachRevisionTwo) {
    const BatteryCase& c = GetParam();
    // The case name goes into the folder name, so each instance works in its own scratch card.
    ScratchCard card(std::string("battery_") + c.name);
    card.write_ini(std::string("[BATTERY]\n") + c.battery_lines + "[STORAGE]\nPARTITION = A\n");
    // The save writes THRESHOLD first, then brings the keys to revision 2.
    ASSERT_TRUE(setup::write_setup_key(card.root(), "BATTERY", "THRESHOLD", c.selected));
    // The selected voltage is passed again; the update derives 12V, 24V, V12 and REVISION from it
    // and from the keys already in the file.
    ASSERT_TRUE(setup::update_battery_keys(card.root(), c.selected));
    for (const auto& [name, value] : c.expected)
        EXPECT_EQ(key(card.ini(), "BATTERY", name.c_str()), value) << name;
    EXPECT_EQ(key(card.ini(), "STORAGE", "PARTITION"), "A");
}

// Traced from the expectations: with V12 = 0 the selection is a 24-volt value, so 24V = 23.8 and
// 12V = THRESHOLD = 23.8 - 12 = 11.8; with no V12 key, V12 becomes 1 and 24V doubles the
// selection, 12.2 to 24.4; with V12 = 1 already, 24V is the selection plus 12, 11.6 to 23.6; with
// any other V12, only REVISION changes to 2. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Revisions, BatteryKeys,
    testing::Values(
        // A 24-volt system of revision 1: the shown 23.8 goes to 24V, and THRESHOLD back to 12-volt scale.
        BatteryCase{
            "rev1_24v",
            "REVISION = 1\nV12 = 0\nTHRESHOLD = 11.8\n",
            "23.8",
            {{"REVISION", "2"}, {"V12", "0"}, {"24V", "23.8"}, {"12V", "11.8"}, {"THRESHOLD", "11.8"}}},
        // No V12 yet: a 12-volt system, 24V twice the threshold (not threshold + 12).
        BatteryCase{
            "old_12v",
            "THRESHOLD = 12.2\n",
            "12.2",
            {{"REVISION", "2"}, {"V12", "1"}, {"12V", "12.2"}, {"24V", "24.4"}, {"THRESHOLD", "12.2"}}},
        BatteryCase{"rev2_12v",
                    "REVISION = 2\nV12 = 1\nTHRESHOLD = 12.0\n12V = 12.0\n24V = 24.0\n",
                    "11.6",
                    {{"REVISION", "2"}, {"12V", "11.6"}, {"24V", "23.6"}, {"THRESHOLD", "11.6"}}},
        BatteryCase{"default_body",
                    "THRESHOLD = 11.9\nREVISION = 1\nV12 = 1\n12V = 11.9\n24V = 23.8\n",
                    "11.6",
                    {{"REVISION", "2"}, {"V12", "1"}, {"12V", "11.6"}, {"24V", "23.6"}}},
        // An unknown system: only the revision moves.
        BatteryCase{
            "odd_v12",
            "REVISION = 1\nV12 = 7\n12V = 12.0\n24V = 24.0\n",
            "12.4",
            {{"REVISION", "2"}, {"V12", "7"}, {"12V", "12.0"}, {"24V", "24.0"}, {"THRESHOLD", "12.4"}}}),
    [](const testing::TestParamInfo<BatteryCase>& info) { return std::string(info.param.name); });

TEST(DefaultSetup, ChangesOnlyTheFactoryKeys) {
    ScratchCard card("factory");
    std::string text(setup::default_setup_body());
    // Appends sections the default body does not have, one of them holding a comment line, to show
    // that keys and lines outside the factory set survive.
    text += "\n\n[DRIVER]\nNAME = Kim\n; recorder note\n[EXTRA]\nFOO = bar\n";
    card.write_ini(text);
    // Change every key away from its factory value first.
    for (const auto& [sk, value] : all_keys(text)) {
        const auto slash = sk.find('/');
        plat::write_private_profile_string(card.ini(), sk.substr(0, slash), sk.substr(slash + 1),
                                           "X" + value);
    }
    const auto before = all_keys(card.read("setup/setup.ini"));
    ASSERT_TRUE(setup::write_default_setup(card.root()));
    const std::string after_text = card.read("setup/setup.ini");
    auto after = all_keys(after_text);

    // The 17 keys the reset writes, with the values it must give them.
    const std::map<std::string, std::string> factory{
        {"SYSTEM/TIMEZONE", "GMT+09:00"}, {"SYSTEM/LANG", "KO"},          {"SYSTEM/SPEAKER", "ON"},
        {"SYSTEM/VOLUME", "13"},          {"MOTION/THRESHOLD", "NORMAL"}, {"GSENSOR/PARKING_X", "5"},
        {"GSENSOR/PARKING_Y", "5"},       {"GSENSOR/PARKING_Z", "5"},     {"GSENSOR/DRIVING_X", "5"},
        {"GSENSOR/DRIVING_Y", "5"},       {"GSENSOR/DRIVING_Z", "5"},     {"DISPLAY/PIP", "ON"},
        {"CH1/FRAMERATE", "30"},          {"CH1/QUALITY", "SUPER"},       {"CH1/AUDIO", "ON"},
        {"CH2/QUALITY", "SUPER"},         {"CH2/MIRROR", "OFF"}};
    // Each factory key is checked and then removed, so what is left of after can be compared
    // whole.
    for (const auto& [sk, value] : factory) {
        EXPECT_EQ(after[sk], value) << sk;
        after.erase(sk);
    }
    auto unchanged = before;
    for (const auto& [sk, value] : factory)
        unchanged.erase(sk);
    // Every remaining key still holds its "X" value, so the reset wrote no key outside the 17.
    EXPECT_EQ(after, unchanged);
    // Comment lines survive, since all_keys skips them and would not notice their loss.
    EXPECT_NE(after_text.find("; recorder note\n"), std::string::npos);
}

TEST(SaveSetup, WritesEveryKeyIntoAnEmptyFile) {
    ScratchCard card("save_all");
    // The folder exists but holds no setup.ini, so every key comes from the save alone.
    fs::create_directory(card.root() / "setup");
    setup::SetupValues v;
    v.driver_name = "Hong Gildong";
    v.driver_number = "12GA3456";
    v.buzzer_on = false;
    // Only the text inside the parentheses is stored: "GMT-03:30".
    v.timezone_entry = "(GMT-03:30) Newfoundland";
    v.motion_position = 3;
    // The first three entries go to DRIVING_X, Y and Z, the last three to PARKING_X, Y and Z.
    v.gsensor = {"1", "2", "3", "4", "5", "7"};
    v.cutoff_off = true;
    // The file has no V12 key, so the battery update sets V12 to 1 and doubles 12.2 into 24V =
    // 24.4.
    v.voltage_item = "12.2 V";
    v.timeout_item = "24";
    v.partition_item = "C";
    // Position 0 stores "360x240" and position 1 stores "720x480", one per channel.
    v.resolution_position = {0, 1, 0, 1};
    // Only CH1 has an AUDIO key.
    v.audio_on = false;
    // Position 0 stores STANDARD, 1 HIGH and 2 SUPER.
    v.quality_position = {0, 1, 2, 0};
    v.framerate = {"1", "5", "15", "30"};
    v.mirror = {true, false, false, true};
    // Index 3 stores WIFI/TIMEOUT = 120.
    v.wifi_index = 3;
    ASSERT_TRUE(setup::save_setup(card.root(), v));

    const std::map<std::string, std::string> expected{{"DRIVER/NAME", "Hong Gildong"},
                                                      {"DRIVER/NUMBER", "12GA3456"},
                                                      {"SYSTEM/BUZZER", "OFF"},
                                                      {"SYSTEM/TIMEZONE", "GMT-03:30"},
                                                      {"MOTION/THRESHOLD", "HIGH"},
                                                      {"GSENSOR/DRIVING_X", "1"},
                                                      {"GSENSOR/DRIVING_Y", "2"},
                                                      {"GSENSOR/DRIVING_Z", "3"},
                                                      {"GSENSOR/PARKING_X", "4"},
                                                      {"GSENSOR/PARKING_Y", "5"},
                                                      {"GSENSOR/PARKING_Z", "7"},
                                                      {"BATTERY/CUTOFF", "OFF"},
                                                      {"BATTERY/THRESHOLD", "12.2"},
                                                      {"BATTERY/TIMEOUT", "24"},
                                                      {"BATTERY/REVISION", "2"},
                                                      {"BATTERY/V12", "1"},
                                                      {"BATTERY/12V", "12.2"},
                                                      {"BATTERY/24V", "24.4"},
                                                      {"STORAGE/PARTITION", "C"},
                                                      {"CH1/RESOLUTION", "360x240"},
                                                      {"CH2/RESOLUTION", "720x480"},
                                                      {"CH3/RESOLUTION", "360x240"},
                                                      {"CH4/RESOLUTION", "720x480"},
                                                      {"CH1/AUDIO", "OFF"},
                                                      {"CH1/QUALITY", "STANDARD"},
                                                      {"CH2/QUALITY", "HIGH"},
                                                      {"CH3/QUALITY", "SUPER"},
                                                      {"CH4/QUALITY", "STANDARD"},
                                                      {"CH1/FRAMERATE", "1"},
                                                      {"CH2/FRAMERATE", "5"},
                                                      {"CH3/FRAMERATE", "15"},
                                                      {"CH4/FRAMERATE", "30"},
                                                      {"CH1/MIRROR", "ON"},
                                                      {"CH2/MIRROR", "OFF"},
                                                      {"CH3/MIRROR", "OFF"},
                                                      {"CH4/MIRROR", "ON"},
                                                      {"WIFI/TIMEOUT", "120"}};
    // Whole-map equality: the save writes these 37 keys into an empty file and no other.
    EXPECT_EQ(all_keys(card.read("setup/setup.ini")), expected);
}

TEST(SaveSetup, KeepsUnknownKeysAndUnselectedLists) {
    ScratchCard card("save_keep");
    std::string text(setup::default_setup_body());
    text += "\n[SYSTEM2]\nSECRET = 1\n";
    card.write_ini(text);
    setup::SetupValues v;
    // Lists without a selection: their keys stay as the file has them.
    v.timezone_entry.reset();
    v.voltage_item.reset();
    v.timeout_item.reset();
    v.partition_item.reset();
    v.wifi_index = -1;
    ASSERT_TRUE(setup::save_setup(card.root(), v));
    EXPECT_EQ(key(card.ini(), "SYSTEM", "TIMEZONE"), "GMT+09:00");
    EXPECT_EQ(key(card.ini(), "BATTERY", "THRESHOLD"), "11.9");
    // With no voltage chosen the battery keys are not brought to revision 2, so REVISION keeps the
    // body's 1.
    EXPECT_EQ(key(card.ini(), "BATTERY", "REVISION"), "1");
    EXPECT_EQ(key(card.ini(), "BATTERY", "TIMEOUT"), "12");
    EXPECT_EQ(key(card.ini(), "STORAGE", "PARTITION"), "A");
    EXPECT_EQ(key(card.ini(), "WIFI", "TIMEOUT"), "30");
    EXPECT_EQ(key(card.ini(), "SYSTEM", "MODEL"), "R20");
    EXPECT_EQ(key(card.ini(), "SYSTEM", "VERSION"), "0000000");
    EXPECT_EQ(key(card.ini(), "CH2", "NAME"), "CH2");
    // A section the save does not know is kept.
    EXPECT_EQ(key(card.ini(), "SYSTEM2", "SECRET"), "1");
    // The default body's lines the save does not touch keep their bytes.
    const std::string after = card.read("setup/setup.ini");
    // The body's first 200 bytes must come through the save unchanged.
    EXPECT_EQ(after.substr(0, 200), text.substr(0, 200));
}

// The save replaces the file once with every key, the battery keys' revision included: a card
// pulled out at any moment holds all the old settings or all the new ones, never a mix.
TEST(SaveSetup, TheFileIsReplacedOnceWithEveryKey) {
    ScratchCard card("save_once");
    const std::string before = std::string(setup::default_setup_body());
    card.write_ini(before);
    // Watches the setup folder, so every write and every rename onto setup.ini is counted.
    trevik_test::FileReplaceWatch watch(card.root() / "setup");
    ASSERT_TRUE(watch.ok());
    setup::SetupValues v;
    v.driver_name = "Hong Gildong";
    v.buzzer_on = false;
    v.voltage_item = "12.2 V";
    v.mirror = {true, true, true, true};
    ASSERT_TRUE(setup::save_setup(card.root(), v));
    const auto seen = watch.seen("setup.ini");
    // Exactly one file written and one rename onto setup.ini: the battery update rides in the same
    // write as the other keys.
    EXPECT_EQ(seen.renames_onto, 1);
    EXPECT_EQ(seen.files_written, 1);
    const std::string after = card.read("setup/setup.ini");
    EXPECT_EQ(plat::profile_string_from_text(after, "DRIVER", "NAME", ""), "Hong Gildong");
    EXPECT_EQ(plat::profile_string_from_text(after, "CH4", "MIRROR", ""), "ON");
    EXPECT_EQ(plat::profile_string_from_text(after, "BATTERY", "REVISION", ""), "2");
    EXPECT_EQ(plat::profile_string_from_text(after, "BATTERY", "12V", ""), "12.2");
    // The body already has V12 = 1 here, so 24V is 12.2 + 12 = 24.2, not the doubled 24.4.
    EXPECT_EQ(plat::profile_string_from_text(after, "BATTERY", "24V", ""), "24.2");
}

TEST(SaveSetup, TimeoutNoneTextSavesZero) {
    ScratchCard card("save_none");
    card.write_ini(std::string(setup::default_setup_body()));
    setup::SetupValues v;
    // When the chosen item equals timeout_none_text, TIMEOUT is stored as "0", not as that text.
    v.timeout_item = "None";
    v.timeout_none_text = "None";
    ASSERT_TRUE(setup::save_setup(card.root(), v));
    EXPECT_EQ(key(card.ini(), "BATTERY", "TIMEOUT"), "0");
}

TEST(SetupValues, PositionTexts) {
    EXPECT_EQ(setup::motion_threshold_text(0), "OFF");
    EXPECT_EQ(setup::motion_threshold_text(3), "HIGH");
    // A position past the list gives an empty text, as does -1 for quality.
    EXPECT_EQ(setup::motion_threshold_text(4), "");
    EXPECT_EQ(setup::quality_text(1), "HIGH");
    EXPECT_EQ(setup::quality_text(-1), "");
    EXPECT_EQ(setup::resolution_text(0), "360x240");
    EXPECT_EQ(setup::wifi_timeout_text(0), "5");
    EXPECT_EQ(setup::wifi_timeout_text(2), "60");
    // For WiFi, -1 gives "30" rather than an empty text.
    EXPECT_EQ(setup::wifi_timeout_text(-1), "30");
    EXPECT_EQ(setup::timezone_value("(GMT+09:00) Osaka, Sapporo, Seoul, Tokyo, Yakutsk"), "GMT+09:00");
    // With no closing parenthesis, everything after "(" is kept.
    EXPECT_EQ(setup::timezone_value("(GMT"), "GMT");
    EXPECT_EQ(setup::timezone_value(""), "");
    EXPECT_EQ(setup::voltage_of_item("23.8 V"), "23.8");
    // The value is the text before " V"; a bare "V" gives an empty value.
    EXPECT_EQ(setup::voltage_of_item("V"), "");
}
