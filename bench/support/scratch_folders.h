// The folders a benchmark writes, removed again on every way out: when the object goes (the end of
// main, a return on failure, an exception caught in main) and on SIGINT, SIGTERM or SIGHUP. On a
// signal the process ends at once, as the signal would have ended it, and a child of it removes the
// folders as soon as it has gone (so that no thread of the benchmark still writes into them).
//
// Made first thing in main, before any thread is started: the signals are blocked in the calling
// thread, so every thread started later inherits the block and only the watcher takes them.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <signal.h>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

class ScratchFolders {
public:
    ScratchFolders();
    ~ScratchFolders();
    ScratchFolders(const ScratchFolders&) = delete;
    ScratchFolders& operator=(const ScratchFolders&) = delete;

    // A new empty folder "<stem>-XXXXXX" in the temporary folder, removed on the way out. Throws
    // std::filesystem::filesystem_error when it cannot be made.
    std::filesystem::path make(std::string_view stem);
    // Removes path on the way out (a folder the benchmark fills under a name of its choosing).
    void add(const std::filesystem::path& path);
    // path is kept after all (it was finished and renamed, or is the caller's).
    void keep(const std::filesystem::path& path);

private:
    void watch();
    void remove_all_held();

    std::mutex m_lock;
    std::vector<std::filesystem::path> m_paths; // guarded by m_lock
    sigset_t m_signals{};
    sigset_t m_previous_mask{};
    std::atomic<bool> m_stop{false};
    std::thread m_watcher;
};

} // namespace bench
