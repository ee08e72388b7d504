#pragma once
// One running program per user and name. The first start takes a lock on a file (released by the
// system when the process ends, however it ends) and listens on a local socket that only the same
// user can reach; a later start asks it over that socket to show itself and then ends.
//
// The lock and the socket live in the first of these places that can be made, in one order per
// user whatever the session sets: the system's runtime folder of the user (/run/user/UID), the
// folder "~/.cache/<name>/run" below HOME (whatever XDG_CACHE_HOME says, so two starts that read
// that variable differently meet there), "$XDG_CACHE_HOME/<name>/run", then "$XDG_RUNTIME_DIR/<name>".
// A place where the folder or the lock file cannot be made (a read-only home) is passed over for
// the next, so the program starts while any of them can be had. TREVIK_INSTANCE_DIR names the
// folder instead (tests). Never a shared folder: each is made for the user alone.
//
// Every name is taken as bytes, and a folder whose path is longer than a socket name may be (108
// bytes) is reached through the process's own descriptor of it, so a long or non-UTF-8 home folder
// does not keep the program from starting.

#include "platform/fd/unique_fd.h"

#include <QLocalServer>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

class SingleInstance {
public:
    enum class State { Primary, Secondary, Failed };

    explicit SingleInstance(const QString& name);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock at the first place where it can be made. Primary: this is the only instance
    // and it now listens for commands; Secondary: another instance holds the lock; Failed: no place
    // could hold the lock, or it could not be taken or the socket not opened (error() says why).
    State acquire();

    // Secondary only: sends a command ("raise") to the running instance and waits for its answer.
    // Retries for up to timeout_ms while the other instance is still starting its listener.
    bool send_command(const QString& command, int timeout_ms = 5000);

    // Primary only: called on the GUI thread for every command received.
    void set_command_handler(std::function<void(const QString&)> handler);

    QString error() const { return error_; }
    std::filesystem::path folder() const { return folder_; }
    std::filesystem::path lock_path() const {
        return folder_.empty() ? folder_ : folder_ / (stem_ + ".lock");
    }
    std::filesystem::path socket_path() const {
        return folder_.empty() ? folder_ : folder_ / (stem_ + ".sock");
    }

private:
    // Makes the place and opens it as folder_fd_; false with the reason in why.
    bool open_folder(const std::filesystem::path& folder, std::string& why);
    // Whether another process holds the lock file of that name in the open folder.
    bool lock_held_there(const std::string& lock_name) const;
    void stop_listening();

    std::vector<std::filesystem::path> folders_; // tried in order
    std::filesystem::path folder_;               // the one in use
    bool placed_ = false;                        // acquire found the place of the lock
    std::string stem_;
    QString error_;
    UniqueFd folder_fd_; // the folder, for names relative to it
    UniqueFd lock_fd_;   // held locked while this is the primary
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const QString&)> handler_;
};

// A file-name-safe form of an instance name.
QString instance_file_stem(const QString& name);

// The lock and socket name stem of an instance name for a user: "<stem>-<uid>".
std::string instance_name_stem(const QString& name, unsigned uid);

// The places of the lock and socket of an instance name, in the order they are tried:
// TREVIK_INSTANCE_DIR alone when set; else the system's runtime folder of this user (system_runtime,
// /run/user/UID, when it is a folder of the user's own closed to others) "/<name>", then
// "$HOME/.cache/<name>/run", then "$XDG_CACHE_HOME/<name>/run", then "$XDG_RUNTIME_DIR/<name>"
// (each once).
std::vector<std::filesystem::path> instance_folders(const QString& name,
                                                    const std::filesystem::path& system_runtime);

// /run/user/UID of the running user.
std::filesystem::path system_runtime_folder();

// The first of instance_folders; empty when there is none.
std::filesystem::path instance_folder(const QString& name);

// The address by which a socket named file in the folder (open as folder_fd) is reached: its full
// path when that fits a socket name, else the same file through the process's descriptor of the
// folder; nullopt when even that is too long.
std::optional<std::string> local_socket_address(const std::filesystem::path& folder, int folder_fd,
                                                const std::string& file);

// Connects to the local socket named file in folder, however long the folder's path; a connected
// descriptor, else an empty one with the reason in error. Does not wait: a listener that is not
// there (yet) or has no room for another connection is an error.
UniqueFd connect_local_socket(const std::filesystem::path& folder, const std::string& file,
                              std::string* error);

} // namespace plat
