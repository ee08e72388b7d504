#include "platform/fd/fd_io.h"
#include "platform/fd/unique_fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

std::string read_all(int fd) {
    std::string got;
    EXPECT_TRUE(plat::read_from_start(fd, [&](const char* data, std::size_t size) {
        got.append(data, size);
        return true;
    }));
    return got;
}

plat::UniqueFd temporary_file() {
    char name[] = "/tmp/plat_fd_test_XXXXXX";
    plat::UniqueFd fd(::mkstemp(name));
    ::unlink(name);
    return fd;
}

// A pipe takes at most its buffer per write while a slow reader drains it: every byte still
// arrives, in order.
TEST(FdIo, WriteAllCarriesOnAfterShortWrites) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    plat::UniqueFd in(ends[0]);
    plat::UniqueFd out(ends[1]);
    const std::string bytes = pattern(1 << 20);
    std::string got;
    std::thread reader([&] {
        char buf[1000];
        for (ssize_t n; (n = ::read(in.get(), buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
    });
    EXPECT_TRUE(plat::write_all(out.get(), bytes));
    out.reset();
    reader.join();
    EXPECT_EQ(got, bytes);
}

// What a failed write leaves in errno is its own reason, never one left over from before.
TEST(FdIo, AFailedWriteTellsItsOwnReason) {
    plat::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    errno = EEXIST;
    EXPECT_FALSE(plat::write_all(full.get(), "settings"));
    EXPECT_EQ(errno, ENOSPC);

    plat::UniqueFd read_only(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    errno = 0;
    EXPECT_FALSE(plat::write_all(read_only.get(), "x"));
    EXPECT_EQ(errno, EBADF);

    // A file limit cuts the write short: the rest is refused with its own reason.
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        plat::UniqueFd file = temporary_file();
        errno = 0;
        const bool ok = plat::write_all(file.get(), pattern(1000));
        ::_exit(!ok && errno == EFBIG && ::lseek(file.get(), 0, SEEK_END) == 100 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FdIo, ReadFromStartIgnoresTheOffsetAndStopsWhenAsked) {
    plat::UniqueFd file = temporary_file();
    const std::string bytes = pattern(200 * 1024);
    ASSERT_TRUE(plat::write_all(file.get(), bytes));
    EXPECT_EQ(read_all(file.get()), bytes); // the offset is at the end after the write

    int calls = 0;
    EXPECT_FALSE(plat::read_from_start(file.get(), [&](const char*, std::size_t) { return ++calls > 5; }));
    EXPECT_EQ(calls, 1);

    plat::UniqueFd out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    EXPECT_FALSE(plat::read_from_start(out.get(), [](const char*, std::size_t) { return true; }));
}

TEST(FdIo, UniqueFdClosesWhatItHoldsOnce) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    {
        plat::UniqueFd a(ends[0]);
        plat::UniqueFd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), ends[0]);
        plat::UniqueFd c(ends[1]);
        EXPECT_TRUE(c.close_checked());
        EXPECT_FALSE(c);
        EXPECT_TRUE(c.close_checked()); // nothing left to close
    }
    EXPECT_EQ(::fcntl(ends[0], F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

// Positioned reads and writes: whole blocks at any offset, a short read only at the end (errno 0),
// a failed one with its reason; a full device is ENOSPC.
TEST(FdIo, ReadAtAndWriteAtCarryWholeBlocks) {
    plat::UniqueFd file = temporary_file();
    ASSERT_TRUE(file);
    const std::string bytes = pattern(300 * 1024);
    ASSERT_TRUE(plat::write_at(file.get(), 4096, bytes.data(), bytes.size()));

    std::string got(bytes.size(), '\0');
    EXPECT_EQ(plat::read_at(file.get(), 4096, got.data(), got.size()), bytes.size());
    EXPECT_EQ(got, bytes);

    errno = EBADF;
    EXPECT_EQ(plat::read_at(file.get(), 4096 + bytes.size() - 10, got.data(), 100), 10u);
    EXPECT_EQ(errno, 0); // the end, not a fault

    plat::UniqueFd out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    EXPECT_EQ(plat::read_at(out.get(), 0, got.data(), 10), 0u);
    EXPECT_EQ(errno, EBADF);

    plat::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    EXPECT_FALSE(plat::write_at(full.get(), 0, bytes.data(), 10));
    EXPECT_EQ(errno, ENOSPC);
}

// Only a regular file opens; a FIFO is refused at once instead of waiting for a writer.
TEST(FdIo, OpenRegularFileTakesOnlyRegularFiles) {
    char folder_name[] = "/tmp/plat_fd_open_XXXXXX";
    ASSERT_NE(::mkdtemp(folder_name), nullptr);
    const std::filesystem::path folder(folder_name);
    {
        plat::UniqueFd f(::open((folder / "file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(plat::write_all(f.get(), "12345"));
    }
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("file", (folder / "link").c_str()), 0);

    struct Row {
        const char* name;
        bool opens;
        int why;
    };
    for (const Row& row : {Row{"file", true, 0}, Row{"link", true, 0}, Row{"fifo", false, EINVAL},
                           Row{".", false, EINVAL}, Row{"missing", false, ENOENT}}) {
        SCOPED_TRACE(row.name);
        std::uint64_t size = 99;
        const plat::UniqueFd fd = plat::open_regular_file(folder / row.name, &size);
        EXPECT_EQ(bool(fd), row.opens);
        if (row.opens)
            EXPECT_EQ(size, 5u);
        else
            EXPECT_EQ(errno, row.why);
    }
    std::filesystem::remove_all(folder);
}

} // namespace
