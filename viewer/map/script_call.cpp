/*
 * Turns a page function name and its argument texts into one script expression that calls that
 * function in the map page. build_script_call first checks the name against kPageFunctions.
 * build_script_arguments then writes every argument as a JSON value: the one script_text_argument
 * picks goes through json_string, and each other one is read by parse_script_number and written by
 * json_number. The two are wrapped in a call that evaluates to whether the page had the function.
 * The overload taking a ConnectionCheck refuses before any of this while the computer reports no
 * connection.
 */
#include "script_call.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>

namespace trevik {

namespace {

// The functions our pages define: the map page, then the route page, then the address page.
constexpr std::array<std::string_view, 17> kPageFunctions = {
    "initialize",       "setPos",     "removeMarker", "removePoly", "removePolyFront", "createMarker",
    "setCenter",        "addPoly",    "addPolyFront", "setMarker",  "addMarker",       "createInfoWindow",
    "updateInfoWindow", "showMarker", "addLatLng",    "unloadG",    "displayAddress"};

// The same six characters the C locale's isspace accepts, tested directly so the current locale
// cannot change the set.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void append_escape(std::string& out, std::uint32_t code) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(code >> shift) & 0xF];
    }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is not well formed
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t decode_utf8(std::string_view text, std::size_t i, std::uint32_t& code) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not well formed.
    if (i + length > text.size()) {
        return 0;
    }
    // Each continuation byte must be 10xxxxxx and adds six bits: E2 80 A8 gives 0x2, then 0x80,
    // then 0x2028.
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

} // namespace

// An exact, case-sensitive match; an empty name matches nothing.
bool is_script_function_allowed(std::string_view name) {
    return std::ranges::find(kPageFunctions, name) != kPageFunctions.end();
}

// The separator is replaced one char at a time in parse_script_number, so only a one-byte
// separator is usable; an empty or longer one falls back to '.'.
char current_decimal_point() {
    const std::lconv* conv = std::localeconv();
    if (conv == nullptr || conv->decimal_point == nullptr || conv->decimal_point[0] == '\0' ||
        conv->decimal_point[1] != '\0') {
        return '.';
    }
    return conv->decimal_point[0];
}

std::optional<double> parse_script_number(std::string_view text, char decimal_point) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    // from_chars takes a leading '-' but not '+', so one '+' is dropped here; "+-1" is refused
    // rather than read as -1, and "+" alone ends up empty.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // The coordinate texts are formatted in the user's locale, the reset position is a literal
    // with a point: both must arrive as the same number.
    std::string number(text);
    // Every copy of the locale's separator becomes '.': with ',' the text "48,5" reads as 48.5,
    // and "48.5" is still read as it stands.
    if (decimal_point != '.') {
        std::ranges::replace(number, decimal_point, '.');
    }
    double value = 0.0;
    const char* end = number.data() + number.size();
    // from_chars also reads "inf" and "nan", which isfinite refuses; ptr != end refuses trailing
    // text such as "1.5x" or an inner blank as in "1 2".
    const auto [ptr, ec] = std::from_chars(number.data(), end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string json_string(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::uint32_t code = 0;
        const std::size_t length = decode_utf8(utf8, i, code);
        if (length == 0) {
            append_escape(out, 0xFFFD);
            ++i;
            continue;
        }
        switch (code) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Line and paragraph separators end a string literal in older script engines.
            if (code < 0x20 || code == 0x7F || code == 0x2028 || code == 0x2029) {
                append_escape(out, code);
            } else {
                // Other characters keep their original UTF-8 bytes; "é" stays two bytes instead of
                // becoming an escape.
                out.append(utf8.substr(i, length));
            }
            break;
        }
        i += length;
    }
    out += '"';
    return out;
}

// to_chars without a format writes the shortest text that reads back to v, always with '.',
// whatever the locale; 64 bytes is more than that text ever needs.
std::string json_number(double v) {
    char buffer[64];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    // Infinities and NaN would come out as "inf" or "nan", which JSON has no form for, so "null"
    // is written.
    if (ec != std::errc() || !std::isfinite(v)) {
        return "null";
    }
    return std::string(buffer, ptr);
}

// The third argument from the end: 5 arguments give index 2, 3 give index 0, and 2 or fewer give
// -1, all numbers.
int script_text_argument(std::size_t count) {
    return count >= 3 ? static_cast<int>(count - 3) : -1;
}

// Example with ',' as separator: {"48,5", "11", "Home", "3", "1"} gives [48.5,11,"Home",3,1]. No
// arguments give "[]"; one unreadable number discards the whole list.
std::optional<std::string> build_script_arguments(const std::vector<std::string>& args, char decimal_point) {
    const int text_index = script_text_argument(args.size());
    std::string list = "[";
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (k > 0) {
            list += ',';
        }
        if (static_cast<int>(k) == text_index) {
            list += json_string(args[k]);
            continue;
        }
        const std::optional<double> value = parse_script_number(args[k], decimal_point);
        if (!value) {
            return std::nullopt;
        }
        list += json_number(*value);
    }
    list += ']';
    return list;
}

// The name enters the script only through json_string, as window["setPos"]; typeof turns a missing
// function into false instead of a thrown error, and apply calls it with window as this and the
// array as its arguments.
std::optional<std::string> build_script_call(std::string_view function, const std::vector<std::string>& args,
                                             char decimal_point) {
    if (!is_script_function_allowed(function)) {
        return std::nullopt;
    }
    const std::optional<std::string> list = build_script_arguments(args, decimal_point);
    if (!list) {
        return std::nullopt;
    }
    // The script's value tells whether the page had the function at all.
    return "(function(f,a){return typeof f===\"function\"?(f.apply(window,a),true):false;})(window[" +
           json_string(function) + "]," + *list + ")";
}

// The connection is checked before the name and arguments, and an offline refusal is the same
// empty result as a refused name.
std::optional<std::string> build_script_call(const ConnectionCheck& net, std::string_view function,
                                             const std::vector<std::string>& args, char decimal_point) {
    if (!net.IsConnected()) {
        return std::nullopt;
    }
    return build_script_call(function, args, decimal_point);
}

} // namespace trevik
