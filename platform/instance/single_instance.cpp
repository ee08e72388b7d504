#include "platform/instance/single_instance.h"

#include "platform/folders/user_folders.h"
#include "platform/text/path_qstring.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>

#include <unistd.h>

namespace plat {
namespace {

// The user's runtime folder, else a folder of the user's own below the cache folder; never a shared
// one. Empty when the user has neither.
std::filesystem::path instance_folder(const QString& name) {
    const QByteArray dir = qgetenv("TREVIK_INSTANCE_DIR");
    if (!dir.isEmpty())
        return std::filesystem::path(dir.toStdString());
    if (auto runtime = runtime_folder())
        return *runtime;
    if (auto cache = cache_home())
        return *cache / name.toStdString() / "run";
    return {};
}

} // namespace

QString instance_file_stem(const QString& name) {
    QString stem;
    for (QChar c : name)
        stem += (c.isLetterOrNumber() || c == '-' || c == '_' || c == '.') ? c : QChar('_');
    return stem;
}

SingleInstance::SingleInstance(const QString& name) {
    const std::filesystem::path folder = instance_folder(name);
    if (folder.empty())
        return; // acquire() says why
    // Qt opens the lock file and the socket by UTF-8 names: to it a folder whose name is not UTF-8
    // is another folder, which would be made beside the real one.
    if (!is_utf8(folder.native())) {
        error_ = "the folder " + path_display(folder) +
                 " has a name that is not UTF-8, so the instance lock cannot be kept there";
        return;
    }
    QString stem = instance_file_stem(name) + "-" + QString::number(::getuid());
    lock_path_ = QString::fromStdString(folder.string()) + "/" + stem + ".lock";
    socket_path_ = QString::fromStdString(folder.string()) + "/" + stem + ".sock";
}

SingleInstance::~SingleInstance() {
    if (server_)
        server_->close();
    server_.reset();
    if (lock_)
        lock_->unlock();
}

SingleInstance::State SingleInstance::acquire() {
    if (lock_path_.isEmpty()) {
        if (!error_.isEmpty())
            return State::Failed;
        error_ = "no folder of your own for the instance lock (XDG_RUNTIME_DIR and HOME are not set)";
        return State::Failed;
    }
    std::string why;
    if (!make_private_folder(QFileInfo(lock_path_).path().toStdString(), &why)) {
        error_ = QString::fromStdString(why);
        return State::Failed;
    }
    lock_ = std::make_unique<QLockFile>(lock_path_);
    // A running instance holds the lock for as long as it runs; only a dead owner makes it stale.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        QLockFile::LockError e = lock_->error();
        lock_.reset();
        if (e == QLockFile::LockFailedError)
            return State::Secondary;
        error_ = "cannot create the lock file " + lock_path_;
        return State::Failed;
    }
    // A socket file left by an instance that died is ours to replace now that we hold the lock.
    QLocalServer::removeServer(socket_path_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socket_path_)) {
        error_ = "cannot listen on " + socket_path_ + ": " + server_->errorString();
        server_.reset();
        lock_->unlock();
        lock_.reset();
        return State::Failed;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                while (socket->canReadLine()) {
                    QString command = QString::fromUtf8(socket->readLine()).trimmed();
                    // Act before answering, so a sender that got "ok" knows the command was carried out.
                    if (handler_)
                        handler_(command);
                    socket->write("ok\n");
                    socket->flush();
                }
                if (socket->bytesAvailable() > 256)
                    socket->abort(); // not one of ours
            });
        }
    });
    return State::Primary;
}

void SingleInstance::set_command_handler(std::function<void(const QString&)> handler) {
    handler_ = std::move(handler);
}

bool SingleInstance::send_command(const QString& command, int timeout_ms) {
    if (socket_path_.isEmpty()) {
        error_ = "no folder of your own for the instance channel";
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout_ms) {
        QLocalSocket socket;
        socket.connectToServer(socket_path_);
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, timeout_ms - timer.elapsed())))) {
            socket.write(command.toUtf8() + "\n");
            socket.flush();
            while (!socket.canReadLine() && timer.elapsed() < timeout_ms)
                if (!socket.waitForReadyRead(
                        static_cast<int>(std::max<qint64>(1, timeout_ms - timer.elapsed()))))
                    break;
            bool ok = socket.canReadLine() && socket.readLine().trimmed() == "ok";
            socket.disconnectFromServer();
            if (ok)
                return true;
            error_ = "the running instance did not answer";
            return false;
        }
        QThread::msleep(50); // the other instance may still be starting its listener
    }
    error_ = "the running instance could not be reached";
    return false;
}

} // namespace plat
