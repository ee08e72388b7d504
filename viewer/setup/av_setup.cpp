/*
 * Converts between a card's setup.ini and the AvSetup values that the audio/video page shows.
 * load_av_setup reads the card text once through read_card_setup and looks up each key through
 * card_setup_value, falling back to the page's default. save_av_setup collects the page's keys as
 * a list of profile writes and hands that list to write_card_setup in a single call. Both
 * directions use kQualities and kAvResolutions, so an index means the same string whether it is
 * read or written.
 */
#include "av_setup.h"

#include "black_box_setup.h"
#include "card_setup_file.h"
#include "setup_ini.h"

#include "platform/ini/private_profile.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace setup {

namespace {

// The index order is AvSetup::quality_index: 0 STANDARD, 1 HIGH, 2 SUPER. The save writes
// kQualities[index] back, so a load followed by a save keeps the same word.
constexpr std::string_view kQualities[3] = {"STANDARD", "HIGH", "SUPER"};

// Passes each char to std::toupper as unsigned char, so bytes above 127 never reach it as negative
// values.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

AvSetup load_av_setup(const std::filesystem::path& card_root) {
    // Read once, from the card alone: settings that lead out of the card show the defaults.
    const CardSetupText text = read_card_setup(card_root);
    auto read = [&](std::string_view section, std::string_view key, std::string_view fallback) {
        return card_setup_value(card_root, text, section, key, fallback);
    };
    AvSetup v;
    v.model = read("SYSTEM", "MODEL", "");
    // The recorder writes these upper case; other spellings count as off.
    v.sound_record = read("CH1", "AUDIO", "ON") == "ON" ? 1 : 0;
    v.rear_mirror = read("CH2", "MIRROR", "OFF") == "ON" ? 1 : 0;
    v.buzzer = read("SYSTEM", "BUZZER", "ON") == "ON" ? 1 : 0;

    // After upper-casing, "high" selects 1. An unknown word such as "ULTRA" matches nothing and
    // leaves the 0 (STANDARD) set just below.
    const std::string quality = upper(read("CH1", "QUALITY", "SUPER"));
    v.quality_index = 0;
    for (int i = 0; i < 3; ++i)
        if (quality == kQualities[i])
            v.quality_index = i;

    // "25" gives index 24. "0", "60" or "abc" (which reads as 0) give -1, meaning no selection,
    // and save_av_setup then leaves FRAMERATE untouched.
    const int fps = leading_int(read("CH1", "FRAMERATE", "30"));
    v.framerate_index = fps >= 1 && fps <= kAvFramerateItems ? fps - 1 : -1;

    const std::string resolution = read("CH1", "RESOLUTION", "1920X1080");
    // Only these two spellings count as index 0. Anything else, including "1280X720", gives 1.
    // Saving index 0 always writes the upper-case "1920X1080".
    v.resolution_index = resolution == "1920X1080" || resolution == "1920x1080" ? 0 : 1;
    return v;
}

bool save_av_setup(const std::filesystem::path& card_root, const AvSetup& v, std::string* why) {
    std::vector<plat::ProfileWrite> writes;
    auto put = [&](std::string_view section, std::string_view key, std::string_view value) {
        writes.push_back({std::string(section), std::string(key), std::string(value)});
    };
    // Any nonzero value counts as on.
    auto on_off = [](int value) { return value != 0 ? "ON" : "OFF"; };
    put("CH1", "AUDIO", on_off(v.sound_record));
    put("SYSTEM", "BUZZER", on_off(v.buzzer));
    put("CH2", "MIRROR", on_off(v.rear_mirror));
    // An index out of range skips the key, so the card keeps its current QUALITY.
    if (v.quality_index >= 0 && v.quality_index < 3)
        put("CH1", "QUALITY", kQualities[v.quality_index]);
    if (v.framerate_index >= 0 && v.framerate_index < kAvFramerateItems)
        put("CH1", "FRAMERATE", std::to_string(v.framerate_index + 1));
    if (v.resolution_index >= 0 && v.resolution_index < 2)
        put("CH1", "RESOLUTION", kAvResolutions[v.resolution_index]);
    // One replacement of the file: a card pulled out meanwhile holds all the old values or all the new.
    return write_card_setup(
        card_root, [&](std::string_view) { return writes; }, why);
}

// Position 1 and any value outside 0..2 give the normal key.
std::string_view brightness_text_key(int position) {
    switch (position) {
    case 0:
        return "IDS_CAPTION_BRIGHTNESS_VALUE_DARK";
    case 2:
        return "IDS_CAPTION_BRIGHTNESS_VALUE_BRIGHT";
    default:
        return "IDS_CAPTION_SETUP_NORMAL";
    }
}

} // namespace setup
