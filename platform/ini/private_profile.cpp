/*
 * Reads and writes INI-style profile text held in one string, and wraps those operations around
 * whole-file reads and atomic file replacement. The text is split into Line offsets, parse_line
 * classifies each line, and locate finds the first matching section and the first matching key
 * inside it. Readers take the value from that key line. Writers build new text by copying the
 * original bytes around one changed or inserted line. Batch writes apply single writes in order to
 * the growing text, so each write sees the ones before it.
 */
#include "platform/ini/private_profile.h"

#include "platform/ini/atomic_file.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace plat {
namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";

// An empty or all-blank input gives an empty view; otherwise only the outer blanks go, e.g. "  ab
// \t" gives "ab".
std::string_view trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos)
        return {};
    std::size_t e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

// Only ASCII letters fold, so names with bytes of 0x80 and above match only byte for byte.
char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Views of different lengths never match, which lets the loop index both safely.
bool equal_names(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i]))
            return false;
    return true;
}

// One line of the file: its text without the line end, and where its line end stops.
struct Line {
    std::size_t begin = 0;
    std::size_t content_end = 0; // before "\r\n" or "\n"
    std::size_t end = 0;         // after the line end (== content_end on a last line without one)
};

// Empty text gives no lines, and a final "\n" adds no empty last line. For example, "a\r\nb" gives
// {0,1,3} and {3,4,4}.
std::vector<Line> split_lines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        Line l;
        l.begin = pos;
        if (nl == std::string_view::npos) {
            l.content_end = l.end = text.size();
        } else {
            // The nl > pos test keeps a line holding only "\n" from reading the previous line's
            // byte.
            l.content_end = (nl > pos && text[nl - 1] == '\r') ? nl - 1 : nl;
            l.end = nl + 1;
        }
        lines.push_back(l);
        pos = l.end;
    }
    return lines;
}

enum class Kind { Blank, Comment, Section, Key, Other };

struct Parsed {
    Kind kind = Kind::Blank;
    std::string_view name;        // section or key name, trimmed
    std::string_view value;       // key value, trimmed (empty when the line has no "=")
    std::size_t value_offset = 0; // offset of the value's first byte within the line content
};

Parsed parse_line(std::string_view content) {
    Parsed p;
    std::string_view t = trim(content);
    if (t.empty())
        return p;
    if (t.front() == ';') {
        p.kind = Kind::Comment;
        return p;
    }
    // The last ']' closes the header, so "[a]b]" names "a]b" and text after it is ignored; "["
    // alone has no close and is Other.
    if (t.front() == '[') {
        std::size_t close = t.rfind(']');
        if (close == std::string_view::npos || close == 0) {
            p.kind = Kind::Other;
            return p;
        }
        p.kind = Kind::Section;
        p.name = trim(t.substr(1, close - 1));
        return p;
    }
    // Any other non-blank line counts as a key, even without '=': its whole trimmed text is the
    // name and the value is empty.
    p.kind = Kind::Key;
    // The '=' is searched in the untrimmed content, so value_offset counts from the line's first
    // byte, as the writer needs.
    std::size_t eq = content.find('=');
    if (eq == std::string_view::npos) {
        p.name = t;
        p.value_offset = content.size();
        return p;
    }
    p.name = trim(content.substr(0, eq));
    // The offset skips blanks after '=', so "k = v" gives offset 4 and a rewrite keeps "k = " as
    // written.
    std::size_t vb = content.find_first_not_of(kBlanks, eq + 1);
    if (vb == std::string_view::npos) {
        // For a blank value the offset is the content end, so a rewrite puts the new value after
        // the existing "k = ".
        p.value_offset = content.size();
    } else {
        p.value_offset = vb;
        p.value = trim(content.substr(vb));
    }
    return p;
}

std::string_view line_content(std::string_view text, const Line& l) {
    return text.substr(l.begin, l.content_end - l.begin);
}

// Where a key lives: the index of its section's header line and of the key line, when present.
struct Location {
    std::optional<std::size_t> section_line;
    std::optional<std::size_t> key_line;
    std::size_t last_content_line = 0; // last non-blank line of the section (the header at least)
};

// Lines before the section header are skipped. last_content_line also counts comments but not
// blank lines, so an appended key goes before the section's trailing blank lines.
Location locate(std::string_view text, const std::vector<Line>& lines, std::string_view section,
                std::string_view key) {
    Location loc;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Parsed p = parse_line(line_content(text, lines[i]));
        if (!loc.section_line) {
            if (p.kind == Kind::Section && equal_names(p.name, section)) {
                loc.section_line = i;
                loc.last_content_line = i;
            }
            continue;
        }
        if (p.kind == Kind::Section)
            break; // only the first section of that name counts
        if (p.kind != Kind::Blank)
            loc.last_content_line = i;
        if (p.kind == Kind::Key && !loc.key_line && equal_names(p.name, key))
            loc.key_line = i;
    }
    return loc;
}

// Checks lead-byte ranges and that each sequence has enough continuation bytes of the form
// 10xxxxxx.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        if (c < 0x80)
            n = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if ((c & 0xF0) == 0xE0)
            n = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            n = 3;
        else
            return false;
        // A sequence cut off by the end of the string fails here rather than reading past it.
        if (s.size() - i < n + 1)
            return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

// Valid text is returned unchanged. Otherwise every byte of 0x80 and above is taken as Latin-1,
// e.g. 0xE9 becomes C3 A9. Each byte grows to at most two, hence the reserve.
std::string to_utf8(std::string_view bytes) {
    if (valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Cuts UTF-8 text to at most max_chars characters, never inside a character.
std::string cut_chars(std::string s, std::size_t max_chars) {
    // Only lead bytes are counted; continuation bytes are skipped, so the cut always lands on a
    // lead byte. A max_chars of 0 empties any non-empty string.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
            continue;
        if (chars == max_chars) {
            s.resize(i);
            return s;
        }
        ++chars;
    }
    return s;
}

std::string_view strip_quotes(std::string_view v) {
    // Removes one pair only, and only if both ends hold the same quote kind, so "'a\"" is kept
    // whole.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// The first line end in the text decides the style; text with no '\n', empty text included, gets
// "\r\n".
std::string_view line_end_of(std::string_view text) {
    std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos)
        return "\r\n";
    return (nl > 0 && text[nl - 1] == '\r') ? "\r\n" : "\n";
}

bool has_line_break(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

std::string profile_string_from_text(std::string_view text, std::string_view section, std::string_view key,
                                     std::string_view default_value, std::size_t buffer_chars) {
    // A zero buffer gives an empty string, not even the default.
    if (buffer_chars == 0)
        return {};
    std::vector<Line> lines = split_lines(text);
    Location loc = locate(text, lines, section, key);
    std::string value;
    if (loc.key_line) {
        Parsed p = parse_line(line_content(text, lines[*loc.key_line]));
        // Only a found value is converted to UTF-8; the default is cut but passed through as
        // given.
        value = to_utf8(strip_quotes(p.value));
    } else {
        value = std::string(default_value);
    }
    // One character is kept back for the buffer's terminator, so 1023 gives at most 1022.
    return cut_chars(std::move(value), buffer_chars - 1);
}

std::optional<std::string> profile_bytes_from_text(std::string_view text, std::string_view section,
                                                   std::string_view key) {
    std::vector<Line> lines = split_lines(text);
    Location loc = locate(text, lines, section, key);
    if (!loc.key_line)
        return std::nullopt;
    Parsed p = parse_line(line_content(text, lines[*loc.key_line]));
    return std::string(strip_quotes(p.value));
}

std::vector<std::string> profile_section_names_from_text(std::string_view text) {
    std::vector<std::string> names;
    for (const Line& l : split_lines(text)) {
        Parsed p = parse_line(line_content(text, l));
        // Empty headers "[]" and duplicates are listed too, with their case as written.
        if (p.kind == Kind::Section)
            names.push_back(to_utf8(p.name));
    }
    return names;
}

bool profile_text_with_value(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value, std::string& out) {
    // Names are checked and written trimmed, but line breaks are looked for in the untrimmed
    // input.
    std::string_view tsec = trim(section);
    std::string_view tkey = trim(key);
    // A key starting with '[' or ';' would read back as a header or comment. A '=' in the key or
    // ']' in the section would split differently on reading.
    if (tsec.empty() || tkey.empty() || has_line_break(section) || has_line_break(key) ||
        has_line_break(value) || tkey.find('=') != std::string_view::npos || tkey.front() == '[' ||
        tkey.front() == ';' || tsec.find(']') != std::string_view::npos)
        return false;

    std::vector<Line> lines = split_lines(text);
    Location loc = locate(text, lines, tsec, tkey);
    // Inserted lines take the text's own line-end style.
    std::string_view eol = line_end_of(text);
    std::string key_line = std::string(tkey) + "=" + std::string(value);
    std::string result;

    if (loc.key_line) {
        const Line& l = lines[*loc.key_line];
        std::string_view content = line_content(text, l);
        Parsed p = parse_line(content);
        result.append(text.substr(0, l.begin));
        // A key line without '=' is rewritten whole as key=value. Otherwise the bytes up to
        // value_offset keep the name's original spelling and spacing, and the old value and its
        // trailing blanks are replaced.
        if (content.find('=') == std::string_view::npos)
            result.append(key_line);
        else
            result.append(content.substr(0, p.value_offset)).append(value);
        // Copying from content_end keeps the line's own line end.
        result.append(text.substr(l.content_end));
    } else if (loc.section_line) {
        const Line& l = lines[loc.last_content_line];
        result.append(text.substr(0, l.end));
        if (l.end == l.content_end) // the section's last line ends the file without a line end
            result.append(eol).append(key_line);
        else
            result.append(key_line).append(eol);
        result.append(text.substr(l.end));
    } else {
        // A new section is set off by one blank line. For example, "a=1" becomes
        // "a=1\r\n\r\n[s]\r\nk=v\r\n".
        result.append(text);
        if (!text.empty()) {
            if (text.back() != '\n')
                result.append(eol);
            result.append(eol);
        }
        result.append("[").append(tsec).append("]").append(eol).append(key_line).append(eol);
    }
    out = std::move(result);
    return true;
}

std::string profile_text_with_values(std::string_view text, const std::vector<ProfileWrite>& writes,
                                     std::size_t* rejected) {
    std::string current(text);
    std::size_t left_out = 0;
    for (const ProfileWrite& w : writes) {
        std::string updated;
        // A rejected write leaves current as it was, so later writes apply to the same text.
        if (profile_text_with_value(current, w.section, w.key, w.value, updated))
            current = std::move(updated);
        else
            ++left_out;
    }
    if (rejected)
        *rejected = left_out;
    return current;
}

std::string get_private_profile_string(const std::filesystem::path& path, std::string_view section,
                                       std::string_view key, std::string_view default_value,
                                       std::size_t buffer_chars) {
    // A missing or unreadable file is read as empty text, so the default is returned.
    std::optional<std::string> text = read_whole_file(path);
    return profile_string_from_text(text ? *text : std::string_view{}, section, key, default_value,
                                    buffer_chars);
}

std::optional<std::string> get_private_profile_bytes(const std::filesystem::path& path,
                                                     std::string_view section, std::string_view key) {
    std::optional<std::string> text = read_whole_file(path);
    return text ? profile_bytes_from_text(*text, section, key) : std::nullopt;
}

std::vector<std::string> get_private_profile_section_names(const std::filesystem::path& path) {
    std::optional<std::string> text = read_whole_file(path);
    if (!text)
        return {};
    return profile_section_names_from_text(*text);
}

namespace {

// The file's contents before a write: "" for a file that is not there; nullopt when it is there but
// cannot be read, which is never replaced.
std::optional<std::string> contents_before_write(const std::filesystem::path& path) {
    struct stat st {};
    // lstat counts a symbolic link as present even when its target is gone; the read then decides.
    if (::lstat(path.c_str(), &st) == 0)
        return read_whole_file(path);
    if (errno != ENOENT)
        return std::nullopt;
    return std::string();
}

} // namespace

bool write_private_profile_string(const std::filesystem::path& path, std::string_view section,
                                  std::string_view key, std::string_view value) {
    const std::optional<std::string> old = contents_before_write(path);
    if (!old)
        return false;
    std::string updated;
    // An invalid name or value fails here, before the file is touched.
    if (!profile_text_with_value(*old, section, key, value, updated))
        return false;
    return write_file_atomically(path, updated);
}

bool write_private_profile_strings(const std::filesystem::path& path,
                                   const std::vector<ProfileWrite>& writes) {
    const std::optional<std::string> old = contents_before_write(path);
    if (!old)
        return false;
    std::size_t rejected = 0;
    const std::string updated = profile_text_with_values(*old, writes, &rejected);
    // When every write is rejected nothing is written; the result is true only for an empty list.
    if (rejected == writes.size())
        return writes.empty();
    // A partly rejected batch still writes the accepted keys but reports false.
    return write_file_atomically(path, updated) && rejected == 0;
}

} // namespace plat
