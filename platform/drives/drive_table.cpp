/*
 * Builds the table of drive letters, either from the TREVIK_DRIVES test setting or from the
 * machine. The real path reads /proc/self/mountinfo once and turns suitable mounts into drives,
 * taking the file-system type, label and removability from udev. It then hands udev's disks and
 * partitions, with the same mount list, to unmounted_card_drives for cards that have no folder,
 * and assign_letters gives the letters. The home folder is put in front as C. DriveTable runs each
 * read under mutex_ and keeps the latest result in last_, which refresh compares with a fresh read
 * to report removed letters.
 */
#include "platform/drives/drive_table.h"

#include "platform/drives/drive_table_parse.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <libudev.h>
#include <memory>
#include <set>
#include <sstream>
#include <sys/sysmacros.h>

namespace plat {
namespace {

// One deleter overloaded for both handle types, so each unique_ptr alias unrefs its object with
// the matching udev call.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeleter>;

// A missing property becomes the empty string, so tests such as == "usb" are simply false for it.
std::string prop(udev_device* dev, const char* name) {
    const char* v = udev_device_get_property_value(dev, name);
    return v ? v : "";
}

struct EnumerateDeleter {
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, EnumerateDeleter>;

// Takes a null device and answers empty, which is what happens when the MMC parent lookup below
// finds no parent.
std::string sysattr(udev_device* dev, const char* name) {
    const char* v = dev ? udev_device_get_sysattr_value(dev, name) : nullptr;
    return v ? v : "";
}

bool is_removable(udev_device* dev) {
    // A partition's flags sit on its whole disk, so that parent is probed; a whole disk has no
    // such parent and is probed itself.
    udev_device* disk = udev_device_get_parent_with_subsystem_devtype(dev, "block", "disk");
    udev_device* probe = disk ? disk : dev; // the parent belongs to dev; no unref
    if (prop(dev, "ID_BUS") == "usb" || prop(dev, "ID_DRIVE_FLASH_SD") == "1" ||
        prop(probe, "ID_DRIVE_FLASH_SD") == "1")
        return true;
    if (sysattr(probe, "removable") == "1")
        return true;
    // A card in a reader on the MMC bus; eMMC storage ("MMC") is part of the machine.
    if (sysattr(udev_device_get_parent_with_subsystem_devtype(probe, "mmc", nullptr), "type") == "SD")
        return true;
    // An image attached as a loop device comes and goes as a card does.
    return !sysattr(probe, "loop/backing_file").empty();
}

// An unreadable file yields empty text, so a missing /proc/swaps means no swap devices.
std::string read_text(const char* path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<Drive> mounted_volumes(udev* u, const std::vector<MountEntry>& mounts) {
    std::vector<Drive> volumes;
    for (const MountEntry& m : mounts) {
        // Pseudo, unsuitable and system mounts never become drives.
        if (!is_candidate_fs_type(m.fs_type) || is_system_mount_point(m.mount_point))
            continue;
        Drive d;
        d.root = m.mount_point;
        // The "major:minor" key matches the one devnum_key builds, so a mount and its block device
        // can be paired, e.g. "8:17".
        d.device_key = std::to_string(m.major) + ":" + std::to_string(m.minor);
        // Only a source under /dev/ is a real block device; other sources leave device empty.
        if (m.source.rfind("/dev/", 0) == 0)
            d.device = m.source;
        std::string id_type, id_version;
        // When udev is unavailable, the drive gets no label and is not marked removable, but it is
        // still listed.
        if (u) {
            UdevDevicePtr dev(udev_device_new_from_devnum(u, 'b', makedev(m.major, m.minor)));
            if (dev) {
                id_type = prop(dev.get(), "ID_FS_TYPE");
                id_version = prop(dev.get(), "ID_FS_VERSION");
                d.label = prop(dev.get(), "ID_FS_LABEL");
                d.removable = is_removable(dev.get());
            }
        }
        d.file_system =
            windows_file_system_name(id_type, id_version, m.fs_type == "fuseblk" ? "" : m.fs_type);
        // A type with no Windows name is not shown as a drive.
        if (d.file_system.empty())
            continue;
        // One volume mounted twice shows once, at its first mount point.
        bool seen = false;
        // Linear scan over the volumes kept so far; the first mount point of a device wins.
        for (const Drive& v : volumes)
            seen = seen || v.device_key == d.device_key;
        if (!seen)
            volumes.push_back(std::move(d));
    }
    return volumes;
}

std::string devnum_key(udev_device* dev) {
    const dev_t n = udev_device_get_devnum(dev);
    return std::to_string(major(n)) + ":" + std::to_string(minor(n));
}

// A non-empty holders folder means another device is built on top of this one; a missing folder
// sets ec, the iterator equals end, and the answer is false.
bool has_holders(udev_device* dev) {
    std::error_code ec;
    const std::filesystem::path holders = std::filesystem::path(udev_device_get_syspath(dev)) / "holders";
    return std::filesystem::directory_iterator(holders, ec) != std::filesystem::directory_iterator();
}

// The block devices udev knows, with what the table needs of each.
std::vector<BlockDevice> block_devices(udev* u) {
    std::vector<BlockDevice> devices;
    UdevEnumeratePtr e(u ? udev_enumerate_new(u) : nullptr);
    if (!e || udev_enumerate_add_match_subsystem(e.get(), "block") < 0 ||
        udev_enumerate_scan_devices(e.get()) < 0)
        return devices;
    // The first field of each /proc/swaps line is a path; the header's first word is inserted too
    // but matches no device node.
    std::set<std::string> swaps;
    {
        std::istringstream lines(read_text("/proc/swaps"));
        for (std::string line; std::getline(lines, line);)
            swaps.insert(line.substr(0, line.find_first_of(" \t")));
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
        UdevDevicePtr dev(udev_device_new_from_syspath(u, udev_list_entry_get_name(entry)));
        // Devices without a node in /dev cannot be formatted or checked, so they are skipped.
        if (!dev || !udev_device_get_devnode(dev.get()))
            continue;
        const std::string type = udev_device_get_devtype(dev.get()) ? udev_device_get_devtype(dev.get()) : "";
        if (type != "disk" && type != "partition")
            continue;
        BlockDevice b;
        b.device_key = devnum_key(dev.get());
        b.devnode = udev_device_get_devnode(dev.get());
        b.partition = type == "partition";
        if (b.partition) {
            if (udev_device* disk = udev_device_get_parent_with_subsystem_devtype(dev.get(), "block", "disk"))
                b.disk_key = devnum_key(disk);
        }
        // Only a positive answer counts as initialized; zero or a negative error both mean no.
        b.initialized = udev_device_get_is_initialized(dev.get()) > 0;
        b.removable = is_removable(dev.get());
        b.optical = prop(dev.get(), "ID_CDROM") == "1";
        b.in_use = has_holders(dev.get()) || swaps.count(b.devnode.string());
        // The kernel counts in 512-byte sectors whatever the device's own sector size.
        const std::string sectors = sysattr(dev.get(), "size");
        std::uint64_t count = 0;
        if (std::from_chars(sectors.data(), sectors.data() + sectors.size(), count).ec == std::errc{})
            b.size_bytes = count * 512;
        b.id_fs_type = prop(dev.get(), "ID_FS_TYPE");
        b.id_fs_version = prop(dev.get(), "ID_FS_VERSION");
        b.id_fs_label = prop(dev.get(), "ID_FS_LABEL");
        devices.push_back(std::move(b));
    }
    return devices;
}

std::vector<Drive> real_volumes() {
    // If udev_new fails, u is null: mounted_volumes skips its udev lookups and block_devices
    // returns nothing, so only mounted volumes remain.
    UdevPtr u(udev_new());
    const std::vector<MountEntry> mounts = read_mount_table();
    std::vector<Drive> volumes = mounted_volumes(u.get(), mounts);
    for (Drive& d : unmounted_card_drives(block_devices(u.get()), mounts))
        volumes.push_back(std::move(d));
    return volumes;
}

} // namespace

std::vector<MountEntry> read_mount_table() {
    return parse_mountinfo(read_text("/proc/self/mountinfo"));
}

Drive home_drive() {
    Drive c;
    c.letter = 'C';
    const char* home = std::getenv("HOME");
    // An unset or relative HOME falls back to the file-system root.
    c.root = home && home[0] == '/' ? home : "/";
    c.file_system = "NTFS"; // what the system drive reports on Windows
    c.device_key = "home";
    return c;
}

std::vector<Drive> DriveTable::read_drives() {
    std::string why;
    const char* setting = std::getenv("TREVIK_DRIVES");
    std::optional<std::vector<Drive>> test_table = test_table_from_setting(setting, &why);
    // A setting that is present but cannot be used falls back to the real drives rather than an
    // empty table.
    if (setting && !test_table) {
        // Told once per setting, not at every look the removal watch takes.
        if (ignored_setting_ != std::string(setting))
            std::fprintf(stderr, "TREVIK_DRIVES ignored: %s; the real drives are shown\n", why.c_str());
        ignored_setting_ = setting;
    }
    if (test_table) {
        std::vector<Drive> drives;
        for (Drive& d : *test_table) {
            std::error_code ec;
            // A card folder that is gone is a card taken out.
            if (d.mounted() && !std::filesystem::is_directory(d.root, ec))
                continue;
            // An unmounted test drive backed by an image file takes the file's size; on error the
            // size the table gave stays.
            if (!d.mounted() && !d.device.empty()) {
                const std::uintmax_t size = std::filesystem::file_size(d.device, ec);
                if (!ec)
                    d.size_bytes = size;
            }
            drives.push_back(std::move(d));
        }
        bool has_c = false;
        for (const Drive& d : drives)
            has_c = has_c || d.letter == 'C';
        // C is added only when the test table has none of its own, then the letter sort puts
        // everything in order.
        if (!has_c)
            drives.insert(drives.begin(), home_drive());
        std::sort(drives.begin(), drives.end(),
                  [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
        return drives;
    }
    // Real drives always get the home folder as C in front of the lettered volumes.
    std::vector<Drive> drives = assign_letters(real_volumes(), known_letters_);
    drives.insert(drives.begin(), home_drive());
    return drives;
}

std::vector<Drive> DriveTable::drives() {
    std::lock_guard lock(mutex_);
    // Every call reads the drives anew; last_ keeps the result for the next refresh.
    last_ = read_drives();
    return last_;
}

std::uint32_t DriveTable::refresh() {
    std::lock_guard lock(mutex_);
    std::vector<Drive> now = read_drives();
    // The mask comes from the previous and the new table; storing now makes the following refresh
    // compare against this read.
    std::uint32_t mask = removed_letters_mask(last_, now);
    last_ = std::move(now);
    return mask;
}

std::optional<Drive> DriveTable::find(char letter) {
    // Goes through drives(), so a lookup also re-reads the table and updates last_, with the lock
    // held only inside that call.
    for (Drive& d : drives())
        if (d.letter == letter)
            return std::move(d);
    return std::nullopt;
}

DriveTable& drive_table() {
    // A function-local static, built on first use; its initialization is thread-safe in C++11 and
    // later.
    static DriveTable table;
    return table;
}

} // namespace plat
