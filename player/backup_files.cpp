#include "player/backup_files.h"

#include "platform/ini/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nivora {

namespace {

bool same_file(const struct stat& st, dev_t dev, ino_t ino) {
    return st.st_dev == dev && st.st_ino == ino;
}

// Whether the name in the folder leads to that very file (not a link to it, not another file).
bool names(int dir_fd, const std::string& name, dev_t dev, ino_t ino) {
    struct stat st {};
    return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, dev, ino);
}

// "<stem> (N)<rest>", the number before the stem's closing dot when it has one.
std::string numbered(const std::string& stem, int n) {
    const std::string mark = " (" + std::to_string(n) + ")";
    if (!stem.empty() && stem.back() == '.')
        return stem.substr(0, stem.size() - 1) + mark + ".";
    return stem + mark;
}

} // namespace

bool BackupFiles::make(const std::string& base, const std::vector<std::string>& extensions) {
    leave();
    if (extensions.empty()) {
        errno = EINVAL;
        return false;
    }
    const std::size_t slash = base.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : base.substr(0, slash);
    const std::string stem = slash == std::string::npos ? base : base.substr(slash + 1);
    // The folder as the user named it, held from here on.
    dir_ = plat::UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir_)
        return false;

    // What stands at the names asked for now: nothing, the user's own earlier files, or anything else.
    const uid_t me = ::geteuid();
    bool all_free = true;
    bool only_own = true;
    std::vector<struct stat> earlier(extensions.size());
    std::vector<bool> earlier_there(extensions.size(), false);
    std::vector<std::string> asked;
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        asked.push_back(stem + extensions[i]);
        if (::fstatat(dir_.get(), asked[i].c_str(), &earlier[i], AT_SYMLINK_NOFOLLOW) == 0) {
            all_free = false;
            earlier_there[i] = true;
            only_own = only_own && S_ISREG(earlier[i].st_mode) && earlier[i].st_uid == me;
        } else if (errno != ENOENT) {
            all_free = false;
            only_own = false;
        }
    }

    const auto give_up = [this] {
        const int saved = errno;
        dir_.reset();
        errno = saved;
        return false;
    };
    bool made = all_free && make_all(asked);
    if (!made && all_free && errno != EEXIST)
        return give_up();
    // Taken meanwhile, by whatever: the files keep numbered names.
    const bool replace = !all_free && only_own;
    for (int n = 1; !made && n <= kMaxNumber; ++n) {
        std::vector<std::string> names;
        for (const std::string& extension : extensions)
            names.push_back(numbered(stem, n) + extension);
        made = make_all(names);
        if (!made && errno != EEXIST)
            return give_up();
    }
    if (!made)
        return give_up(); // EEXIST: every number taken
    for (std::size_t i = 0; i < files_.size(); ++i) {
        files_[i].asked = asked[i];
        files_[i].replaces = replace;
        if (replace && earlier_there[i]) {
            files_[i].had_earlier = true;
            files_[i].earlier_dev = earlier[i].st_dev;
            files_[i].earlier_ino = earlier[i].st_ino;
        }
    }
    // The names reach the disk before anything is written, so that even a power cut leaves them.
    if (!plat::sync_folder(dir_.get())) {
        const int saved = errno;
        remove();
        errno = saved;
        return false;
    }
    return true;
}

bool BackupFiles::make_all(const std::vector<std::string>& names) {
    files_.clear();
    for (const std::string& name : names) {
        plat::UniqueFd fd(
            ::openat(dir_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0) {
            const int saved = errno;
            // This one, made just now and still unwritten, and those made before it.
            if (fd)
                ::unlinkat(dir_.get(), name.c_str(), 0);
            remove_made();
            errno = saved;
            return false;
        }
        File file;
        file.name = name;
        file.dev = st.st_dev;
        file.ino = st.st_ino;
        file.fd = std::move(fd);
        files_.push_back(std::move(file));
    }
    return true;
}

plat::UniqueFd BackupFiles::take(std::size_t i) {
    return std::move(files_.at(i).fd);
}

bool BackupFiles::put_in_place() {
    // The pair goes over the earlier one only when every name still holds what was there at the
    // start (or nothing, where nothing was); otherwise both keep the names they were made under.
    bool replace = !files_.empty();
    for (const File& f : files_) {
        struct stat now {};
        const bool there = ::fstatat(dir_.get(), f.asked.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
        const bool as_before = there ? f.had_earlier && same_file(now, f.earlier_dev, f.earlier_ino)
                                     : errno == ENOENT && !f.had_earlier;
        replace = replace && f.replaces && as_before && names(dir_.get(), f.name, f.dev, f.ino);
    }
    bool ok = true;
    for (File& f : files_) {
        if (!replace)
            break;
        if (::renameat(dir_.get(), f.name.c_str(), dir_.get(), f.asked.c_str()) != 0) {
            ok = false;
            break;
        }
        f.name = f.asked;
    }
    ok = ok && plat::sync_folder(dir_.get());
    const int saved = errno;
    leave();
    errno = saved;
    return ok;
}

void BackupFiles::leave() {
    files_.clear();
    dir_.reset();
}

void BackupFiles::remove() {
    remove_made();
    dir_.reset();
}

void BackupFiles::remove_made() {
    for (File& f : files_) {
        f.fd.reset();
        if (names(dir_.get(), f.name, f.dev, f.ino))
            ::unlinkat(dir_.get(), f.name.c_str(), 0);
    }
    files_.clear();
}

} // namespace nivora
