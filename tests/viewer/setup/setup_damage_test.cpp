// A damaged "setup/setup.ini" on a card: every reader falls back to its defaults or its rule for
// values outside a key's set, the save writes its keys and keeps the lines it does not know, and
// nothing stalls on a file that is not a file.
#include "av_setup.h"
#include "black_box_setup.h"
#include "setup_ini.h"
#include "setup_test_support.h"
#include "setup_values.h"
#include "time_file.h"

#include "card_writer.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using setup_test::ScratchCard;
using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;

struct SetupDamage {
    SetupDamage(const char* case_name, std::function<void(const ScratchCard&)> apply)
        : name(case_name), damage(std::move(apply)) {}

    const char* name;
    // Puts the damaged file in place below the card root.
    std::function<void(const ScratchCard&)> damage;
    // What the recorder page shows.
    int buzzer_choice = 1;
    int motion_position = 2;
    int shock_position = 5; // DRIVING_X
    int framerate_position = 6;
    int voltage_selection = 2;
    int partition_selection = 0;
    // Whether the save can write the file (false: the damage is not a regular file).
    bool save_writes = true;
    // A line the save must leave in place; empty: not checked.
    std::string kept;
};

void PrintTo(const SetupDamage& c, std::ostream* os) {
    *os << c.name;
}

std::function<void(const ScratchCard&)> text(std::string body) {
    return [body](const ScratchCard& card) { card.write_ini(body); };
}

std::string overlong(std::size_t n, char c) {
    return std::string(n, c);
}

std::vector<SetupDamage> cases() {
    std::vector<SetupDamage> out;
    out.push_back({"Empty", text("")});
    {
        SetupDamage c{"OnlyOneSection", text("[SYSTEM]\nBUZZER=OFF\n")};
        c.buzzer_choice = 0;
        out.push_back(c);
    }
    {
        // The first of two keys or sections of one name counts.
        SetupDamage c{
            "DuplicateKeysAndSections",
            text("[SYSTEM]\nBUZZER=OFF\nBUZZER=ON\n[MOTION]\nTHRESHOLD=LOW\n[motion]\nTHRESHOLD=HIGH\n")};
        c.buzzer_choice = 0;
        c.motion_position = 1;
        c.kept = "THRESHOLD=HIGH";
        out.push_back(c);
    }
    {
        // Values are cut to the reader's buffer; what is left is outside every key's set.
        SetupDamage c{"OverlongValues", text("[MOTION]\nTHRESHOLD=" + overlong(1 << 20, 'H') +
                                             "\n[GSENSOR]\nDRIVING_X=" + overlong(100000, '9') +
                                             "\n[CH1]\nFRAMERATE=" + overlong(5000, '7') +
                                             "\n[STORAGE]\nPARTITION=" + overlong(3000, 'B') + "\n")};
        c.motion_position = 0;
        c.shock_position = 10;
        c.framerate_position = 6;
        c.partition_selection = 3;
        out.push_back(c);
    }
    {
        SetupDamage c{"OverlongLineWithoutLineEnd", text("[SYSTEM]\nBUZZER=OFF\n" + overlong(2 << 20, 'x'))};
        c.buzzer_choice = 0;
        out.push_back(c);
    }
    {
        // A NUL inside a value, bytes that are not UTF-8, a control character inside a number.
        const std::string body =
            "[SYSTEM]\nBUZZER=O\0FF\n[GSENSOR]\nDRIVING_X=\xff\xfe\n[BATTERY]\nTHRESHOLD=1\x01"
            "2.0\n[STORAGE]\nPARTITION=\xc3\x81\n"s;
        SetupDamage c{"BinaryBytes", text(body)};
        c.buzzer_choice = 0;
        c.shock_position = 1; // no number: the slider's lowest position
        c.voltage_selection = -1;
        c.partition_selection = 3;
        out.push_back(c);
    }
    {
        // Without line ends the whole file is one line: nothing in it names a key of a section.
        SetupDamage c{"NoLineEnds", text("[SYSTEM] BUZZER=OFF [MOTION] THRESHOLD=LOW [STORAGE] PARTITION=C")};
        out.push_back(c);
    }
    {
        SetupDamage c{"CarriageReturnsOnly", text("[SYSTEM]\rBUZZER=OFF\r[MOTION]\rTHRESHOLD=LOW\r")};
        out.push_back(c);
    }
    {
        SetupDamage c{"BrokenLines",
                      text("BUZZER=OFF\n[SYSTEM\nBUZZER=OFF\n=ON\n[]\n]\n[SYSTEM]\n==\nBUZZER\n"
                           "[BATTERY]\nTHRESHOLD= \"11.8\" \n")};
        c.buzzer_choice = 0; // a key line without "=" holds an empty value
        c.voltage_selection = 1;
        out.push_back(c);
    }
    {
        SetupDamage c{"NumbersOutOfRange",
                      text("[GSENSOR]\nDRIVING_X=-2147483649\n[CH1]\nFRAMERATE=-99999999999\n[BATTERY]\n"
                           "REVISION=2\nV12=1\n12V=1e999\n24V=nan\nTHRESHOLD=inf\n")};
        c.shock_position = 1;
        c.framerate_position = 0;
        c.voltage_selection = 0;
        out.push_back(c);
    }
    {
        SetupDamage c{"FileIsAFolder", [](const ScratchCard& card) { fs::create_directories(card.ini()); }};
        c.save_writes = false;
        out.push_back(c);
    }
    {
        SetupDamage c{"FileIsAFifo", [](const ScratchCard& card) {
                          fs::create_directories(card.ini().parent_path());
                          ASSERT_EQ(::mkfifo(card.ini().c_str(), 0600), 0);
                      }};
        c.save_writes = false;
        out.push_back(c);
    }
    {
        SetupDamage c{"SetupIsAFile", [](const ScratchCard& card) {
                          cardgen::write_file(card.root() / "setup", std::string("not a folder"));
                      }};
        c.save_writes = false;
        out.push_back(c);
    }
    return out;
}

class SetupIniDamage : public ::testing::TestWithParam<SetupDamage> {};

TEST_P(SetupIniDamage, ReadersFallBackAndTheSaveKeepsWhatItDoesNotKnow) {
    const SetupDamage& c = GetParam();
    ScratchCard card(std::string("damage_") + c.name);
    c.damage(card);
    ASSERT_FALSE(HasFatalFailure());

    const setup::BlackBoxSetup page = setup::load_black_box_setup(card.root());
    EXPECT_EQ(page.buzzer_choice, c.buzzer_choice);
    EXPECT_EQ(page.motion_position, c.motion_position);
    EXPECT_EQ(page.shock_position[0], c.shock_position);
    EXPECT_EQ(page.channels[0].framerate_position, c.framerate_position);
    EXPECT_EQ(page.voltage.selection, c.voltage_selection);
    EXPECT_EQ(page.partition_selection, c.partition_selection);
    for (const std::string& label : page.shock_label) {
        EXPECT_LE(label.size(), 1022u * 4);
    }
    setup::load_av_setup(card.root());

    // The settings dialog's OK: create the folder when the card has none, then every key.
    setup::ensure_setup_folder(card.root());
    setup::SetupValues values;
    values.buzzer_on = c.buzzer_choice == 0; // flip it, so that the write shows
    values.voltage_item = "12.2 V";
    EXPECT_EQ(setup::save_setup(card.root(), values), c.save_writes);
    if (!c.save_writes) {
        return;
    }
    const std::string after = card.read("setup/setup.ini");
    if (!c.kept.empty()) {
        EXPECT_NE(after.find(c.kept), std::string::npos);
    }
    const setup::BlackBoxSetup reread = setup::load_black_box_setup(card.root());
    EXPECT_EQ(reread.buzzer_choice, values.buzzer_on ? 1 : 0);
    EXPECT_EQ(reread.voltage.items[static_cast<std::size_t>(reread.voltage.selection)], "12.2 V");
}

std::string case_name(const ::testing::TestParamInfo<SetupDamage>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupIniDamage, ::testing::ValuesIn(cases()), case_name);

TEST(SetupIniDamage, TimeZoneOfAnyValueSelectsAZoneOrNone) {
    EXPECT_EQ(setup::time_zone_selection("GMT+09:00"), 27);
    EXPECT_EQ(setup::time_zone_selection(overlong(5000, 'G')), -1);
    EXPECT_EQ(setup::time_zone_selection("\xff\xfe"), -1);
}

} // namespace
