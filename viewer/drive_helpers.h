#pragma once
// Drives as the viewer sees them, and the detection of a recorder card among them.

#include "platform/drives/drive.h"

#include <vector>

// What find_recorder_drive reports.
enum RecorderCardKind { kNoRecorderCard = 0, kCardWithBlackbox = 1, kCardWithRecorderFiles = 2 };

// Every drive of the drive table, in letter order (the home folder is C).
void list_logical_drives(std::vector<plat::Drive>& out);

// Whether one drive holds a recorder card: only FAT32 drives after C whose root can be read count;
// a "blackbox" entry gives 1, else "startup.txt", "setup.ini" and "log.txt" each with the archive
// attribute and no other give 2; otherwise 0.
int recorder_card_kind(const plat::Drive& drive);

// Empties out, then appends the first drive that holds a recorder card and returns its kind
// (0 when none does). At most one drive is reported.
int find_recorder_drive(std::vector<plat::Drive>& out);

// The same walk over a given list of drives.
int find_recorder_drive_in(const std::vector<plat::Drive>& drives, std::vector<plat::Drive>& out);
