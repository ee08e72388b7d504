#pragma once
// Whole-file writes that never leave a half-written file behind: the bytes go to a temporary
// file in the same folder, which is flushed and then renamed over the target.
//
// A writer killed before its rename leaves its temporary behind; the next write of the same target
// removes such leftovers of this user's, but never the temporary of a writer still at work (it
// holds a lock on it) nor any other file. On failure errno tells the step that failed.

#include "platform/fd/unique_fd.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace plat {

// Replaces (or creates) the file with the given bytes. Keeps the old file's permission bits.
// Returns false, leaving the old file untouched, when any step fails.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The same for the file name (one name, no "/") in the folder open as dir_fd: the temporary is made
// and renamed through that descriptor, so the folder written is the one held, whatever its path
// shows meanwhile; then the folder is flushed. A link in the file's place is replaced, never
// followed. False also when the folder's flush fails after the rename (the new file is in place).
bool write_file_atomically_at(int dir_fd, std::string_view name, std::string_view bytes);

// The same, the new file given mode from the start (never the mode of whatever stood at the name):
// a private file stays private even when another user's file or a link was in its place.
bool write_file_atomically_at(int dir_fd, std::string_view name, std::string_view bytes, mode_t mode);

// Creates the file with the given bytes only when no file of that name exists; an existing file
// (readable or not) is never touched. Returns true when the file was created.
bool create_file_exclusively(const std::filesystem::path& path, std::string_view bytes);

// The same for the file name (one name, no "/") in the folder open as dir_fd.
bool create_file_exclusively_at(int dir_fd, std::string_view name, std::string_view bytes);

// True for the name of a temporary this layer makes for the target's name: "." + target + "." +
// twelve lower-case hex digits.
bool is_temporary_name(std::string_view name, std::string_view target);
// True for the name of a temporary this layer makes for any target's name.
bool is_temporary_name(std::string_view name);

// Removes the temporaries, of any target's name, that this user's writers killed while they wrote
// left in the folder open as dir_fd; a live writer's (locked) and every other file stay. The count.
int remove_abandoned_temporaries(int dir_fd);

// Flushes the entries of the folder open as dir_fd (a rename, a new name) to the disk. A folder that
// cannot be opened to read (one this user may only write into) or a file system that flushes no
// folders has nothing to do.
bool sync_folder(int dir_fd);

// Reads a whole file; nullopt when it does not exist or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// A file made new in a folder that others may write into (a shared capture or backup folder):
// whatever stands at its name (a file, a link another user planted) is never opened or followed.
// The bytes go to a temporary of this layer's naming, made exclusively in the target's folder,
// which stays held by its descriptor; commit() flushes it and renames it over the name, which
// replaces a link itself rather than the file it leads to. A file never committed is removed, so
// a failed or abandoned write leaves nothing under the name and no temporary.
class NewFile {
public:
    NewFile() = default;
    ~NewFile() { discard(); }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Makes the temporary for path (0644 less the umask), after removing this user's abandoned
    // temporaries of the same name. False (errno tells why) when the folder cannot be opened or
    // the file made; a file already open here is discarded first.
    bool open(const std::filesystem::path& path);
    // The same for the file name (one name, no "/") in the folder open as dir_fd (which may be
    // O_PATH): everything happens through that folder, whatever its path shows meanwhile.
    bool open_at(int dir_fd, std::string_view name);
    bool is_open() const { return static_cast<bool>(fd_); }
    // Where the bytes are written, until commit() or discard().
    int fd() const { return fd_.get(); }
    // The temporary's name in its folder; empty when none is open.
    const std::string& temporary_name() const { return temporary_; }
    // Flushes the file to the medium, closes it, renames it over the target's name in the folder
    // opened at open() and flushes the folder. False (errno tells why) when any step fails: the
    // temporary is removed and the name keeps what it held (a failed flush of the folder comes after
    // the rename: the new file is in place).
    bool commit();

    enum class Committed {
        Done,
        Stopped, // go_on said no before the rename: the name keeps what it held
        Failed,  // a step before the rename failed, or the name no longer leads to the new file
        // Renamed, but the folder's flush failed: the new name may never reach the medium.
        FolderNotFlushed,
    };
    // The same, for a commit that may be called off (the flush takes seconds on a slow card, for a
    // file that would then be removed): go_on is asked before the file's flush and again just
    // before the rename; once renamed, the file is in place whatever is asked after.
    Committed commit(const std::function<bool()>& go_on);
    // Removes the temporary; nothing appears under the name.
    void discard();

private:
    bool open_in(UniqueFd dir_fd, const std::string& name);

    UniqueFd dir_;
    UniqueFd fd_;
    std::string temporary_;
    std::string name_;
};

// The file made new with the given bytes through a NewFile. False when nothing was written.
bool write_new_file(const std::filesystem::path& path, std::string_view bytes);

} // namespace plat
