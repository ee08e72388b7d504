/*
 * Opens a card for this process alone and reports why when it cannot. The card's lock is taken
 * first; a block device is then opened with O_EXCL, so the kernel refuses other exclusive openers
 * and mounts, while an image file gets an open file description lock over the whole file. Every
 * refusal returns a CardHold with no descriptor, in_use set when another holder caused it, and an
 * error text.
 */
#include "card_hold.h"

#include "card_error.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace card {

bool lock_image_file(int fd, bool* in_use, std::string* error) {
    struct flock lock {};
    const int mode = ::fcntl(fd, F_GETFL);
    // A descriptor open only for reading cannot take a write lock, so it asks for a read lock; a
    // write lock is asked when F_GETFL fails.
    lock.l_type = mode >= 0 && (mode & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // the whole file, however it grows
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return true;
    const int err = errno;
    if (in_use)
        *in_use = err == EAGAIN || err == EACCES;
    return fail(error, std::strerror(err));
}

CardHold hold_card(const std::filesystem::path& device, bool readable_is_enough) {
    struct stat st {};
    // A missing device fails here, before lock_card would name a lock for it by its path.
    if (::stat(device.c_str(), &st) != 0) {
        CardHold hold;
        hold.error = "cannot open " + device.string() + ": " + std::strerror(errno);
        return hold;
    }
    CardLock lock = lock_card(device);
    CardHold hold = hold_card(device, lock, readable_is_enough);
    // Declared before fd in CardHold, the lock is destroyed after the descriptor closes.
    hold.lock = std::move(lock);
    return hold;
}

CardHold hold_card(const std::filesystem::path& device, const CardLock& lock, bool readable_is_enough) {
    CardHold hold;
    if (!lock.held()) {
        hold.in_use = lock.in_use;
        hold.error = lock.error;
        return hold;
    }
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0) {
        hold.error = "cannot open " + device.string() + ": " + std::strerror(errno);
        return hold;
    }
    const bool block = S_ISBLK(st.st_mode);
    // O_EXCL on a block device (without O_CREAT) is the kernel's exclusive claim.
    const int exclusive = block ? O_EXCL : 0;
    plat::UniqueFd fd(::open(device.c_str(), O_RDWR | O_CLOEXEC | exclusive));
    // A write-protected card refuses O_RDWR with one of these errors, so it is opened again for
    // reading only.
    if (fd.get() < 0 && readable_is_enough && (errno == EROFS || errno == EACCES || errno == EPERM))
        fd = plat::UniqueFd(::open(device.c_str(), O_RDONLY | O_CLOEXEC | exclusive));
    if (fd.get() < 0) {
        // EBUSY only means another holder on a block device, where O_EXCL was asked.
        hold.in_use = block && errno == EBUSY;
        hold.error = hold.in_use ? card_in_use_reason()
                                 : "cannot open " + device.string() + ": " + std::strerror(errno);
        return hold;
    }
    // O_EXCL already excludes others from a block device, so only image files take the file lock.
    if (!block && !lock_image_file(fd.get(), &hold.in_use, &hold.error)) {
        if (hold.in_use)
            hold.error = card_in_use_reason();
        return hold;
    }
    hold.fd = std::move(fd);
    return hold;
}

std::string card_in_use_reason(const std::string& holder) {
    return "the card is in use by another program (a format, a check or a mount of it" +
           (holder.empty() ? std::string() : "; held by " + holder) + "): try again once that has finished";
}

} // namespace card
