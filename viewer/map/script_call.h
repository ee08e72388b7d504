#pragma once

#include "connection_check.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Builds the script text that calls one function of a map page. Arguments arrive as texts; the
// one at position n - 3 of n is passed as a string, every other one as a number. Nothing from the
// caller is pasted into the script: the function name must be one the pages define, strings are
// JSON-encoded and numbers are written in the C locale.
namespace trevik {

// True for the script functions of our map, route and address pages.
bool is_script_function_allowed(std::string_view name);

// The decimal separator of the C runtime's current numeric locale ('.' when it has none).
char current_decimal_point();

// Reads a coordinate text the way the callers format it: blanks around it are ignored, the
// decimal separator may be '.' or the locale's own. Nothing when the text is not a whole finite
// number.
std::optional<double> parse_script_number(std::string_view text,
                                          char decimal_point = current_decimal_point());

// A JSON string literal of UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view utf8);

// The shortest text that reads back as the same double, '.' as separator; v must be finite.
std::string json_number(double v);

// The index of the argument passed as text among count arguments, or -1 when all are numbers.
int script_text_argument(std::size_t count);

// The JSON array of the call's arguments under the argument rule above; nothing when a number
// argument does not parse.
std::optional<std::string> build_script_arguments(const std::vector<std::string>& args,
                                                  char decimal_point = current_decimal_point());

// The script that calls function with args and evaluates to whether the page had that
// function. Nothing when the name is not allowed or a number argument does not parse.
std::optional<std::string> build_script_call(std::string_view function, const std::vector<std::string>& args,
                                             char decimal_point = current_decimal_point());

// As above, and nothing at all while the computer has no connection.
std::optional<std::string> build_script_call(const ConnectionCheck& net, std::string_view function,
                                             const std::vector<std::string>& args,
                                             char decimal_point = current_decimal_point());

} // namespace trevik
