#pragma once
// The user's own folders, as the XDG base-directory rules name them, and the private folders the
// programs make in them. Nothing here falls back to a shared folder such as /tmp: without a folder
// the user owns, the answer is "none" and the caller says so.

#include <filesystem>
#include <optional>
#include <string>

namespace plat {

// $HOME when it is an absolute path.
std::optional<std::filesystem::path> home_folder();

// $XDG_CONFIG_HOME, $XDG_CACHE_HOME, $XDG_DATA_HOME when absolute, else ~/.config, ~/.cache,
// ~/.local/share; nullopt when neither is given.
std::optional<std::filesystem::path> config_home();
std::optional<std::filesystem::path> cache_home();
std::optional<std::filesystem::path> data_home();

// $XDG_RUNTIME_DIR when it is an absolute path to a real folder of this user that nobody else may
// enter; nullopt otherwise.
std::optional<std::filesystem::path> runtime_folder();

// Makes the folder (with its missing parents) for this user alone. Every level above it is looked
// at without following links, from the root down, before anything is made in it: a folder there
// must belong to this user or root and be closed to other users' writes by its mode and its access
// list (or sticky); a link must belong to this user or root, and what it leads to must pass the
// same rules, level by level. Missing levels are created with mode 0700; the folder must then be a
// real folder (not a link) owned by this user, and is narrowed to 0700 when it is wider, its default
// access list removed. The path is taken as the kernel takes it, with no tidying first: a ".." is
// the folder above the one a link on the way really led to. False, with the reason naming the level
// at fault in error, when that cannot be had; else real_folder receives the folder reached, with
// every link and ".." resolved as checked.
bool make_private_folder(const std::filesystem::path& folder, std::string* error = nullptr,
                         std::filesystem::path* real_folder = nullptr);

// Why the program cannot keep its files in folders of the user's own (no HOME or XDG folder, no
// HOME at all, or one that belongs to somebody else); nullopt when it can.
std::optional<std::string> user_folder_problem();

} // namespace plat
