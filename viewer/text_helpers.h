#pragma once
// Small string, path and formatting helpers shared by the viewer's windows.

#include <cstdint>
#include <string>
#include <string_view>

// "  037º 30' 0.00\" N  ": degrees, minutes and seconds of a co-ordinate in micro-degrees, with
// N or S for a latitude, E or W for a longitude (S and W for 0 and below). UTF-8.
std::string format_dms_text(std::int64_t micro_degrees, bool is_latitude);

// The part before the last "/", or the whole path.
std::string path_dir(std::string_view path);
// folder + "/" when it does not end with one + name.
std::string path_join(std::string_view folder, std::string_view name);
// folder + "/" when it does not end with one (the native form of adding a backslash).
std::string path_add_backslash(std::string_view folder);

// A sentence ended with its reason: sentence + ": " + why without its own closing full stops, spaces
// and line ends, then a full stop; sentence + "." when why holds nothing more.
std::string sentence_with_reason(std::string_view sentence, std::string_view why);

// Single-byte text of the program's resources read through a code page (an iconv name such as
// "CP949"), as UTF-8. A byte sequence the code page does not map becomes U+FFFD; a code page
// the system does not know keeps ASCII and replaces every other byte the same way.
std::string text_from_code_page(std::string_view bytes, const char* code_page);
// The same through the user's code page: the character set of the locale the program runs in.
std::string text_from_user_code_page(std::string_view bytes);
