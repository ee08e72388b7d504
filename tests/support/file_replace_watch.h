// Watches a folder for files renamed onto a name and files closed after writing, to tell that a
// save replaced a file once (one temporary file written, one rename over the old one).
#pragma once

#include <filesystem>
#include <string>

#include <sys/inotify.h>
#include <unistd.h>

namespace trevik_test {

class FileReplaceWatch {
public:
    explicit FileReplaceWatch(const std::filesystem::path& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ok_ = fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) >= 0;
    }
    ~FileReplaceWatch() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileReplaceWatch(const FileReplaceWatch&) = delete;
    FileReplaceWatch& operator=(const FileReplaceWatch&) = delete;

    bool ok() const { return ok_; }

    struct Seen {
        int renames_onto = 0;  // files renamed onto name
        int files_written = 0; // files closed after writing
    };
    // What happened in the folder since the watch began (or since the last call).
    Seen seen(const std::string& name) {
        Seen seen;
        alignas(inotify_event) char events[8192];
        for (ssize_t n; (n = ::read(fd_, events, sizeof events)) > 0;) {
            for (char* p = events; p < events + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->mask & IN_MOVED_TO && e->len && std::string(e->name) == name)
                    ++seen.renames_onto;
                if (e->mask & IN_CLOSE_WRITE)
                    ++seen.files_written;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return seen;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

} // namespace trevik_test
