#pragma once
// What the viewer hands to the update checker: one text of "key=value" lines.
//   "v="  the viewer's four version numbers in decimal, one after the other ("v=1000")
//   "dr=" the drive letters of the recorder cards found, one character each ("dr=E")
//   "fw=" read and stored; nothing uses it
// A key is found by a case-sensitive search for its first occurrence anywhere in the text; its value
// runs to the next line feed, or to the end of the text. A missing key reads "N/A".

#include <string>
#include <string_view>

struct OmbrelCommandLine {
    std::string viewer_version = "N/A";
    std::string drive_letters = "N/A";
    std::string firmware = "N/A";
};

// The value of key in the command line, "N/A" when the key does not occur.
std::string command_line_value(std::string_view command_line, std::string_view key);

OmbrelCommandLine parse_ombrel_command_line(std::string_view command_line);

// The text after the program name: the arguments joined by single blanks (the viewer passes one).
std::string join_arguments(int argc, const char* const* argv);
