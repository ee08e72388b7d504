#include "platform/ini/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// Counts every change of the process's file-creation mask made from this program: the mask is
// shared by all threads, so a writer that changed it even briefly would give files that other
// threads create meanwhile the wrong permissions.
static std::atomic<int> g_umask_calls{0};
extern "C" mode_t umask(mode_t mask) noexcept {
    ++g_umask_calls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

class AtomicFileWrite : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("plat_atomic_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

TEST_F(AtomicFileWrite, ReplacesContentsAndKeepsPermissions) {
    fs::path f = dir_ / "map.html";
    ASSERT_TRUE(plat::write_file_atomically(f, "old contents, longer"));
    ::chmod(f.c_str(), 0640);
    ASSERT_TRUE(plat::write_file_atomically(f, "new"));
    EXPECT_EQ(*plat::read_whole_file(f), "new");
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), std::vector<std::string>{"map.html"}); // no temporary left behind
}

TEST_F(AtomicFileWrite, NewFilesAreNeverWritableByOthersWhateverTheUmask) {
    // A user whose umask leaves the group write (002, or none at all) still gets files only they
    // can change: a folder holding them stays the user's own.
    for (const mode_t mask : {mode_t{002}, mode_t{0}}) {
        const mode_t old = static_cast<mode_t>(::syscall(SYS_umask, mask));
        const fs::path a = dir_ / ("a" + std::to_string(mask) + ".ini");
        const fs::path b = dir_ / ("b" + std::to_string(mask) + ".ini");
        const bool written = plat::write_file_atomically(a, "a") && plat::create_file_exclusively(b, "b");
        ::syscall(SYS_umask, old);
        ASSERT_TRUE(written);
        for (const fs::path& p : {a, b}) {
            struct stat st {};
            ASSERT_EQ(::stat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0644u) << p << " under umask " << mask;
        }
    }
}

TEST_F(AtomicFileWrite, NewFilesTakeTheUmaskWithoutChangingIt) {
    const mode_t old = static_cast<mode_t>(::syscall(SYS_umask, 027));
    g_umask_calls = 0;
    ASSERT_TRUE(plat::write_file_atomically(dir_ / "a.ini", "a"));
    ASSERT_TRUE(plat::create_file_exclusively(dir_ / "b.ini", "b"));
    ::chmod((dir_ / "a.ini").c_str(), 0604);
    ASSERT_TRUE(plat::write_file_atomically(dir_ / "a.ini", "again"));
    const int calls = g_umask_calls;
    ::syscall(SYS_umask, old);
    EXPECT_EQ(calls, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "b.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // 0644 less the mask 027
    ASSERT_EQ(::stat((dir_ / "a.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u); // an existing file keeps its own
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.ini", "b.ini"}));
}

TEST_F(AtomicFileWrite, FailsWithoutTouchingAnythingWhenTheFolderIsMissing) {
    EXPECT_FALSE(plat::write_file_atomically(dir_ / "missing" / "x", "data"));
    EXPECT_TRUE(entries().empty());
}

TEST_F(AtomicFileWrite, ExclusiveCreationNeverReplaces) {
    fs::path f = dir_ / "Tarsel Bendro_config.ini";
    ASSERT_TRUE(plat::create_file_exclusively(f, " "));
    EXPECT_EQ(*plat::read_whole_file(f), " ");
    EXPECT_FALSE(plat::create_file_exclusively(f, "other"));
    EXPECT_EQ(*plat::read_whole_file(f), " ");
    EXPECT_EQ(entries(), std::vector<std::string>{"Tarsel Bendro_config.ini"});
}

TEST(AtomicFileNames, TemporaryNamesAreExactlyTheWritersOwn) {
    struct Case {
        const char* name;
        bool temporary;
    };
    const Case cases[] = {
        {".setup.ini.0123456789ab", true},
        {".setup.ini.ffffffff0000", true},
        {".setup.ini.0123456789AB", false}, // the writer makes lower-case digits only
        {".setup.ini.0123456789a", false},
        {".setup.ini.0123456789abc", false},
        {".setup.ini.0123456789ag", false},
        {"setup.ini.0123456789ab", false},
        {".setup.ini0123456789abc", false},
        {".Setup.ini.0123456789ab", false},
        {".other.ini.0123456789ab", false},
        {".x.setup.ini.0123456789ab", false},
        {"setup.ini", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::is_temporary_name(c.name, "setup.ini"), c.temporary) << c.name;
    EXPECT_FALSE(plat::is_temporary_name("..0123456789ab", ""));
}

// A process standing in for another writer: it holds an exclusive lock on the file, as a writer
// does on its temporary, until it is killed.
class LockHolder {
public:
    explicit LockHolder(const fs::path& file) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
            char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            (void)!::write(ready[1], &ok, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        locked_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~LockHolder() { kill(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool locked() const { return locked_; }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

enum class Leftover { Abandoned, LiveWriter, Directory, Link, OtherUsers };

struct LeftoverCase {
    const char* what;
    const char* name;
    Leftover kind;
    bool removed;
};

class AtomicFileLeftovers : public AtomicFileWrite, public testing::WithParamInterface<LeftoverCase> {};

TEST_P(AtomicFileLeftovers, TheNextWriteRemovesOnlyAbandonedTemporariesOfItsTarget) {
    const LeftoverCase& c = GetParam();
    const fs::path target = dir_ / "setup.ini";
    ASSERT_TRUE(plat::write_file_atomically(target, "[A]\r\nX=1\r\n"));
    const fs::path leftover = dir_ / c.name;
    std::optional<LockHolder> writer;
    switch (c.kind) {
    case Leftover::Abandoned:
    case Leftover::LiveWriter:
    case Leftover::OtherUsers:
        ASSERT_TRUE(plat::write_file_atomically(leftover, std::string(4096, 'x')));
        break;
    case Leftover::Directory:
        ASSERT_TRUE(fs::create_directory(leftover));
        break;
    case Leftover::Link:
        fs::create_symlink(dir_ / "elsewhere", leftover);
        ASSERT_TRUE(plat::write_file_atomically(dir_ / "elsewhere", "someone's"));
        break;
    }
    if (c.kind == Leftover::LiveWriter) {
        writer.emplace(leftover);
        ASSERT_TRUE(writer->locked());
    }
    if (c.kind == Leftover::OtherUsers) {
        // Root in CI: the file becomes another account's (nobody's) leftover.
        ASSERT_EQ(::geteuid(), 0u) << "this row gives a file to another user";
        ASSERT_EQ(::chown(leftover.c_str(), 65534, 65534), 0);
    }

    ASSERT_TRUE(plat::write_file_atomically(target, "[A]\r\nX=2\r\n"));
    EXPECT_EQ(*plat::read_whole_file(target), "[A]\r\nX=2\r\n");
    EXPECT_EQ(fs::exists(fs::symlink_status(leftover)), !c.removed) << c.what;
    if (c.kind == Leftover::Link) {
        EXPECT_EQ(*plat::read_whole_file(dir_ / "elsewhere"), "someone's");
    }

    if (c.kind == Leftover::LiveWriter) {
        // Its writer killed, the same temporary is a leftover: the next write removes it.
        writer->kill();
        ASSERT_TRUE(plat::create_file_exclusively(dir_ / "other.ini", " "));
        EXPECT_TRUE(fs::exists(leftover)) << "a write of another file leaves it alone";
        ASSERT_TRUE(plat::write_file_atomically(target, "[A]\r\nX=3\r\n"));
        EXPECT_FALSE(fs::exists(leftover));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AtomicFileLeftovers,
    testing::Values(
        LeftoverCase{"a killed writer's temporary", ".setup.ini.0123456789ab", Leftover::Abandoned, true},
        LeftoverCase{"a live writer's temporary", ".setup.ini.00000000abcd", Leftover::LiveWriter, false},
        LeftoverCase{"upper-case digits", ".setup.ini.0123456789AB", Leftover::Abandoned, false},
        LeftoverCase{"one digit short", ".setup.ini.0123456789a", Leftover::Abandoned, false},
        LeftoverCase{"another target's", ".time.txt.0123456789ab", Leftover::Abandoned, false},
        LeftoverCase{"no leading dot", "setup.ini.0123456789ab", Leftover::Abandoned, false},
        LeftoverCase{"a folder by the name", ".setup.ini.0123456789ab", Leftover::Directory, false},
        LeftoverCase{"a link by the name", ".setup.ini.0123456789ab", Leftover::Link, false},
        LeftoverCase{"another user's file", ".setup.ini.0123456789ab", Leftover::OtherUsers, false}),
    [](const testing::TestParamInfo<LeftoverCase>& info) {
        std::string name = info.param.what;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
            '_');
        return name;
    });

TEST_F(AtomicFileWrite, WritersOfOneFileNeverTakeEachOthersTemporaries) {
    // Every write sweeps the folder for leftovers while the other thread writes: a sweep that took
    // a live temporary would make that writer's rename fail.
    const fs::path target = dir_ / "Tarsel Bendro_config.ini";
    std::atomic<int> failures{0};
    auto writer = [&](char letter) {
        for (int i = 0; i < 100; ++i) {
            if (!plat::write_file_atomically(target, std::string(512, letter)))
                ++failures;
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    const std::string last = *plat::read_whole_file(target);
    EXPECT_TRUE(last == std::string(512, 'a') || last == std::string(512, 'b'));
    EXPECT_EQ(entries(), std::vector<std::string>{"Tarsel Bendro_config.ini"});
}

TEST_F(AtomicFileWrite, AFailedWriteSaysWhy) {
    errno = 0;
    EXPECT_FALSE(plat::write_file_atomically(dir_ / "missing" / "a.ini", "a"));
    EXPECT_EQ(errno, ENOENT);
    fs::create_directory(dir_ / "taken");
    errno = 0;
    EXPECT_FALSE(plat::create_file_exclusively(dir_ / "taken", "a"));
    EXPECT_EQ(errno, EEXIST);
}

// A link in the file's place (planted by someone who may write the folder) is replaced by the new
// file, never written through, and never lends the new file its target's permissions; both forms.
TEST_F(AtomicFileWrite, ALinkInTheFilesPlaceIsReplacedNotFollowed) {
    for (const bool at_form : {false, true}) {
        SCOPED_TRACE(at_form ? "through the folder's descriptor" : "by path");
        const fs::path target = dir_ / "target.key";
        const fs::path file = dir_ / "settings.ini";
        fs::remove(target);
        fs::remove(file);
        ASSERT_TRUE(plat::write_file_atomically(target, "the target's bytes"));
        ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
        fs::create_symlink(target, file);
        if (at_form) {
            const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(dir, 0);
            EXPECT_TRUE(plat::write_file_atomically_at(dir, "settings.ini", "new"));
            ::close(dir);
        } else {
            EXPECT_TRUE(plat::write_file_atomically(file, "new"));
        }
        EXPECT_EQ(plat::read_whole_file(target), "the target's bytes");
        EXPECT_FALSE(fs::is_symlink(file));
        EXPECT_EQ(plat::read_whole_file(file), "new");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 022, 0u) << std::oct << (st.st_mode & 07777);
    }
}

// With a mode given, the new file has that mode whatever stood at the name: a file open to all, a
// link to a file open to all, nothing; a link's target is left as it was.
TEST_F(AtomicFileWrite, AGivenModeIsTheNewFilesWhateverStoodAtTheName) {
    const fs::path target = dir_ / "target.ini";
    const fs::path file = dir_ / "pw.ini";
    struct Row {
        const char* what;
        std::function<void()> plant;
    };
    const std::vector<Row> rows = {
        {"nothing", [] {}},
        {"a file open to all",
         [&] {
             ASSERT_TRUE(plat::write_file_atomically(file, "planted"));
             ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
         }},
        {"a link to a file open to all",
         [&] {
             ASSERT_TRUE(plat::write_file_atomically(target, "the target's bytes"));
             ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
             fs::create_symlink(target, file);
         }},
    };
    const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(file);
        fs::remove(target);
        r.plant();
        EXPECT_TRUE(plat::write_file_atomically_at(dir, "pw.ini", "private", 0600));
        EXPECT_EQ(plat::read_whole_file(file), "private");
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
        if (fs::exists(target)) {
            EXPECT_EQ(plat::read_whole_file(target), "the target's bytes");
        }
    }
    ::close(dir);
    EXPECT_EQ(entries(), (std::vector<std::string>{"pw.ini", "target.ini"})); // no temporary left behind
}

// The descriptor form writes into the folder it holds, whatever its path names meanwhile: the folder
// renamed away and a link to another folder put under its old name.
TEST_F(AtomicFileWrite, TheHeldFolderIsWrittenWhateverItsPathNamesMeanwhile) {
    fs::create_directories(dir_ / "card" / "setup");
    fs::create_directories(dir_ / "elsewhere");
    const int dir = ::open((dir_ / "card" / "setup").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    fs::rename(dir_ / "card" / "setup", dir_ / "card" / "moved");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "card" / "setup");
    EXPECT_TRUE(plat::write_file_atomically_at(dir, "setup.ini", "held"));
    errno = 0;
    EXPECT_FALSE(plat::write_file_atomically_at(dir, "../escape.ini", "no"));
    EXPECT_EQ(errno, EINVAL);
    ::close(dir);
    EXPECT_EQ(plat::read_whole_file(dir_ / "card" / "moved" / "setup.ini"), "held");
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
    EXPECT_FALSE(fs::exists(dir_ / "escape.ini"));
}

TEST_F(AtomicFileWrite, ReadOfMissingFileIsEmptyOptional) {
    EXPECT_FALSE(plat::read_whole_file(dir_ / "nothing").has_value());
    EXPECT_FALSE(plat::read_whole_file(dir_).has_value());
}

// The streaming writer: the file appears only at the commit, an abandoned writer leaves nothing,
// and the commit replaces whatever stood at the name without ever writing through it.
TEST_F(AtomicFileWrite, ANewFileAppearsOnlyWhenCommitted) {
    const mode_t old = static_cast<mode_t>(::syscall(SYS_umask, 022));
    const fs::path target = dir_ / "20130704_152903.bmp";
    {
        plat::NewFile file;
        ASSERT_TRUE(file.open(target));
        ASSERT_TRUE(file.is_open());
        ASSERT_EQ(::write(file.fd(), "first", 5), 5);
        // Being written under a temporary name of the layer's own, nothing under the target's.
        const std::vector<std::string> names = entries();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(plat::is_temporary_name(names[0], target.filename().string())) << names[0];
        ASSERT_EQ(::write(file.fd(), " second", 7), 7);
        ASSERT_TRUE(file.commit());
        EXPECT_FALSE(file.is_open());
        errno = 0;
        EXPECT_FALSE(file.commit()); // once
        EXPECT_EQ(errno, EBADF);
    }
    ::syscall(SYS_umask, old);
    EXPECT_EQ(*plat::read_whole_file(target), "first second");
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(entries(), std::vector<std::string>{target.filename().string()});
}

TEST_F(AtomicFileWrite, AnUncommittedNewFileLeavesNothing) {
    ASSERT_TRUE(plat::write_new_file(dir_ / "kept.avi", "older"));
    {
        plat::NewFile file;
        ASSERT_TRUE(file.open(dir_ / "dropped.avi"));
        ASSERT_EQ(::write(file.fd(), "x", 1), 1);
    }
    plat::NewFile file;
    ASSERT_TRUE(file.open(dir_ / "kept.avi"));
    ASSERT_EQ(::write(file.fd(), "newer", 5), 5);
    file.discard();
    EXPECT_FALSE(file.is_open());
    // Opened again after a discard, and again while open: only the last one's file stays.
    ASSERT_TRUE(file.open(dir_ / "first.smi"));
    ASSERT_TRUE(file.open(dir_ / "second.smi"));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(entries(), (std::vector<std::string>{"kept.avi", "second.smi"}));
    EXPECT_EQ(*plat::read_whole_file(dir_ / "kept.avi"), "older");
}

enum class AtName { Nothing, OlderFile, LinkToPrivateFile, DanglingLink, LinkToFolder, Fifo, Folder };

struct NewFileCase {
    const char* name;
    AtName at_name;
    bool made;
};

void PrintTo(const NewFileCase& c, std::ostream* os) {
    *os << c.name;
}

class NewFileOverPlanted : public AtomicFileWrite, public testing::WithParamInterface<NewFileCase> {};

TEST_P(NewFileOverPlanted, WhatStoodAtTheNameIsReplacedNeverWrittenThrough) {
    const NewFileCase& c = GetParam();
    const fs::path target = dir_ / "capture.bmp";
    const fs::path secret = dir_ / "private.key";
    const std::string secret_bytes = "-----BEGIN PRIVATE KEY-----\nonly mine\n";
    { std::ofstream(secret, std::ios::binary) << secret_bytes; }
    ::chmod(secret.c_str(), 0600);
    fs::create_directory(dir_ / "elsewhere");
    switch (c.at_name) {
    case AtName::Nothing:
        break;
    case AtName::OlderFile:
        std::ofstream(target, std::ios::binary) << "older picture";
        break;
    case AtName::LinkToPrivateFile:
        fs::create_symlink(secret, target);
        break;
    case AtName::DanglingLink:
        fs::create_symlink(dir_ / "elsewhere" / "made-through-the-link", target);
        break;
    case AtName::LinkToFolder:
        fs::create_symlink(dir_ / "elsewhere", target);
        break;
    case AtName::Fifo:
        ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
        break;
    case AtName::Folder:
        fs::create_directory(target);
        break;
    }
    // A link laid out under a name of the temporaries' form is passed over, never followed.
    fs::create_symlink(secret, dir_ / ".capture.bmp.000000000000");

    EXPECT_EQ(plat::write_new_file(target, "the picture"), c.made);

    EXPECT_EQ(*plat::read_whole_file(secret), secret_bytes);
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(dir_ / ".capture.bmp.000000000000"));
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    if (c.made) {
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(*plat::read_whole_file(target), "the picture");
    } else {
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_TRUE(fs::is_empty(target));
    }
    // No temporary of the writer's own stays behind.
    std::vector<std::string> want = {".capture.bmp.000000000000", "capture.bmp", "elsewhere", "private.key"};
    EXPECT_EQ(entries(), want);
}

INSTANTIATE_TEST_SUITE_P(Rows, NewFileOverPlanted,
                         testing::Values(NewFileCase{"Nothing", AtName::Nothing, true},
                                         NewFileCase{"OlderFile", AtName::OlderFile, true},
                                         NewFileCase{"LinkToPrivateFile", AtName::LinkToPrivateFile, true},
                                         NewFileCase{"DanglingLink", AtName::DanglingLink, true},
                                         NewFileCase{"LinkToFolder", AtName::LinkToFolder, true},
                                         NewFileCase{"Fifo", AtName::Fifo, true},
                                         NewFileCase{"Folder", AtName::Folder, false}),
                         [](const testing::TestParamInfo<NewFileCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AtomicFileWrite, ANewFileThatCannotBeMadeSaysWhy) {
    errno = 0;
    EXPECT_FALSE(plat::write_new_file(dir_ / "missing" / "a.bmp", "a"));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(plat::write_new_file(dir_ / "", "a"));
    EXPECT_EQ(errno, EISDIR);
    fs::create_directory(dir_ / "taken");
    errno = 0;
    EXPECT_FALSE(plat::write_new_file(dir_ / "taken", "a"));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}

} // namespace
