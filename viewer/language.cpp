/*
 * Reads and writes INI files either by path or through a held folder, and looks up interface texts
 * in the language file. IniFile remembers which route a file takes, and Text and Replace follow
 * that route. The free functions take a fresh Text on each call rather than keeping one, so every
 * lookup sees the file as it is at that moment. Language texts come from the program folder's
 * file, or from the built-in copy when that file cannot be read.
 */
#include "viewer/language.h"

#include "language_file_bytes.h"
#include "platform/ini/atomic_file.h"
#include "platform/ini/private_profile.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"

#include <cerrno>
#include <cstring>

namespace {
constexpr std::string_view kNotAvailable = "N/A";
constexpr std::string_view kStringTable = "STRINGTABLE";
} // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
    // Section names are taken once here; later changes to the file show only after another
    // LoadSectionNames call.
    LoadSectionNames();
}

IniFile::IniFile(const plat::HeldFolder& folder, std::string name)
    : path_(folder.path() / name), folder_(&folder), name_(std::move(name)) {
    LoadSectionNames();
}

std::optional<std::string> IniFile::Text() const {
    // A held file is read up to kMaxProgramIniBytes; a file by path is read whole.
    if (folder_ != nullptr)
        return folder_->read_file(name_, kMaxProgramIniBytes);
    return plat::read_whole_file(path_);
}

bool IniFile::Replace(std::string_view bytes, std::string* why) const {
    // Into the folder decided on, whatever its path names by now, judged as its read judges it.
    if (folder_ != nullptr)
        return write_program_file(*folder_, name_, bytes, why);
    if (plat::write_file_atomically(path_, bytes))
        return true;
    if (why)
        *why = std::strerror(errno);
    return false;
}

void IniFile::LoadSectionNames() {
    section_names_.clear();
    std::vector<std::string> names;
    // A held file's names are parsed from the same judged text that its values are read from, not
    // from its path.
    if (folder_ != nullptr) {
        if (const std::optional<std::string> text = Text())
            names = plat::profile_section_names_from_text(*text);
    } else {
        names = plat::get_private_profile_section_names(path_);
    }
    // Empty section names are dropped.
    for (std::string& name : names)
        if (!name.empty())
            section_names_.push_back(std::move(name));
}

std::string read_ini_string(std::string_view default_value, const IniFile& ini, std::string_view section,
                            std::string_view key) {
    // For example, a missing key with an empty default returns "N/A".
    if (default_value.empty())
        default_value = kNotAvailable;
    const std::optional<std::string> text = ini.Text();
    // An unreadable file counts as empty text, so the default comes back.
    return plat::profile_string_from_text(text ? std::string_view(*text) : std::string_view(), section, key,
                                          default_value);
}

bool write_ini_string(const IniFile& ini, std::string_view section, std::string_view key,
                      std::string_view value, std::string* why) {
    // errno is cleared first, so a failure that sets none reports an empty reason rather than a
    // stale one.
    if (!ini.held()) {
        errno = 0;
        if (plat::write_private_profile_string(ini.path(), section, key, value))
            return true;
        if (why)
            *why = errno != 0 ? std::strerror(errno) : "";
        return false;
    }
    // A held file that cannot be read starts from empty text, so the replaced file holds only what
    // this call sets.
    const std::string old = ini.Text().value_or(std::string());
    std::string updated;
    if (!plat::profile_text_with_value(old, section, key, value, updated)) {
        if (why)
            why->clear(); // a value that would break the file: nothing of the system to tell
        return false;
    }
    return ini.Replace(updated, why);
}

std::filesystem::path read_ini_path(const std::filesystem::path& default_value, const IniFile& ini,
                                    std::string_view section, std::string_view key) {
    const std::optional<std::string> text = ini.Text();
    const std::optional<std::string> value =
        text ? plat::profile_bytes_from_text(*text, section, key) : std::nullopt;
    // A value of exactly "N/A", which is what read_ini_string gives for a missing key, counts as
    // unset.
    if (!value || value->empty() || *value == kNotAvailable)
        return default_value;
    return std::filesystem::path(*value);
}

std::string_view built_in_language_file() {
    // Views the embedded array in place, which has static storage, so the view stays valid for the
    // whole run.
    return {reinterpret_cast<const char*>(language_detail::kLanguageFileBytes),
            sizeof language_detail::kLanguageFileBytes};
}

std::string language_text_in(const plat::HeldFolder& folder, std::string_view key) {
    const std::optional<std::string> text = folder.read_file(kLanguageFileName, kMaxProgramIniBytes);
    // Only an unreadable file falls back to the built-in copy; a readable file that lacks the key
    // gives "N/A".
    return language_text_from(text ? std::string_view(*text) : built_in_language_file(), key);
}

std::string language_text(std::string_view key) {
    return language_text_in(program_folder(), key);
}

std::string language_text_from(std::string_view language_file_bytes, std::string_view key) {
    return plat::profile_string_from_text(language_file_bytes, kStringTable, key, kNotAvailable);
}
