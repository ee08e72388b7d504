#include "viewer/language.h"

#include "language_file_bytes.h"
#include "platform/ini/atomic_file.h"
#include "platform/ini/private_profile.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"

namespace {
constexpr std::string_view kNotAvailable = "N/A";
constexpr std::string_view kStringTable = "STRINGTABLE";
} // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
    LoadSectionNames();
}

void IniFile::LoadSectionNames() {
    section_names_.clear();
    for (std::string& name : plat::get_private_profile_section_names(path_))
        if (!name.empty())
            section_names_.push_back(std::move(name));
}

std::string read_ini_string(std::string_view default_value, const IniFile& ini, std::string_view section,
                            std::string_view key) {
    if (default_value.empty())
        default_value = kNotAvailable;
    return plat::get_private_profile_string(ini.path(), section, key, default_value);
}

std::filesystem::path read_ini_path(const std::filesystem::path& default_value, const IniFile& ini,
                                    std::string_view section, std::string_view key) {
    const std::optional<std::string> value = plat::get_private_profile_bytes(ini.path(), section, key);
    if (!value || value->empty() || *value == kNotAvailable)
        return default_value;
    return std::filesystem::path(*value);
}

IniFile& string_table_ini(const std::filesystem::path& path) {
    static IniFile ini(path);
    return ini;
}

std::string_view built_in_language_file() {
    return {reinterpret_cast<const char*>(language_detail::kLanguageFileBytes),
            sizeof language_detail::kLanguageFileBytes};
}

std::string language_text_at(const std::filesystem::path& language_file, std::string_view key) {
    const std::optional<std::string> text = plat::read_whole_file(language_file);
    return language_text_from(text ? std::string_view(*text) : built_in_language_file(), key);
}

std::string language_text(std::string_view key) {
    return language_text_at(string_table_ini(get_exe_folder() / kLanguageFileName).path(), key);
}

std::string language_text_from(std::string_view language_file_bytes, std::string_view key) {
    return plat::profile_string_from_text(language_file_bytes, kStringTable, key, kNotAvailable);
}
