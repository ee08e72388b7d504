// The sealed copy an installer is checked on and started from: once made, nothing changes it.
#include "updater/installer_launch.h"

#include "fifo_watchdog.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

namespace {

// Writes bytes to p, dropping what was there before. The stream is a temporary, so it is closed
// and its bytes are on disk by the end of the statement, before open_installer reads the file.
void write(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Reads all of fd with pread from offset 0, so the fd's own file offset is neither used nor moved.
// It stops at end of file or on an error and returns what came so far.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0)
            return out;
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

// Each case writes a fresh file of 100000 bytes and copies it with a limit of 1 << 20 (1048576,
// above the size). It then tries the act and checks that the copy still reads as the original
// bytes, at 100000 bytes.
TEST(SealedInstaller, TheCopyKeepsTheBytesItWasMadeOf) {
    TempFolder dir;
    const auto file = dir.path() / "setup.run";
    const std::string original(100000, 'o');
    // What a process of the user's own might do to the copy or to the downloaded file once the copy
    // is made; true when the attempt itself went through (a change to the file is allowed, one to the
    // copy is not).
    struct Case {
        const char* what;
        std::function<bool(int copy)> act;
        bool may_succeed;
    } cases[] = {
        {"write to the copy", [](int copy) { return ::pwrite(copy, "x", 1, 0) == 1; }, false},
        {"append to the copy", [](int copy) { return ::pwrite(copy, "x", 1, 100000) == 1; }, false},
        {"shrink the copy", [](int copy) { return ::ftruncate(copy, 10) == 0; }, false},
        {"grow the copy", [](int copy) { return ::ftruncate(copy, 200000) == 0; }, false},
        {"change the copy's seals", [](int copy) { return ::fcntl(copy, F_ADD_SEALS, F_SEAL_GROW) == 0; },
         false},
        {"open the copy again for writing and write",
         [](int copy) {
             // Reopening through the /proc/self/fd path asks for new write access to the same
             // file, not to the fd already held.
             const std::string again = "/proc/self/fd/" + std::to_string(copy);
             const int fd = ::open(again.c_str(), O_WRONLY | O_CLOEXEC);
             const bool wrote = fd >= 0 && ::write(fd, "x", 1) == 1;
             if (fd >= 0)
                 ::close(fd);
             return wrote;
         },
         false},
        {"rewrite the downloaded file in place",
         [&](int) {
             const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
             const std::string other(100000, 'r');
             const bool wrote = fd >= 0 && ::pwrite(fd, other.data(), other.size(), 0) == 100000;
             if (fd >= 0)
                 ::close(fd);
             return wrote;
         },
         true},
        {"truncate the downloaded file", [&](int) { return ::truncate(file.c_str(), 3) == 0; }, true},
    };
    for (const Case& c : cases) {
        // Rewritten in every round, so the rewrite and the truncate to 3 bytes of earlier cases
        // never reach the next copy.
        write(file, original);
        const int copy = open_installer(file, 1 << 20);
        ASSERT_GE(copy, 0) << c.what;
        const bool went_through = c.act(copy);
        EXPECT_EQ(went_through, c.may_succeed) << c.what;
        // Also after a change to the downloaded file that went through, the copy must still hold
        // the original bytes.
        EXPECT_EQ(read_all(copy), original) << c.what;
        struct stat st {};
        ASSERT_EQ(::fstat(copy, &st), 0);
        EXPECT_EQ(st.st_size, 100000) << c.what;
        ::close(copy);
        // One row of a table printed to standard output, one per case.
        std::cout << "| " << c.what << " | " << (went_through ? "done" : "refused")
                  << " | the copy: unchanged |\n";
    }
}

// Only setup.run at a limit of 5000 may give a copy: its size is exactly 5000, so a limit of 4999
// is one byte under it and is refused. The link, folder, missing name, FIFO and socket are refused
// at any limit.
TEST(SealedInstaller, OnlyAPlainFileWithinTheLimitIsCopied) {
    TempFolder dir;
    write(dir.path() / "setup.run", std::string(5000, 's'));
    std::filesystem::create_symlink(dir.path() / "setup.run", dir.path() / "link.run");
    std::filesystem::create_directory(dir.path() / "folder.run");
    // A FIFO or a socket in the installer's place: refused at once, never waited on.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.run").c_str(), 0600), 0);
    const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir.path() / "socket.run").string();
    // sun_path needs room for the path and its terminating zero. The address was zero-filled, so
    // the copy can leave the terminator out.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    // bind makes the socket file appear at socket.run.
    ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        const char* name;
        long long max_bytes;
        bool copied;
    } cases[] = {
        {"setup.run", 5000, true},   {"setup.run", 4999, false},   {"link.run", 5000, false},
        {"folder.run", 5000, false}, {"missing.run", 5000, false}, {"fifo.run", 5000, false},
        {"socket.run", 5000, false},
    };
    for (const Case& c : cases) {
        // Set up on each name before the open, so a later had_to_release shows whether
        // open_installer waited in open on that name.
        FifoWatchdog watchdog(dir.path() / c.name);
        const int fd = open_installer(dir.path() / c.name, c.max_bytes);
        EXPECT_FALSE(watchdog.had_to_release()) << c.name << ": waited in open";
        EXPECT_EQ(fd >= 0, c.copied) << c.name << " within " << c.max_bytes;
        if (fd >= 0)
            ::close(fd);
    }
    ::close(socket_fd);
}

} // namespace
