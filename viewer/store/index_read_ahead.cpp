#include "index_read_ahead.h"

#include <sstream>
#include <utility>

namespace trevik {

IndexReadAhead::IndexReadAhead(int threads) {
    for (int i = 0; i < std::max(threads, 1); ++i) {
        m_threads.emplace_back([this] { work(); });
    }
}

IndexReadAhead::~IndexReadAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    for (std::thread& t : m_threads) {
        t.join();
    }
}

void IndexReadAhead::queue(std::vector<File> files) {
    std::unique_lock lock(m_mutex);
    // Slots being read are written when their read ends: wait for those before replacing them.
    m_next = m_slots.size();
    m_waiting_for = m_slots.size();
    m_done.wait(lock, [this] { return m_busy == 0; });
    m_waiting_for = no_slot;
    m_slots.clear();
    m_slots.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        m_slots[i].file = std::move(files[i]);
    }
    m_next = 0;
    m_taken = 0;
    lock.unlock();
    m_work.notify_all();
}

void IndexReadAhead::read_slot(std::unique_lock<std::mutex>& lock, std::size_t i, Reader& reader) {
    ++m_busy;
    const File& file = m_slots[i].file; // not replaced while a read is busy
    lock.unlock();
    ChannelIndex index;
    std::string diagnostics;
    bool failed = false;
    try {
        index = read_channel_index(file.channel, file.path, reader.diagnostics, reader.scratch);
        diagnostics = reader.diagnostics.str();
    } catch (...) {
        // Out of memory here: the walk reads the file itself and sees the failure.
        failed = true;
    }
    reader.diagnostics.str({});
    lock.lock();
    --m_busy;
    Slot& slot = m_slots[i];
    slot.index = std::move(index);
    slot.diagnostics = std::move(diagnostics);
    slot.failed = failed;
    slot.done = true;
}

std::optional<ChannelIndex> IndexReadAhead::take(const std::filesystem::path& path,
                                                 std::string& diagnostics) {
    std::unique_lock lock(m_mutex);
    std::size_t i = m_taken;
    while (i < m_slots.size() && m_slots[i].file.path != path) {
        ++i;
    }
    if (i == m_slots.size()) {
        return std::nullopt;
    }
    m_taken = i;
    if (can_start()) {
        m_work.notify_one();
    }
    // Rather than sleep until a thread has read it, read what no thread has started yet.
    while (!m_slots[i].done && can_start()) {
        read_slot(lock, m_next++, m_own);
    }
    if (!m_slots[i].done) {
        m_waiting_for = i;
        m_done.wait(lock, [&] { return m_slots[i].done; });
        m_waiting_for = no_slot;
    }
    m_taken = i + 1;
    Slot& slot = m_slots[i];
    diagnostics = std::move(slot.diagnostics);
    const bool failed = slot.failed;
    ChannelIndex index = std::move(slot.index);
    if (can_start()) {
        m_work.notify_one();
    }
    if (failed) {
        return std::nullopt;
    }
    return index;
}

void IndexReadAhead::work() {
    Reader reader;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stop || can_start(); });
        if (m_stop) {
            return;
        }
        const std::size_t i = m_next++;
        read_slot(lock, i, reader);
        // The walk waits for this slot, or for every thread to finish.
        if (m_waiting_for == i || (m_waiting_for == m_slots.size() && m_busy == 0)) {
            m_done.notify_one();
        }
    }
}

} // namespace trevik
