#pragma once
// Version numbers and how the update window shows them.

#include <optional>
#include <string>
#include <string_view>

// A decimal number as the C library reads one: leading white space, an optional sign, the digits up
// to the first other character; 0 when there are none. Clamped to the range of long long.
long long read_decimal(std::string_view text);

// The viewer's version as the command line gives it ("1000"): "v1.0.0" from its first three
// characters; a shorter text is shown as "v" + the text. nullopt for "N/A" or an empty text (the
// window shows its no-version text instead).
std::optional<std::string> viewer_version_display(std::string_view version_text);

// The recorder's [SYSTEM] VERSION ("1020304"): "v1.02.0304" from its first seven characters; a
// shorter value is shown as "v" + the value. nullopt for "N/A" or an empty value.
std::optional<std::string> firmware_version_display(std::string_view version_value);

// The viewer version the manifest is compared with: the text read as a decimal ("N/A" gives 0).
long long current_viewer_version(std::string_view version_text);

// The firmware version the manifest is compared with: the value read as a decimal; no value, "N/A"
// or the recorder's own no-version text counts as 1000000.
long long current_firmware_version(std::string_view version_value);
