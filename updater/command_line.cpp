/*
 * Reads the viewer's key=value text into OmbrelCommandLine and joins argv back into that text.
 */
#include "updater/command_line.h"

std::string command_line_value(std::string_view command_line, std::string_view key) {
    std::size_t at = command_line.find(key);
    if (at == std::string_view::npos)
        return "N/A";
    std::string_view rest = command_line.substr(at + key.size());
    // In "v=1000\ndr=E", key "dr=" leaves rest "E" with no line feed after it, so "E" is returned
    // whole.
    return std::string(rest.substr(0, rest.find('\n')));
}

OmbrelCommandLine parse_ombrel_command_line(std::string_view command_line) {
    OmbrelCommandLine out;
    out.viewer_version = command_line_value(command_line, "v=");
    out.firmware = command_line_value(command_line, "fw=");
    out.drive_letters = command_line_value(command_line, "dr=");
    return out;
}

std::string join_arguments(int argc, const char* const* argv) {
    std::string out;
    // Starts at 1 to skip the program name.
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            out += ' ';
        out += argv[i];
    }
    return out;
}
