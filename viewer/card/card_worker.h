// CardWorker: the worker block shared by the format dialog and the check page: one thread with a
// stop event (manual) and a go event (automatic), a running flag the dialogs test, and a stop
// that keeps the window's queued work served while the thread winds down.
#pragma once

#include "platform/sync/event.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CardWorker {
public:
    CardWorker() = default;
    ~CardWorker(); // stops a thread still running
    CardWorker(const CardWorker&) = delete;
    CardWorker& operator=(const CardWorker&) = delete;

    // Stops any earlier thread, sets the running flag and starts body, then signals go.
    void Start(std::function<void()> body);
    // Signals stop and waits for the thread, serving the event loop meanwhile; clears the block.
    void Stop();

    bool Running() const { return running_; }
    void SetRunning(bool running) { running_ = running; }

    // For the body: 0 stop, 1 go, plat::kWaitTimeout when neither came within the time.
    int Wait(std::chrono::milliseconds timeout);

private:
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::unique_ptr<plat::Event> stop_;
    std::unique_ptr<plat::Event> go_;
    std::unique_ptr<plat::Event> finished_;
};

class QComboBox;

namespace plat {
struct Drive;
}

// Fills the drive box of the format or the check page with the drives from D to Z (at most 30):
// the FAT32 volumes ("E:"), and the cards without a file system the system knows ("F: (RAW)"), which
// a format makes usable again. Their letters go to letters; the first entry is selected. Returns
// the drives listed.
std::vector<plat::Drive> fill_card_drive_box(QComboBox& box, std::string& letters);
