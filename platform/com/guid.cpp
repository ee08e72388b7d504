/*
 * Defines the interface ids used across the layer and converts GUIDs to and from their registry
 * text form. parse_guid accepts the 36-character hyphenated form, with or without braces, and
 * reads each field at a fixed offset. guid_to_string writes the braced upper-case form. A parsed
 * id therefore prints back with only its case and braces normalised.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace plat {

const IID IID_IUnknown = make_guid("{00000000-0000-0000-C000-000000000046}");
const IID IID_IDispatch = make_guid("{00020400-0000-0000-C000-000000000046}");
const IID IID_IClassFactory = make_guid("{00000001-0000-0000-C000-000000000046}");
const IID IID_IConnectionPointContainer = make_guid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
const IID IID_IConnectionPoint = make_guid("{B196B286-BAB4-101A-B69C-00AA00341D07}");

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Any other character, including whitespace and signs, makes the whole parse fail.
    return -1;
}

// The caller must check beforehand that pos + digits lies within text; parse_guid does this
// through its size check.
bool read_hex(std::string_view text, std::size_t pos, int digits, std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = hex_digit(text[pos + static_cast<std::size_t>(i)]);
        if (d < 0)
            return false;
        // "1F" becomes 1 * 16 + 15 = 31.
        out = out * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
}

} // namespace

std::optional<GUID> parse_guid(std::string_view text) {
    // 38 characters are the 36-character body plus two braces.
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}')
            return std::nullopt;
        text = text.substr(1, 36);
    }
    // The hyphens must sit at the fixed offsets of the 8-4-4-4-12 layout.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    GUID g;
    std::uint32_t v = 0;
    if (!read_hex(text, 0, 8, g.Data1))
        return std::nullopt;
    if (!read_hex(text, 9, 4, v))
        return std::nullopt;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!read_hex(text, 14, 4, v))
        return std::nullopt;
    g.Data3 = static_cast<std::uint16_t>(v);
    for (int i = 0; i < 2; ++i) {
        // The fourth group holds two bytes, at offsets 19 and 21, which go into Data4[0] and
        // Data4[1].
        if (!read_hex(text, 19 + 2 * static_cast<std::size_t>(i), 2, v))
            return std::nullopt;
        g.Data4[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    }
    for (int i = 0; i < 6; ++i) {
        // The last group holds six bytes starting at offset 24, which go into Data4[2] through
        // Data4[7].
        if (!read_hex(text, 24 + 2 * static_cast<std::size_t>(i), 2, v))
            return std::nullopt;
        g.Data4[2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    }
    return g;
}

std::string guid_to_string(const GUID& g) {
    char buf[40];
    // The output is 38 characters plus the NUL, which fits in the 40-byte buffer.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

} // namespace plat
