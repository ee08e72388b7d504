#include "viewer/program_folder.h"

#include "platform/folders/user_folders.h"
#include "viewer/map/map_library.h"
#include "viewer/model_names.h"
#include "viewer/startup_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// More entries than the map library ships is not the library: the walk stops there.
constexpr int kMaxLibraryEntries = 500;

// The entry's status without following a link; the error number (0 when it was had), and the
// reason in why.
int entry_status(const std::filesystem::path& path, EntryStatus& status, std::string& why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        const int error = errno;
        why = path.string() + ": " + std::strerror(error);
        return error;
    }
    status = {st.st_uid, st.st_mode};
    return 0;
}

std::string fault(const std::filesystem::path& path, const EntryStatus& entry, uid_t user) {
    if (S_ISLNK(entry.mode))
        return path.string() + " is a link";
    if (entry.owner != user && entry.owner != 0)
        return path.string() + " belongs to another user";
    return path.string() + " may be changed by other users";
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
    std::string reason;
    auto refuse = [&](std::string text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    EntryStatus entry;
    if (entry_status(folder, entry, reason) != 0)
        return refuse(reason);
    if (!S_ISDIR(entry.mode) || !entry_is_users_own(entry, user))
        return refuse(S_ISDIR(entry.mode) || S_ISLNK(entry.mode) ? fault(folder, entry, user)
                                                                 : folder.string() + " is not a folder");
    for (const std::string& name : read_back_names()) {
        const std::filesystem::path path = folder / name;
        if (const int error = entry_status(path, entry, reason); error != 0) {
            if (error == ENOENT)
                continue; // written by this user later, in a folder nobody else can write
            return refuse(reason);
        }
        if (!entry_is_users_own(entry, user))
            return refuse(fault(path, entry, user));
        if (!S_ISDIR(entry.mode))
            continue;
        // A folder of files read back (the map library): every entry below it by the same rule.
        std::error_code ec;
        int entries = 0;
        for (std::filesystem::recursive_directory_iterator it(path, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (++entries > kMaxLibraryEntries)
                return refuse(path.string() + " holds more than the map library");
            if (entry_status(it->path(), entry, reason) != 0)
                return refuse(reason);
            if (!entry_is_users_own(entry, user))
                return refuse(fault(it->path(), entry, user));
        }
        if (ec)
            return refuse(path.string() + ": " + ec.message());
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
