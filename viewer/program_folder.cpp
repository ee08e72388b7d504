#include "viewer/program_folder.h"

#include "platform/fd/unique_fd.h"
#include "platform/folders/access_list.h"
#include "platform/ini/atomic_file.h"
#include "platform/folders/user_folders.h"
#include "viewer/model_names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string fault(const std::filesystem::path& path, const EntryStatus& entry, uid_t user) {
    if (S_ISLNK(entry.mode))
        return path.string() + " is a link";
    if (!S_ISDIR(entry.mode) && !S_ISREG(entry.mode))
        return path.string() + " is neither a file nor a folder";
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
    return real && plat::owned_and_closed(entry.owner, entry.group, entry.mode, user);
}

namespace {

// The folder held, when it is the user's own as it was opened (not followed when it is a link);
// else nothing, with the reason.
plat::HeldFolder hold_if_users_own(const std::filesystem::path& folder, uid_t user, std::string* why) {
    plat::HeldFolder held = plat::HeldFolder::open(folder, why);
    if (!held)
        return held;
    struct stat st {};
    if (::fstat(held.fd(), &st) != 0) {
        if (why)
            *why = folder.string() + ": " + std::strerror(errno);
        return {};
    }
    const EntryStatus entry{st.st_uid, st.st_mode, st.st_gid};
    if (!entry_is_users_own(entry, user)) {
        if (why)
            *why = fault(folder, entry, user);
        return {};
    }
    // The users and groups its access list names, and those its default list gives the files
    // made in it, by the same rule as the mode's group.
    const auto own_group = [user](gid_t group) { return plat::group_is_users_own(group, user); };
    if (auto acl = plat::access_list_fault(held.fd(), st, user, own_group, true)) {
        if (why)
            *why = folder.string() + " may be changed by other users (" + *acl + ")";
        return {};
    }
    // The folder alone: each file of it is judged when it is opened (HeldFolder::open_file).
    return held;
}

} // namespace

namespace {

// Whether what is written into the folder now would be read back: false with the reason.
bool takes_writes(const plat::HeldFolder& folder, std::string_view name, std::string* why) {
    if (!folder) {
        if (why)
            *why = std::string(name) + ": no folder is held";
        return false;
    }
    return folder.keeps_its_files(why);
}

bool write_failed(std::string* why) {
    if (why)
        *why = std::strerror(errno);
    return false;
}

} // namespace

bool write_program_file(const plat::HeldFolder& folder, std::string_view name, std::string_view bytes,
                        std::string* why) {
    if (!takes_writes(folder, name, why))
        return false;
    const std::string file(name);
    constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
    struct stat st {};
    bool written = false;
    if (::fstatat(folder.fd(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & kOthersWrite) != 0)
        written = plat::write_file_atomically_at(folder.fd(), name, bytes, st.st_mode & 07777 & ~kOthersWrite);
    else
        written = plat::write_file_atomically_at(folder.fd(), name, bytes);
    return written || write_failed(why);
}

bool create_program_file(const plat::HeldFolder& folder, std::string_view name, std::string_view bytes,
                         std::string* why) {
    if (!takes_writes(folder, name, why))
        return false;
    return plat::create_file_exclusively_at(folder.fd(), name, bytes) || write_failed(why);
}

bool folder_is_users_own(const std::filesystem::path& folder, uid_t user, std::string* why) {
    return static_cast<bool>(hold_if_users_own(folder, user, why));
}

std::filesystem::path choose_program_folder(const std::filesystem::path& module_directory, bool usable,
                                            const std::filesystem::path& per_user_folder) {
    // Without a per-user folder the program folder stays the answer: writes there fail and say so,
    // rather than landing in whatever folder is current.
    if ((usable || per_user_folder.empty()) && !module_directory.empty())
        return module_directory / "";
    return per_user_folder;
}

ProgramFolderChoice decide_program_folder(const std::filesystem::path& module_directory, uid_t user,
                                          const std::filesystem::path& per_user_folder) {
    ProgramFolderChoice choice;
    std::string why;
    if (module_directory.empty())
        why = "the program's own folder is not known";
    else if (::access(module_directory.c_str(), W_OK) != 0)
        why = module_directory.string() + ": " + std::strerror(errno);
    else
        choice.held = hold_if_users_own(module_directory, user, &why);
    choice.folder = choose_program_folder(module_directory, static_cast<bool>(choice.held), per_user_folder);
    if (choice.folder != module_directory / "")
        choice.given_up_because = why;
    return choice;
}

namespace {

// The program folder as decided at the start, and held from that moment.
struct DecidedFolder {
    std::filesystem::path folder;
    plat::HeldFolder held;
};

const DecidedFolder& decided_folder() {
    // Decided once: a folder whose verdict changed during the run would have files written in one
    // folder and read from another.
    static const DecidedFolder decided = [] {
        const std::filesystem::path module = get_module_directory();
        const std::filesystem::path per_user =
            per_user_data_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
        ProgramFolderChoice choice = decide_program_folder(module, ::geteuid(), per_user);
        if (!choice.given_up_because.empty()) {
            std::fprintf(stderr,
                         "%s: the files beside the program are kept in %s, not in the program's folder: %s\n",
                         kModelName.c_str(), choice.folder.c_str(), choice.given_up_because.c_str());
            // A folder that cannot be made the user's alone is not held: nothing is read from it.
            if (std::string why; !plat::make_private_folder(choice.folder, &why)) {
                std::fprintf(stderr, "%s: %s\n", kModelName.c_str(), why.c_str());
                return DecidedFolder{choice.folder, {}};
            }
        }
        // The executable's folder is held as it was judged: its name may name another folder by now.
        plat::HeldFolder held = choice.held ? std::move(choice.held) : plat::HeldFolder::open(choice.folder);
        return DecidedFolder{choice.folder, std::move(held)};
    }();
    return decided;
}

} // namespace

std::filesystem::path get_exe_folder() {
    return decided_folder().folder;
}

const plat::HeldFolder& program_folder() {
    return decided_folder().held;
}

const plat::HeldFolder& module_folder() {
    static const plat::HeldFolder held = plat::HeldFolder::open(get_module_directory());
    return held;
}
