#include "setup_values.h"

#include "card_setup_file.h"
#include "setup_ini.h"

#include "platform/ini/private_profile.h"

#include <vector>

namespace setup {

namespace {

std::string pick(int position, std::initializer_list<std::string_view> texts) {
    if (position < 0 || position >= static_cast<int>(texts.size()))
        return {};
    return std::string(*(texts.begin() + position));
}

} // namespace

std::string motion_threshold_text(int position) {
    return pick(position, {"OFF", "LOW", "NORMAL", "HIGH"});
}

std::string quality_text(int position) {
    return pick(position, {"STANDARD", "HIGH", "SUPER"});
}

std::string resolution_text(int position) {
    return pick(position, {"360x240", "720x480"});
}

std::string wifi_timeout_text(int index) {
    std::string text = pick(index, {"5", "30", "60", "120"});
    return text.empty() ? "30" : text;
}

std::string timezone_value(std::string_view zone_entry) {
    const std::string_view first_ten = zone_entry.substr(0, 10);
    return std::string(first_ten.empty() ? first_ten : first_ten.substr(1));
}

std::string voltage_of_item(std::string_view item) {
    return std::string(item.substr(0, item.size() < 2 ? 0 : item.size() - 2));
}

namespace {

// Every key the save writes, in its order, onto the file's text before.
std::vector<plat::ProfileWrite> setup_writes(std::string_view before, const SetupValues& v) {
    std::vector<plat::ProfileWrite> writes;
    auto put = [&](std::string_view section, std::string_view key, std::string_view value) {
        writes.push_back({std::string(section), std::string(key), std::string(value)});
    };
    put("DRIVER", "NAME", v.driver_name);
    put("DRIVER", "NUMBER", v.driver_number);
    put("SYSTEM", "BUZZER", v.buzzer_on ? "ON" : "OFF");
    if (v.timezone_entry)
        put("SYSTEM", "TIMEZONE", timezone_value(*v.timezone_entry));
    put("MOTION", "THRESHOLD", motion_threshold_text(v.motion_position));
    for (std::size_t i = 0; i < kGsensorKeys.size(); ++i)
        put("GSENSOR", kGsensorKeys[i], v.gsensor[i]);
    put("BATTERY", "CUTOFF", v.cutoff_off ? "OFF" : "ON");
    std::optional<std::string> threshold;
    if (v.voltage_item) {
        threshold = voltage_of_item(*v.voltage_item);
        put("BATTERY", "THRESHOLD", *threshold);
    }
    if (v.timeout_item)
        put("BATTERY", "TIMEOUT", *v.timeout_item == v.timeout_none_text ? "0" : *v.timeout_item);
    // The battery keys follow from the file as the keys above leave it. Without a chosen voltage
    // there is nothing to file under the system's key.
    if (threshold) {
        const std::string after = plat::profile_text_with_values(before, writes);
        for (plat::ProfileWrite& w : battery_key_writes(after, *threshold))
            writes.push_back(std::move(w));
    }
    if (v.partition_item)
        put("STORAGE", "PARTITION", *v.partition_item);
    for (std::size_t c = 0; c < 4; ++c)
        put(kChannelSections[c], "RESOLUTION", resolution_text(v.resolution_position[c]));
    put("CH1", "AUDIO", v.audio_on ? "ON" : "OFF");
    for (std::size_t c = 0; c < 4; ++c)
        put(kChannelSections[c], "QUALITY", quality_text(v.quality_position[c]));
    for (std::size_t c = 0; c < 4; ++c)
        put(kChannelSections[c], "FRAMERATE", v.framerate[c]);
    for (std::size_t c = 0; c < 4; ++c)
        put(kChannelSections[c], "MIRROR", v.mirror[c] ? "ON" : "OFF");
    put("WIFI", "TIMEOUT", wifi_timeout_text(v.wifi_index));
    return writes;
}

} // namespace

bool save_setup(const std::filesystem::path& card_root, const SetupValues& v, std::string* why) {
    // One replacement of the file: a card pulled out at any moment holds all the old settings or all
    // the new ones. The battery keys follow from the text the card holds, read through the folder
    // that is then written.
    return write_card_setup(
        card_root, [&](std::string_view before) { return setup_writes(before, v); }, why);
}

} // namespace setup
