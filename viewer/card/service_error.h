// What the desktop's disk service (UDisks2) says when a tool it ran failed: its error texts are
// several lines that quote the tool's command line, standard output and standard error, and tell
// at which step of a format the failure came.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace card {

// The text's lines, without the quoting the service puts around a tool's output ("stdout: `",
// "stderr: `", the closing "'").
std::vector<std::string> service_error_lines(std::string_view text);

// The tool's own error line: taken from the standard error the text quotes, else from its standard
// output, else the text's last meaningful line; the whole text when it is a single line.
std::string service_error_line(std::string_view text);

// Whether a failed Filesystem.Repair failed only because fsck.fat changed the volume (its exit code
// 1 with "*** Filesystem was changed ***"); the volume then has to be checked again to know whether
// it is sound.
bool repair_reported_changes(std::string_view text);

// Whether a failed Filesystem.Repair's text quotes nothing of fsck.fat but its warnings (a FAT32
// volume of fewer than 65,525 clusters, a boot sector that defines a root folder area too): UDisks2 2.9
// quotes only the tool's error stream when there is one, so what the tool found and did is not in the text;
// the volume has to be checked again to know.
bool repair_reported_only_warnings(std::string_view text);

// fsck.fat's own lines in a failed Filesystem.Repair's text (the service's words before them cut).
std::vector<std::string> repair_tool_lines(std::string_view text);

// The service's refusal to check or repair a file system because it is mounted ("Cannot check
// filesystem filesystem on /dev/sdb1 if mounted", as UDisks2 2.9 words it) in plain words, as the end
// of a sentence; any other text as it is.
std::string service_check_error_text(std::string_view text);

// Whether a failed Block.Format may have written to the card: the service wipes the card's
// signatures before it runs mkfs, so a failure at or after that step leaves a card that may no
// longer be readable. Refusals before the work (authorisation, a busy or unknown device, a bad
// argument) change nothing.
bool service_format_may_have_written(std::string_view error_name, std::string_view text);

} // namespace card
