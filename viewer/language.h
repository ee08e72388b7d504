#pragma once
// INI files of the viewer and the language texts of its user interface.

#include "platform/folders/held_folder.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The largest settings, password or language file of the program folder that is read.
inline constexpr std::uint64_t kMaxProgramIniBytes = 1 << 20;

// One INI file: its path and the section names it had when the object was built. Holds no open
// handle; every read goes to the file. A file of a held folder is read through that folder and
// judged at every read (HeldFolder::open_file); one that fails reads as missing.
class IniFile {
public:
    explicit IniFile(std::filesystem::path path);
    // The file name in folder, which must outlive this object.
    IniFile(const plat::HeldFolder& folder, std::string name);

    void LoadSectionNames();

    // Where writes go.
    const std::filesystem::path& path() const { return path_; }
    const std::vector<std::string>& section_names() const { return section_names_; }
    // The file's bytes as read now; none when it cannot be read (or fails its judgement).
    std::optional<std::string> Text() const;
    // Replaces the whole file: through the held folder when it is read through one, and only where
    // its read would take it (write_program_file), else at its path. False with the reason in why.
    bool Replace(std::string_view bytes, std::string* why = nullptr) const;
    // Whether it is read through a held folder.
    bool held() const { return folder_ != nullptr; }

private:
    std::filesystem::path path_;
    const plat::HeldFolder* folder_ = nullptr;
    std::string name_;
    std::vector<std::string> section_names_;
};

// The value of key in section, cut to 1022 characters. A missing file, section or key gives the
// default; an empty default becomes "N/A".
std::string read_ini_string(std::string_view default_value, const IniFile& ini, std::string_view section,
                            std::string_view key);

// Sets key in section of the file and replaces it atomically. A file of a held folder starts from
// what its judged read gives (nothing when it fails the judgement: what another user could have
// written is never carried into the user's file) and is replaced through that folder; a file by
// path as plat::write_private_profile_string. False when it could not be written, with the reason
// in why (a held folder where the read would not take the file is one).
bool write_ini_string(const IniFile& ini, std::string_view section, std::string_view key,
                      std::string_view value, std::string* why = nullptr);

// A folder or file named in the settings file: its bytes as written (never re-encoded, unlike a
// text); default_value when the key is missing, empty or "N/A".
std::filesystem::path read_ini_path(const std::filesystem::path& default_value, const IniFile& ini,
                                    std::string_view section, std::string_view key);

// The program's own copy of the language file, built into it.
std::string_view built_in_language_file();

// A user-interface text by key from section STRINGTABLE of the language file in the program folder
// (program_folder()), read through the held folder and judged at every read. A key the file lacks
// reads "N/A". Where no language file can be read or it fails its judgement (missing, a link, not a
// plain file, another user's, writable by others, in a folder others could replace it in), the text
// comes from the built-in copy.
std::string language_text(std::string_view key);

// The same lookup in the language file of folder.
std::string language_text_in(const plat::HeldFolder& folder, std::string_view key);

// The same lookup in a language file held in memory (the embedded copy).
std::string language_text_from(std::string_view language_file_bytes, std::string_view key);
