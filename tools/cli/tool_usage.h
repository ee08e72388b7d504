// The command line every developer tool and benchmark shares: -h or --help prints the usage on
// stdout and ends the program with 0 before anything is touched; an option the tool does not know,
// or arguments it cannot take, print the reason and the usage on stderr and end it with 2.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tool_cli {

// The exit code of a command line the tool cannot take.
inline constexpr int kUsageError = 2;

// The whole text as a decimal number, else nothing.
std::optional<int> to_int(std::string_view text);

class ToolUsage {
public:
    // program: the name messages start with; text: the whole usage, ending with a newline.
    ToolUsage(std::string program, std::string text);

    // Whether -h or --help is among the arguments (those before a "--").
    static bool asks_for_help(int argc, char** argv);
    // The first argument that looks like an option: a leading '-', but not "-" alone, which names
    // standard input or "none" in the tools that take it.
    static std::optional<std::string> first_option(int argc, char** argv);

    // Prints the usage on stdout; returns 0.
    int help() const;
    // Prints "program: reason" and the usage on stderr; returns kUsageError.
    int refuse(std::string_view reason) const;

    // For tools whose arguments are values only: the exit code when the program must stop here
    // (help asked for, an option given, fewer than min_values or more than max_values values),
    // else nothing.
    std::optional<int> check_values_only(int argc, char** argv, int min_values, int max_values) const;

    // The tools write through Qt, which takes a file name as UTF-8 text and would make a folder of
    // another name: an output folder (argument index) whose name is not UTF-8 is refused, with the
    // exit code; nothing when there is no such argument or its name is UTF-8.
    std::optional<int> check_output_folder(int argc, char** argv, int index) const;

    const std::string& program() const { return m_program; }
    const std::string& text() const { return m_text; }

private:
    std::string m_program;
    std::string m_text;
};

} // namespace tool_cli
