#include "platform/drives/drive_table.h"

#include "platform/drives/drive_table_parse.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <libudev.h>
#include <memory>
#include <sstream>
#include <sys/sysmacros.h>

namespace plat {
namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeleter>;

std::string prop(udev_device* dev, const char* name) {
    const char* v = udev_device_get_property_value(dev, name);
    return v ? v : "";
}

bool is_removable(udev_device* dev) {
    if (prop(dev, "ID_BUS") == "usb" || prop(dev, "ID_DRIVE_FLASH_SD") == "1")
        return true;
    udev_device* disk = udev_device_get_parent_with_subsystem_devtype(dev, "block", "disk");
    udev_device* probe = disk ? disk : dev; // the parent belongs to dev; no unref
    const char* removable = udev_device_get_sysattr_value(probe, "removable");
    return removable && std::string(removable) == "1";
}

std::string read_text(const char* path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<Drive> real_volumes() {
    std::vector<Drive> volumes;
    UdevPtr u(udev_new());
    for (const MountEntry& m : parse_mountinfo(read_text("/proc/self/mountinfo"))) {
        if (!is_candidate_fs_type(m.fs_type) || is_system_mount_point(m.mount_point))
            continue;
        Drive d;
        d.root = m.mount_point;
        d.device_key = std::to_string(m.major) + ":" + std::to_string(m.minor);
        if (m.source.rfind("/dev/", 0) == 0)
            d.device = m.source;
        std::string id_type, id_version;
        if (u) {
            UdevDevicePtr dev(udev_device_new_from_devnum(u.get(), 'b', makedev(m.major, m.minor)));
            if (dev) {
                id_type = prop(dev.get(), "ID_FS_TYPE");
                id_version = prop(dev.get(), "ID_FS_VERSION");
                d.label = prop(dev.get(), "ID_FS_LABEL");
                d.removable = is_removable(dev.get());
            }
        }
        d.file_system =
            windows_file_system_name(id_type, id_version, m.fs_type == "fuseblk" ? "" : m.fs_type);
        if (d.file_system.empty())
            continue;
        // One volume mounted twice shows once, at its first mount point.
        bool seen = false;
        for (const Drive& v : volumes)
            seen = seen || v.device_key == d.device_key;
        if (!seen)
            volumes.push_back(std::move(d));
    }
    return volumes;
}

} // namespace

Drive home_drive() {
    Drive c;
    c.letter = 'C';
    const char* home = std::getenv("HOME");
    c.root = home && home[0] == '/' ? home : "/";
    c.file_system = "NTFS"; // what the system drive reports on Windows
    c.device_key = "home";
    return c;
}

std::vector<Drive> DriveTable::read_drives() {
    std::vector<Drive> drives;
    const char* test_table = std::getenv("TREVIK_DRIVES");
    if (test_table) {
        std::string error;
        auto parsed = parse_test_drive_table(test_table, &error);
        if (!parsed) {
            std::fprintf(stderr, "TREVIK_DRIVES ignored: %s\n", error.c_str());
        } else {
            drives = std::move(*parsed);
        }
        bool has_c = false;
        for (const Drive& d : drives)
            has_c = has_c || d.letter == 'C';
        if (!has_c)
            drives.insert(drives.begin(), home_drive());
        std::sort(drives.begin(), drives.end(),
                  [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
        return drives;
    }
    drives = assign_letters(real_volumes(), known_letters_);
    drives.insert(drives.begin(), home_drive());
    return drives;
}

std::vector<Drive> DriveTable::drives() {
    std::lock_guard lock(mutex_);
    last_ = read_drives();
    return last_;
}

std::uint32_t DriveTable::refresh() {
    std::lock_guard lock(mutex_);
    std::vector<Drive> now = read_drives();
    std::uint32_t mask = removed_letters_mask(last_, now);
    last_ = std::move(now);
    return mask;
}

std::optional<Drive> DriveTable::find(char letter) {
    for (Drive& d : drives())
        if (d.letter == letter)
            return std::move(d);
    return std::nullopt;
}

DriveTable& drive_table() {
    static DriveTable table;
    return table;
}

} // namespace plat
