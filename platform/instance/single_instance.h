#pragma once
// One running program per user and name. The first start takes a lock file (created atomically, so
// of two near-simultaneous starts exactly one wins) and listens on a local socket that only the same
// user can reach; a later start asks it over that socket to show itself and then ends.
//
// The lock and the socket live in the user's runtime folder ($XDG_RUNTIME_DIR, when it is the
// user's own and closed to others), else in "<cache folder>/<name>/run" made for the user alone, or
// in the folder named by TREVIK_INSTANCE_DIR when that is set (tests); never in a shared folder.

#include <QLocalServer>
#include <QLockFile>
#include <QString>

#include <functional>
#include <memory>

namespace plat {

class SingleInstance {
public:
    enum class State { Primary, Secondary, Failed };

    explicit SingleInstance(const QString& name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock. Primary: this is the only instance and it now listens for commands;
    // Secondary: another instance holds the lock; Failed: the lock could not be taken or the
    // socket not opened (error() says why).
    State acquire();

    // Secondary only: sends a command ("raise") to the running instance and waits for its answer.
    // Retries for up to timeout_ms while the other instance is still starting its listener.
    bool send_command(const QString& command, int timeout_ms = 5000);

    // Primary only: called on the GUI thread for every command received.
    void set_command_handler(std::function<void(const QString&)> handler);

    QString error() const { return error_; }
    QString lock_path() const { return lock_path_; }
    QString socket_path() const { return socket_path_; }

private:
    QString lock_path_;
    QString socket_path_;
    QString error_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const QString&)> handler_;
};

// A file-name-safe form of an instance name.
QString instance_file_stem(const QString& name);

} // namespace plat
