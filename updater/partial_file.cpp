#include "updater/partial_file.h"

#include "platform/fd/fd_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

namespace {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

bool still_in_place(const plat::HeldFolder& folder) {
    struct stat held {};
    struct stat named {};
    return folder && ::fstat(folder.fd(), &held) == 0 && ::stat(folder.path().c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::optional<std::vector<std::string>> entry_names(const plat::HeldFolder& folder) {
    // A descriptor of its own to list: the folder is held only by its place (O_PATH).
    plat::UniqueFd list(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!list)
        return std::nullopt;
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(list.get()));
    if (!dir)
        return std::nullopt;
    list.release(); // the listing owns it now
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry)
            return errno == 0 ? std::optional(std::move(names)) : std::nullopt;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
}

namespace {

// The entry under name in the folder is the open file fd: not removed or replaced meanwhile.
bool names_the_open_file(const plat::HeldFolder& folder, const char* name, int fd) {
    struct stat named {};
    struct stat open_one {};
    return ::fstatat(folder.fd(), name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open_one) == 0 &&
           named.st_dev == open_one.st_dev && named.st_ino == open_one.st_ino;
}

} // namespace

int remove_leftover_partial_files(const plat::HeldFolder& folder) {
    const std::optional<std::vector<std::string>> names = entry_names(folder);
    if (!names)
        return 0;
    const std::string_view prefix = kPartialFilePrefix;
    const std::string_view suffix = kPartialFileSuffix;
    int removed = 0;
    for (const std::string& name : *names) {
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            continue;
        const plat::UniqueFd fd(
            ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd)
            continue;
        struct stat st {};
        // A download still running holds its file locked, from before its name counts as its own
        // (PartialFile): only a file nobody holds is a leftover, and only while the name is still
        // that file's.
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
            names_the_open_file(folder, name.c_str(), fd.get()) &&
            ::unlinkat(folder.fd(), name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

PartialFile::PartialFile(const plat::HeldFolder& folder, std::string final_name)
    : folder_(folder), final_(std::move(final_name)) {
    if (!folder_)
        return;
    remove_leftover_partial_files(folder_);
    std::random_device rd;
    for (int attempt = 0; attempt < 16 && !fd_; ++attempt) {
        char tag[24];
        std::snprintf(tag, sizeof tag, "%08x%08x", rd(), rd());
        std::string candidate = std::string(kPartialFilePrefix) + tag + kPartialFileSuffix;
        plat::UniqueFd fd(::openat(folder_.fd(), candidate.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd) {
            if (errno != EEXIST)
                return;
            continue;
        }
        // The name is visible before the lock is taken: another program's leftover sweep may lock
        // the new file first (and then remove it), or may have removed it already. Only a file
        // locked here whose name is still its own is this download's, and a sweep never removes a
        // locked file. Otherwise the sweep has the name, and another is tried. (Where files cannot
        // be locked at all, no sweep removes one either.)
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            continue;
        if (!names_the_open_file(folder_, candidate.c_str(), fd.get()))
            continue;
        fd_ = std::move(fd);
        temp_ = std::move(candidate);
    }
}

PartialFile::~PartialFile() {
    discard();
}

std::filesystem::path PartialFile::temporary_path() const {
    return temp_.empty() ? std::filesystem::path() : folder_.path() / temp_;
}

bool PartialFile::write(const char* data, std::size_t size) {
    return plat::write_all(fd_.get(), {data, size});
}

PartialFile::Commit PartialFile::commit(const std::atomic<bool>* stop) {
    if (!fd_)
        return Commit::Failed;
    const auto stopped = [stop] { return stop && stop->load(); };
    if (stopped()) {
        discard();
        return Commit::Stopped;
    }
    // On a card pulled right after the message the file must already be there, whole. On a slow
    // card this takes seconds.
    bool ok = ::fsync(fd_.get()) == 0;
    // The last moment a stop leaves the folder as it was.
    if (stopped()) {
        discard();
        return Commit::Stopped;
    }
    // A folder moved away or a card mounted again meanwhile: the file would land where nobody
    // looks for it.
    ok = ok && still_in_place(folder_);
    if (ok && ::renameat(folder_.fd(), temp_.c_str(), folder_.fd(), final_.c_str()) == 0) {
        temp_.clear();
        fd_.reset();
        // The new name on the medium too; the file is in place from here on, but only a folder
        // that reached the medium holds it there.
        // (The folder is held only by its place: it is flushed through a descriptor opened to read.)
        const plat::UniqueFd flushed(::openat(folder_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return flushed && ::fsync(flushed.get()) == 0 ? Commit::Done : Commit::NameNotFlushed;
    }
    discard();
    return Commit::Failed;
}

void PartialFile::discard() {
    if (!temp_.empty() && folder_)
        ::unlinkat(folder_.fd(), temp_.c_str(), 0);
    temp_.clear();
    // Closed last: the lock keeps a leftover sweep off the file until it is gone.
    fd_.reset();
}
