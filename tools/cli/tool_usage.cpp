/*
 * Implements the shared command-line checks. check_values_only runs asks_for_help, first_option
 * and an argument count in that order, so help wins over any error and an unknown option is
 * reported before a wrong count. Every stop goes through help or refuse, which print the usage and
 * return the exit code.
 */
#include "tool_usage.h"

#include "platform/text/path_text.h"

#include <charconv>
#include <cstring>
#include <iostream>

namespace tool_cli {

std::optional<int> to_int(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [used, ec] = std::from_chars(text.data(), end, value);
    // from_chars takes an optional minus but no plus or spaces. used != end rejects trailing text
    // such as "12x", and values beyond int fail with result_out_of_range.
    if (ec != std::errc() || used != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

ToolUsage::ToolUsage(std::string program, std::string text)
    : m_program(std::move(program)), m_text(std::move(text)) {}

bool ToolUsage::asks_for_help(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // Arguments after "--" are values, so a "--help" among them is no request.
        if (std::strcmp(argv[i], "--") == 0) {
            return false;
        }
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> ToolUsage::first_option(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // argv[i][1] is read only once argv[i][0] is '-', so an empty argument stops at its
        // terminator.
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return std::string(argv[i]);
        }
    }
    return std::nullopt;
}

int ToolUsage::help() const {
    std::cout << m_text << std::flush;
    return 0;
}

int ToolUsage::refuse(std::string_view reason) const {
    // Flushes stdout first so that earlier output appears before the error text.
    std::cout << std::flush;
    std::cerr << m_program << ": " << reason << "\n" << m_text << std::flush;
    return kUsageError;
}

std::optional<int> ToolUsage::check_output_folder(int argc, char** argv, int index) const {
    if (index >= argc || plat::is_utf8(argv[index]))
        return std::nullopt;
    return refuse("cannot write into \"" + plat::display_utf8(argv[index]) + "\": its name is not UTF-8");
}

std::optional<int> ToolUsage::check_values_only(int argc, char** argv, int min_values, int max_values) const {
    if (asks_for_help(argc, argv)) {
        return help();
    }
    if (const auto option = first_option(argc, argv)) {
        return refuse("unknown option " + *option);
    }
    const int values = argc - 1;
    if (values < min_values) {
        return refuse(min_values == 1 ? "an argument is missing" : "arguments are missing");
    }
    if (values > max_values) {
        return refuse("too many arguments");
    }
    return std::nullopt;
}

} // namespace tool_cli
