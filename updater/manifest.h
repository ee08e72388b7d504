#pragma once
// The update manifest "update.txt": "version=", "path=", "size=", the end mark "end" and the model
// marker, after which the name of the file follows. Keys are found by a byte-wise search for their
// first occurrence anywhere in the text; a value runs from the end of its key to the next line feed
// (a carriage return before it belongs to the value). Only the first read of the manifest counts.

#include <optional>
#include <string>
#include <string_view>

// Field limits: what lies beyond them is not part of the field.
inline constexpr std::size_t kManifestVersionChars = 7;
inline constexpr std::size_t kManifestSizeChars = 29;
inline constexpr std::size_t kManifestPathBytes = 511;
inline constexpr std::size_t kManifestNameBytes = 511;
inline constexpr std::size_t kLocalPathChars = 511;

// The value after the first occurrence of key, up to the next line feed or the end of the text.
std::optional<std::string_view> manifest_value(std::string_view text, std::string_view key);

// "end" occurs somewhere (also inside another value).
bool manifest_has_end(std::string_view text);

// "version=" read as a decimal from its first seven characters.
std::optional<long long> manifest_version(std::string_view text);

// What manifest_size gives for a "size=" that is not a plain decimal count of bytes.
inline constexpr long long kManifestSizeUnusable = -1;

// "size=" as a count of bytes: blanks around it and an optional plus sign allowed, then at most 29
// digits and nothing else up to the end of the line. nullopt when the key is missing;
// kManifestSizeUnusable for a negative number, one without digits ("abc", an empty value) or one
// followed by anything else ("12abc", "1.5"): such a manifest is not to be trusted.
std::optional<long long> manifest_size(std::string_view text);

// "path=" as the address to fetch: the value without the carriage return and blanks that end the
// line. nullopt when the key is missing; an empty string when the value is longer than its limit.
std::optional<std::string> manifest_path(std::string_view text);

// The file name after the model marker up to the line feed, without the carriage return that ends a
// CRLF line, as UTF-8 (bytes that are not UTF-8 are taken as Latin-1). nullopt when the marker does
// not occur.
std::optional<std::string> manifest_file_name(std::string_view text, std::string_view marker);

// A name that stays inside the folder it is saved to and that a FAT card and Windows can take: not
// empty (nor empty once FAT has dropped its trailing dots and blanks, as "..." or "   "), no folder
// separators, no control characters nor ? * " < > | :, not a device name, not a name of the
// download's own temporary form ("." + a name + "." + twelve hex digits, which the next download's
// clean-up removes), within its limit.
bool is_safe_file_name(std::string_view name);

// A name a download's temporary file could have, compared as FAT compares names.
bool is_temporary_file_name(std::string_view name);

// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 in any case, with or without an extension.
bool is_reserved_device_name(std::string_view name);

// A name the recorder uses for its own files and folders at the card's root ("setup", "blackbox",
// "time.txt", "wpa_passphrase.txt", and the root files that identify a recorder card), compared as
// FAT compares names: without regard to case, ignoring the dots and blanks that end a name.
bool is_recorder_file_name(std::string_view name);

// A name as FAT stores it: the dots and blanks that end it are dropped.
std::string_view fat_stored_name(std::string_view name);
