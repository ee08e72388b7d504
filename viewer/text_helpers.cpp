/*
 * Turns co-ordinates, paths, messages and single-byte text into UTF-8 strings; the text conversion
 * gives iconv a buffer of output room at a time and steps over each byte it cannot map.
 */
#include "viewer/text_helpers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iconv.h>
#include <langinfo.h>

std::string format_dms_text(std::int64_t micro_degrees, bool is_latitude) {
    double v = static_cast<double>(std::llabs(micro_degrees)) / 1000000.0;
    int degrees = static_cast<int>(v);
    // 37500000 gives v 37.5, degrees 37, minutes 30 and seconds 0, each part truncated from what
    // remains.
    double minutes_exact = (v - degrees) * 60.0;
    int minutes = static_cast<int>(minutes_exact);
    double seconds = (minutes_exact - minutes) * 60.0;
    char letter = is_latitude ? (micro_degrees > 0 ? 'N' : 'S') : (micro_degrees > 0 ? 'E' : 'W');
    char buf[96];
    std::snprintf(buf, sizeof buf, "  %03d\xC2\xBA %02d' %02.2f\" %c  ", degrees, minutes, seconds, letter);
    return buf;
}

std::string path_dir(std::string_view path) {
    std::size_t cut = path.rfind('/');
    // "a/b/c" gives "a/b", "/x" gives an empty string, and a name without a slash comes back
    // whole.
    return std::string(cut == std::string_view::npos ? path : path.substr(0, cut));
}

std::string path_add_backslash(std::string_view folder) {
    std::string out(folder);
    if (out.empty() || out.back() != '/')
        out.push_back('/');
    return out;
}

std::string sentence_with_reason(std::string_view sentence, std::string_view why) {
    // "Cannot save" with "disk full." and a line end gives "Cannot save: disk full."; a why of
    // only dots and spaces gives "Cannot save.".
    while (!why.empty() && (why.back() == '.' || why.back() == ' ' || why.back() == '\n'))
        why.remove_suffix(1);
    return std::string(sentence) + (why.empty() ? std::string() : ": " + std::string(why)) + ".";
}

std::string path_join(std::string_view folder, std::string_view name) {
    return path_add_backslash(folder) + std::string(name);
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

} // namespace

std::string text_from_code_page(std::string_view bytes, const char* code_page) {
    std::string out;
    const iconv_t cd = ::iconv_open("UTF-8", code_page);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) < 0x80)
                out.push_back(c);
            else
                out += kReplacement;
        }
        return out;
    }
    // iconv takes non-const char pointers, so the input is copied into a writable string.
    std::string in(bytes);
    char* next = in.data();
    std::size_t left = in.size();
    char buffer[256];
    while (left > 0) {
        char* to = buffer;
        std::size_t room = sizeof buffer;
        // E2BIG only means the 256-byte buffer filled, so the bytes made so far are appended and
        // the loop calls again from where the input stopped.
        const std::size_t done = ::iconv(cd, &next, &left, &to, &room);
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // An unmapped or cut-off sequence: one replacement for its first byte, then go on.
            out += kReplacement;
            ++next;
            // The null call resets the conversion state, so conversion starts afresh after the
            // skipped byte.
            --left;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    ::iconv_close(cd);
    return out;
}

std::string text_from_user_code_page(std::string_view bytes) {
    const char* code_page = ::nl_langinfo(CODESET);
    // nl_langinfo reports the codeset of the current locale; a null or empty answer falls back to
    // ASCII.
    return text_from_code_page(bytes, code_page != nullptr && *code_page != '\0' ? code_page : "ASCII");
}
