#include "viewer/folder_helpers.h"

#include "platform/folders/user_folders.h"

#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

bool is_valid_save_folder(const std::filesystem::path& path) {
    if (path.empty() || !path.is_absolute())
        return false;
    std::error_code ec;
    std::filesystem::path probe = path.lexically_normal();
    // Walk up to the nearest existing entry: it must be a folder we may write into (to create the
    // rest, or to save into it when it is the folder itself).
    while (!std::filesystem::exists(probe, ec)) {
        if (ec || !probe.has_relative_path())
            return false;
        probe = probe.parent_path();
    }
    if (!std::filesystem::is_directory(probe, ec))
        return false;
    return ::access(probe.c_str(), W_OK | X_OK) == 0;
}

bool create_folder_recursive(const std::filesystem::path& path) {
    if (path.empty())
        return false;
    // The pictures are the user's own: a level made here is closed to others (0700); a level that
    // exists keeps its mode.
    std::filesystem::path level;
    for (const std::filesystem::path& part : path) {
        level /= part;
        if (!part.empty() && level != level.root_path())
            ::mkdir(level.c_str(), 0700);
    }
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool create_directory_path(std::string_view path) {
    bool ok = true;
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/' || path[i - 1] == '/')
            continue;
        std::filesystem::path level(std::string(path.substr(0, i)));
        std::error_code ec;
        if (!std::filesystem::is_directory(level, ec) && !std::filesystem::create_directory(level, ec))
            ok = false;
    }
    return ok;
}

std::optional<std::filesystem::path> get_default_capture_folder() {
    if (std::optional<std::filesystem::path> home = plat::home_folder())
        return *home / "Tarsel" / "capture";
    return std::nullopt;
}
