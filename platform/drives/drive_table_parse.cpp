/*
 * Turns the mount table's text, udev's block-device facts and the TREVIK_DRIVES setting into drive
 * lists, gives volumes their letters and compares two lists for letters lost. Every function here
 * works only on its arguments; the one state kept across calls is the known map that
 * assign_letters updates, which the caller must keep between calls so that letters stay with
 * device keys. The mount entries from parse_mountinfo are what unmounted_card_drives checks
 * devices against, and removed_letters_mask compares two letter-assigned lists.
 */
#include "platform/drives/drive_table_parse.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

namespace plat {
namespace {

// Keeps empty pieces: "a;;b" gives "a", "", "b", and an empty s gives one empty piece, so callers
// skip empties themselves.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    for (;;) {
        std::size_t next = s.find(sep, pos);
        parts.push_back(s.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
        if (next == std::string_view::npos)
            return parts;
        pos = next + 1;
    }
}

// Only spaces and tabs are trimmed, and an all-blank string gives an empty view. Example: " a b\t"
// has first 1 and last 3, so substr(1, 3) gives "a b".
std::string_view trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// ASCII letters only; other bytes, UTF-8 included, pass unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An escape is a backslash and three octal digits, the first 0 to 3, so the value stays at most
// 255: "\040" gives 0*64 + 4*8 + 0 = 32, a space. A backslash without such digits is kept as it
// is.
std::string decode_octal(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && s.size() - i >= 4 && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The whole text must be the number, decimal or 0x hex, at most 0xFF: "0x21" gives 33, while "256"
// and "12a" are refused. A bare "0x" keeps its prefix (the size must exceed 2) and fails as
// decimal.
std::optional<std::uint32_t> parse_number(std::string_view s) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc{} || p != s.data() + s.size() || s.empty() || v > 0xFF)
        return std::nullopt;
    return v;
}

// error may be null, and then the message is dropped.
bool fail(std::string* error, std::string message) {
    if (error)
        *error = std::move(message);
    return false;
}

} // namespace

// Fields are split on spaces with empty runs dropped. Spaces inside paths arrive escaped as \040,
// so each path stays one field until decode_octal restores it. The optional fields make the count
// vary, so fstype and source are found after the "-" field.
std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> entries;
    for (std::string_view line : split(text, '\n')) {
        if (trim(line).empty())
            continue;
        std::vector<std::string_view> f;
        for (std::string_view part : split(line, ' '))
            if (!part.empty())
                f.push_back(part);
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
        // Example: "36 35 98:0 /a /b rw - ext3 /dev/x rw" has its dash at index 6 and four fields
        // from the dash on, so it is kept. A line with its dash before index 6, or with fewer than
        // two fields after it, is dropped.
        if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3)
            continue;
        std::string_view devnum = f[2];
        std::size_t colon = devnum.find(':');
        if (colon == std::string_view::npos)
            continue;
        MountEntry e;
        // from_chars stops at the first non-digit without failing, so only a side that has no
        // digits at all drops the line.
        auto r1 = std::from_chars(devnum.data(), devnum.data() + colon, e.major);
        auto r2 = std::from_chars(devnum.data() + colon + 1, devnum.data() + devnum.size(), e.minor);
        if (r1.ec != std::errc{} || r2.ec != std::errc{})
            continue;
        e.mount_point = decode_octal(f[4]);
        e.fs_type = std::string(dash[1]);
        e.source = decode_octal(dash[2]);
        // Super options may be absent, and then they stay empty.
        if (f.end() - dash > 3)
            e.super_options = decode_octal(dash[3]);
        entries.push_back(std::move(e));
    }
    return entries;
}

// Exact names match only themselves, so "/home" is a system mount point but "/home/u/card" is not.
// The prefixes cover whole trees, and their trailing slash keeps "/variant" from matching "/var".
bool is_system_mount_point(std::string_view mp) {
    static const std::set<std::string_view> exact = {"/",    "/boot", "/efi", "/usr",  "/var", "/home",
                                                     "/opt", "/srv",  "/tmp", "/root", "/nix", "/snap"};
    if (exact.count(mp))
        return true;
    for (std::string_view prefix :
         {"/boot/", "/efi/", "/usr/", "/var/", "/proc/", "/sys/", "/dev/", "/snap/"})
        if (mp.substr(0, prefix.size()) == prefix)
            return true;
    return false;
}

// fuseblk is the kernel type of block-backed FUSE mounts, so an NTFS volume mounted through FUSE
// passes too.
bool is_candidate_fs_type(std::string_view t) {
    return t == "vfat" || t == "msdos" || t == "exfat" || t == "ntfs" || t == "ntfs3" || t == "fuseblk";
}

std::string windows_file_system_name(std::string_view id_fs_type, std::string_view id_fs_version,
                                     std::string_view kernel_fs_type) {
    // udev's type wins and the kernel's is only the fallback; lowering it makes "VFAT" and "vfat"
    // agree.
    std::string type = lower(id_fs_type.empty() ? kernel_fs_type : id_fs_type);
    if (type == "vfat" || type == "msdos") {
        // FAT32 keeps its name, while FAT16, FAT12, an unknown version or an empty one all give
        // "FAT".
        if (id_fs_version == "FAT32" || id_fs_version == "FAT16" || id_fs_version == "FAT12")
            return id_fs_version == "FAT32" ? "FAT32" : "FAT";
        return "FAT";
    }
    if (type == "exfat")
        return "exFAT";
    if (type == "ntfs" || type == "ntfs3")
        return "NTFS";
    // Empty means not a Windows file system; unmounted_card_drives turns that into kRawFileSystem.
    return {};
}

// The first fault returns nullopt with error set, and no partial table is kept. Example:
// "e=/tmp/c,FAT32,removable" gives drive E with root /tmp/c, device key "test:E", file system
// FAT32, removable.
std::optional<std::vector<Drive>> parse_test_drive_table(std::string_view plan, std::string* error) {
    std::vector<Drive> drives;
    std::set<char> letters;
    for (std::string_view item : split(plan, ';')) {
        item = trim(item);
        if (item.empty())
            continue;
        std::size_t eq = item.find('=');
        // Without '=' the letter part is empty, so the check below rejects the item.
        std::string_view letter = trim(item.substr(0, eq == std::string_view::npos ? 0 : eq));
        if (eq == std::string_view::npos || letter.size() != 1 ||
            !std::isalpha(static_cast<unsigned char>(letter[0]))) {
            fail(error, "drive entry needs a letter and '=': " + std::string(item));
            return std::nullopt;
        }
        Drive d;
        // Upper-casing comes before the duplicate check, so "e" and "E" count as the same letter.
        d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
        d.test_drive = true;
        if (!letters.insert(d.letter).second) {
            fail(error, std::string("drive letter given twice: ") + d.letter);
            return std::nullopt;
        }
        // split always gives at least one piece, so fields[0], the folder, exists even for "E=".
        std::vector<std::string_view> fields = split(item.substr(eq + 1), ',');
        std::string_view folder = trim(fields[0]);
        if (!folder.empty() && folder.front() != '/') {
            fail(error, "drive folder must be an absolute path (or empty for a card without one): " +
                            std::string(item));
            return std::nullopt;
        }
        d.root = std::string(folder);
        d.device_key = "test:" + std::string(1, d.letter);
        for (std::size_t i = 1; i < fields.size(); ++i) {
            std::string_view f = trim(fields[i]);
            if (f.empty())
                continue;
            if (f == "removable") {
                d.removable = true;
            } else if (f == "fixed") {
                d.removable = false;
            } else if (f.substr(0, 6) == "label:") {
                d.label = std::string(f.substr(6));
            } else if (f.substr(0, 7) == "device:") {
                d.device = std::string(f.substr(7));
            } else if (f.substr(0, 5) == "attr:") {
                std::string_view a = f.substr(5);
                // The last '=' splits name from value, so a name may hold '=': "attr:a=b=0x21"
                // names "a=b" with value 33.
                std::size_t aeq = a.rfind('=');
                std::optional<std::uint32_t> v =
                    aeq == std::string_view::npos ? std::nullopt : parse_number(trim(a.substr(aeq + 1)));
                if (!v || trim(a.substr(0, aeq)).empty()) {
                    fail(error, "attribute override must read attr:NAME=VALUE: " + std::string(f));
                    return std::nullopt;
                }
                d.attribute_overrides.emplace_back(std::string(trim(a.substr(0, aeq))), *v);
            } else if (d.file_system.empty()) {
                d.file_system = std::string(f);
            } else {
                fail(error, "unknown drive option: " + std::string(f));
                return std::nullopt;
            }
        }
        // A card without a folder and without a named file system is RAW; a drive with a folder
        // may keep an empty file system.
        if (d.root.empty() && d.file_system.empty())
            d.file_system = kRawFileSystem;
        drives.push_back(std::move(d));
    }
    std::sort(drives.begin(), drives.end(),
              [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
    return drives;
}

// A null setting gives nullopt with why untouched, and "none" gives an empty table. An empty or
// blank setting parses to no drives and is refused with a message below.
std::optional<std::vector<Drive>> test_table_from_setting(const char* setting, std::string* why) {
    if (setting == nullptr)
        return std::nullopt;
    const std::string_view plan = trim(setting);
    if (plan == "none")
        return std::vector<Drive>{};
    std::string error;
    std::optional<std::vector<Drive>> drives = parse_test_drive_table(plan, &error);
    if (!drives) {
        fail(why, error);
        return std::nullopt;
    }
    if (drives->empty()) {
        fail(why, "it names no drive (\"none\" stands for a table without volumes)");
        return std::nullopt;
    }
    return drives;
}

std::vector<Drive> unmounted_card_drives(const std::vector<BlockDevice>& devices,
                                         const std::vector<MountEntry>& mounts) {
    // A device counts as mounted when its major:minor matches a mount's device number or its
    // devnode matches a mount's source. The second test catches FUSE mounts, whose device number
    // is anonymous but whose source names the device.
    std::set<std::string> mounted_keys;
    std::set<std::string> mounted_sources;
    for (const MountEntry& m : mounts) {
        mounted_keys.insert(std::to_string(m.major) + ":" + std::to_string(m.minor));
        mounted_sources.insert(m.source);
    }
    // A disk with any partition is offered only through its partitions.
    std::set<std::string> disks_with_partitions;
    for (const BlockDevice& b : devices)
        if (b.partition)
            disks_with_partitions.insert(b.disk_key);
    auto mounted = [&](const BlockDevice& b) {
        return mounted_keys.count(b.device_key) || mounted_sources.count(b.devnode.string());
    };
    std::vector<Drive> drives;
    for (const BlockDevice& b : devices) {
        // Not probed: whether it holds a file system is not known, so it is not offered.
        if (!b.initialized || !b.removable || b.optical || b.in_use || b.size_bytes == 0 ||
            b.devnode.empty() || mounted(b))
            continue;
        if (!b.partition && disks_with_partitions.count(b.device_key))
            continue; // its partitions are the drives
        if (b.partition) {
            // A partition of a disk that is itself mounted whole, or is in use, is no card of its own.
            const auto disk = std::find_if(devices.begin(), devices.end(),
                                           [&](const BlockDevice& d) { return d.device_key == b.disk_key; });
            // A partition whose disk is not in the list is still offered.
            if (disk != devices.end() && (disk->in_use || mounted(*disk)))
                continue;
        }
        Drive d;
        d.device_key = b.device_key;
        d.device = b.devnode;
        d.removable = true;
        d.size_bytes = b.size_bytes;
        // The kernel type is passed empty because an unmounted device has none, so the name rests
        // on udev alone.
        d.file_system = windows_file_system_name(b.id_fs_type, b.id_fs_version, "");
        if (d.file_system.empty())
            d.file_system = kRawFileSystem;
        else
            d.label = b.id_fs_label;
        drives.push_back(std::move(d));
    }
    return drives;
}

// Volumes seen before keep their letters first; then each new volume takes the first letter from D
// that no remembered or present volume holds. Example: with known {a:D, c:E} and volumes [x, c], c
// keeps E and x gets F, so D stays free for a when it returns.
std::vector<Drive> assign_letters(std::vector<Drive> volumes, std::map<std::string, char>& known) {
    std::set<char> remembered;
    for (const auto& [key, letter] : known)
        remembered.insert(letter);
    std::set<char> present;
    std::vector<Drive> out;
    // Volumes seen before keep their letters first, so that a new volume never takes one of them.
    for (Drive& v : volumes) {
        auto it = known.find(v.device_key);
        // If two known keys hold one letter, only the first volume keeps it; the other is given a
        // new letter below.
        if (it != known.end() && !present.count(it->second)) {
            v.letter = it->second;
            present.insert(v.letter);
        } else {
            v.letter = 0;
        }
    }
    for (Drive& v : volumes) {
        if (v.letter)
            continue;
        char chosen = 0;
        for (char c = 'D'; c <= 'Z' && !chosen; ++c)
            if (!remembered.count(c) && !present.count(c))
                chosen = c;
        // When every letter from D to Z is remembered, a new volume takes a letter that a
        // remembered but absent volume holds.
        for (char c = 'D'; c <= 'Z' && !chosen; ++c)
            if (!present.count(c))
                chosen = c;
        // When all 23 letters from D to Z are present, the volume keeps letter 0, is dropped at
        // the end, and nothing is remembered for it.
        if (!chosen)
            continue;
        v.letter = chosen;
        present.insert(chosen);
        // The letter's former owner forgets it, so when that volume returns it is handled as new
        // and does not collide with the new owner.
        if (auto old =
                std::find_if(known.begin(), known.end(), [&](const auto& kv) { return kv.second == chosen; });
            old != known.end())
            known.erase(old);
        known[v.device_key] = chosen;
        remembered.insert(chosen);
    }
    for (Drive& v : volumes)
        if (v.letter)
            out.push_back(std::move(v));
    std::sort(out.begin(), out.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
    return out;
}

// Bit n stands for letter 'A' + n, so losing D and F gives 8 + 32 = 0x28.
std::uint32_t removed_letters_mask(const std::vector<Drive>& before, const std::vector<Drive>& after) {
    std::uint32_t mask = 0;
    for (const Drive& b : before) {
        // Letter 0 and any letter outside A to Z are skipped, which keeps the shift within 0 to
        // 25.
        if (b.letter < 'A' || b.letter > 'Z')
            continue;
        bool still = std::any_of(after.begin(), after.end(), [&](const Drive& a) {
            // A drive that had no folder counts as still there as long as its letter is, whatever
            // folder the letter has now.
            return a.letter == b.letter && (a.root == b.root || b.root.empty());
        });
        if (!still)
            mask |= 1u << (b.letter - 'A');
    }
    return mask;
}

} // namespace plat
