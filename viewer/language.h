#pragma once
// INI files of the viewer and the language texts of its user interface.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One INI file: its path and the section names it had when the object was built. Holds no open
// handle; every read goes to the file.
class IniFile {
public:
    explicit IniFile(std::filesystem::path path);

    void LoadSectionNames();

    const std::filesystem::path& path() const { return path_; }
    const std::vector<std::string>& section_names() const { return section_names_; }

private:
    std::filesystem::path path_;
    std::vector<std::string> section_names_;
};

// The value of key in section, cut to 1022 characters. A missing file, section or key gives the
// default; an empty default becomes "N/A".
std::string read_ini_string(std::string_view default_value, const IniFile& ini, std::string_view section,
                            std::string_view key);

// A folder or file named in the settings file: its bytes as written (never re-encoded, unlike a
// text); default_value when the key is missing, empty or "N/A".
std::filesystem::path read_ini_path(const std::filesystem::path& default_value, const IniFile& ini,
                                    std::string_view section, std::string_view key);

// The process-wide language-file object: built from the path of the first call, later paths ignored.
IniFile& string_table_ini(const std::filesystem::path& path);

// The program's own copy of the language file, built into it.
std::string_view built_in_language_file();

// A user-interface text by key from section STRINGTABLE of the language file beside the program.
// A key the file lacks reads "N/A". Where no language file can be read (a folder that could not be
// written, or one renamed or removed while the program runs), the text comes from the built-in copy.
std::string language_text(std::string_view key);

// The same lookup in the language file at path, or in the built-in copy when it cannot be read.
std::string language_text_at(const std::filesystem::path& language_file, std::string_view key);

// The same lookup in a language file held in memory (the embedded copy).
std::string language_text_from(std::string_view language_file_bytes, std::string_view key);
