/*
 * Runs one body on its own thread, with fresh stop, go and finished events for each Start. Stop
 * signals stop until the body has set finished, serving the Qt event loop meanwhile, then joins
 * the thread and drops the events. fill_card_drive_box lists the drives a format or a check may
 * use.
 */
#include "card_worker.h"

#include "platform/drives/drive_table.h"

#include <QComboBox>
#include <QCoreApplication>

CardWorker::~CardWorker() {
    Stop();
}

void CardWorker::Start(std::function<void()> body) {
    // The old thread must be joined first: its lambda sets finished_ through this, and that event
    // is replaced just below.
    Stop();
    stop_ = std::make_unique<plat::Event>(plat::Event::Reset::manual);
    go_ = std::make_unique<plat::Event>(plat::Event::Reset::automatic);
    finished_ = std::make_unique<plat::Event>(plat::Event::Reset::manual);
    running_ = true;
    thread_ = std::thread([this, body = std::move(body)] {
        body();
        running_ = false;
        finished_->set();
    });
    // Set only once the thread exists; being automatic, go is taken by the first Wait that sees
    // it.
    go_->set();
}

void CardWorker::Stop() {
    if (!thread_.joinable())
        return;
    // The worker hands its results to the window's thread; keep serving them while it ends.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Being manual, stop stays set for every later Wait of the body, while finished is polled
        // once a millisecond between 10 ms slices of event handling.
        stop_->set();
    } while (!finished_->wait(std::chrono::milliseconds(1)));
    thread_.join();
    stop_.reset();
    go_.reset();
    finished_.reset();
    running_ = false;
}

int CardWorker::Wait(std::chrono::milliseconds timeout) {
    return plat::wait_any({stop_.get(), go_.get()}, timeout);
}

std::vector<plat::Drive> fill_card_drive_box(QComboBox& box, std::string& letters) {
    letters.clear();
    box.clear();
    std::vector<plat::Drive> listed;
    for (plat::Drive& d : plat::drive_table().drives()) {
        // Only FAT32 volumes and cards without a file system are offered.
        if (d.letter < 'D' || d.letter > 'Z' || (d.file_system != "FAT32" && !d.raw()))
            continue;
        if (letters.size() >= 30)
            break;
        letters.push_back(d.letter);
        box.addItem(QString::fromStdString(d.raw() ? d.text() + " (" + d.file_system + ")" : d.text()));
        listed.push_back(std::move(d));
    }
    box.setCurrentIndex(0);
    return listed;
}
