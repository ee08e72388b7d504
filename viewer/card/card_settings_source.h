// Where a card's settings are read from before a format, and the reading itself: from the card's
// own file system as it is mounted from the card's device at that moment. A folder that no longer
// shows it (the card unmounted or taken out while the user answered the question) is never "no
// settings".
#pragma once

#include "card_format.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace plat {
struct Drive;
}

namespace card {

// Which file system a folder showed, to know later that it still shows the same one.
struct FolderIdentity {
    std::uint64_t device = 0; // st_dev: for a card's mount, its block device's number
    std::uint64_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

// Where the card's settings are read from before anything on it is written.
struct SettingsSource {
    std::filesystem::path root; // the card's folder; empty for a card without a file system (RAW)
    // Not empty: the card has a file system, but its files could not be reached (it would not
    // mount), so its settings cannot be kept; why, in plain words.
    std::string cannot_read;
    bool mounted = false;      // the card's file system was mounted on root (by anyone) when found
    bool mounted_here = false; // mounted to be read: released again when the format does not go on
    // The folder as it was found: the settings are read through it only while it shows the same
    // file system.
    std::optional<FolderIdentity> identity;
    // The card's own identity when found (its volume serial, and its first sector where that
    // tells nothing): the reader's device, folder and label stay the same when another card is put
    // in, this does not.
    CardIdentity card;
    // The card is mounted by another user, whose folder this user cannot enter: their name.
    std::string other_users_mount;
};

// Finds the card's folder: the one it is mounted on, or, for a card with a known file system that
// nothing mounted (or whose listed folder no longer shows it), the one the disk service mounts it on
// now (as the desktop would; a removable card needs no password). A card someone else mounted
// meanwhile is read where they mounted it, and is theirs to release. A card without a file system
// has none and no settings. May wait for the disk service (and polkit): never on the window's
// thread.
SettingsSource find_settings_source(const plat::Drive& drive, VolumeFormatter& formatter);

// Releases the card again when find_settings_source mounted it and the format does not go on; a
// card this program did not mount is left as it is. False with the reason when the release failed.
bool release_settings_source(const plat::Drive& drive, const SettingsSource& source,
                             VolumeFormatter& formatter, std::string* error);

// Whether the card in the drive now is the card the source was found on, by its serial (by its
// first sector where that tells nothing): "" when it is (or when the drive has no device to write),
// else why not, as the end of "The card could not be formatted: ...". A card that could not be read
// when it was found cannot be told from another, and is not taken for it.
std::string another_card_reason(const plat::Drive& drive, const SettingsSource& source,
                                VolumeFormatter& formatter);

// The card's "setup/setup.ini" read through the source's folder, and only while that folder shows
// the file system it showed when found (for a real card: one mounted from the card's device).
// "Not there" is no settings only when the card's own file system says so; a folder that is gone or
// shows another file system is an error, as is a file that cannot be read. The file is read as the
// settings dialog reads it (setup::read_card_setup_at): from the card alone (a link, or another file
// system mounted over "setup" or "setup.ini", is an error) and only up to its bound.
SavedSettings read_card_settings(const SettingsSource& source);

// The sentence that says the card's settings cannot be kept (ahead: before the format, in the
// question) or could not be (afterwards), with the reason; "" when they can be.
std::string settings_not_kept(const SettingsSource& source, bool ahead);

// What the question before the format adds when the card's settings cannot be kept; "" when they
// can.
std::string settings_loss_warning(const SettingsSource& source);

// The line that tells the user that a card mounted to read its settings could not be released.
std::string release_failed_text(const std::string& why);

} // namespace card
