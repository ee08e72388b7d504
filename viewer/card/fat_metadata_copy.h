// A sparse copy of a FAT32 volume's metadata, for fsck.fat to read where it cannot open the volume
// itself (a card open to this program only through the disk service).
#pragma once

#include <string>

namespace card {

// Copies the reserved sectors, the FATs and every folder's clusters of the FAT32 volume open on
// from into the file open on to, at the same offsets and with the volume's size; file contents are
// left as holes (a check without correcting reads no file's data). False with the reason.
bool copy_fat_metadata(int from, int to, std::string* error);

} // namespace card
