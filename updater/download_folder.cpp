#include "updater/download_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

namespace {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

bool still_in_place(const plat::HeldFolder& folder) {
    struct stat held {};
    struct stat named {};
    return folder && ::fstat(folder.fd(), &held) == 0 && ::stat(folder.path().c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::optional<std::vector<std::string>> entry_names(const plat::HeldFolder& folder) {
    // A descriptor of its own to list: the folder is held only by its place (O_PATH).
    plat::UniqueFd list(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!list)
        return std::nullopt;
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(list.get()));
    if (!dir)
        return std::nullopt;
    list.release(); // the listing owns it now
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry)
            return errno == 0 ? std::optional(std::move(names)) : std::nullopt;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
}

bool open_download(plat::NewFile& file, const plat::HeldFolder& folder, std::string_view name) {
    if (!folder)
        return false;
    // A download killed midway left its temporary under the name it was fetching, which the next
    // manifest may not name again.
    plat::remove_abandoned_temporaries(folder.fd());
    return file.open_at(folder.fd(), name);
}

plat::NewFile::Committed commit_download(plat::NewFile& file, const plat::HeldFolder& folder,
                                         const std::atomic<bool>* stop) {
    bool moved = false;
    const plat::NewFile::Committed result = file.commit([&] {
        if (stop && stop->load())
            return false;
        // A folder moved away or a card mounted again meanwhile: the file would land where nobody
        // looks for it.
        moved = !still_in_place(folder);
        return !moved;
    });
    return moved && result == plat::NewFile::Committed::Stopped ? plat::NewFile::Committed::Failed : result;
}
