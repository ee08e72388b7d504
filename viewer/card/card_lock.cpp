#include "card_lock.h"

#include "card_hold.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

namespace card {

namespace {

constexpr const char* kPrefix = "trevik-card-lock/";

// FNV-1a: the same name from every build, whatever the path's length.
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace

std::string card_lock_name(const std::filesystem::path& device) {
    char name[96];
    struct stat st {};
    const bool known = ::stat(device.c_str(), &st) == 0;
    if (known && S_ISBLK(st.st_mode)) {
        std::snprintf(name, sizeof name, "%sblock/%u:%u", kPrefix, ::major(st.st_rdev), ::minor(st.st_rdev));
    } else if (known) {
        std::snprintf(name, sizeof name, "%sfile/%ju:%ju", kPrefix, static_cast<std::uintmax_t>(st.st_dev),
                      static_cast<std::uintmax_t>(st.st_ino));
    } else {
        std::snprintf(name, sizeof name, "%spath/%016jx", kPrefix,
                      static_cast<std::uintmax_t>(fnv1a(device.lexically_normal().string())));
    }
    return name;
}

CardLock lock_card(const std::filesystem::path& device) {
    CardLock lock;
    const std::string name = card_lock_name(device);
    plat::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        lock.error = std::string("the card could not be kept for this program: ") + std::strerror(errno);
        return lock;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The abstract namespace: a leading NUL, then the name (not NUL-terminated).
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        lock.in_use = errno == EADDRINUSE;
        lock.error =
            lock.in_use ? card_in_use_reason()
                        : std::string("the card could not be kept for this program: ") + std::strerror(errno);
        return lock;
    }
    lock.socket = std::move(fd);
    return lock;
}

} // namespace card
