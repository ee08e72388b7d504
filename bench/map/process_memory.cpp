/*
 * Sums the resident memory of one process and everything below it from /proc. A single pass over
 * /proc reads each numeric entry's stat to build a map from parent to children; a depth-first walk
 * from the root then adds each descendant's VmRSS. The root must be readable or nothing is
 * returned, while descendants that cannot be read are skipped.
 */
#include "process_memory.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace bench {

namespace {

// The parent named in /proc/PID/stat; the command name before it may hold blanks and parentheses,
// so the fields are read after its last ')'.
std::optional<pid_t> parent_of(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    const auto close = line.rfind(')');
    // The state letter and the blank after it must follow the ')'; for "1 (a b) S 7 ..." the ')'
    // is at 6, the search below finds the blank at 9, and the parent 7 is read from 10.
    if (close == std::string::npos || close + 4 > line.size())
        return std::nullopt;
    // ") S PPID ..."
    const auto start = line.find(' ', close + 2);
    if (start == std::string::npos)
        return std::nullopt;
    pid_t parent = 0;
    const char* first = line.data() + start + 1;
    const auto [end, ec] = std::from_chars(first, line.data() + line.size(), parent);
    if (ec != std::errc())
        return std::nullopt;
    return parent;
}

// VmRSS of /proc/PID/status, in bytes.
std::optional<std::uint64_t> resident(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) != 0)
            continue;
        std::uint64_t kib = 0;
        const auto digits = line.find_first_of("0123456789");
        if (digits == std::string::npos)
            return std::nullopt;
        const auto [end, ec] = std::from_chars(line.data() + digits, line.data() + line.size(), kib);
        if (ec != std::errc())
            return std::nullopt;
        // The status file gives VmRSS in KiB, so "VmRSS:   2048 kB" becomes 2097152 bytes.
        return kib * 1024;
    }
    return std::nullopt;
}

} // namespace

std::optional<ProcessMemory> process_tree_memory(pid_t root) {
    const auto own = resident(root);
    if (!own)
        return std::nullopt;
    std::multimap<pid_t, pid_t> children;
    std::error_code ec;
    // If /proc cannot be listed, ec is set and the loop does not run, so only the root's own
    // memory is reported.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        const auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Skips entries such as "self" that are not wholly digits.
        if (err != std::errc() || end != name.data() + name.size())
            continue;
        if (const auto parent = parent_of(name))
            children.emplace(*parent, pid);
    }
    ProcessMemory memory;
    memory.own = *own;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        const auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it) {
            // The child is walked even when its memory cannot be read, so processes below it still
            // count.
            todo.push_back(it->second);
            if (const auto rss = resident(it->second)) {
                memory.below += *rss;
                ++memory.processes_below;
            }
        }
    }
    return memory;
}

} // namespace bench
