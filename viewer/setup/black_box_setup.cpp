/*
 * Derives the four-channel page's display state from a card's setup.ini. It also supplies the
 * mappings between key values, slider positions and language keys, which both the page's first
 * fill and its slider moves use. load_black_box_setup reads the card text once and looks up each
 * key with the page's default. leading_int, framerate_position and battery_voltage_list turn the
 * raw strings into positions, labels and list selections. A value outside a key's set falls to a
 * fixed position; for quality and resolution a flag also tells the page whether to rewrite the
 * label.
 */
#include "black_box_setup.h"

#include "card_setup_file.h"
#include "setup_ini.h"
#include "setup_values.h"
#include "viewer/language.h"

#include <algorithm>
#include <climits>
#include <optional>

namespace setup {

namespace {

// The five 12-volt thresholds. The 24-volt list is built from these by adding 12.0 to each.
constexpr std::array<std::string_view, 5> kVolts12{"11.6", "11.8", "12.0", "12.2", "12.4"};

// Changes ASCII letters only; every other byte passes unchanged.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

} // namespace

// Skips spaces and tabs, takes one optional sign, then digits. Text with no digits, including
// empty text, gives 0.
int leading_int(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap is INT_MAX + 1 rather than INT_MAX, so the long long never overflows and
        // "-2147483648" still reaches INT_MIN after negation. "+99999999999" ends at INT_MAX
        // through the clamp below.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// "1" gives 0, "15" gives 3, "30" gives 6. "60" gives 12, clamped to 6. "3" and "-5" give 0, and
// "7" gives 1.
int framerate_position(std::string_view value) {
    const int n = leading_int(value);
    if (n == 1)
        return 0;
    return std::clamp(n / 5, 0, 6);
}

// The inverse for multiples of five: 0 gives "1", 3 gives "15", 6 gives "30". The load keeps the
// raw text as the label, so a file value "7" shows "7" at position 1 until the slider moves.
std::string framerate_label(int position) {
    return position == 0 ? "1" : std::to_string(5 * position);
}

// Expects text already upper-cased. Any other word, including "OFF", gives the off key. The fill
// keys differ from those of motion_move_label_key for the same level.
std::string_view motion_fill_label_key(std::string_view threshold_upper) {
    if (threshold_upper == "HIGH")
        return "IDS_CAPTION_HIGH_SENSITIVE";
    if (threshold_upper == "NORMAL")
        return "IDS_CAPTION_NORMAL";
    if (threshold_upper == "LOW")
        return "IDS_CAPTION_INSENSITIVE";
    return "IDS_CAPTION_SETUP_OFF";
}

// Slider positions 3, 2 and 1 are high, normal and low. Position 0 or any other value is off.
std::string_view motion_move_label_key(int position) {
    switch (position) {
    case 3:
        return "IDS_CAPTION_SETUP_HIGH";
    case 2:
        return "IDS_CAPTION_SETUP_NORMAL";
    case 1:
        return "IDS_CAPTION_SETUP_LOW";
    default:
        return "IDS_CAPTION_SETUP_OFF";
    }
}

// Positions other than 1 and 2 give the standard label with "(L)".
LabelText quality_label(int position) {
    switch (position) {
    case 2:
        return {"IDS_CAPTION_SETUP_ENCQUAL_SUPER", "(H)"};
    case 1:
        return {"IDS_CAPTION_SETUP_ENCQUAL_HIGH", "(M)"};
    default:
        return {"IDS_CAPTION_SETUP_ENCQUAL_STANDARD", "(L)"};
    }
}

// Position 1 gives the 720 key; any other position gives the 360 key.
std::string_view resolution_label_key(int position) {
    return position == 1 ? "IDS_CAPTION_SETUP_RESOLUTION_720" : "IDS_CAPTION_SETUP_RESOLUTION_360";
}

// With REVISION "-1" the list is the plain 12-volt set, and THRESHOLD must match an item's text
// exactly or nothing is selected (-1). Otherwise the value to select depends on the revision.
// Revision "1" with V12 "0" adds 12 to THRESHOLD. Revision "2" takes the 12V key when V12 is "1"
// and the 24V key otherwise. Any other revision uses THRESHOLD as read.
VoltageList battery_voltage_list(std::string_view revision, std::string_view v12, std::string_view threshold,
                                 std::string_view volts12, std::string_view volts24) {
    VoltageList list;
    if (revision == "-1") {
        for (std::string_view v : kVolts12) {
            // Only the first match selects, e.g. "12.0" selects 2.
            if (list.selection < 0 && v == threshold)
                list.selection = static_cast<int>(list.items.size());
            list.items.push_back(std::string(v) + " V");
        }
        return list;
    }
    std::string shown(threshold);
    if (revision == "1") {
        if (v12 == "0")
            shown = format_voltage(parse_voltage(threshold) + 12.0);
    } else if (revision == "2") {
        shown = std::string(v12 == "1" ? volts12 : volts24);
    }
    // Unlike the REVISION "-1" branch, a value that matches no item here selects the first item.
    list.selection = 0;
    bool found = false;
    for (std::size_t i = 0; i < kVolts12.size(); ++i) {
        // V12 "0" gives the 24-volt items. Any other V12, including "-1", gives the 12-volt items.
        const std::string value =
            v12 == "0" ? format_voltage(parse_voltage(kVolts12[i]) + 12.0) : std::string(kVolts12[i]);
        if (!found && value == shown) {
            list.selection = static_cast<int>(i);
            found = true;
        }
        list.items.push_back(value + " V");
    }
    return list;
}

BlackBoxSetup load_black_box_setup(const std::filesystem::path& card_root) {
    // Read once, from the card alone: settings that lead out of the card show the defaults.
    const CardSetupText text = read_card_setup(card_root);
    auto read = [&](std::string_view section, std::string_view key, std::string_view fallback) {
        return card_setup_value(card_root, text, section, key, fallback);
    };

    BlackBoxSetup s;
    // Only the exact text "ON" counts as on.
    s.buzzer_choice = read("SYSTEM", "BUZZER", "ON") == "ON" ? 1 : 0;

    const std::string motion = upper(read("MOTION", "THRESHOLD", "NORMAL"));
    // HIGH gives 3, NORMAL 2, LOW 1, and anything else 0. These match the page slider's range of
    // 0..3.
    s.motion_position = motion == "HIGH" ? 3 : motion == "NORMAL" ? 2 : motion == "LOW" ? 1 : 0;
    s.motion_label_key = motion_fill_label_key(motion);

    for (std::size_t i = 0; i < kGsensorKeys.size(); ++i) {
        s.shock_label[i] = read("GSENSOR", kGsensorKeys[i], "5");
        // The label keeps the text as read, so "12" shows "12", while the slider is held within
        // 1..10. "abc" reads as 0 and puts the slider at 1.
        s.shock_position[i] = std::clamp(leading_int(s.shock_label[i]), 1, 10);
    }

    for (std::size_t c = 0; c < 4; ++c) {
        ChannelSetup& ch = s.channels[c];
        const std::string_view section = kChannelSections[c];
        // Unlike MOTION THRESHOLD, QUALITY is not upper-cased, so "high" falls to the last branch.
        const std::string quality = read(section, "QUALITY", "SUPER");
        ch.quality_label_set = true;
        if (quality == "HIGH")
            ch.quality_position = 1;
        else if (quality == "STANDARD")
            ch.quality_position = 0;
        else {
            ch.quality_position = 2;
            // An unknown word puts the slider at 2 but clears the flag, so the label keeps its
            // template text.
            ch.quality_label_set = quality == "SUPER";
        }
        ch.framerate_label = read(section, "FRAMERATE", "30");
        ch.framerate_position = framerate_position(ch.framerate_label);
        const std::string resolution = read(section, "RESOLUTION", "720x480");
        // Only lower-case "720x480" gives position 1; everything else, including "360x240", gives
        // 0. The label is rewritten only for these two exact texts.
        ch.resolution_position = resolution == "720x480" ? 1 : 0;
        ch.resolution_label_set = resolution == "720x480" || resolution == "360x240";
        // Any value other than exactly "OFF" counts as mirrored.
        ch.mirror = read(section, "MIRROR", "OFF") != "OFF";
    }
    s.audio = read("CH1", "AUDIO", "ON") == "ON";

    // Only the exact text "OFF" sets the check. A missing key reads "ON".
    s.cutoff_off = read("BATTERY", "CUTOFF", "ON") == "OFF";
    // A missing REVISION or V12 reads as "-1", which battery_voltage_list takes as the plain
    // 12-volt list.
    s.voltage = battery_voltage_list(read("BATTERY", "REVISION", "-1"), read("BATTERY", "V12", "-1"),
                                     read("BATTERY", "THRESHOLD", "12.0"), read("BATTERY", "12V", "12.0"),
                                     read("BATTERY", "24V", "24.0"));
    const std::string timeout = read("BATTERY", "TIMEOUT", "12");
    s.timeout_selection = -1;
    // "0" selects the first item. Any other value needs an exact match among the items, and with
    // no match the selection stays -1.
    if (timeout == "0") {
        s.timeout_selection = 0;
    } else {
        for (std::size_t i = 0; i < s.timeout_items.size(); ++i)
            if (s.timeout_items[i] == timeout) {
                s.timeout_selection = static_cast<int>(i);
                break;
            }
    }

    s.partition_letter = read("STORAGE", "PARTITION", "A");
    // "A" to "C" give 0..2. Anything else, including "D", a lower-case "a" or an empty value,
    // gives 3. partition_letter keeps the text as read.
    s.partition_selection = s.partition_letter == "A"   ? 0
                            : s.partition_letter == "B" ? 1
                            : s.partition_letter == "C" ? 2
                                                        : 3;
    return s;
}

} // namespace setup
