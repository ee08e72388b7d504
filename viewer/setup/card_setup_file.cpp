/*
 * Reads and writes the card's setup/setup.ini through descriptors opened from the card's root, so
 * each later step works on the folder that was opened first and not on a path looked up again.
 * read_card_setup opens the root and hands it to read_card_setup_at, which opens "setup" with
 * open_beneath and passes it to read_in_folder; that function checks the file's type and size
 * before reading it. write_card_setup reads the current text through the same held folder, asks
 * the caller's callback for the writes, merges them and replaces the file in that folder. Every
 * failure comes back as a sentence ending built by refusal.
 */
#include "card_setup_file.h"

#include "platform/fd/fd_io.h"
#include "platform/fd/open_beneath.h"
#include "platform/fd/unique_fd.h"
#include "platform/ini/atomic_file.h"
#include "viewer/text_helpers.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolder = "setup";
constexpr const char* kFile = "setup.ini";

// Why an entry of the card was not used, as the end of a sentence.
std::string refusal(int error, const std::string& entry) {
    // ELOOP and EXDEV get sentences of their own; any other errno gives the entry, a colon and the
    // C library's text for that error.
    if (error == ELOOP)
        return entry + " is a link; the card's settings are read and written on the card itself, never "
                       "through a link";
    if (error == EXDEV)
        return entry + " is another file system mounted on the card; the card's settings are read and "
                       "written on the card itself";
    return entry + ": " + std::strerror(error);
}

// The card's folder itself: the folder the viewer loaded as the card.
plat::UniqueFd open_card_root(const fs::path& card_root, std::string* why) {
    // O_DIRECTORY makes a card root that names a plain file fail here, and O_CLOEXEC keeps the
    // descriptor out of any child process.
    plat::UniqueFd root(::open(card_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        *why = card_root.string() + ": " + std::strerror(errno);
    return root;
}

// The card's "setup" folder, from the card alone; errno ENOENT when the card has none.
plat::UniqueFd open_setup_folder(int root, std::string* why, bool with_openat2 = true) {
    std::string entry;
    // entry receives the path step that failed when open_beneath names one; if it stays empty, the
    // message names "setup" itself.
    plat::UniqueFd folder(plat::open_beneath(root, kFolder, O_RDONLY | O_DIRECTORY, with_openat2, &entry));
    if (!folder) {
        // refusal may call strerror, so errno is saved and then restored; read_card_setup_at reads
        // errno after this returns to tell a missing folder from an error.
        const int error = errno;
        *why = refusal(error, entry.empty() ? std::string(kFolder) : entry);
        errno = error;
    }
    return folder;
}

// "setup.ini" of the open "setup" folder: nullopt bytes when there is none, an error when it is
// not the card's own plain file of a sensible size.
CardSetupText read_in_folder(int folder, bool with_openat2 = true) {
    CardSetupText text;
    const std::string shown = std::string(kFolder) + "/" + kFile;
    std::string entry;
    // Without blocking: a FIFO in the file's place would stall the dialog (or the format) for good.
    plat::UniqueFd file(plat::open_beneath(folder, kFile, O_RDONLY | O_NONBLOCK, with_openat2, &entry));
    // A missing file is not an error: bytes stays nullopt and error stays empty, which callers
    // take as a card without settings.
    if (!file) {
        if (errno != ENOENT)
            text.error = refusal(errno, shown);
        return text;
    }
    struct stat st {};
    // fstat on the open descriptor judges what was actually opened, not what the name shows now.
    if (::fstat(file.get(), &st) != 0) {
        text.error = refusal(errno, shown);
        return text;
    }
    // A directory, FIFO or device in the file's place is refused here. This is why O_NONBLOCK
    // above is enough to keep the open from waiting.
    if (!S_ISREG(st.st_mode)) {
        text.error = shown + " is not a plain file";
        return text;
    }
    // The size is checked before any byte is read, so an oversized file is refused without reading
    // it.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxSetupIniBytes) {
        text.error = shown + " is larger than any settings file (" + std::to_string(st.st_size) + " bytes)";
        return text;
    }
    std::string bytes;
    // The file can grow after fstat, so the limit is checked again for each block. Returning false
    // from the callback stops the read, and too_large tells that stop apart from a read error:
    // with the 16 MiB limit, a file grown to one byte past it stops in the block that crosses the
    // limit.
    bool too_large = false;
    if (!plat::read_from_start(file.get(), [&](const char* block, std::size_t n) {
            bytes.append(block, n);
            too_large = bytes.size() > kMaxSetupIniBytes;
            return !too_large;
        })) {
        text.error = too_large ? shown + " is larger than any settings file" : refusal(errno, shown);
        return text;
    }
    text.bytes = std::move(bytes);
    return text;
}

} // namespace

CardSetupText read_card_setup(const fs::path& card_root) {
    CardSetupText text;
    // With no card root, both bytes and error stay empty, meaning no file and no error.
    if (card_root.empty())
        return text;
    const plat::UniqueFd root = open_card_root(card_root, &text.error);
    if (!root)
        return text;
    // root is a local that lives until read_card_setup_at returns, so the descriptor stays open
    // for the whole read.
    return read_card_setup_at(root.get());
}

CardSetupText read_card_setup_at(int root, bool with_openat2) {
    CardSetupText text;
    const plat::UniqueFd folder = open_setup_folder(root, &text.error, with_openat2);
    if (!folder) {
        // A card without a "setup" folder has no settings file; anything else is an error.
        if (errno == ENOENT || errno == ENOTDIR)
            text.error.clear();
        return text;
    }
    return read_in_folder(folder.get(), with_openat2);
}

std::string card_setup_value(const fs::path& card_root, const CardSetupText& text, std::string_view section,
                             std::string_view key, std::string_view default_value) {
    // Without a card the default is returned as given, even when it is empty; only with a card
    // does an empty default become "N/A".
    if (card_root.empty())
        return std::string(default_value);
    if (default_value.empty())
        default_value = "N/A";
    if (!text.bytes)
        return std::string(default_value);
    return plat::profile_string_from_text(*text.bytes, section, key, default_value);
}

bool write_card_setup(const fs::path& card_root, const SetupWrites& writes_for, std::string* why) {
    std::string reason;
    // Every failure path goes through fail, which stores the reason only when why was given and
    // always returns false.
    auto fail = [&](std::string text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    if (card_root.empty())
        return fail("no card");
    const plat::UniqueFd root = open_card_root(card_root, &reason);
    if (!root)
        return fail(reason);
    // The folder is held from here on: the file is read and written through it, whatever its name
    // shows meanwhile.
    const plat::UniqueFd folder = open_setup_folder(root.get(), &reason);
    if (!folder)
        return fail(reason);
    // The old text is read through the held folder, so the text that is merged and the file that
    // is replaced are in the same directory. A read error stops the save instead of overwriting a
    // file that could not be read.
    const CardSetupText before = read_in_folder(folder.get());
    if (!before.error.empty())
        return fail(before.error);
    // No file yet: the writes are merged into empty text, so the save creates the file.
    const std::string old = before.bytes.value_or(std::string());
    const std::vector<plat::ProfileWrite> writes = writes_for(old);
    std::size_t rejected = 0;
    const std::string updated = plat::profile_text_with_values(old, writes, &rejected);
    // If every write is rejected, nothing is written. If writes is empty, the file is left as it
    // is and the call returns true.
    if (rejected == writes.size() && !writes.empty())
        return fail("none of its values can be written into the file");
    if (!writes.empty() && !plat::write_file_atomically_at(folder.get(), kFile, updated))
        return fail(refusal(errno, std::string(kFolder) + "/" + kFile));
    // After a partial rejection the accepted values are already on disk, yet the call returns
    // false with a count. For example, 1 of 3 writes rejected gives "1 of its values cannot be
    // written into the file".
    if (rejected != 0)
        return fail(std::to_string(rejected) + " of its values cannot be written into the file");
    return true;
}

SetupFolderResult ensure_card_setup_folder(const fs::path& card_root, std::string_view body,
                                           std::string* why) {
    std::string reason;
    const plat::UniqueFd root = open_card_root(card_root, &reason);
    auto failed = [&] {
        if (why)
            *why = reason;
        return SetupFolderResult::CreateFailed;
    };
    if (!root)
        return failed();
    struct stat st {};
    // Not followed: a dangling link named "setup" is an entry too.
    if (::fstatat(root.get(), kFolder, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return SetupFolderResult::Existed;
    // Any error other than a missing entry, such as a denied lookup, stops the call before
    // anything is created.
    if (errno != ENOENT) {
        reason = refusal(errno, kFolder);
        return failed();
    }
    // The mode 0777 is still reduced by the process umask.
    if (::mkdirat(root.get(), kFolder, 0777) != 0) {
        reason = refusal(errno, kFolder);
        return failed();
    }
    // The new folder is opened the same way readers open it, and the body is written through that
    // descriptor.
    const plat::UniqueFd folder = open_setup_folder(root.get(), &reason);
    if (!folder)
        return failed();
    if (!plat::write_file_atomically_at(folder.get(), kFile, body)) {
        reason = refusal(errno, std::string(kFolder) + "/" + kFile);
        return failed();
    }
    return SetupFolderResult::Created;
}

bool write_card_root_file(const fs::path& card_root, std::string_view name, std::string_view bytes,
                          std::string* why) {
    std::string reason;
    // An empty card root leaves the descriptor empty, and why then reads "no card".
    const plat::UniqueFd root = card_root.empty() ? plat::UniqueFd() : open_card_root(card_root, &reason);
    if (root && plat::write_file_atomically_at(root.get(), name, bytes))
        return true;
    // errno is read only after a failed write. When the root itself failed to open, reason already
    // holds open_card_root's message.
    if (root)
        reason = refusal(errno, std::string(name));
    if (why)
        *why = card_root.empty() ? "no card" : reason;
    return false;
}

std::string card_setup_not_saved_text(const std::string& why) {
    return sentence_with_reason("The card's settings (setup/setup.ini) could not be saved", why);
}

} // namespace setup
