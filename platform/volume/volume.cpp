#include "platform/volume/volume.h"

#include "platform/drives/drive_table.h"

#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace plat {

int flush_volume(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    int result = -1;
    if (::fstat(fd, &st) == 0 && ::syncfs(fd) == 0)
        result = static_cast<int>(major(st.st_dev));
    ::close(fd);
    return result;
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
