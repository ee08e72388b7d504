#include "platform/instance/single_instance.h"

#include "platform/folders/user_folders.h"
#include "platform/text/path_qstring.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace plat {
namespace {

constexpr int kListenBacklog = 16;

QString system_error(const std::string& what, int error) {
    return text_display(what) + ": " + QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString instance_file_stem(const QString& name) {
    QString stem;
    for (QChar c : name)
        stem += (c.isLetterOrNumber() || c == '-' || c == '_' || c == '.') ? c : QChar('_');
    return stem;
}

std::string instance_name_stem(const QString& name, unsigned uid) {
    return instance_file_stem(name).toStdString() + "-" + std::to_string(uid);
}

std::vector<std::filesystem::path> instance_folders(const QString& name,
                                                    const std::filesystem::path& system_runtime) {
    const char* dir = std::getenv("TREVIK_INSTANCE_DIR");
    if (dir != nullptr && dir[0] != '\0')
        return {std::filesystem::path(dir)};
    // One order whatever the session sets: the system's runtime folder of this user when it has one
    // (it is there with or without XDG_RUNTIME_DIR, and a read-only home does not matter), then the
    // home folder's own cache folder whatever XDG_CACHE_HOME says (one launcher sets it and another
    // does not: where that folder can be had, both meet there), then the cache folder the variable
    // names, then the runtime folder the variable names. The later places serve a home that cannot
    // hold the lock, so that the program still starts where any place of the user's can be made.
    std::vector<std::filesystem::path> folders;
    auto add = [&folders](const std::filesystem::path& folder) {
        const auto same = [&folder](const std::filesystem::path& f) {
            return f.lexically_normal() == folder.lexically_normal();
        };
        if (std::none_of(folders.begin(), folders.end(), same))
            folders.push_back(folder);
    };
    struct stat st {};
    if (!system_runtime.empty() && ::stat(system_runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        add(system_runtime / name.toStdString());
    if (auto home = home_folder())
        add(*home / ".cache" / name.toStdString() / "run");
    if (auto cache = cache_home())
        add(*cache / name.toStdString() / "run");
    if (auto runtime = runtime_folder())
        add(*runtime / name.toStdString());
    return folders;
}

std::filesystem::path system_runtime_folder() {
    return std::filesystem::path("/run/user") / std::to_string(::geteuid());
}

std::filesystem::path instance_folder(const QString& name) {
    const auto folders = instance_folders(name, system_runtime_folder());
    return folders.empty() ? std::filesystem::path() : folders.front();
}

std::optional<std::string> local_socket_address(const std::filesystem::path& folder, int folder_fd,
                                                const std::string& file) {
    constexpr std::size_t kRoom = sizeof(sockaddr_un{}.sun_path) - 1; // the name ends with a zero
    const std::string full = (folder / file).native();
    if (full.size() <= kRoom)
        return full;
    // The folder as this process holds it open: the kernel finds the same file by a short name.
    if (folder_fd < 0)
        return std::nullopt;
    std::string by_descriptor = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + file;
    if (by_descriptor.size() > kRoom)
        return std::nullopt;
    return by_descriptor;
}

namespace {

bool fill_address(sockaddr_un& address, const std::string& name) {
    address = {};
    address.sun_family = AF_UNIX;
    if (name.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.data(), name.size());
    return true;
}

} // namespace

UniqueFd connect_local_socket(const std::filesystem::path& folder, const std::string& file,
                              std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return UniqueFd();
    };
    // Opened only for its name: nothing is read through it.
    UniqueFd folder_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd)
        return fail(folder.string() + ": " + std::strerror(errno));
    const auto name = local_socket_address(folder, folder_fd.get(), file);
    sockaddr_un address{};
    if (!name || !fill_address(address, *name))
        return fail((folder / file).string() + ": the name is too long for a socket");
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
        return fail(std::string("socket: ") + std::strerror(errno));
    // A local socket connects at once or not at all (EAGAIN: the listener's queue is full).
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail((folder / file).string() + ": " + std::strerror(errno));
    return socket;
}

SingleInstance::SingleInstance(const QString& name) {
    folders_ = instance_folders(name, system_runtime_folder());
    if (!folders_.empty())
        folder_ = folders_.front();
    stem_ = instance_name_stem(name, ::geteuid());
}

SingleInstance::~SingleInstance() {
    stop_listening();
    lock_fd_.reset(); // the lock goes with the descriptor
}

void SingleInstance::stop_listening() {
    if (!server_)
        return;
    // The socket file goes first, by its name in the folder held open, while the lock is still ours:
    // no later instance has made one of its own there yet.
    ::unlinkat(folder_fd_.get(), (stem_ + ".sock").c_str(), 0);
    server_->close();
    server_.reset();
}

bool SingleInstance::open_folder(const std::filesystem::path& folder, std::string& why) {
    std::filesystem::path real;
    if (!make_private_folder(folder, &why, &real))
        return false;
    folder_fd_.reset(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder_fd_ || ::fstat(folder_fd_.get(), &st) != 0) {
        why = real.string() + ": " + std::strerror(errno);
        folder_fd_.reset();
        return false;
    }
    // What was opened is what was checked: the user's own folder, closed to others.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        why = real.string() + " is not a folder of your own alone";
        folder_fd_.reset();
        return false;
    }
    return true;
}

bool SingleInstance::lock_held_there(const std::string& lock_name) const {
    UniqueFd lock(::openat(folder_fd_.get(), lock_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return lock && ::flock(lock.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

SingleInstance::State SingleInstance::acquire() {
    if (folders_.empty()) {
        error_ = "no folder of your own for the instance lock (HOME is not set)";
        return State::Failed;
    }
    const std::string lock_name = stem_ + ".lock";
    // The first place that can hold the lock, in the fixed order above: one that cannot be made, or
    // where the lock file cannot be made (a read-only home whose cache folder is there already), is
    // passed over, and each reason is kept for the message should none be had.
    std::string reasons;
    for (const auto& folder : folders_) {
        std::string why;
        if (open_folder(folder, why)) {
            lock_fd_.reset(::openat(folder_fd_.get(), lock_name.c_str(),
                                    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (lock_fd_) {
                folder_ = folder;
                break;
            }
            const int error = errno;
            // A lock file there already that cannot be written (the home made read-only under a
            // running program) may still be held: that program is the one running, and this start
            // goes no further than its place.
            if (lock_held_there(lock_name)) {
                folder_ = folder;
                placed_ = true;
                return State::Secondary;
            }
            why =
                "cannot create the lock file " + (folder / lock_name).string() + ": " + std::strerror(error);
            folder_fd_.reset();
        }
        reasons += (reasons.empty() ? "" : "; ") + why;
    }
    if (!lock_fd_) {
        error_ = text_display(reasons);
        return State::Failed;
    }
    placed_ = true;
    // Held for as long as this process runs; the system lets go of it when the process ends,
    // however it ends, so a lock is never left behind.
    if (::flock(lock_fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        lock_fd_.reset();
        if (error == EWOULDBLOCK)
            return State::Secondary;
        error_ = "cannot lock " + system_error(lock_path().string(), error);
        return State::Failed;
    }

    auto fail_listen = [this](const std::string& what, int error) {
        error_ = "cannot listen on " + system_error(what, error);
        server_.reset();
        lock_fd_.reset();
        return State::Failed;
    };
    const std::string socket_name = stem_ + ".sock";
    // A socket file left by an instance that died is ours to replace now that we hold the lock.
    if (::unlinkat(folder_fd_.get(), socket_name.c_str(), 0) != 0 && errno != ENOENT)
        return fail_listen(socket_path().string(), errno);
    const auto name = local_socket_address(folder_, folder_fd_.get(), socket_name);
    sockaddr_un address{};
    if (!name || !fill_address(address, *name))
        return fail_listen(socket_path().string(), ENAMETOOLONG);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener)
        return fail_listen("a local socket", errno);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail_listen(socket_path().string(), errno);
    // The folder already keeps others out; the socket itself says the same.
    if (::fchmodat(folder_fd_.get(), socket_name.c_str(), 0600, 0) != 0 ||
        ::listen(listener.get(), kListenBacklog) != 0) {
        const int error = errno;
        ::unlinkat(folder_fd_.get(), socket_name.c_str(), 0);
        return fail_listen(socket_path().string(), error);
    }
    server_ = std::make_unique<QLocalServer>();
    if (!server_->listen(static_cast<qintptr>(listener.get()))) {
        ::unlinkat(folder_fd_.get(), socket_name.c_str(), 0);
        error_ = "cannot listen on " + text_display(socket_path().string()) + ": " + server_->errorString();
        server_.reset();
        lock_fd_.reset();
        return State::Failed;
    }
    listener.release(); // the server closes it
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
    if (folder_.empty()) {
        error_ = "no folder of your own for the instance channel";
        return false;
    }
    // After acquire, the place whose lock another instance holds; without it (a program that only
    // asks the viewer something) each place in order, as the viewer took the first it could have.
    const std::vector<std::filesystem::path> places =
        placed_ ? std::vector<std::filesystem::path>{folder_} : folders_;
    QElapsedTimer timer;
    timer.start();
    std::string why;
    while (timer.elapsed() < timeout_ms) {
        UniqueFd connected;
        for (const auto& place : places)
            if ((connected = connect_local_socket(place, stem_ + ".sock", &why)))
                break;
        if (!connected) {
            QThread::msleep(50); // the other instance may still be starting its listener
            continue;
        }
        QLocalSocket socket;
        if (!socket.setSocketDescriptor(connected.get(), QLocalSocket::ConnectedState)) {
            error_ = "the running instance could not be reached: " + socket.errorString();
            return false;
        }
        connected.release(); // the socket closes it
        socket.write(command.toUtf8() + "\n");
        socket.flush();
        while (!socket.canReadLine() && timer.elapsed() < timeout_ms)
            if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, timeout_ms - timer.elapsed()))))
                break;
        bool ok = socket.canReadLine() && socket.readLine().trimmed() == "ok";
        socket.disconnectFromServer();
        if (ok)
            return true;
        error_ = "the running instance did not answer";
        return false;
    }
    error_ = "the running instance could not be reached (" + text_display(why) + ")";
    return false;
}

} // namespace plat
