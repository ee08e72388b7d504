// The resident memory of a process and of the processes it started (their children, theirs, and so
// on), as /proc tells it at the moment of asking.
#pragma once

#include <cstdint>
#include <optional>

#include <sys/types.h>

namespace bench {

struct ProcessMemory {
    std::uint64_t own = 0;   // bytes resident in the process itself
    std::uint64_t below = 0; // bytes resident in every process below it
    int processes_below = 0;
};

// Nothing when the process itself cannot be read (gone, /proc not mounted); a process below it
// that ends while it is read is left out.
std::optional<ProcessMemory> process_tree_memory(pid_t root);

} // namespace bench
