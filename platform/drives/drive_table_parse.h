#pragma once
// Pure parsing behind the drive table: mount table lines, udev file-system names, the test table,
// letter assignment and the removal mask.

#include "platform/drives/drive.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// One line of /proc/self/mountinfo.
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string mount_point; // octal escapes (\040 ...) decoded
    std::string fs_type;
    std::string source;
};

std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The system's own mount points ("/", "/boot", "/usr", ...), which never become drives.
bool is_system_mount_point(std::string_view mount_point);

// Whether a mount of this kernel file-system type can be a Windows volume at all.
bool is_candidate_fs_type(std::string_view fs_type);

// The Windows file-system name of a volume from udev's ID_FS_TYPE and ID_FS_VERSION, falling back
// to the kernel's type when udev knows nothing. Empty for file systems Windows would not list.
std::string windows_file_system_name(std::string_view id_fs_type, std::string_view id_fs_version,
                                     std::string_view kernel_fs_type);

// Parses the TREVIK_DRIVES table, e.g.
//   "E=/tmp/card,FAT32,removable,attr:startup.txt=0x21;F=/tmp/other,exFAT,removable".
// Per drive: letter, "=", folder, then comma items: the file-system name, "removable" or "fixed",
// "label:TEXT", "device:PATH" (an image file standing for the volume's block device),
// "attr:NAME=VALUE" (VALUE decimal or 0x hex). Returns nullopt with a message on malformed input.
std::optional<std::vector<Drive>> parse_test_drive_table(std::string_view plan, std::string* error = nullptr);

// Gives each volume a letter from D on. A volume seen before keeps its letter (remembered in
// known, keyed by device_key); a new one takes the first letter no remembered volume holds, or
// failing that the first letter no present volume holds. Volumes beyond Z are dropped.
std::vector<Drive> assign_letters(std::vector<Drive> volumes, std::map<std::string, char>& known);

// Bit n set for each letter 'A' + n present before and missing after.
std::uint32_t removed_letters_mask(const std::vector<Drive>& before, const std::vector<Drive>& after);

} // namespace plat
