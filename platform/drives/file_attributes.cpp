/*
 * Finds an entry at a drive's root by a name compared without regard to ASCII case, and gives that
 * entry's attribute byte. The byte comes first from the test table's overrides, then from the FAT
 * driver's ioctl on a real FAT drive, and otherwise from whether the entry is a file or a folder.
 */
#include "platform/drives/file_attributes.h"
#include "platform/fd/unique_fd.h"

#include <algorithm>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace plat {
namespace {

// ASCII letters only; bytes of other scripts must match exactly.
bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::optional<std::uint32_t> fat_attributes(const std::filesystem::path& p) {
    // O_NOFOLLOW makes a symlink fail the open, so it gets the default attributes instead.
    const UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return std::nullopt;
    std::uint32_t attr = 0;
    if (::ioctl(fd.get(), FAT_IOCTL_GET_ATTRIBUTES, &attr) != 0)
        return std::nullopt;
    return attr;
}

} // namespace

std::optional<std::filesystem::path> find_entry_nocase(const std::filesystem::path& folder,
                                                       std::string_view name) {
    std::error_code ec;
    std::filesystem::path exact = folder / std::string(name);
    // symlink_status makes a dangling symlink count as an exact match.
    if (std::filesystem::exists(std::filesystem::symlink_status(exact, ec)))
        return exact;
    std::vector<std::filesystem::path> matches;
    // Iteration stops at the first error and keeps the matches found so far; a folder that cannot
    // be opened gives none.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (equal_nocase(it->path().filename().string(), name))
            matches.push_back(it->path());
    if (matches.empty())
        return std::nullopt;
    // Sorting makes the choice among case variants such as "A.TXT" and "a.txt" the same on every
    // call, whatever order the directory lists them in.
    std::sort(matches.begin(), matches.end());
    return matches.front();
}

std::optional<std::uint32_t> root_entry_attributes(const Drive& drive, std::string_view name) {
    std::optional<std::filesystem::path> entry = find_entry_nocase(drive.root, name);
    if (!entry)
        return std::nullopt;
    // Overrides are checked only after the entry is found, so an override never makes a missing
    // entry appear.
    for (const auto& [override_name, value] : drive.attribute_overrides)
        if (equal_nocase(override_name, name))
            return value;
    bool fat = drive.file_system == "FAT32" || drive.file_system == "FAT";
    // Test drives skip the ioctl because their folders need not be on FAT; a failed ioctl falls
    // through to the defaults.
    if (fat && !drive.test_drive) {
        if (auto attr = fat_attributes(*entry))
            return *attr;
    }
    std::error_code ec;
    return std::filesystem::is_directory(*entry, ec) ? kAttrDirectory : kAttrArchive;
}

} // namespace plat
