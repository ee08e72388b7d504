/*
 * Reads the error texts of the disk service that checks, repairs and formats cards. The service
 * wraps a tool's output in "stdout: `...'" and "stderr: `...'" sections. service_error_lines
 * strips those markers and quotes to leave plain lines. service_error_line picks the single line
 * to show: what tool_error_line finds in the stderr section, else in the stdout section, else in
 * the whole text. The other functions classify a failure: a check refused because the card is
 * mounted, a repair that changed the volume or only warned, and a format that may have reached the
 * card.
 */
#include "service_error.h"

#include "card_format.h"
#include "fsck_output.h"

#include <array>

namespace card {

namespace {

constexpr std::string_view kStdout = "stdout: `";
constexpr std::string_view kStderr = "stderr: `";

// A text ending in a newline gives a last empty line, and an empty text gives one empty line.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
        lines.emplace_back(text.substr(start, end - start));
    lines.emplace_back(text.substr(start));
    return lines;
}

// The quoted output after marker, up to its closing quote (the last "'" before the next marker).
std::string_view quoted_section(std::string_view text, std::string_view marker) {
    const std::size_t at = text.find(marker);
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = text.substr(at + marker.size());
    // The section is cut at the first newline that begins either marker, whichever comes first.
    for (std::string_view other : {kStdout, kStderr}) {
        const std::size_t next = rest.find(std::string("\n").append(other));
        if (next != std::string_view::npos)
            rest = rest.substr(0, next);
    }
    // Without a closing quote, the section runs to that cut.
    const std::size_t close = rest.rfind('\'');
    return close == std::string_view::npos ? rest : rest.substr(0, close);
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string service_check_error_text(std::string_view text) {
    // Example: "Cannot check /dev/sdb1 if mounted" becomes the mounted-card explanation; any other
    // text is returned unchanged.
    for (std::string_view verb : {"Cannot check ", "Cannot repair "})
        if (starts_with(text, verb) && text.find(" if mounted") != std::string_view::npos)
            return "the card is mounted (the desktop or another program mounted it meanwhile), and the disk "
                   "service checks and repairs a card only while it is not mounted";
    return std::string(text);
}

std::vector<std::string> service_error_lines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::string line : split_lines(text)) {
        for (std::string_view marker : {kStdout, kStderr}) {
            if (starts_with(line, marker))
                line.erase(0, marker.size());
        }
        // A line holding only the closing quote carries no output and is dropped.
        if (line == "'")
            continue;
        // A trailing quote is stripped as a section's close only when the line holds no backtick.
        // Otherwise it pairs with that backtick inside the tool's own text and stays.
        if (!line.empty() && line.back() == '\'' && line.find('`') == std::string::npos)
            line.pop_back();
        lines.push_back(line);
    }
    // Trailing lines of only spaces, tabs or carriage returns are dropped, so the last line kept
    // has text.
    while (!lines.empty() && lines.back().find_first_not_of(" \t\r") == std::string::npos)
        lines.pop_back();
    return lines;
}

std::string service_error_line(std::string_view text) {
    // A one-line text is shown as it is.
    if (text.find('\n') == std::string_view::npos)
        return std::string(text);
    for (std::string_view marker : {kStderr, kStdout}) {
        const std::string line = tool_error_line(split_lines(quoted_section(text, marker)));
        if (!line.empty())
            return line;
    }
    const std::string line = tool_error_line(service_error_lines(text));
    // When no section yields a line, the first line of the text is shown.
    return line.empty() ? std::string(text.substr(0, text.find('\n'))) : line;
}

bool repair_reported_changes(std::string_view text) {
    // fsck.fat's exit code 1 also stands for errors it could not mend (a card that refuses writes):
    // only its own closing words tell that it changed the volume.
    return text.find("*** Filesystem was changed ***") != std::string_view::npos;
}

std::vector<std::string> repair_tool_lines(std::string_view text) {
    // "Error reparing filesystem on /dev/sdb1: Process reported exit code 1: " and the tool's output.
    static constexpr std::string_view kExit = "Process reported exit code ";
    const std::size_t at = text.find(kExit);
    if (at == std::string_view::npos)
        return {};
    const std::size_t colon = text.find(": ", at);
    if (colon == std::string_view::npos)
        return {};
    return split_lines(text.substr(colon + 2));
}

bool repair_reported_only_warnings(std::string_view text) {
    const std::vector<std::string> lines = repair_tool_lines(text);
    FsckOutput output;
    bool warned = false;
    for (const std::string& l : lines) {
        const FsckOutput::Kind kind = output.Add(l);
        // One fault or detail line means the repair reported more than warnings. Output with no
        // warning line, or no tool output found, gives false.
        if (kind == FsckOutput::Kind::fault || kind == FsckOutput::Kind::detail)
            return false;
        warned = warned || kind == FsckOutput::Kind::warning || kind == FsckOutput::Kind::fault_warning;
    }
    return warned;
}

bool service_format_may_have_written(std::string_view error_name, std::string_view text) {
    // Answers given before the service starts on the device.
    static constexpr std::array<std::string_view, 9> kRefusedBefore = {
        "org.freedesktop.UDisks2.Error.NotAuthorized", "org.freedesktop.UDisks2.Error.NotSupported",
        "org.freedesktop.UDisks2.Error.DeviceBusy",    "org.freedesktop.DBus.Error.ServiceUnknown",
        "org.freedesktop.DBus.Error.UnknownMethod",    "org.freedesktop.DBus.Error.UnknownObject",
        "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.InvalidArgs",
        "org.freedesktop.DBus.Error.AccessDenied",
    };
    for (std::string_view name : kRefusedBefore) {
        // Names are matched as prefixes, so a name with a further suffix is recognised too.
        if (starts_with(error_name, name))
            return false;
    }
    // The service's own failures before its wipe name the step that failed.
    static constexpr std::array<std::string_view, 4> kFailedBefore = {
        "Error unmounting",
        "Cannot format",
        "Error looking up",
        "Error opening",
    };
    for (std::string_view prefix : kFailedBefore) {
        if (starts_with(text, prefix))
            return false;
    }
    // Anything else (the wipe, mkfs, a time-out while the service worked) may have reached the card.
    return true;
}

} // namespace card
