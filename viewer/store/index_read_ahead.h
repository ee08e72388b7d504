// Reads the recording files of an hour folder on a few threads ahead of the card walk, which
// takes their indexes in its own order and applies them itself; so several reads are in flight on
// the card at once while the index comes out as a walk file by file would make it.
#pragma once

#include "avi_indexer.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace trevik {

class IndexReadAhead {
public:
    struct File {
        int channel = 0;
        std::filesystem::path path;
    };

    // threads: at least one.
    explicit IndexReadAhead(int threads);
    ~IndexReadAhead();
    IndexReadAhead(const IndexReadAhead&) = delete;
    IndexReadAhead& operator=(const IndexReadAhead&) = delete;

    // The files to read next, in the order the walk takes them. What is still queued from before
    // is dropped.
    void queue(std::vector<File> files);
    // The index of a queued file with its diagnostic lines, once it has been read; nothing for a
    // file that is not queued or could not be read here. Files queued before it and not taken are
    // dropped.
    std::optional<ChannelIndex> take(const std::filesystem::path& path, std::string& diagnostics);

private:
    struct Slot {
        File file;
        bool done = false;
        bool failed = false; // the read threw: the walk reads the file itself
        ChannelIndex index;
        std::string diagnostics;
    };
    // Reads at most this many files ahead of the walk, so that a huge folder does not pile up.
    static constexpr std::size_t max_ahead = 64;

    // Working memory of one reading thread, kept from file to file.
    struct Reader {
        std::ostringstream diagnostics;
        std::vector<std::uint8_t> scratch;
    };

    void work();
    // Reads slot i with the lock released meanwhile.
    void read_slot(std::unique_lock<std::mutex>& lock, std::size_t i, Reader& reader);
    bool can_start() const { return m_next < m_slots.size() && m_next < m_taken + max_ahead; }

    std::mutex m_mutex;
    std::condition_variable m_work; // a file can be started, or stop
    std::condition_variable m_done; // a file has been read
    std::vector<Slot> m_slots;
    std::size_t m_next = 0;  // the next slot to start
    std::size_t m_taken = 0; // slots before this one are taken or dropped
    int m_busy = 0;          // slots being read
    bool m_stop = false;
    static constexpr std::size_t no_slot = static_cast<std::size_t>(-1);
    // The slot the walk waits for; the slot count while it waits for every read to end.
    std::size_t m_waiting_for = no_slot;
    Reader m_own; // the walk's own, for files it reads itself
    std::vector<std::thread> m_threads;
};

} // namespace trevik
