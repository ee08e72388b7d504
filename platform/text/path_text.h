#pragma once
// A file name on Linux is any string of bytes but '/' and NUL; most are UTF-8, some are not (a name
// written under a Latin-1 locale, a card from another system). Two views of such bytes:
//
// - exact UTF-16, for a path that crosses a BSTR, a dispatch call or a QString and must come back
//   as the same bytes: UTF-8 sequences are decoded, and every other byte b is carried as the lone
//   low surrogate U+DC00 + b (U+DC80..U+DCFF), which no UTF-8 text decodes to;
// - display text, for a widget or a message: UTF-8 shows as its letters and each byte that is not
//   part of a UTF-8 sequence shows as U+FFFD, so two names never look alike by accident.
//
// Nothing here uses the C++ or C locale: a path never goes through the locale's conversion, which
// throws on letters beyond ASCII under the "C" locale the program runs with.

#include <filesystem>
#include <string>
#include <string_view>

namespace plat {

// True when the bytes are UTF-8 as RFC 3629 has it (no overlong form, no surrogate, at most
// U+10FFFF).
bool is_utf8(std::string_view bytes);

// Bytes to exact UTF-16 and back: utf16_to_bytes(bytes_to_utf16(b)) == b for every b.
std::u16string bytes_to_utf16(std::string_view bytes);
// A surrogate pair becomes the UTF-8 of its letter, a lone U+DC80..U+DCFF its byte, any other lone
// surrogate the UTF-8 of U+FFFD (it names no byte).
std::string utf16_to_bytes(std::u16string_view text);

// UTF-16 text (not a path) as UTF-8: a surrogate pair becomes its letter, every lone surrogate
// U+FFFD, so that the result is always UTF-8.
std::string utf16_to_utf8_text(std::u16string_view text);

std::u16string path_to_utf16(const std::filesystem::path& path);
std::filesystem::path path_from_utf16(std::u16string_view text);

// A name held as wide text (one letter a wide character) as a path: its letters as UTF-8, a value
// that is no letter (a surrogate, beyond U+10FFFF) as U+FFFD. Never through the locale.
std::filesystem::path path_from_wide(std::wstring_view text);

// Display text of bytes (a path's native string).
std::u16string display_utf16(std::string_view bytes);
std::string display_utf8(std::string_view bytes);
std::wstring display_wide(std::string_view bytes);

} // namespace plat
