// A folder or file bound over another for as long as this lives, as another file system mounted
// over a card's folder or file (root only).
#pragma once

#include <filesystem>
#include <utility>

#include <sys/mount.h>

namespace trevik_test {

class BindMount {
public:
    // read_only: the folder or file is seen through a read-only mount, as on a read-only file system.
    BindMount(const std::filesystem::path& from, std::filesystem::path onto, bool read_only = false)
        : onto_(std::move(onto)) {
        ok_ = ::mount(from.c_str(), onto_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (ok_ && read_only &&
            ::mount(nullptr, onto_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::umount2(onto_.c_str(), MNT_DETACH);
            ok_ = false;
        }
    }
    ~BindMount() {
        if (ok_)
            ::umount2(onto_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool ok() const { return ok_; }

private:
    std::filesystem::path onto_;
    bool ok_ = false;
};

} // namespace trevik_test
