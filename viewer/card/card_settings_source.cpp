#include "card_settings_source.h"

#include "drive_requests.h"
#include "platform/drives/drive.h"
#include "platform/fd/fd_io.h"
#include "platform/fd/unique_fd.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace card {

namespace fs = std::filesystem;

namespace {

// The number of the card's block device; nullopt for a test drive, whose folder stands for the card
// and whose device may be an image file.
std::optional<std::uint64_t> card_device_number(const plat::Drive& drive) {
    struct stat st {};
    if (drive.test_drive || drive.device.empty() || ::stat(drive.device.c_str(), &st) != 0 ||
        !S_ISBLK(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_rdev);
}

std::string not_the_card(const fs::path& folder) {
    return "the folder " + folder.string() +
           " no longer shows the card's file system: the card was unmounted or taken out meanwhile";
}

// What the folder shows now; nullopt with the reason when it cannot be opened, or when it does not
// show the file system of the card's device (when that is known).
std::optional<FolderIdentity> identity_of(const fs::path& folder, std::optional<std::uint64_t> device_number,
                                          std::string* why) {
    plat::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        *why = folder.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (device_number && static_cast<std::uint64_t>(st.st_dev) != *device_number) {
        *why = "the folder " + folder.string() + " does not show the card's file system";
        return std::nullopt;
    }
    return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Why the card's settings could not be kept, as the end of a sentence: the service's reason on one
// line, without its own stop.
std::string lost_reason(const SettingsSource& source) {
    std::string why = source.cannot_read;
    for (char& c : why)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    while (!why.empty() && (why.back() == ' ' || why.back() == '.'))
        why.pop_back();
    return "the card could not be mounted to read them (" + why + ")";
}

} // namespace

SettingsSource find_settings_source(const plat::Drive& drive, VolumeFormatter& formatter) {
    SettingsSource source;
    source.root = drive.root;
    if (drive.raw())
        return source;
    const std::optional<std::uint64_t> device_number = card_device_number(drive);
    std::string why;
    if (drive.mounted()) {
        source.identity = identity_of(drive.root, device_number, &why);
        source.mounted = true;
        // A test drive's folder is its card, whatever it shows; a real card's folder that no longer
        // shows it was unmounted since the table was read: it is mounted to be read, as any other.
        if (source.identity || drive.test_drive)
            return source;
        source = SettingsSource();
    }
    why = "the card's device is not known";
    std::optional<CardMount> mount;
    if (!drive.device.empty())
        mount = formatter.MountCard(format_request_for(drive), &why);
    source.mounted_here = mount && mount->mounted_here;
    if (mount && mount->folder.empty())
        why = "the disk service did not say where it mounted the card";
    if (!mount || mount->folder.empty()) {
        source.cannot_read = why;
        return source;
    }
    source.root = mount->folder;
    source.mounted = true;
    source.identity = identity_of(mount->folder, device_number, &why);
    if (!source.identity)
        source.cannot_read = why;
    return source;
}

bool release_settings_source(const plat::Drive& drive, const SettingsSource& source,
                             VolumeFormatter& formatter, std::string* error) {
    // Left as the user had it: nothing mounted. A card someone else mounted stays theirs.
    if (!source.mounted_here)
        return true;
    return formatter.ReleaseCard(format_request_for(drive), error);
}

SavedSettings read_card_settings(const SettingsSource& source) {
    SavedSettings saved;
    if (source.root.empty())
        return saved;
    // Everything is read through the folder as opened here: once open, it stays on the file system
    // it showed, whatever is mounted on its name afterwards.
    plat::UniqueFd folder(::open(source.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        saved.error = errno == ENOENT || errno == ENOTDIR
                          ? not_the_card(source.root)
                          : source.root.string() + ": " + std::strerror(errno);
        return saved;
    }
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) {
        saved.error = source.root.string() + ": " + std::strerror(errno);
        return saved;
    }
    const FolderIdentity now{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (source.identity && now != *source.identity) {
        saved.error = not_the_card(source.root);
        return saved;
    }
    // Without blocking: a FIFO in the file's place would stall the format for good.
    plat::UniqueFd ini(::openat(folder.get(), "setup/setup.ini", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!ini) {
        // Only a file that is not there, on the card's own file system, is no settings file.
        if (errno != ENOENT && errno != ENOTDIR)
            saved.error = std::strerror(errno);
        return saved;
    }
    if (::fstat(ini.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        saved.error = S_ISREG(st.st_mode) ? std::strerror(errno) : "it is not a plain file";
        return saved;
    }
    std::string bytes;
    if (!plat::read_from_start(ini.get(), [&](const char* block, std::size_t n) {
            bytes.append(block, n);
            return true;
        })) {
        saved.error = std::strerror(errno);
        return saved;
    }
    saved.bytes = std::move(bytes);
    return saved;
}

std::string settings_not_kept(const SettingsSource& source, bool ahead) {
    if (source.cannot_read.empty())
        return {};
    return std::string("The card's settings (setup/setup.ini) ") + (ahead ? "cannot" : "could not") +
           " be kept: " + lost_reason(source) + ".";
}

std::string settings_loss_warning(const SettingsSource& source) {
    if (source.cannot_read.empty())
        return {};
    return settings_not_kept(source, true) + "\nAfter the format the card will have the default settings.";
}

std::string release_failed_text(const std::string& why) {
    std::string reason = why;
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    return "The card was mounted to read its settings and could not be released again" +
           (reason.empty() ? std::string() : ": " + reason) + ".";
}

} // namespace card
