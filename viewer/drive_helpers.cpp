/*
 * Lists the drive table's drives and picks out a recorder card among them. recorder_card_kind
 * judges one drive by its letter, a readable volume, the FAT32 file system and then its root
 * entries; find_recorder_drive_in stops at the first drive that passes, so the drive table's order
 * decides which card is reported.
 */
#include "viewer/drive_helpers.h"

#include "platform/drives/drive_table.h"
#include "platform/drives/file_attributes.h"

#include <sys/statvfs.h>

void list_logical_drives(std::vector<plat::Drive>& out) {
    out.clear();
    out = plat::drive_table().drives();
}

int recorder_card_kind(const plat::Drive& drive) {
    if (drive.letter <= 'C')
        return kNoRecorderCard;
    struct statvfs vfs {};
    if (::statvfs(drive.root.c_str(), &vfs) != 0)
        return kNoRecorderCard; // volume information not readable
    if (drive.file_system != "FAT32")
        return kNoRecorderCard;
    // A blackbox entry, found without regard to case, is enough on its own and skips the
    // three-file check.
    if (plat::find_entry_nocase(drive.root, "blackbox"))
        return kCardWithBlackbox;
    for (const char* name : {"startup.txt", "setup.ini", "log.txt"}) {
        std::optional<std::uint32_t> attr = plat::root_entry_attributes(drive, name);
        // A missing file, or one with any attribute bit besides archive, ends the check with 0.
        if (!attr || *attr != plat::kAttrArchive)
            return kNoRecorderCard;
    }
    return kCardWithRecorderFiles;
}

int find_recorder_drive_in(const std::vector<plat::Drive>& drives, std::vector<plat::Drive>& out) {
    out.clear();
    for (const plat::Drive& d : drives) {
        int kind = recorder_card_kind(d);
        if (kind != kNoRecorderCard) {
            out.push_back(d);
            return kind;
        }
    }
    return kNoRecorderCard;
}

int find_recorder_drive(std::vector<plat::Drive>& out) {
    return find_recorder_drive_in(plat::drive_table().drives(), out);
}
