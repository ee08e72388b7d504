#include "viewer/program_folder.h"

#include "platform/folders/user_folders.h"
#include "viewer/model_names.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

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

std::filesystem::path choose_program_folder(const std::filesystem::path& module_directory, bool writable,
                                            const std::filesystem::path& per_user_folder) {
    // Without a per-user folder the program folder stays the answer: writes there fail and say so,
    // rather than landing in whatever folder is current.
    if ((writable || per_user_folder.empty()) && !module_directory.empty())
        return module_directory / "";
    return per_user_folder;
}

std::filesystem::path get_exe_folder() {
    std::filesystem::path dir = get_module_directory();
    bool writable = !dir.empty() && ::access(dir.c_str(), W_OK) == 0;
    std::filesystem::path folder = choose_program_folder(
        dir, writable, per_user_data_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")));
    if (!writable && folder != dir / "")
        plat::make_private_folder(folder);
    return folder;
}
