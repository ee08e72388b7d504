// A command to a running viewer over its single-instance channel, as a second start sends one. The
// socket is named after the viewer's user, who need not be the test's.
#pragma once

#include "platform/instance/single_instance.h"
#include "viewer/model_names.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>

#include <filesystem>
#include <sys/types.h>

namespace trevik_test {

// True when the viewer whose channel lies in folder answered "ok".
inline bool send_viewer_command(const std::filesystem::path& folder, uid_t uid, const QString& command) {
    const QString path = QString::fromStdString(folder.string()) + "/" +
                         plat::instance_file_stem(QString::fromStdString(kModelName)) + "-" +
                         QString::number(uid) + ".sock";
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(5000)) {
            socket.write(command.toUtf8() + "\n");
            socket.flush();
            while (!socket.canReadLine() && socket.waitForReadyRead(30000)) {
            }
            return socket.canReadLine() && socket.readLine().trimmed() == "ok";
        }
        QThread::msleep(50);
    }
    return false;
}

} // namespace trevik_test
