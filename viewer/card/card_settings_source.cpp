#include "card_settings_source.h"

#include "card_setup_file.h"
#include "drive_requests.h"
#include "platform/drives/drive.h"
#include "platform/drives/drive_table.h"
#include "platform/fd/unique_fd.h"
#include "viewer/text_helpers.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// Whether files that show st_dev come from the card's device: the kernel's own file systems show the
// device itself, a FUSE mount (ntfs-3g, a FAT helper) an anonymous number whose mount names the device
// as its source.
bool shows_device(std::uint64_t st_dev, std::uint64_t device_number) {
    if (st_dev == device_number)
        return true;
    for (const plat::MountEntry& line : plat::read_mount_table()) {
        struct stat st {};
        if (static_cast<std::uint64_t>(::makedev(line.major, line.minor)) == st_dev && !line.source.empty() &&
            line.source.front() == '/' && ::stat(line.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_rdev) == device_number)
            return true;
    }
    return false;
}

// The user who mounted the card on folder, when it is another user (root too): by the owner options
// of the mount (uid= of FAT and NTFS, user_id= of FUSE), else by the owner of the folder it shows,
// else by the per-user folder the desktop mounts in (/media/NAME/..., /run/media/NAME/...). "" when
// it is this user's own or not known.
std::string other_mount_owner(const fs::path& folder) {
    std::optional<uid_t> owner;
    for (const plat::MountEntry& line : plat::read_mount_table()) {
        if (line.mount_point != folder.string())
            continue;
        std::istringstream options(line.super_options);
        for (std::string option; std::getline(options, option, ',');) {
            for (const std::string& key : {std::string("uid="), std::string("user_id=")})
                if (option.rfind(key, 0) == 0 && option.size() > key.size() &&
                    std::isdigit(static_cast<unsigned char>(option[key.size()]))) {
                    const auto uid = static_cast<uid_t>(std::stoul(option.substr(key.size())));
                    // A FUSE mount's user_id is whoever runs its helper: root, when the disk service
                    // mounted it for any user, which tells nothing.
                    if (key == "uid=" || uid != 0)
                        owner = uid;
                }
        }
        if (owner)
            break;
    }
    // The kernel's own file systems leave out an owner option naming root; the folder the mount
    // shows, where it can be looked at, belongs to whoever the mount is for.
    struct stat st {};
    if (!owner && ::stat(folder.c_str(), &st) == 0)
        owner = st.st_uid;
    if (!owner) {
        const fs::path parent = folder.parent_path();
        const fs::path base = parent.parent_path();
        if (base == "/media" || base == "/run/media")
            if (const passwd* user = ::getpwnam(parent.filename().c_str()))
                owner = user->pw_uid;
    }
    if (!owner || *owner == ::geteuid())
        return {};
    const passwd* user = ::getpwuid(*owner);
    return user ? std::string(user->pw_name) : "user " + std::to_string(*owner);
}

// What the folder shows now; nullopt with the reason when it cannot be opened, or when it does not
// show the file system of the card's device (when that is known). A folder another user mounted and
// keeps closed names them in owner.
std::optional<FolderIdentity> identity_of(const fs::path& folder, std::optional<std::uint64_t> device_number,
                                          std::string* why, std::string* owner = nullptr) {
    plat::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        const int error = errno;
        *why = folder.string() + ": " + std::strerror(error);
        if (owner && (error == EACCES || error == EPERM))
            *owner = other_mount_owner(folder);
        return std::nullopt;
    }
    if (device_number && !shows_device(static_cast<std::uint64_t>(st.st_dev), *device_number)) {
        *why = "the folder " + folder.string() + " does not show the card's file system";
        return std::nullopt;
    }
    return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The card's serial as its route reads it, and its first sector where that does not tell it (or
// where the card asked about needed it); why says what could not be read.
CardIdentity identity_of_card(const plat::Drive& drive, VolumeFormatter& formatter, bool head,
                              std::string* why) {
    CardIdentity card;
    const FormatRequest request = format_request_for(drive);
    card.serial = formatter.CardSerial(request, why);
    if (head || card.needs_head())
        card.head = formatter.CardHead(request, card.serial ? why : nullptr);
    return card;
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
    if (!source.other_users_mount.empty())
        return "the card is mounted by another user (" + source.other_users_mount + ") at " +
               source.root.string() + ", where this user cannot read it";
    return "the card could not be mounted to read them (" + why + ")";
}

} // namespace

SettingsSource find_settings_source(const plat::Drive& drive, VolumeFormatter& formatter) {
    SettingsSource source;
    source.root = drive.root;
    // First: whatever is found below is only as good as the card it was found on.
    if (!drive.device.empty())
        source.card = identity_of_card(drive, formatter, false, nullptr);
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
        const CardIdentity card = source.card;
        source = SettingsSource();
        source.card = card;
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
    source.identity = identity_of(mount->folder, device_number, &why, &source.other_users_mount);
    if (!source.identity)
        source.cannot_read = why;
    return source;
}

std::string another_card_reason(const plat::Drive& drive, const SettingsSource& source,
                                VolumeFormatter& formatter) {
    // Nothing is written to a card whose device is not known or not there; the format's hold looks
    // again at whatever is there when it writes.
    struct stat st {};
    if (drive.device.empty() || (!source.card.known() && ::stat(drive.device.c_str(), &st) != 0))
        return {};
    std::string why = "its device cannot be read";
    const CardIdentity now = identity_of_card(drive, formatter, source.card.needs_head(), &why);
    return card_change_reason(source.card, now.serial, now.head, why);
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
    // The one reader of the card's settings, with its bound, as the settings dialog reads them.
    setup::CardSetupText text = setup::read_card_setup_at(folder.get());
    saved.bytes = std::move(text.bytes);
    saved.error = std::move(text.error);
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
    return sentence_with_reason("The card was mounted to read its settings and could not be released again",
                                why);
}

} // namespace card
