#pragma once
// Folder checks and creation on native paths.

#include <filesystem>
#include <optional>
#include <string_view>

// True for an absolute path naming a folder that exists or can be created and that this user can
// write into.
bool is_valid_save_folder(const std::filesystem::path& path);

// Creates the folder and every missing parent, each for this user alone (0700). Returns whether
// the folder exists afterwards.
bool create_folder_recursive(const std::filesystem::path& path);

// Creates the folder named by the text before each "/" in turn; the last level only when the
// path ends with "/". Returns false when a level could not be created.
bool create_directory_path(std::string_view path);

// The default capture folder: "~/Tarsel/capture" in the user's home folder; none without one.
std::optional<std::filesystem::path> get_default_capture_folder();
