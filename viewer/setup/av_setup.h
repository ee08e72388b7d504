#pragma once
// What the two-channel audio/video page shows for a card's "setup/setup.ini" (sound recording,
// buzzer, the front channel's quality, frame rate and resolution, rear mirror), and how its values
// are written back. The page widget only puts this on screen.

#include <filesystem>
#include <string>
#include <string_view>

namespace setup {

struct AvSetup {
    std::string model;    // SYSTEM MODEL as read; shown nowhere
    int sound_record = 1; // 0 off, 1 on
    int buzzer = 1;
    int rear_mirror = 0;
    int rear_flip = 0;        // not in the file
    int speaker = 0;          // not in the file
    int quality_index = 2;    // 0 STANDARD, 1 HIGH, 2 SUPER
    int framerate_index = 29; // position p holds p + 1 frames a second; -1: no selection
    int resolution_index = 0; // 0 "1920X1080", 1 "1280X720"
};

inline constexpr int kAvFramerateItems = 30;
inline constexpr std::string_view kAvResolutions[2] = {"1920X1080", "1280X720"};

// Reads the page's keys from card root / "setup/setup.ini"; an empty card root reads no file and
// gives the defaults.
AvSetup load_av_setup(const std::filesystem::path& card_root);

// Writes the page's keys (CH1 AUDIO, SYSTEM BUZZER, CH2 MIRROR, CH1 QUALITY, CH1 FRAMERATE,
// CH1 RESOLUTION) into the card's setup.ini in one replacement, so every other line stays; a list
// without a selection leaves its key alone. Returns false, with the reason in why (when given),
// when a write failed or the settings lead out of the card.
bool save_av_setup(const std::filesystem::path& card_root, const AvSetup& values, std::string* why = nullptr);

// Language key of a brightness slider position: 0 dark, 2 bright, any other normal.
std::string_view brightness_text_key(int position);

} // namespace setup
