// Captures and backups into a team folder (2770, a group two users share) or a sticky folder every
// user writes into (1777): the other user lays links at every name the writers could be expected to
// use, pointing at a private file of the user's, or FIFOs or files of their own. The user's file stays
// as it was, nothing the other user laid is opened, and each picture or backup lands in a file of its
// own (a backup under the next free name where its own is taken).
#include "platform/ini/atomic_file.h"
#include "player/avi_file.h"
#include "player/capture_file.h"
#include "tests/support/as_ordinary_user.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using trevik_test::as_user_detail::run;
using trevik_test::as_user_detail::test_user;

constexpr const char* kTeamGroup = "trevik-test-team";
constexpr const char* kOtherUser = "trevik-test-b";
// 2013-07-04 15:29:03 UTC.
constexpr std::uint32_t kT0 = 1372951743;

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The team's group, made when missing and kept for later runs, with both test users in it. Test
// programs run side by side may both make it, so the answer is the group being there afterwards.
bool team_group(gid_t& gid, std::string& problem) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (const group* g = ::getgrnam(kTeamGroup)) {
            gid = g->gr_gid;
            break;
        }
        std::string output;
        run({"groupadd", "--system", kTeamGroup}, output);
        problem = output;
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt == 0 ? 0 : 100));
    }
    const group* g = ::getgrnam(kTeamGroup);
    if (g == nullptr)
        return false;
    gid = g->gr_gid;
    std::vector<std::string> members;
    for (char** m = g->gr_mem; m != nullptr && *m != nullptr; ++m)
        members.emplace_back(*m);
    for (const char* user : {trevik_test::kOrdinaryUser, kOtherUser}) {
        if (std::find(members.begin(), members.end(), user) != members.end())
            continue;
        std::string output;
        run({"usermod", "--append", "--groups", kTeamGroup, user}, output);
        problem += output;
    }
    return true;
}

// Runs what as the account, with the team's group as its only other group, in a child process;
// its answer is the child's exit status (0 done, 1 failed, 2 the user could not be taken on).
int as_member(const Account& who, gid_t team, const std::function<bool()>& what) {
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        const gid_t groups[] = {team};
        if (::setgroups(1, groups) != 0 || ::setresgid(who.gid, who.gid, who.gid) != 0 ||
            ::setresuid(who.uid, who.uid, who.uid) != 0)
            ::_exit(2);
        ::umask(022);
        ::_exit(what() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the other user lays at a name.
struct Planted {
    enum class Kind { link, fifo, file };
    Planted(const char* n, Kind k = Kind::link) : name(n), kind(k) {}
    std::string name;
    Kind kind;
};

constexpr const char* kPlantedBytes = "laid by the other user";

// One writer of a file into a folder the user chose, and the names it puts there.
struct SharedCase {
    const char* name;
    // The names another member lays links (or FIFOs, files) at: whatever the writer could be
    // expected to use.
    std::vector<Planted> planted;
    // What the writer should leave in the folder, by name, with what each file starts with.
    std::vector<std::pair<std::string, std::string>> made;
    std::function<bool(const fs::path& folder)> write;
    // The folder: the team's (root's, the team's group, set-group-id) or root's sticky 1777.
    mode_t folder_mode = 02770;
};

void PrintTo(const SharedCase& c, std::ostream* os) {
    *os << c.name;
}

// A picture of 4 x 2 pixels, 32 bits, as the control's capture writes it.
bool capture_picture(const fs::path& file) {
    const std::vector<std::uint8_t> rows(32, 0x5A);
    return nivora::write_bmp_file(file, 4, 2, 32, rows.data(), 16);
}

// A backup writer of one channel with one key frame (and subtitles when asked), closed.
bool backup(const fs::path& folder, bool sami, bool with_video) {
    nivora::CAVIFile writer;
    if (!writer.Start((folder / "[CH01]15_29_03.").string(), false, sami))
        return false;
    writer.SetVideo(320, 240, 30.0, nivora::make_fourcc("H264"));
    writer.AddAudioTrack(7, 1, 8000, 8, 64);
    nivora::SystemTime first, last;
    nivora::time_to_systemtime(kT0, first);
    nivora::time_to_systemtime(kT0 + 60, last);
    writer.SetJob(first, last, 0);
    writer.Resume();
    if (with_video) {
        const std::vector<std::uint8_t> frame(64, 0x11);
        nivora::BackupRecordHeader h;
        h.type = 0;
        h.time = static_cast<std::int32_t>(kT0);
        h.key = 1;
        h.length = static_cast<std::int32_t>(frame.size());
        nivora::time_to_systemtime(kT0, h.when);
        if (!writer.AddVideo(h, frame.data()))
            return false;
    }
    writer.Close();
    return true;
}

const SharedCase kCases[] = {
    {"CaptureFromTheMainWindow",
     {"20130704_152903.bmp", "20130704_152903.bmp.part", ".20130704_152903.bmp.000000000000"},
     {{"20130704_152903.bmp", "BM"}},
     [](const fs::path& folder) { return capture_picture(folder / "20130704_152903.bmp"); }},
    {"CaptureFromTheDrivingRecord",
     {"Driving_20130704_152903.bmp", "Driving_20130704_152903.bmp.part"},
     {{"Driving_20130704_152903.bmp", "BM the driving record"}},
     [](const fs::path& folder) {
         return plat::write_new_file(folder / "Driving_20130704_152903.bmp", "BM the driving record");
     }},
    // The video and its subtitles keep one name between them: the first number free for both.
    {"BackupWithSubtitles",
     {"[CH01]15_29_03.avi", "[CH01]15_29_03.smi", "[CH01]15_29_03.tmp", "[CH01]15_29_03.tmp2",
      "[CH01]15_29_03.avi.part", ".[CH01]15_29_03.avi.000000000000", "[CH01]15_29_03 (1).smi"},
     {{"[CH01]15_29_03 (2).avi", "RIFF"}, {"[CH01]15_29_03 (2).smi", "<SAMI>"}},
     [](const fs::path& folder) { return backup(folder, true, true); }},
    {"BackupWithoutSubtitles",
     {"[CH01]15_29_03.avi", "[CH01]15_29_03.smi"},
     {{"[CH01]15_29_03 (1).avi", "RIFF"}},
     [](const fs::path& folder) { return backup(folder, false, true); }},
    {"BackupOverFifos",
     {{"[CH01]15_29_03.avi", Planted::Kind::fifo}, {"[CH01]15_29_03.smi", Planted::Kind::fifo}},
     {{"[CH01]15_29_03 (1).avi", "RIFF"}, {"[CH01]15_29_03 (1).smi", "<SAMI>"}},
     [](const fs::path& folder) { return backup(folder, true, true); }},
    {"BackupInAStickyFolderOverAFifoALinkAndAFile",
     {{"[CH01]15_29_03.avi", Planted::Kind::fifo},
      "[CH01]15_29_03.smi",
      {"[CH01]15_29_03 (1).avi", Planted::Kind::file}},
     {{"[CH01]15_29_03 (2).avi", "RIFF"}, {"[CH01]15_29_03 (2).smi", "<SAMI>"}},
     [](const fs::path& folder) { return backup(folder, true, true); },
     01777},
    // A channel that never had a picture makes no file, and leaves the planted names alone.
    {"BackupWithoutVideo",
     {"[CH01]15_29_03.avi", "[CH01]15_29_03.smi"},
     {},
     [](const fs::path& folder) { return backup(folder, true, false); }},
};

class SharedFolderWrite : public testing::TestWithParam<SharedCase> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "trevik-team-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        base_ = pattern;
        ::chmod(base_.c_str(), 0755);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    fs::path base_;
};

TEST_P(SharedFolderWrite, WhatAnotherUserLaidIsNeverWrittenThrough) {
    const SharedCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "laying out a team folder for two users needs root";
    std::string problem;
    Account me;
    Account other;
    for (auto [account, name] : {std::pair{&me, trevik_test::kOrdinaryUser}, std::pair{&other, kOtherUser}}) {
        const passwd* entry = test_user(name, problem);
        ASSERT_NE(entry, nullptr) << "cannot make the user " << name << ": " << problem;
        *account = {name, entry->pw_uid, entry->pw_gid};
    }
    gid_t team = 0;
    ASSERT_TRUE(team_group(team, problem)) << "cannot make the group " << kTeamGroup << ": " << problem;

    // The user's private file, in a folder of their own.
    const fs::path home = base_ / "home";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), me.uid, me.gid), 0);
    ::chmod(home.c_str(), 0700);
    const fs::path secret = home / "private.key";
    const std::string secret_bytes = "-----BEGIN PRIVATE KEY-----\nthe user's own\n";
    std::ofstream(secret, std::ios::binary) << secret_bytes;
    ASSERT_EQ(::chown(secret.c_str(), me.uid, me.gid), 0);
    ::chmod(secret.c_str(), 0600);

    // The team folder: root's, the team's group, set-group-id, closed to others; or one all share.
    const fs::path folder = base_ / "team";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), 0, c.folder_mode == 02770 ? team : 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);

    // The other member lays a link (a FIFO, a file) at every name.
    ASSERT_EQ(as_member(other, team,
                        [&] {
                            for (const Planted& p : c.planted) {
                                const fs::path at = folder / p.name;
                                const bool laid = p.kind == Planted::Kind::link
                                                      ? ::symlink(secret.c_str(), at.c_str()) == 0
                                                  : p.kind == Planted::Kind::fifo
                                                      ? ::mkfifo(at.c_str(), 0666) == 0
                                                      : static_cast<bool>(std::ofstream(at) << kPlantedBytes);
                                if (!laid)
                                    return false;
                            }
                            return true;
                        }),
              0);

    const int written = as_member(me, team, [&] { return c.write(folder); });
    ASSERT_NE(written, 2) << "cannot run as " << me.name;

    // The private file is as it was.
    EXPECT_EQ(read_bytes(secret), secret_bytes);
    struct stat st {};
    ASSERT_EQ(::lstat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(secret_bytes.size()));

    // Each file made is a file of the user's own, not a link; every other name is as the other
    // member left it, and nothing else of the user's (no temporary) stays in the folder.
    EXPECT_EQ(written, 0) << "the write failed";
    for (const auto& [name, start] : c.made) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::lstat((folder / name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, me.uid);
        // As the set-group-id team folder gives it; the user's own in the sticky one.
        EXPECT_EQ(st.st_gid, c.folder_mode == 02770 ? team : me.gid);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(read_bytes(folder / name).substr(0, start.size()), start);
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const bool made =
            std::any_of(c.made.begin(), c.made.end(), [&](const auto& m) { return m.first == name; });
        if (made)
            continue;
        SCOPED_TRACE(name);
        const auto planted = std::find_if(c.planted.begin(), c.planted.end(),
                                          [&](const Planted& p) { return p.name == name; });
        ASSERT_NE(planted, c.planted.end()) << "left behind";
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, other.uid);
        switch (planted->kind) {
        case Planted::Kind::link:
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(fs::read_symlink(entry.path()), secret);
            break;
        case Planted::Kind::fifo:
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            break;
        case Planted::Kind::file:
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(read_bytes(entry.path()), kPlantedBytes);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SharedFolderWrite, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SharedCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
