#pragma once
// Whole-file writes that never leave a half-written file behind: the bytes go to a temporary
// file in the same folder, which is flushed and then renamed over the target.
//
// A writer killed before its rename leaves its temporary behind; the next write of the same target
// removes such leftovers of this user's, but never the temporary of a writer still at work (it
// holds a lock on it) nor any other file. On failure errno tells the step that failed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Replaces (or creates) the file with the given bytes. Keeps the old file's permission bits.
// Returns false, leaving the old file untouched, when any step fails.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same for the file name (one name, no "/") in the folder open as dir_fd: the temporary is made
// and renamed through that descriptor, so the folder written is the one held, whatever its path
// shows meanwhile; then the folder is flushed. A link in the file's place is replaced, never
// followed. False also when the folder's flush fails after the rename (the new file is in place).
bool write_file_atomically_at(int dir_fd, std::string_view name, std::string_view bytes);

// Creates the file with the given bytes only when no file of that name exists; an existing file
// (readable or not) is never touched. Returns true when the file was created.
bool create_file_exclusively(const std::filesystem::path& path, std::string_view bytes);

// True for the name of a temporary this layer makes for the target's name: "." + target + "." +
// twelve lower-case hex digits.
bool is_temporary_name(std::string_view name, std::string_view target);

// Reads a whole file; nullopt when it does not exist or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

} // namespace plat
