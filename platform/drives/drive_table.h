#pragma once
// The drive table: C is the home folder, D on are the FAT, exFAT and NTFS volumes mounted outside
// the system's own mount points, and the removable cards the system does not mount (their file
// system unknown, RAW, or not mounted; no folder). The environment variable TREVIK_DRIVES replaces
// the volumes with a test table (see test_table_from_setting); a test drive whose folder is gone is
// not listed, as a card taken out.

#include "platform/drives/drive.h"
#include "platform/drives/drive_table_parse.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plat {

class DriveTable {
public:
    // The drives in letter order. Letters stay with their volumes for the life of the table.
    std::vector<Drive> drives();

    // Reads the drives again and returns the letters that went away since the last call of
    // drives() or refresh() as a unit mask (bit 0 = A). Polling this is the removal watch.
    std::uint32_t refresh();

    std::optional<Drive> find(char letter);

private:
    std::vector<Drive> read_drives();

    std::mutex mutex_;
    std::map<std::string, char> known_letters_;
    std::vector<Drive> last_;
    std::optional<std::string> ignored_setting_; // the TREVIK_DRIVES value last said to be ignored
};

// The process-wide drive table.
DriveTable& drive_table();

// This process's mount table (/proc/self/mountinfo), parsed; empty when it cannot be read. The one
// reading of it for every part of the program that asks what is mounted where.
std::vector<MountEntry> read_mount_table();

// The home folder as drive C.
Drive home_drive();

} // namespace plat
