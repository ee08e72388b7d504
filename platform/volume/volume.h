#pragma once
// Releasing a card's volume before another card is loaded. On Windows the volume was
// dismounted; here the card stays mounted and its file system is flushed, so that everything
// written to it (settings, clock file) is on the card before the user pulls it out.

#include "platform/drives/drive.h"

#include <filesystem>
#include <vector>

namespace plat {

// Flushes the file system that holds folder (syncfs). Returns the number of the block device's
// disk (its major number) when the flush succeeded, -1 when the folder cannot be opened or the
// flush failed.
int flush_volume(const std::filesystem::path& folder);

// The same for the drive of the process-wide drive table with this letter; -1 when the table has
// no such drive.
int dismount_volume(char letter);

// The same over a given list of drives.
int dismount_volume_in(const std::vector<Drive>& drives, char letter);

} // namespace plat
