#include "updater/manifest.h"

#include "platform/ini/atomic_file.h"
#include "updater/version_text.h"

#include <cctype>

namespace {

bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        if (c >= 0x80) {
            if ((c >> 5) == 0x6)
                extra = 1;
            else if ((c >> 4) == 0xE)
                extra = 2;
            else if ((c >> 3) == 0x1E)
                extra = 3;
            else
                return false;
        }
        if (i + extra >= s.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

std::string latin1_to_utf8(std::string_view s) {
    std::string out;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

std::optional<std::string_view> manifest_value(std::string_view text, std::string_view key) {
    std::size_t at = text.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = text.substr(at + key.size());
    return rest.substr(0, rest.find('\n'));
}

bool manifest_has_end(std::string_view text) {
    return text.find("end") != std::string_view::npos;
}

std::optional<long long> manifest_version(std::string_view text) {
    auto v = manifest_value(text, "version=");
    if (!v)
        return std::nullopt;
    return read_decimal(v->substr(0, kManifestVersionChars));
}

std::optional<long long> manifest_size(std::string_view text) {
    auto v = manifest_value(text, "size=");
    if (!v)
        return std::nullopt;
    std::string_view value = *v;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!value.empty() && blank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && blank(value.back()))
        value.remove_suffix(1);
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    // The divisor of the progress and the length the file must have: a count, or nothing to go by.
    if (value.empty() || value.size() > kManifestSizeChars)
        return kManifestSizeUnusable;
    for (char c : value)
        if (c < '0' || c > '9')
            return kManifestSizeUnusable;
    return read_decimal(value);
}

std::optional<std::string> manifest_path(std::string_view text) {
    auto v = manifest_value(text, "path=");
    if (!v)
        return std::nullopt;
    std::string_view path = *v;
    // The carriage return of a CRLF line is no part of an address.
    while (!path.empty() && (path.back() == '\r' || path.back() == ' ' || path.back() == '\t'))
        path.remove_suffix(1);
    if (v->size() > kManifestPathBytes)
        return std::string();
    return std::string(path);
}

std::optional<std::string> manifest_file_name(std::string_view text, std::string_view marker) {
    auto v = manifest_value(text, marker);
    if (!v)
        return std::nullopt;
    std::string_view name = *v;
    // Only a carriage return is cut: a line that ends in a bare line feed keeps its last character.
    if (!name.empty() && name.back() == '\r')
        name.remove_suffix(1);
    return is_utf8(name) ? std::string(name) : latin1_to_utf8(name);
}

bool is_reserved_device_name(std::string_view name) {
    // Windows (and a FAT card read there) takes these as devices with any extension: "NUL.bin" is
    // the null device. What counts is the part before the first dot, blanks at its end dropped.
    std::string_view stem = fat_stored_name(name);
    stem = stem.substr(0, stem.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    std::string upper;
    for (char c : stem)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
        return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

bool is_temporary_file_name(std::string_view name) {
    // FAT takes a name in any case as the same file: lower case is what the temporaries are made in.
    std::string lower(fat_stored_name(name));
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return plat::is_temporary_name(lower);
}

bool is_safe_file_name(std::string_view name) {
    // On FAT "..." and "   " are stored as an empty name (and "." and ".." name folders).
    if (fat_stored_name(name).empty() || name.size() > kManifestNameBytes)
        return false;
    if (is_temporary_file_name(name))
        return false;
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Separators, and what FAT cannot store in a name.
        if (c < 0x20 || c == 0x7F || std::string_view("/\\:?*\"<>|").find(ch) != std::string_view::npos)
            return false;
    }
    return !is_reserved_device_name(name);
}

std::string_view fat_stored_name(std::string_view name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.remove_suffix(1);
    return name;
}

bool is_recorder_file_name(std::string_view name) {
    static constexpr std::string_view kRecorderNames[] = {
        "setup", "blackbox", "time.txt", "wpa_passphrase.txt", "startup.txt", "setup.ini", "log.txt",
    };
    std::string_view stored = fat_stored_name(name);
    for (std::string_view own : kRecorderNames) {
        if (own.size() != stored.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; same && i < own.size(); ++i)
            same = std::tolower(static_cast<unsigned char>(stored[i])) == own[i];
        if (same)
            return true;
    }
    return false;
}
