#include "updater/partial_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

PartialFile::PartialFile(std::filesystem::path final_path) : final_(std::move(final_path)) {
    std::random_device rd;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        char tag[24];
        std::snprintf(tag, sizeof tag, "%08x%08x", rd(), rd());
        std::filesystem::path candidate =
            final_.parent_path() / (std::string(kPartialFilePrefix) + tag + kPartialFileSuffix);
        fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ >= 0)
            temp_ = candidate;
        else if (errno != EEXIST)
            return;
    }
}

PartialFile::~PartialFile() {
    discard();
}

bool PartialFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool PartialFile::commit() {
    if (fd_ < 0)
        return false;
    // On a card pulled right after the message the file must already be there, whole.
    bool ok = ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (ok && ::rename(temp_.c_str(), final_.c_str()) == 0) {
        temp_.clear();
        int dir = ::open(final_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }
    discard();
    return false;
}

void PartialFile::discard() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}
