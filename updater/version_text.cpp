/*
 * Turns the version texts that the viewer and the recorder report into display strings, and into
 * the numbers that the manifest's version is compared with. read_decimal reads every number. The
 * firmware reader first maps an empty value, "N/A" and both spellings of the recorder's no-version
 * text to one fixed value.
 */
#include "updater/version_text.h"

#include <climits>

namespace {

// The recorder writes this (Korean: "no version information") when it knows no version.
constexpr std::string_view kRecorderNoVersion =
    "\xEB\xB2\x84\xEC\xA0\x84 \xEC\xA0\x95\xEB\xB3\xB4\xEA\xB0\x80 "
    "\xEC\x97\x86\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4.";
// The same text written in the Korean code page, as the INI layer reads such bytes (Latin-1).
constexpr std::string_view kRecorderNoVersionAnsi =
    "\xC2\xB9\xC3\xB6\xC3\x80\xC3\xBC \xC3\x81\xC2\xA4\xC2\xBA\xC2\xB8\xC2\xB0\xC2\xA1 "
    "\xC2\xBE\xC3\xB8\xC2\xBD\xC3\x80\xC2\xB4\xC3\x8F\xC2\xB4\xC3\x99.";
// Returned for a recorder that reports no version, in place of reading its text as a number.
constexpr long long kUnknownFirmwareVersion = 1000000;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

// Example: "  -42x" skips the blanks, takes the sign, reads 4 and 2, stops at x and returns -42.
long long read_decimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    unsigned long long value = 0;
    const unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Stops before value * 10 + digit would pass limit. The negative limit is one more than
        // LLONG_MAX, so "-9223372036854775808" reaches LLONG_MIN exactly, and any longer run of
        // digits clamps to the end of the range.
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    if (negative)
        return value == limit ? LLONG_MIN : -static_cast<long long>(value);
    return static_cast<long long>(value);
}

std::optional<std::string> viewer_version_display(std::string_view t) {
    if (t.empty() || t == "N/A")
        return std::nullopt;
    if (t.size() < 3)
        return "v" + std::string(t);
    return std::string{'v', t[0], '.', t[1], '.', t[2]};
}

std::optional<std::string> firmware_version_display(std::string_view v) {
    if (v.empty() || v == "N/A")
        return std::nullopt;
    if (v.size() < 7)
        return "v" + std::string(v);
    return std::string{'v', v[0], '.', v[1], v[2], '.', v[3], v[4], v[5], v[6]};
}

long long current_viewer_version(std::string_view version_text) {
    return read_decimal(version_text);
}

long long current_firmware_version(std::string_view v) {
    if (v.empty() || v == "N/A" || v == kRecorderNoVersion || v == kRecorderNoVersionAnsi)
        return kUnknownFirmwareVersion;
    return read_decimal(v);
}
