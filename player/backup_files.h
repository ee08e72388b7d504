// The files of one channel's backup, visible under their names from the moment they are made, so
// that a backup cut short (a crash, a kill, a power cut) leaves them where the user looks, readable
// up to the last second written. The folder may be one others write into: each file is made new
// (O_CREAT|O_EXCL|O_NOFOLLOW, 0644 less the umask) through the folder as held when the backup
// started, and nothing standing at a name (a link, a FIFO, another user's file) is ever opened.
//
// Where a name is taken the files go together to the first free "BASE (N).EXT". Where the names were
// taken only by regular files of the user's own (an earlier backup of the same span), a finished
// backup is renamed over them at the end, as a backup has always replaced its namesake; a backup
// cut short leaves the earlier one as it was. Nothing is ever deleted but the files made here.
#pragma once

#include "platform/fd/unique_fd.h"

#include <cstddef>
#include <string>
#include <vector>

#include <sys/types.h>

namespace nivora {

class BackupFiles {
public:
    // How far "BASE (N).EXT" is counted before the backup gives up.
    static constexpr int kMaxNumber = 999;

    BackupFiles() = default;
    BackupFiles(const BackupFiles&) = delete;
    BackupFiles& operator=(const BackupFiles&) = delete;

    // Makes "<base><extension>" for each extension ("<base>" may end in "."; the numbered form puts
    // " (N)" before that dot), in base's folder. False (errno tells why, EEXIST when no number was
    // free) when the folder cannot be opened or the files cannot be made; nothing is left then.
    bool make(const std::string& base, const std::vector<std::string>& extensions);
    bool is_made() const { return !files_.empty(); }
    // The descriptor of file i (in the order of the extensions), for the caller to own.
    plat::UniqueFd take(std::size_t i);
    // The name file i was made under.
    const std::string& name(std::size_t i) const { return files_.at(i).name; }

    // The files written whole: each flushed by the caller; where they replace the user's own earlier
    // files, renamed over those (unless a name leads elsewhere by now: then they keep their own);
    // then the folder flushed. False (errno tells why) when a rename or the flush fails. The files
    // are no longer this object's afterwards.
    bool put_in_place();
    // Leaves the files as they are, under the names they were made under.
    void leave();
    // Removes the files made (a backup that wrote nothing worth keeping), each only while its name
    // still leads to it.
    void remove();

private:
    struct File {
        std::string asked;
        std::string name;
        dev_t dev = 0;
        ino_t ino = 0;
        plat::UniqueFd fd;
        // The user's own regular file that stood at the asked name, replaced by a finished backup.
        bool replaces = false;
        bool had_earlier = false;
        dev_t earlier_dev = 0;
        ino_t earlier_ino = 0;
    };

    // Makes one file of every name exclusively; false (errno) when one is taken or cannot be made,
    // with those already made removed.
    bool make_all(const std::vector<std::string>& names);
    // Removes the files made; the folder stays held.
    void remove_made();

    plat::UniqueFd dir_;
    std::vector<File> files_;
};

} // namespace nivora
