// Waiting in widget tests: for a condition while the event loop runs, and for a modal dialog that
// the command under test opens with exec(). Both poll, so a slow machine only answers later.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace trevik_test {

inline bool wait_for(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Runs act on the modal dialog of type D as soon as it is shown.
template <class D> void when_modal(std::function<void(D*)> act) {
    auto* timer = new QTimer; // deletes itself once it has answered
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(d);
        }
    });
    timer->start();
}

} // namespace trevik_test
