#include "platform/folders/user_folders.h"

#include "platform/folders/access_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> xdg_or_home(const char* variable, const char* below_home) {
    if (auto dir = absolute_variable(variable))
        return dir;
    if (auto home = home_folder())
        return *home / below_home;
    return std::nullopt;
}

// The folder itself when it exists, else its nearest existing parent: the folder the user's files
// would really be created in.
std::filesystem::path nearest_existing(std::filesystem::path p) {
    struct stat st {};
    while (::stat(p.c_str(), &st) != 0 && p.has_relative_path())
        p = p.parent_path();
    return p;
}

// The home folder's path as HOME gives it, when HOME names one that is not there: the folders below
// it are named by what is missing, not by the folder above it that is not the user's.
std::optional<std::filesystem::path> missing_home() {
    const char* value = std::getenv("HOME");
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    std::filesystem::path home = std::filesystem::path(value).lexically_normal();
    if (!home.has_filename() && home.has_relative_path())
        home = home.parent_path(); // a trailing separator
    struct stat st {};
    if (::stat(home.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return std::nullopt;
    return home;
}

std::string home_missing_text(const std::filesystem::path& home) {
    return "HOME (" + home.string() + ") does not exist";
}

// Whether p is the folder (given without a trailing separator) or lies below it, as written.
bool within(const std::filesystem::path& p, const std::filesystem::path& folder) {
    const std::string path = p.lexically_normal().string();
    const std::string base = folder.string();
    return path == base || path.starts_with(base == "/" ? base : base + "/");
}

bool owned_by_user(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// A folder above a private one: whoever may rename entries in it could move the private folder
// away and put one of their own in its place. So it must belong to this user or to root, and only
// they (or the user's own group) may write it, unless the sticky bit keeps others' hands off.
std::optional<std::string> unsafe_level(const std::filesystem::path& level, const struct stat& st) {
    if (!S_ISDIR(st.st_mode))
        return level.string() + " (above it) is not a folder";
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return level.string() + " (above it) belongs to another user";
    if (!sticky && ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid())))
        return level.string() + " (above it) may be changed by other users";
    // The users and groups its access list names, by the same rule. What its default list gives
    // does not matter here: the levels made below it are 0700.
    const auto own_group = [](gid_t group) { return group == ::getegid(); };
    if (!sticky)
        if (auto why = access_list_fault(level, st, ::geteuid(), own_group, false))
            return level.string() + " (above it) may be changed by other users (" + *why + ")";
    return std::nullopt;
}

// Links followed on the way to one folder; more is a loop.
constexpr int kMaxLinks = 40;

// Walks an absolute path from the root one level at a time, never letting the system follow a link:
// every folder on the way must pass unsafe_level; a link must belong to this user or root, and then
// what it leads to is walked the same way. Missing levels are made (0700) when create is set, only
// below levels that passed. resolved receives the folder the path really names.
std::optional<std::string> walk_levels(const std::filesystem::path& path, bool create,
                                       std::filesystem::path& resolved, int& links_left) {
    resolved = "/";
    struct stat st {};
    if (::lstat("/", &st) != 0)
        return std::string("/: ") + std::strerror(errno);
    if (auto why = unsafe_level("/", st))
        return why;
    for (const auto& part : path.relative_path()) {
        if (part.empty() || part == ".")
            continue;
        // As the kernel takes it: the folder above the one really reached (through any link on the
        // way), which was itself checked on the way down. Never the level written before the "..".
        if (part == "..") {
            resolved = resolved.parent_path();
            continue;
        }
        const std::filesystem::path level = resolved / part;
        if (::lstat(level.c_str(), &st) != 0) {
            const bool absent = errno == ENOENT;
            if (!absent || !create || (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) ||
                ::lstat(level.c_str(), &st) != 0) {
                const int error = errno;
                // The user's home folder is not the program's to make: its absence is the reason.
                if (const auto home = missing_home(); absent && home && within(*home, level))
                    return home_missing_text(*home);
                return level.string() + ": " + std::strerror(error);
            }
        }
        if (S_ISLNK(st.st_mode)) {
            // Whoever owns a link may point it elsewhere at any time.
            if (st.st_uid != ::geteuid() && st.st_uid != 0)
                return level.string() + " (above it) is a link of another user";
            if (--links_left < 0)
                return level.string() + " (above it): too many links";
            std::error_code ec;
            const std::filesystem::path target = std::filesystem::read_symlink(level, ec);
            if (ec)
                return level.string() + ": " + ec.message();
            std::filesystem::path reached;
            if (auto why = walk_levels(target.is_absolute() ? target : resolved / target, false, reached,
                                       links_left)) {
                if (links_left < 0) // a loop: named once, at its first link
                    return level.string() + " (above it): too many links";
                return level.string() + " (above it) is a link to " + target.string() + ", and " + *why;
            }
            resolved = reached;
            continue;
        }
        if (auto why = unsafe_level(level, st))
            return why;
        resolved = level;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> home_folder() {
    return absolute_variable("HOME");
}

std::optional<std::filesystem::path> config_home() {
    return xdg_or_home("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> cache_home() {
    return xdg_or_home("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> data_home() {
    return xdg_or_home("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> runtime_folder() {
    auto dir = absolute_variable("XDG_RUNTIME_DIR");
    if (!dir)
        return std::nullopt;
    struct stat st {};
    if (::lstat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        return std::nullopt;
    return dir;
}

bool make_private_folder(const std::filesystem::path& folder, std::string* error,
                         std::filesystem::path* real_folder) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = folder.string() + ": " + why;
        return false;
    };
    if (!folder.is_absolute())
        return fail("not a full path");
    // Taken level by level as written, never tidied first: "link/.." is where the link leads, one
    // level up, not the folder that holds the link.
    std::filesystem::path name = folder.filename();
    std::filesystem::path above = folder.parent_path();
    while ((name.empty() || name == ".") && above.has_relative_path()) { // a trailing separator or "."
        name = above.filename();
        above = above.parent_path();
    }
    if (name.empty() || name == "." || name == "..")
        return fail("not a folder of its own");
    // Every level above is checked before anything is made in it.
    std::filesystem::path real_above;
    int links_left = kMaxLinks;
    if (auto why = walk_levels(above, true, real_above, links_left))
        return fail(*why);
    const std::filesystem::path real = real_above / name;
    if (::mkdir(real.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(std::strerror(errno));
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0)
        return fail(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return fail("not a folder");
    if (st.st_uid != ::geteuid())
        return fail("belongs to another user");
    // The mode narrows the users and groups of its access list too (the mask follows the group
    // bits); a default list would give them the files made in it.
    if ((st.st_mode & 077) != 0 && ::chmod(real.c_str(), 0700) != 0)
        return fail(std::strerror(errno));
    if (std::string why; !drop_default_access_list(real, &why))
        return fail(why);
    if (real_folder)
        *real_folder = real;
    return true;
}

std::optional<std::string> user_folder_problem() {
    struct Need {
        const char* what;
        std::optional<std::filesystem::path> folder;
    } needs[] = {
        {"XDG_CONFIG_HOME", config_home()}, {"XDG_DATA_HOME", data_home()}, {"XDG_CACHE_HOME", cache_home()}};
    // A folder below a home folder that is not there would be made in the folder above it: what is
    // wrong is the missing home, whoever owns that folder.
    const std::optional<std::filesystem::path> home_absent = missing_home();
    for (const Need& n : needs) {
        if (!n.folder)
            return std::string("neither HOME nor ") + n.what + " names a folder";
        std::filesystem::path base = nearest_existing(*n.folder);
        if (!owned_by_user(base)) {
            if (home_absent && within(*n.folder, *home_absent))
                return home_missing_text(*home_absent);
            return base.string() + " (for " + n.folder->string() + ") is not a folder of your own";
        }
    }
    // The programs' default folders for the user's own files (captures, for one) live in the home
    // folder; without it they would land in a shared one.
    if (!home_folder())
        return std::string("HOME does not name a folder");
    if (std::filesystem::path base = nearest_existing(*home_folder()); !owned_by_user(base)) {
        if (home_absent)
            return home_missing_text(*home_absent);
        return base.string() + " (for " + home_folder()->string() + ") is not a folder of your own";
    }
    return std::nullopt;
}

} // namespace plat
