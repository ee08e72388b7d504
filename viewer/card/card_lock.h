// A card kept for one format or one check among every viewer on the machine, whoever runs it and
// whichever route it takes: an abstract unix socket named after the card's device (its device number
// for a block device, its file system and inode for an image file standing for a card), bound while
// the card is kept. Any user may bind one, only one socket can have a name, and the kernel lets the
// name go with the process, so a viewer that ends or is killed never leaves a card kept. The disk
// service's check and repair do not hold the card open, so this is what keeps them apart from a
// format; on the direct route it stands beside the device's exclusive opening.
#pragma once

#include "platform/fd/unique_fd.h"

#include <filesystem>
#include <string>

namespace card {

// The name the card's lock is bound under (without the abstract namespace's leading NUL). A
// device that cannot be looked at here (the service knows it, this user cannot stat it) is named
// after its path.
std::string card_lock_name(const std::filesystem::path& device);

struct CardLock {
    plat::UniqueFd socket; // bound to the card's name while the card is kept
    bool in_use = false;   // refused because another format or check keeps the card
    std::string error;     // why it is not kept
    bool held() const { return socket.get() >= 0; }
};

// Keeps the card for this format or check until the returned lock goes. Refused (in_use, with
// card_in_use_reason() as the error) while another keeps it, this process included.
CardLock lock_card(const std::filesystem::path& device);

} // namespace card
