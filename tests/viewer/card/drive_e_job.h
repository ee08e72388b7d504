// The format job's input for the card the tests put in drive E (TREVIK_DRIVES names it), labelled
// TARSEL.
#pragma once

#include "card_settings_source.h"
#include "format_job.h"
#include "platform/drives/drive_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace card_test {

// The card's settings kept in settings_folder while the job runs.
inline card::FormatJobInput drive_e_job(const std::filesystem::path& settings_folder) {
    card::FormatJobInput input;
    input.letter = 'E';
    input.label = "TARSEL";
    input.settings_folder = settings_folder;
    return input;
}

// The same, with the card's settings found first through formatter, as the page finds them before
// its question; no source, with a test failure, when there is no drive E.
inline card::FormatJobInput drive_e_job_with_source(const std::filesystem::path& settings_folder,
                                                    card::VolumeFormatter& formatter) {
    card::FormatJobInput input = drive_e_job(settings_folder);
    const std::optional<plat::Drive> drive = plat::drive_table().find('E');
    EXPECT_TRUE(drive) << "no drive E";
    if (drive)
        input.source = card::find_settings_source(*drive, formatter);
    return input;
}

} // namespace card_test
