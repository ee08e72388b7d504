#pragma once
#include <string>
#include <string_view>

namespace card {

// Says why in error (when the caller asked) and answers false, for the card operations' failures.
inline bool fail(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

// A reason made a sentence for the user: a first word of letters only gets its capital (a tool's
// own line, "mkfs.fat: ...", stays as it is), and the end its full stop.
inline std::string as_sentence(std::string reason) {
    const std::size_t blank = reason.find(' ');
    const std::string first = reason.substr(0, blank);
    bool word = !first.empty();
    for (char c : first)
        word = word && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    if (word && reason[0] >= 'a' && reason[0] <= 'z')
        reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
    // A line cut at a comma or a colon ends there.
    while (!reason.empty() && std::string_view(" \n\r\t,;:").find(reason.back()) != std::string_view::npos)
        reason.pop_back();
    if (!reason.empty() && std::string_view(".!?").find(reason.back()) == std::string_view::npos)
        reason += '.';
    return reason;
}

} // namespace card
