// Shared set-up of the card manager's widget tests and screenshot: the program's language file
// beside the test program, and a generated card on a test drive table.
#pragma once

#include "card_writer.h"
#include "platform/ini/atomic_file.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace card_test {

// The language file as start-up leaves it beside the program.
inline bool install_language_file() {
    const std::filesystem::path source =
        std::filesystem::path(TREVIK_TEST_SOURCE_DIR) / "viewer/res" / kLanguageFileName;
    auto bytes = plat::read_whole_file(source);
    return bytes && plat::write_file_atomically(get_exe_folder() / kLanguageFileName, *bytes);
}

// Ten one-second recordings, minute m of 2014-03-15 09:00 and 10:00, types cycling through all
// six, front and rear cameras.
inline cardgen::CardContents write_demo_card(const std::filesystem::path& root) {
    cardgen::CardSpec plan;
    plan.hours = {cardgen::CardTime{2014, 3, 15, 9, 0, 0}, cardgen::CardTime{2014, 3, 15, 10, 0, 0}};
    plan.minutes = {0, 7, 15, 30, 45};
    plan.channels = 2;
    plan.seconds = 1;
    plan.width = 176;
    plan.height = 144;
    plan.types = {{0, cardgen::EventType::DrivingNormal},
                  {7, cardgen::EventType::ParkingShock},
                  {15, cardgen::EventType::DrivingShock},
                  {30, cardgen::EventType::ParkingNormal},
                  {45, cardgen::EventType::DrivingMotion}};
    return cardgen::write_card(root, plan);
}

// The test drive table with the card as drive E.
inline void use_card_drive(const std::filesystem::path& root) {
    ::setenv("TREVIK_DRIVES", ("E=" + root.string() + ",FAT32,removable").c_str(), 1);
}

// A table without any volume: only C, the home folder.
inline void use_no_drive() {
    ::setenv("TREVIK_DRIVES", "none", 1);
}

} // namespace card_test
