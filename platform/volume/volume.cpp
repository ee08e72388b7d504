/*
 * Flushes the file system that holds a drive's root folder. The drive is found by its letter,
 * upper-cased first, in a drive list, and the first match is used.
 */
#include "platform/volume/volume.h"

#include "platform/drives/drive_table.h"
#include "platform/fd/unique_fd.h"

#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace plat {

int flush_volume(const std::filesystem::path& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    // fstat gives the device the folder lives on, and syncfs then writes out that whole file
    // system, not only this folder.
    if (!fd || ::fstat(fd.get(), &st) != 0 || ::syncfs(fd.get()) != 0)
        return -1;
    return static_cast<int>(major(st.st_dev));
}

int dismount_volume_in(const std::vector<Drive>& drives, char letter) {
    const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const Drive& d : drives)
        if (d.letter == wanted)
            return flush_volume(d.root);
    return -1;
}

int dismount_volume(char letter) {
    return dismount_volume_in(drive_table().drives(), letter);
}

} // namespace plat
