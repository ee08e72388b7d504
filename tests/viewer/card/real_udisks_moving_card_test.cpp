// Cards that move while the format page works, through the real disk service (udisks2 with polkitd
// and systemd-udevd) on loop devices, as root (the direct route) and as an ordinary user (the
// service's route), with the format page itself driven as the user drives it (format_page_call):
// FAT32 cards, which the service mounts here through the fixture's FAT mount helper, with their settings,
// mounted by the page to read them or by the desktop, and unmounted (ejected) while the question is open or
// before Start. The card's settings are read only from the card's own file system: the format is
// refused, or the settings are kept byte for byte; never the default settings in silence. A check
// of a card that nothing mounted leaves it unmounted, and its lines say nothing of mounting it again.
// Each row records the card before and after, where it was mounted, and what the user read. Set
// TREVIK_REAL_UDISKS_TABLE to a file to collect the rows as a table.
#include "card_state.h"
#include "child_process.h"
#include "real_udisks_fixture.h"
#include "tests/support/as_ordinary_user.h"
#include "udisks_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;
using card_test::CardState;
using card_test::GrantOrdinaryUser;
using card_test::read_card_state;
using card_test::record;
using card_test::write_file;

namespace {

constexpr std::uint64_t kMB = 1024 * 1024;
constexpr const char* kSettings = "[SYSTEM]\r\nVERSION=1020304\r\nTIMEZONE=GMT+01:00\r\n";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Where the device's file system is mounted now, from the mount table; "" when nowhere.
std::string mounted_at(const fs::path& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return {};
    const std::string key = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        fields >> id >> parent >> numbers >> root >> point;
        if (numbers == key)
            return point;
    }
    return {};
}

std::string shown_mount(const std::string& point) {
    return point.empty() ? "not mounted" : "mounted at " + point;
}

// What the page showed: its message boxes, each on one line.
struct PageRun {
    int exit_code = -1;
    std::vector<std::string> boxes;
    std::string output;
};

class RealUDisksMovingCard : public card_test::RealUDisksTest {
protected:
    void SetUp() override {
        RealUDisksTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* tool :
             {"mkntfs", "ntfs-3g", "ntfscat", "blkid", "mkfs.fat", "mcopy", "runuser", "umount"})
            ASSERT_FALSE(card::find_program(tool).empty()) << tool << " missing";
        std::string problem;
        const passwd* user = trevik_test::as_user_detail::ordinary_user(problem);
        ASSERT_TRUE(user) << problem;
        // getpwnam's answers share one buffer: the name is kept apart.
        user_ = *user;
        user_name_ = user->pw_name;
        user_.pw_name = user_name_.data();
        // The build folder may be closed to other users: the programs and the language file go
        // beside the homes.
        // The program's language file, as start-up leaves it beside the program.
        fs::path language;
        for (const auto& entry : fs::directory_iterator(fs::path(TREVIK_TEST_SOURCE_DIR) / "viewer" / "res"))
            if (entry.path().filename().string().ends_with("_string.ini"))
                language = entry.path();
        ASSERT_FALSE(language.empty());
        for (const auto& [from, to] : {std::pair{fs::path(TREVIK_FORMAT_PAGE_CALL), "format_page_call"},
                                       {fs::path(TREVIK_UDISKS_CALL), "udisks_call"},
                                       {language, "language.ini"}}) {
            fs::copy_file(from, service().folder() / to, fs::copy_options::overwrite_existing);
            fs::permissions(service().folder() / to, fs::perms::owner_all | fs::perms::group_read |
                                                         fs::perms::group_exec | fs::perms::others_read |
                                                         fs::perms::others_exec);
        }
    }

    // A 300 MB FAT32 card labelled TARSEL with setup/setup.ini, attached; nothing mounts it.
    std::unique_ptr<card_test::LoopDevice> FatCard(const std::string& name) {
        const fs::path image = service().folder() / (name + ".img");
        const fs::path files = service().folder() / (name + "-content");
        write_file(files / "setup" / "setup.ini", kSettings);
        card_test::make_fat_card_image(image, files);
        std::string why;
        auto loop = service().attach(image, &why);
        EXPECT_TRUE(loop) << why << service().logs();
        return loop;
    }

    // The card as the recorder finds it: an NTFS card's label and settings file read with blkid and
    // ntfscat, a FAT card's boot sector and files read straight from the device.
    CardState State(const fs::path& device) {
        std::vector<std::string> lines;
        card::run_program({card::find_program("blkid").string(), "-p", "-s", "TYPE", "-s", "LABEL", "-o",
                           "export", device.string()},
                          &lines, nullptr);
        std::string type, label;
        for (const std::string& line : lines) {
            if (line.rfind("TYPE=", 0) == 0)
                type = line.substr(5);
            if (line.rfind("LABEL=", 0) == 0)
                label = line.substr(6);
        }
        if (type != "ntfs")
            return read_card_state(device);
        CardState state;
        state.fat_type = "NTFS";
        state.cluster_bytes = 4096;
        state.label = label;
        std::string bytes;
        const int rc = card::run_program({"/bin/sh", "-c", "ntfscat \"$0\" /setup/setup.ini > \"$1\"",
                                          device.string(), (service().folder() / "ntfscat.out").string()},
                                         nullptr, nullptr);
        if (rc == 0)
            state.files["/setup/setup.ini"] =
                std::hash<std::string>()(read_bytes(service().folder() / "ntfscat.out"));
        return state;
    }

    // A program beside the homes, run as root or as the ordinary user, with a home of its own.
    int Run(bool as_user, const std::vector<std::string>& program_args, std::vector<std::string>* lines) {
        const fs::path home = service().folder() / (as_user ? "user-home" : "root-home");
        fs::create_directories(home);
        if (as_user) {
            EXPECT_EQ(::chown(home.c_str(), user_.pw_uid, user_.pw_gid), 0);
        }
        std::vector<std::string> argv;
        if (as_user)
            argv = {card::find_program("runuser").string(), "-u", user_.pw_name, "--"};
        argv.insert(argv.end(),
                    {"/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + service().bus_address(),
                     "HOME=" + home.string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                     "XDG_DATA_HOME=" + (home / "data").string(),
                     "XDG_CONFIG_HOME=" + (home / "config").string(), "QT_QPA_PLATFORM=offscreen"});
        argv.insert(argv.end(), program_args.begin(), program_args.end());
        return card::run_program(argv, lines, nullptr);
    }

    // The card mounted as the desktop mounts it for its user: through the service, by that user.
    std::string DesktopMount(bool as_user, const fs::path& device) {
        std::vector<std::string> lines;
        const int rc =
            Run(as_user, {(service().folder() / "udisks_call").string(), "mount", device.string()}, &lines);
        EXPECT_EQ(rc, 0) << card_test::joined(lines);
        return mounted_at(device);
    }

    // The format page on the card, driven as the user drives it.
    PageRun FormatPage(bool as_user, const fs::path& device, const std::vector<std::string>& flags) {
        std::vector<std::string> args = {(service().folder() / "format_page_call").string(),
                                         (service().folder() / "language.ini").string(), device.string()};
        args.insert(args.end(), flags.begin(), flags.end());
        std::vector<std::string> lines;
        PageRun run;
        run.exit_code = Run(as_user, args, &lines);
        for (const std::string& line : lines) {
            run.output += line + "\n";
            if (line.rfind("box: ", 0) == 0)
                run.boxes.push_back(line.substr(5));
        }
        return run;
    }

    // Releases whatever is left mounted of the card, so that the next row starts as it should.
    void Unmount(const fs::path& device) {
        std::string why;
        EXPECT_TRUE(card::UDisksClient(service().bus_address().c_str()).Unmount(device, &why)) << why;
    }

    passwd user_{};
    std::string user_name_;
};

} // namespace

// The card leaves its folder while the page works: refused with a message that says so, or read
// from where it is now and its settings kept byte for byte; never formatted with the default
// settings in silence.
TEST_F(RealUDisksMovingCard, ACardThatMovesIsRefusedOrKeepsItsSettings) {
    enum class End { refused, kept };
    const struct {
        const char* what;
        bool desktop; // mounted by the desktop before the page opened
        std::vector<std::string> flags;
        End end;
    } rows[] = {
        {"card not mounted, mounted by the page to read it and ejected while the question is open",
         false,
         {"--unmount-at-question"},
         End::refused},
        {"card mounted by the desktop, unmounted while the question is open",
         true,
         {"--unmount-at-question"},
         End::refused},
        {"card mounted by the desktop, unmounted while the page is open, before Start",
         true,
         {"--unmount-before-start"},
         End::kept},
        {"card not mounted, mounted by the page to read it, taken out and put back (mounted again) while "
         "the question is open",
         false,
         {"--remount-at-question"},
         End::kept},
        {"card not mounted, mounted by the page to read it, left alone", false, {}, End::kept},
    };
    int n = 0;
    for (const bool as_user : {false, true}) {
        std::unique_ptr<GrantOrdinaryUser> grant;
        if (as_user) {
            grant = std::make_unique<GrantOrdinaryUser>(user_.pw_name);
            ASSERT_TRUE(grant->ready()) << "polkitd did not grant the ordinary user" << service().logs();
        }
        const std::string who = as_user ? "as an ordinary user (service)" : "as root (direct)";
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + ", " + who);
            auto card = FatCard("moving" + std::to_string(n++));
            ASSERT_TRUE(card);
            const CardState before = State(card->path());
            ASSERT_EQ(before.fat_type, "FAT32");
            ASSERT_EQ(before.files.count("/setup/setup.ini"), 1u);
            const std::string mounted_before = row.desktop ? DesktopMount(as_user, card->path()) : "";
            if (row.desktop) {
                ASSERT_FALSE(mounted_before.empty());
            }
            const PageRun run = FormatPage(as_user, card->path(), row.flags);
            const std::string mounted_after = mounted_at(card->path());
            const CardState after = State(card->path());
            EXPECT_EQ(run.exit_code, 0) << run.output;
            ASSERT_EQ(run.boxes.size(), 2u) << run.output;
            // The card could be read when the question was asked: it says nothing of lost settings.
            EXPECT_FALSE(contains(run.boxes[0], "cannot be kept")) << run.boxes[0];
            const std::string& message = run.boxes[1];
            if (row.end == End::refused) {
                EXPECT_TRUE(contains(message,
                                     "The card could not be formatted: its settings (setup/setup.ini) "
                                     "could not be read (the folder "))
                    << message;
                EXPECT_TRUE(contains(message,
                                     " no longer shows the card's file system: the card was unmounted "
                                     "or taken out meanwhile). / Nothing on the card was changed."))
                    << message;
                EXPECT_FALSE(contains(message, "released")) << message;
                // Untouched, and left unmounted as the user left it.
                EXPECT_EQ(after.fat_type, "FAT32");
                EXPECT_EQ(after.cluster_bytes, before.cluster_bytes);
                EXPECT_EQ(after.label, "TARSEL");
                EXPECT_EQ(after.files, before.files);
                EXPECT_EQ(mounted_after, "");
            } else {
                EXPECT_EQ(after.fat_type, "FAT32");
                EXPECT_EQ(after.cluster_bytes, 32768u);
                // Mounted again (FAT cards mount here through the fixture's helper): the settings
                // are back on the card byte for byte, and nothing waits in the data folder.
                EXPECT_EQ(message, "Format completed.");
                ASSERT_EQ(after.files.count("/setup/setup.ini"), 1u) << card_test::describe_files(after);
                EXPECT_EQ(after.files.at("/setup/setup.ini"), before.files.at("/setup/setup.ini"));
            }
            record(std::string(row.what) + ", " + who + " [before: " + shown_mount(mounted_before) +
                       "; after: " + shown_mount(mounted_after) + "]",
                   before, after, "[question: " + run.boxes[0] + "] " + message);
            Unmount(card->path());
        }
    }
}

// A check of a card that nothing mounted, as the check page runs it: the card is checked as it is
// and left unmounted, and no line says that it could not be mounted again.
TEST_F(RealUDisksMovingCard, AnUnmountedCardCheckedStaysUnmounted) {
    int n = 0;
    for (const bool as_user : {false, true}) {
        std::unique_ptr<GrantOrdinaryUser> grant;
        if (as_user) {
            grant = std::make_unique<GrantOrdinaryUser>(user_.pw_name);
            ASSERT_TRUE(grant->ready()) << "polkitd did not grant the ordinary user" << service().logs();
        }
        const std::string who = as_user ? "as an ordinary user (service)" : "as root (direct)";
        for (const bool repair : {false, true}) {
            SCOPED_TRACE(std::string(repair ? "repair" : "check") + ", " + who);
            auto card = FatCard("checked" + std::to_string(n++));
            ASSERT_TRUE(card);
            const CardState before = read_card_state(card->path());
            const std::string mounted_before = mounted_at(card->path());
            EXPECT_EQ(mounted_before, "");
            std::vector<std::string> lines;
            const int rc = Run(as_user,
                               {(service().folder() / "udisks_call").string(), "check-lines",
                                card->path().string(), repair ? "repair" : "check"},
                               &lines);
            const std::string mounted_after = mounted_at(card->path());
            const CardState after = read_card_state(card->path());
            const std::string shown = card_test::joined(lines);
            EXPECT_EQ(rc, 0) << shown;
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "ok") << shown;
            EXPECT_TRUE(contains(shown, "The file system is consistent.")) << shown;
            EXPECT_FALSE(contains(shown, "mounted again")) << shown;
            EXPECT_FALSE(contains(shown, "released")) << shown;
            EXPECT_EQ(mounted_after, "");
            EXPECT_EQ(after.files, before.files);
            EXPECT_EQ(after.fat_type, "FAT32");
            lines.pop_back();
            record(std::string(repair ? "repair" : "check") + " of a card not mounted, " + who +
                       " [before: " + shown_mount(mounted_before) + "; after: " + shown_mount(mounted_after) +
                       "]",
                   before, after, card_test::joined(lines));
        }
    }
}
