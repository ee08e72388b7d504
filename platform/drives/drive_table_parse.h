#pragma once
// Pure parsing behind the drive table: mount table lines, udev file-system names, the cards the
// system does not mount, the test table, letter assignment and the removal mask.

#include "platform/drives/drive.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// One line of /proc/self/mountinfo.
struct MountEntry {
    unsigned major = 0; // the device number its files show (st_dev): for a FUSE mount, an anonymous one
    unsigned minor = 0;
    std::string mount_point; // octal escapes (\040 ...) decoded
    std::string fs_type;
    std::string source;        // decoded; a FUSE mount's is what its helper names (fsname=)
    std::string super_options; // the file system's own options ("rw,uid=1000,..."), decoded
};

// The lines of a mount table in the order the kernel lists them (the last mounted last); malformed
// lines are left out.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The system's own mount points ("/", "/boot", "/usr", ...), which never become drives.
bool is_system_mount_point(std::string_view mount_point);

// Whether a mount of this kernel file-system type can be a Windows volume at all.
bool is_candidate_fs_type(std::string_view fs_type);

// The Windows file-system name of a volume from udev's ID_FS_TYPE and ID_FS_VERSION, falling back
// to the kernel's type when udev knows nothing. Empty for file systems Windows would not list.
std::string windows_file_system_name(std::string_view id_fs_type, std::string_view id_fs_version,
                                     std::string_view kernel_fs_type);

// What udev and sysfs tell of one block device (a whole disk or a partition).
struct BlockDevice {
    std::string device_key; // "major:minor"
    std::filesystem::path devnode;
    bool partition = false;
    std::string disk_key;     // a partition's whole disk; empty for a disk
    bool initialized = false; // udev has probed it: its ID_FS_* properties can be believed
    bool removable = false;
    bool optical = false; // a CD, DVD or BD drive: removable, but never a card
    bool in_use = false;  // held by another device (device mapper, RAID) or active swap
    std::uint64_t size_bytes = 0;
    std::string id_fs_type;
    std::string id_fs_version;
    std::string id_fs_label;
};

// The removable cards that hold no mounted volume, as drives without a folder: a whole disk without
// partitions, or a partition, that is mounted nowhere (system mount points included) and not in use.
// The file system is the Windows name of what udev found on it, or kRawFileSystem when it found
// none Windows knows. Devices udev has not probed, and empty slots (size 0), are left out.
std::vector<Drive> unmounted_card_drives(const std::vector<BlockDevice>& devices,
                                         const std::vector<MountEntry>& mounts);

// Parses the TREVIK_DRIVES table, e.g.
//   "E=/tmp/card,FAT32,removable,attr:startup.txt=0x21;F=/tmp/other,exFAT,removable".
// Per drive: letter, "=", folder, then comma items: the file-system name, "removable" or "fixed",
// "label:TEXT", "device:PATH" (an image file standing for the volume's block device),
// "attr:NAME=VALUE" (VALUE decimal or 0x hex). An empty folder is a card the system does not mount
// ("E=,RAW,removable,device:/tmp/wiped.img"); its file system is RAW unless given. Returns nullopt
// with a message on malformed input.
std::optional<std::vector<Drive>> parse_test_drive_table(std::string_view plan, std::string* error = nullptr);

// What the TREVIK_DRIVES setting asks for: the test drives, none at all for "none", or nullopt
// when the real drives are to be shown: the setting is absent, empty or malformed (then why says
// so, to be told to the user).
std::optional<std::vector<Drive>> test_table_from_setting(const char* setting, std::string* why);

// Gives each volume a letter from D on. A volume seen before keeps its letter (remembered in
// known, keyed by device_key); a new one takes the first letter no remembered volume holds, or
// failing that the first letter no present volume holds. Volumes beyond Z are dropped.
std::vector<Drive> assign_letters(std::vector<Drive> volumes, std::map<std::string, char>& known);

// Bit n set for each letter 'A' + n present before and missing after, or whose volume left its
// folder (unmounted, or mounted elsewhere). A card without a folder that gets one (mounted after a
// format) is not removed: nothing on it could be reached before.
std::uint32_t removed_letters_mask(const std::vector<Drive>& before, const std::vector<Drive>& after);

} // namespace plat
