#pragma once
// Where the program lives and where the files "beside the program" go.

#include "platform/folders/held_folder.h"

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

// Full path of the running executable.
std::filesystem::path get_module_path();

// The executable's folder, without a trailing separator. Libraries shipped with the program
// (nivora.so) are loaded from here by absolute path.
std::filesystem::path get_module_directory();

// The folder of every file the viewer keeps beside itself (map page, language file, settings,
// logo, password file), with a trailing separator: the executable's folder when this user can write
// it and it is the user's own (see folder_is_users_own), else the per-user data folder
// "$XDG_DATA_HOME/<model name>/" (created on demand, and the reason the executable's folder was
// given up said on the error stream). Decided at the first call, for the whole run. The update
// checker uses the same rule.
std::filesystem::path get_exe_folder();

// The program folder (get_exe_folder()) decided at the first call and held by its descriptor for
// the rest of the run: every file of it is opened through this, and judged as it is opened.
const plat::HeldFolder& program_folder();

// The executable's own folder, held the same way: what the install ships beside the program and
// the user does not replace (the installers' public key, "test.prop", the map library's source).
const plat::HeldFolder& module_folder();

// A file of a held program folder (one name) replaced or made through its descriptor, only where
// its read would take what is written (HeldFolder::open_file): the folder keeps its files (no other
// user can replace them there), and the new file is closed to others' writes (a mode kept from the
// old file loses group and other write). False, with nothing written, otherwise: why gets the
// judgement's reason (naming the folder) or the system's word for the failed write.
bool write_program_file(const plat::HeldFolder& folder, std::string_view name, std::string_view bytes,
                        std::string* why = nullptr);
// The same, made only when nothing stands at its name: what is there is never touched (false, why
// "File exists").
bool create_program_file(const plat::HeldFolder& folder, std::string_view name, std::string_view bytes,
                         std::string* why = nullptr);

// Whether the folder itself can be changed by this user and root alone: owned by the user or root,
// not a link, no other write and no group write unless the group is the user's private group. A
// folder others may write is not the user's own even when the user can write it: what the viewer
// writes there could be replaced. The files in it are judged one by one as they are opened.
// why (optional) says what is at fault.
bool folder_is_users_own(const std::filesystem::path& folder, uid_t user, std::string* why = nullptr);

// --- the rules above as pure functions ---

// A module path cut after its last backslash, else after its last slash, else unchanged.
std::string folder_of_module_path(std::string_view module_path);

// "$XDG_DATA_HOME/<model>/" when XDG_DATA_HOME is an absolute path, else "$HOME/.local/share/<model>/"
// when HOME is one; else empty (no folder of the user's own).
std::filesystem::path per_user_data_folder(const char* xdg_data_home, const char* home);

// The owner and mode (type bits included) of one entry, as lstat gives them.
struct EntryStatus {
    uid_t owner = 0;
    mode_t mode = 0;
    gid_t group = 0;
};

// Whether one entry is closed to every user but this one and root: a real folder or file (not a
// link), owned by the user or root, no other write, no group write but the user's private group's.
bool entry_is_users_own(const EntryStatus& entry, uid_t user);

// The program folder given the executable's folder and whether it may be used for the files
// beside the program (writable by this user, and the user's own).
std::filesystem::path choose_program_folder(const std::filesystem::path& module_directory, bool usable,
                                            const std::filesystem::path& per_user_folder);

// The program folder for this user, and why the executable's folder was not taken (empty when it
// was).
struct ProgramFolderChoice {
    std::filesystem::path folder;
    std::string given_up_because;
    plat::HeldFolder held; // the executable's folder, held as it was judged, when it was taken
};
ProgramFolderChoice decide_program_folder(const std::filesystem::path& module_directory, uid_t user,
                                          const std::filesystem::path& per_user_folder);
