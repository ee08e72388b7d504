// Preloaded into the format page's program, to let a test change the card at one moment of a format,
// as a user pulling or swapping the card at that moment would: TREVIK_MOMENT names the moment, and
// the program waits there once while the test acts (it writes a line into the FIFO
// TREVIK_MOMENT_ASK and reads the test's answer from the FIFO TREVIK_MOMENT_DONE). Moments:
//   hold     just before the format holds the card: the card's lock (an abstract socket it binds),
//            else its exclusive open of a block device (the direct route) or its Block.OpenDevice call
//            (the disk service's route); the card is released
//   mount    after the hold, just before the Filesystem.Mount call that mounts the card again
//   restore  right after the settings file setup/setup.ini, opened for writing, was closed
// The disk service's calls are told by their member names in the D-Bus messages this process sends.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool fired = false;
bool held = false;

bool moment_is(const char* name) {
    const char* moment = std::getenv("TREVIK_MOMENT");
    return moment && std::strcmp(moment, name) == 0;
}

// Tells the test the moment has come, and waits until it has acted.
void fire() {
    if (fired)
        return;
    fired = true;
    const char* ask = std::getenv("TREVIK_MOMENT_ASK");
    const char* done = std::getenv("TREVIK_MOMENT_DONE");
    if (!ask || !done)
        return;
    using OpenFn = int (*)(const char*, int, ...);
    static const OpenFn real_open = reinterpret_cast<OpenFn>(::dlsym(RTLD_NEXT, "open"));
    using CloseFn = int (*)(int);
    static const CloseFn real_close = reinterpret_cast<CloseFn>(::dlsym(RTLD_NEXT, "close"));
    const int out = real_open(ask, O_WRONLY | O_CLOEXEC);
    if (out >= 0) {
        const char line[] = "moment\n";
        if (::write(out, line, sizeof line - 1) < 0)
            std::perror("card_moment");
        real_close(out);
    }
    const int in = real_open(done, O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        char answer[64];
        while (::read(in, answer, sizeof answer) > 0) {
        }
        real_close(in);
    }
    std::fprintf(stderr, "card_moment: %s\n", std::getenv("TREVIK_MOMENT"));
}

// A D-Bus method call's member field: its length, its name and its NUL.
bool names_member(const void* data, std::size_t size, std::string_view member) {
    std::string field(4, '\0');
    field[0] = static_cast<char>(member.size());
    field += member;
    field += '\0';
    return std::string_view(static_cast<const char*>(data), size).find(field) != std::string_view::npos;
}

void before_message(const void* data, std::size_t size) {
    if (names_member(data, size, "OpenDevice")) {
        if (moment_is("hold"))
            fire();
        held = true;
    }
    if (held && moment_is("mount") && names_member(data, size, "Mount"))
        fire();
}

void before_open(const char* path, int flags) {
    struct stat st {};
    if (!(flags & O_EXCL) || (flags & O_CREAT) || ::stat(path, &st) != 0 || !S_ISBLK(st.st_mode))
        return;
    if (moment_is("hold"))
        fire();
    held = true;
}

// The card's lock is the first step of its hold: a card changed after it would be a card held.
void before_bind(const struct sockaddr* address, socklen_t length) {
    constexpr std::string_view kLock = "trevik-card-lock/";
    const auto* unix_address = reinterpret_cast<const struct sockaddr_un*>(address);
    const std::size_t path_offset = offsetof(struct sockaddr_un, sun_path);
    if (!address || address->sa_family != AF_UNIX || length <= path_offset + 1 ||
        unix_address->sun_path[0] != '\0')
        return;
    const std::string_view name(unix_address->sun_path + 1, length - path_offset - 1);
    if (name.substr(0, kLock.size()) != kLock)
        return;
    if (moment_is("hold"))
        fire();
    held = true;
}

// Whether fd is a settings file opened for writing.
bool writing_settings(int fd) {
    if (!moment_is("restore") || fd < 0)
        return false;
    const int mode = ::fcntl(fd, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) == O_RDONLY)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    const std::string_view path(target, static_cast<std::size_t>(n));
    constexpr std::string_view kEnd = "/setup/setup.ini";
    return path.size() >= kEnd.size() && path.substr(path.size() - kEnd.size()) == kEnd;
}

template <class Fn> Fn real(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);

// open and open64 alike: the moment looked for, then the real call with the mode it was given (only
// a file it may create has one).
int open_through(OpenFn fn, const char* path, int flags, va_list args) {
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
    before_open(path, flags);
    return fn(path, flags, mode);
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    static const auto fn = real<OpenFn>("open");
    va_list args;
    va_start(args, flags);
    const int fd = open_through(fn, path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...) {
    static const auto fn = real<OpenFn>("open64");
    va_list args;
    va_start(args, flags);
    const int fd = open_through(fn, path, flags, args);
    va_end(args);
    return fd;
}

int bind(int fd, const struct sockaddr* address, socklen_t length) {
    before_bind(address, length);
    static const auto fn = real<int (*)(int, const struct sockaddr*, socklen_t)>("bind");
    return fn(fd, address, length);
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
    before_message(data, size);
    static const auto fn = real<ssize_t (*)(int, const void*, size_t, int)>("send");
    return fn(fd, data, size, flags);
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    for (size_t i = 0; message && i < message->msg_iovlen; ++i)
        before_message(message->msg_iov[i].iov_base, message->msg_iov[i].iov_len);
    static const auto fn = real<ssize_t (*)(int, const struct msghdr*, int)>("sendmsg");
    return fn(fd, message, flags);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
        for (int i = 0; i < count; ++i)
            before_message(parts[i].iov_base, parts[i].iov_len);
    static const auto fn = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    return fn(fd, parts, count);
}

int close(int fd) {
    const bool settings = !fired && writing_settings(fd);
    static const auto fn = real<int (*)(int)>("close");
    const int rc = fn(fd);
    if (settings)
        fire();
    return rc;
}

int fclose(FILE* file) {
    const bool settings = !fired && file && writing_settings(::fileno(file));
    static const auto fn = real<int (*)(FILE*)>("fclose");
    const int rc = fn(file);
    if (settings)
        fire();
    return rc;
}
}
