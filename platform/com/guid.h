// GUIDs: class, interface and library identifiers. Text forms are read without regard to case
// and written in the registry's upper-case braced form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::array<std::uint8_t, 8> Data4{};

    friend bool operator==(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Reads "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", braces optional, hex digits in either case.
std::optional<GUID> parse_guid(std::string_view text);
// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string guid_to_string(const GUID& guid);
// Compile-time form for the fixed identifiers; a malformed literal fails to compile.
consteval GUID make_guid(const char (&text)[39]);

constexpr GUID IID_NULL{};
extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_IClassFactory;
extern const IID IID_IConnectionPointContainer;
extern const IID IID_IConnectionPoint;

namespace detail {
consteval std::uint32_t hex_value(const char* p, int digits) {
    std::uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = p[i];
        std::uint32_t d = 0;
        if (c >= '0' && c <= '9')
            d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            throw "bad hex digit in GUID literal";
        value = value * 16 + d;
    }
    return value;
}
} // namespace detail

consteval GUID make_guid(const char (&text)[39]) {
    if (text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
        text[24] != '-')
        throw "malformed GUID literal";
    GUID g;
    g.Data1 = detail::hex_value(text + 1, 8);
    g.Data2 = static_cast<std::uint16_t>(detail::hex_value(text + 10, 4));
    g.Data3 = static_cast<std::uint16_t>(detail::hex_value(text + 15, 4));
    g.Data4[0] = static_cast<std::uint8_t>(detail::hex_value(text + 20, 2));
    g.Data4[1] = static_cast<std::uint8_t>(detail::hex_value(text + 22, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<std::uint8_t>(detail::hex_value(text + 25 + 2 * i, 2));
    return g;
}

} // namespace plat
