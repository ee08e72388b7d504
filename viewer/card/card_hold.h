// A card held for one format, so that a second format (of this program or of another) cannot
// write it at the same time. A block device is opened exclusively: the kernel then refuses every
// other exclusive opener (mkfs.fat, the disk service's format, a second hold) and every mount. An
// image file standing for a card carries a write lock on the whole file, which a second format of
// this program asks for too.
#pragma once

#include "platform/fd/unique_fd.h"

#include <filesystem>
#include <string>

namespace card {

struct CardHold {
    plat::UniqueFd fd;   // open for reading and writing while the card is held
    bool in_use = false; // refused because something else holds the card
    std::string error;   // why it is not held
    bool held() const { return fd.get() >= 0; }
};

// Opens the card (a block device or an image file) for this process alone.
CardHold hold_card(const std::filesystem::path& device);

// Locks the whole image file open on fd for writing (an open file description lock, so two holds in
// one process exclude each other too); false with in_use set when another holder has it.
bool lock_image_file(int fd, bool* in_use, std::string* error);

// The reason a format gives when the card was held by something else: nothing of it was written.
std::string card_in_use_reason();

} // namespace card
