// A command to a running viewer over its single-instance channel, as a second start sends one. The
// socket is named after the viewer's user, who need not be the test's, and is reached however long
// the folder's path or whatever bytes its name holds.
#pragma once

#include "platform/instance/single_instance.h"
#include "viewer/model_names.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace trevik_test {

// True when the viewer whose channel lies in folder answered "ok".
inline bool send_viewer_command(const std::filesystem::path& folder, uid_t uid, const QString& command) {
    const std::string name = plat::instance_name_stem(QString::fromStdString(kModelName), uid) + ".sock";
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        plat::UniqueFd connected = plat::connect_local_socket(folder, name, nullptr);
        if (connected) {
            QLocalSocket socket;
            if (!socket.setSocketDescriptor(connected.release(), QLocalSocket::ConnectedState))
                return false;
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
