// A card kept for one format or one check among every viewer on the machine, whoever runs it,
// whichever route it takes and whichever network namespace it runs in (a sandbox without network).
// Two locks, both taken:
// - an abstract unix socket named after the card's device (its device number for a block device,
//   its file system and inode for an image file standing for a card), bound while the card is kept.
//   Any user may bind one, only one socket can have a name, and the kernel lets the name go with the
//   process. Abstract names exist per network namespace, so it alone keeps apart only the viewers
//   of one namespace;
// - a lock file named after the card in /run/lock, which the system makes for every user (root's,
//   world-writable and sticky: nobody removes or renames another's file there), locked with flock,
//   which the kernel also lets go with the process and which every namespace sharing the file system
//   sees. It is opened without following a link and read-only (flock asks for no more), made new
//   (O_EXCL) where it is missing, readable by all whatever the umask, and removed by its maker when
//   they let it go. A name there that is no plain file this user can read (another user's link,
//   FIFO or unreadable file, planted to keep everyone out) refuses the card, naming its owner, as a
//   lock held would: a card kept apart from fewer viewers than it seems could have a repair written
//   over a format. Where the system has no such folder, the socket alone keeps the card.
// The disk service's check and repair do not hold the card open, so these locks are what keeps them
// apart from a format; on the direct route they stand beside the device's exclusive opening. A
// refusal names the process and the user holding the card where it is another user's.
#pragma once

#include "platform/fd/unique_fd.h"

#include <filesystem>
#include <string>

namespace card {

// The name the card's lock is bound under (without the abstract namespace's leading NUL). A
// device that cannot be looked at here (the service knows it, this user cannot stat it) is named
// after its path.
std::string card_lock_name(const std::filesystem::path& device);

// The folder of the cards' lock files, and the name of a card's lock file in it.
std::filesystem::path card_lock_folder();
std::string card_lock_file_name(const std::filesystem::path& device);

// The card's lock file, locked while this lives; removed when it goes where this process made it.
class CardLockFile {
public:
    CardLockFile() = default;
    CardLockFile(plat::UniqueFd folder, plat::UniqueFd file, std::string name, bool made);
    ~CardLockFile();
    CardLockFile(CardLockFile&&) noexcept = default;
    CardLockFile& operator=(CardLockFile&& other) noexcept;
    CardLockFile(const CardLockFile&) = delete;
    CardLockFile& operator=(const CardLockFile&) = delete;

    bool held() const { return file_.get() >= 0; }

private:
    void let_go();

    plat::UniqueFd folder_;
    plat::UniqueFd file_;
    std::string name_;
    bool made_ = false;
};

struct CardLock {
    plat::UniqueFd socket; // bound to the card's name while the card is kept
    CardLockFile file;     // none where the system has no lock folder
    bool in_use = false;   // refused because another format or check keeps the card
    std::string error;     // why it is not kept
    bool held() const { return socket.get() >= 0; }
};

// Keeps the card for this format or check until the returned lock goes. Refused (in_use, with
// card_in_use_reason() as the error, naming the holder where it is another user's) while another
// keeps it, this process included.
CardLock lock_card(const std::filesystem::path& device);

} // namespace card
