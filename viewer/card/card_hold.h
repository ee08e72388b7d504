// A card held for one format or one check, so that a format (of this program or of another) cannot
// write it while another format or a check works on it. A block device is opened exclusively: the
// kernel then refuses every other exclusive opener (mkfs.fat, the disk service's format, another
// format's or check's hold) and every mount. An image file standing for a card carries a lock on
// the whole file, which a format and a check of this program ask for too. Either way the card's lock
// (card_lock.h) is taken first, which keeps a check through the disk service apart as well.
#pragma once

#include "card_lock.h"
#include "platform/fd/unique_fd.h"

#include <filesystem>
#include <string>

namespace card {

struct CardHold {
    CardLock lock;       // let go after the descriptor is closed (none when the caller keeps it)
    plat::UniqueFd fd;   // open for reading and writing while the card is held
    bool in_use = false; // refused because something else holds the card
    std::string error;   // why it is not held
    bool held() const { return fd.get() >= 0; }
};

// Opens the card (a block device or an image file) for this process alone. readable_is_enough: a
// card that refuses writing (write-protected) is held open for reading, as a check can still read it.
CardHold hold_card(const std::filesystem::path& device, bool readable_is_enough = false);

// The same under the card's lock the caller took (before the card was released from its mount, so
// that a refusal of the lock leaves it mounted) and keeps for as long as the hold, and beyond it
// through the mount afterwards; refused with the lock's own reason when it was not taken.
CardHold hold_card(const std::filesystem::path& device, const CardLock& lock, bool readable_is_enough = false);

// Locks the whole image file open on fd for writing, or for reading when fd is open for reading
// only (an open file description lock, so two holds in one process exclude each other too); false
// with in_use set when another holder has it.
bool lock_image_file(int fd, bool* in_use, std::string* error);

// The reason a format or a check gives when the card was held by something else: nothing of it was
// written. holder: who holds it ("process N of user NAME"), where that is known and another user.
std::string card_in_use_reason(const std::string& holder = {});

} // namespace card
