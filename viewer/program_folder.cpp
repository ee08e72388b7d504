#include "viewer/program_folder.h"

#include "platform/fd/unique_fd.h"
#include "platform/folders/user_folders.h"
#include "viewer/map/map_library.h"
#include "viewer/model_names.h"
#include "viewer/startup_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// More entries than the map library ships is not the library: the walk stops there.
constexpr int kMaxLibraryEntries = 500;
// Folders below the library's own folder.
constexpr int kMaxLibraryDepth = 4;

std::string fault(const std::filesystem::path& path, const EntryStatus& entry, uid_t user) {
    if (S_ISLNK(entry.mode))
        return path.string() + " is a link";
    if (!S_ISDIR(entry.mode) && !S_ISREG(entry.mode))
        return path.string() + " is neither a file nor a folder";
    if (entry.owner != user && entry.owner != 0)
        return path.string() + " belongs to another user";
    return path.string() + " may be changed by other users";
}

// Every entry of the open folder (shown as path) and below it, by the rule of entry_is_users_own.
// Names are taken relative to the folder as opened, so what is judged is what was opened.
std::optional<std::string> tree_fault(int folder_fd, const std::filesystem::path& path, uid_t user, int depth,
                                      int& entries) {
    plat::UniqueFd listing(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr;
    if (dir == nullptr)
        return path.string() + ": " + std::strerror(errno);
    listing.release(); // closedir closes it
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (++entries > kMaxLibraryEntries)
            return path.string() + " holds more than the map library";
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return (path / name).string() + ": " + std::strerror(errno);
        const EntryStatus entry{st.st_uid, st.st_mode};
        if (!entry_is_users_own(entry, user))
            return fault(path / name, entry, user);
        if (!S_ISDIR(st.st_mode))
            continue;
        if (depth >= kMaxLibraryDepth)
            return (path / name).string() + " lies deeper than the map library";
        plat::UniqueFd below(
            ::openat(::dirfd(dir), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!below)
            return (path / name).string() + ": " + std::strerror(errno);
        if (auto why = tree_fault(below.get(), path / name, user, depth + 1, entries))
            return why;
    }
    return std::nullopt;
}

// Whether a name in the program folder is one of the names read back, in any case.
bool is_read_back_name(std::string_view name) {
    // ASCII only, whatever the locale: the names are ASCII.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::any_of(read_back_names().begin(), read_back_names().end(), [&](const std::string& known) {
        return std::equal(name.begin(), name.end(), known.begin(), known.end(),
                          [&](char a, char b) { return lower(a) == lower(b); });
    });
}

} // namespace

std::filesystem::path get_module_path() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : p;
}

std::filesystem::path get_module_directory() {
    return get_module_path().parent_path();
}

std::string folder_of_module_path(std::string_view module_path) {
    std::size_t cut = module_path.rfind('\\');
    if (cut == std::string_view::npos)
        cut = module_path.rfind('/');
    if (cut == std::string_view::npos)
        return std::string(module_path);
    return std::string(module_path.substr(0, cut + 1));
}

std::filesystem::path per_user_data_folder(const char* xdg_data_home, const char* home) {
    std::filesystem::path base;
    if (xdg_data_home && xdg_data_home[0] == '/')
        base = xdg_data_home;
    else if (home && home[0] == '/')
        base = std::filesystem::path(home) / ".local" / "share";
    else
        return {}; // no folder of the user's own; never a shared one in its place
    return base / kModelName / "";
}

bool entry_is_users_own(const EntryStatus& entry, uid_t user) {
    const bool real = S_ISDIR(entry.mode) || S_ISREG(entry.mode);
    return real && (entry.owner == user || entry.owner == 0) && (entry.mode & (S_IWGRP | S_IWOTH)) == 0;
}

const std::vector<std::string>& read_back_names() {
    static const std::vector<std::string> names = {kMapPageName,      kLanguageFileName, kConfigFileName,
                                                   kPasswordFileName, kLogoFileName,     "LOGO_2.bmp",
                                                   "test.prop",       kLeafletFolder};
    return names;
}

bool folder_is_users_own(const std::filesystem::path& folder, uid_t user, std::string* why) {
    auto refuse = [&](std::string text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    // Opened once; every name below is looked at through this very folder.
    plat::UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd) {
        const int error = errno;
        if (error == ENOTDIR || error == ELOOP)
            return refuse(folder.string() + " is not a folder");
        return refuse(folder.string() + ": " + std::strerror(error));
    }
    if (::fstat(fd.get(), &st) != 0)
        return refuse(folder.string() + ": " + std::strerror(errno));
    if (!entry_is_users_own({st.st_uid, st.st_mode}, user))
        return refuse(fault(folder, {st.st_uid, st.st_mode}, user));
    // The folder's own listing, matched without regard to case: the player finds its logo files so.
    plat::UniqueFd listing(::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr;
    if (dir == nullptr)
        return refuse(folder.string() + ": " + std::strerror(errno));
    listing.release(); // closedir closes it
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!is_read_back_name(name))
            continue; // files never read back are not looked at
        const std::filesystem::path path = folder / name;
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return refuse(path.string() + ": " + std::strerror(errno));
        const EntryStatus entry{st.st_uid, st.st_mode};
        if (!entry_is_users_own(entry, user))
            return refuse(fault(path, entry, user));
        if (!S_ISDIR(st.st_mode))
            continue;
        // A folder of files read back (the map library): every entry below it by the same rule.
        plat::UniqueFd below(
            ::openat(::dirfd(dir), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!below)
            return refuse(path.string() + ": " + std::strerror(errno));
        int entries = 0;
        if (auto fault_below = tree_fault(below.get(), path, user, 1, entries))
            return refuse(*fault_below);
    }
    return true;
}

std::filesystem::path choose_program_folder(const std::filesystem::path& module_directory, bool usable,
                                            const std::filesystem::path& per_user_folder) {
    // Without a per-user folder the program folder stays the answer: writes there fail and say so,
    // rather than landing in whatever folder is current.
    if ((usable || per_user_folder.empty()) && !module_directory.empty())
        return module_directory / "";
    return per_user_folder;
}

std::filesystem::path get_exe_folder() {
    std::filesystem::path dir = get_module_directory();
    const bool usable =
        !dir.empty() && ::access(dir.c_str(), W_OK) == 0 && folder_is_users_own(dir, ::geteuid());
    std::filesystem::path folder = choose_program_folder(
        dir, usable, per_user_data_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")));
    if (!usable && folder != dir / "")
        plat::make_private_folder(folder);
    return folder;
}

const plat::HeldFolder& program_folder() {
    static const plat::HeldFolder held = plat::HeldFolder::open(get_exe_folder());
    return held;
}

const plat::HeldFolder& module_folder() {
    static const plat::HeldFolder held = plat::HeldFolder::open(get_module_directory());
    return held;
}
