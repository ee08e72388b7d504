/*
 * decode_at reads one UTF-8 sequence at a time, and walk hands each letter or stray byte to one of
 * a pair of callbacks. The public conversions differ only in what they do with a stray byte: exact
 * UTF-16 escapes it as U+DC00 plus the byte, and display text shows U+FFFD. The way back from
 * UTF-16 goes through from_utf16, which joins surrogate pairs and lets the caller choose what a
 * lone surrogate becomes.
 */
#include "platform/text/path_text.h"

#include <optional>

namespace plat {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char16_t kEscapeBase = 0xDC00;

struct Letter {
    char32_t code;
    std::size_t length;
};

// The UTF-8 sequence starting at bytes[i], when it is one (RFC 3629: shortest form only, no
// surrogates, at most U+10FFFF).
std::optional<Letter> decode_at(std::string_view bytes, std::size_t i) {
    // ASCII always decodes as one letter, so a stray byte is always 0x80 or above, and its escape
    // falls in U+DC80..U+DCFF.
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80)
        return Letter{b0, 1};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    // C0 and C1 as lead bytes could only start an overlong two-byte form, so they are left out. F5
    // and above would go beyond U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, code = b0 & 0x1F, least = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, code = b0 & 0x0F, least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, code = b0 & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the bytes is not a letter, so its lead byte becomes a
    // stray.
    if (bytes.size() - i < length)
        return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        code = (code << 6) | (b & 0x3F);
    }
    // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 and is kept. E0 80 80 gives 0, below
    // 0x800 (overlong); ED A0 80 gives 0xD800 (a surrogate); F4 90 80 80 gives 0x110000. All three
    // are rejected.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return Letter{code, length};
}

void append_utf16(std::u16string& out, char32_t code) {
    // For example, U+1F600 minus 0x10000 is 0xF600, which splits into 0xD800 + 0x3D = 0xD83D and
    // 0xDC00 + 0x200 = 0xDE00.
    if (code >= 0x10000) {
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(code));
    }
}

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Calls letter(code) for each UTF-8 sequence and stray(byte) for each byte that is not part of one.
template <class OnLetter, class OnStray> void walk(std::string_view bytes, OnLetter letter, OnStray stray) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (const auto l = decode_at(bytes, i)) {
            letter(l->code);
            i += l->length;
        } else {
            // Only this one byte is skipped, so the letters that follow a bad byte still decode.
            stray(static_cast<unsigned char>(bytes[i]));
            ++i;
        }
    }
}

// UTF-16 to UTF-8, a surrogate pair as its letter; lone(out, unit) appends for a lone surrogate.
template <class OnLone> std::string from_utf16(std::u16string_view text, OnLone lone) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A high surrogate counts as a pair only when a low one follows it. A low surrogate on its
        // own, or a high one at the end, is lone.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            lone(out, c);
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

} // namespace

bool is_utf8(std::string_view bytes) {
    bool all = true;
    walk(
        bytes, [](char32_t) {}, [&](unsigned char) { all = false; });
    return all;
}

std::u16string bytes_to_utf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    walk(
        bytes, [&](char32_t code) { append_utf16(out, code); },
        [&](unsigned char b) { out.push_back(static_cast<char16_t>(kEscapeBase + b)); });
    return out;
}

std::string utf16_to_bytes(std::u16string_view text) {
    // Only U+DC80..U+DCFF is turned back into a byte, since bytes_to_utf16 never escapes a byte
    // below 0x80.
    return from_utf16(text, [](std::string& out, char16_t lone) {
        if (lone >= kEscapeBase + 0x80 && lone <= kEscapeBase + 0xFF)
            out.push_back(static_cast<char>(lone - kEscapeBase));
        else
            append_utf8(out, kReplacement);
    });
}

std::string utf16_to_utf8_text(std::u16string_view text) {
    return from_utf16(text, [](std::string& out, char16_t) { append_utf8(out, kReplacement); });
}

std::u16string path_to_utf16(const std::filesystem::path& path) {
    return bytes_to_utf16(path.native());
}

std::filesystem::path path_from_utf16(std::u16string_view text) {
    return std::filesystem::path(utf16_to_bytes(text));
}

std::filesystem::path path_from_wide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t w : text) {
        // Each wide character is taken as one code point on its own; nothing is decoded across two
        // of them.
        const auto code = static_cast<char32_t>(w);
        append_utf8(out, code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ? kReplacement : code);
    }
    return std::filesystem::path(out);
}

std::u16string display_utf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    walk(
        bytes, [&](char32_t code) { append_utf16(out, code); },
        [&](unsigned char) { out.push_back(static_cast<char16_t>(kReplacement)); });
    return out;
}

std::string display_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    walk(
        bytes, [&](char32_t code) { append_utf8(out, code); },
        [&](unsigned char) { append_utf8(out, kReplacement); });
    return out;
}

std::wstring display_wide(std::string_view bytes) {
    // With four-byte wide characters every letter up to U+10FFFF fits in one unit, so no surrogate
    // pairs are needed.
    static_assert(sizeof(wchar_t) == 4, "a wide character holds any letter");
    std::wstring out;
    out.reserve(bytes.size());
    walk(
        bytes, [&](char32_t code) { out.push_back(static_cast<wchar_t>(code)); },
        [&](unsigned char) { out.push_back(static_cast<wchar_t>(kReplacement)); });
    return out;
}

} // namespace plat
