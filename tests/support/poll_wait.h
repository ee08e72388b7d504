// Waiting in tests without widgets for what another process does (a line in its log, its end):
// the event loop runs, so process and socket signals arrive, with a pause between looks so a file
// is not read again and again for nothing.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <functional>

namespace trevik_test {

// True once done() holds; false when ms passed first.
inline bool poll_until(const std::function<bool()>& done, int ms, int pause_ms = 20) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(static_cast<unsigned long>(pause_ms));
    }
    return true;
}

} // namespace trevik_test
