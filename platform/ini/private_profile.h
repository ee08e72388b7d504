#pragma once
// The private-profile INI functions as Windows defines them, on native paths.
//
// Reading: section and key names match without regard to case, the first match wins, blanks around
// names and values are trimmed, one pair of matching quotes is removed, ";" lines are comments, the
// value is cut to the caller's buffer (buffer size - 1 characters) and anything missing gives the
// default. Writing replaces only the line of that key, appends a missing key at the end of its
// section and a missing section at the end of the file, and keeps every other byte as it was.
//
// Texts are single-byte on disk; values are returned as UTF-8 (bytes that are not valid UTF-8 are
// taken as Latin-1). Lines that are not written are never re-encoded.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The value buffer every reader of the system uses: 1023 characters, so at most 1022 are returned.
inline constexpr std::size_t kProfileBufferChars = 1023;

// --- on file contents (pure) ---

std::string profile_string_from_text(std::string_view text, std::string_view section, std::string_view key,
                                     std::string_view default_value,
                                     std::size_t buffer_chars = kProfileBufferChars);

// A value that names a file or folder, as its bytes stand in the file (quotes removed, never
// re-encoded or cut: a path is bytes, and any change would name another file); nullopt when the
// key is missing.
std::optional<std::string> profile_bytes_from_text(std::string_view text, std::string_view section,
                                                   std::string_view key);

// Section names in file order (each as written, trimmed; duplicates kept as Windows lists them).
std::vector<std::string> profile_section_names_from_text(std::string_view text);

// The new file contents after setting key = value in section. Returns false (and leaves out alone)
// when a name or the value would break the file's structure (line ends, "=" in a key, "]" in a
// section name, empty names).
bool profile_text_with_value(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value, std::string& out);

// One key to set, for writes of several keys at once.
struct ProfileWrite {
    std::string section;
    std::string key;
    std::string value;
};

// The new file contents after setting each key in turn, as that many single writes would leave
// them. A write that would break the file's structure is left out and counted in rejected (when
// given); the others still apply.
std::string profile_text_with_values(std::string_view text, const std::vector<ProfileWrite>& writes,
                                     std::size_t* rejected = nullptr);

// --- on files ---

// A missing or unreadable file gives the default.
std::string get_private_profile_string(const std::filesystem::path& path, std::string_view section,
                                       std::string_view key, std::string_view default_value,
                                       std::size_t buffer_chars = kProfileBufferChars);

// The same as profile_bytes_from_text; nullopt also for a missing or unreadable file.
std::optional<std::string> get_private_profile_bytes(const std::filesystem::path& path,
                                                     std::string_view section, std::string_view key);

std::vector<std::string> get_private_profile_section_names(const std::filesystem::path& path);

// Creates the file when its folder exists. An existing file that cannot be read is left alone and
// the write fails. The new contents replace the file atomically.
bool write_private_profile_string(const std::filesystem::path& path, std::string_view section,
                                  std::string_view key, std::string_view value);

// Every key of writes in one replacement of the file (one temporary file, one rename): whoever
// reads the file, or a card pulled at any moment, sees all the old values or all the new ones. The
// same rules as a single write; false, with the file untouched, when it cannot be read or written,
// and false (the other keys written) when a write was left out as above.
bool write_private_profile_strings(const std::filesystem::path& path,
                                   const std::vector<ProfileWrite>& writes);

} // namespace plat
