// A folder or file bound over another for as long as this lives, as another file system mounted
// over a card's folder or file (root only).
#pragma once

#include <filesystem>
#include <utility>

#include <sys/mount.h>

namespace trevik_test {

class BindMount {
public:
    BindMount(const std::filesystem::path& from, std::filesystem::path onto) : onto_(std::move(onto)) {
        ok_ = ::mount(from.c_str(), onto_.c_str(), nullptr, MS_BIND, nullptr) == 0;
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
