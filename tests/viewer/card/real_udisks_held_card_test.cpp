// The card is known where it is held, and only what reached it is told, through the real disk
// service (udisks2 with polkitd and systemd-udevd) on loop devices, as root (the direct route) and as
// an ordinary user (the service's route), with the format page driven as the user drives it
// (format_page_call) and the card changed at one moment of the format (the preloaded card_moment):
// - another card put into the reader after the answer, while the card is released and not yet held:
//   refused through the hold before anything is written, the other card unchanged;
// - another card put in after the hold ended, before the card is mounted again: the card mounted is
//   not the one formatted, so nothing on it is cleared or written, and the first card's settings are
//   kept on the computer and named;
// - the card pulled out while its settings are put back: never "Format completed.", the settings kept
//   on the computer and named;
// - a card another user mounted, the loss of its settings agreed at the question: formatted with the
//   default settings, as the question said.
// FAT32 cards, which the service mounts here through the fixture's FAT mount helper (fusefat). Each
// row records the card before and after and what the user read. Set TREVIK_REAL_UDISKS_TABLE to a
// file to collect the rows as a table.
#include "child_process.h"
#include "format_page_fixture.h"
#include "tests/support/as_ordinary_user.h"
#include "udisks_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using card_test::CardState;
using card_test::contains;
using card_test::GrantOrdinaryUser;
using card_test::kSettingsA;
using card_test::kSettingsB;
using card_test::mounted_at;
using card_test::PageRun;
using card_test::read_bytes;
using card_test::record;
using card_test::shown_mount;
using card_test::volume_serial;
using namespace std::chrono_literals;

namespace {

// Acts once, in a thread of its own, when the page's program reaches the moment card_moment waits
// at; the program goes on once the act is done.
class Moment {
public:
    Moment(const fs::path& folder, std::function<void()> act)
        : ask_(folder / "moment-ask"), done_(folder / "moment-done"), act_(std::move(act)) {
        for (const fs::path& fifo : {ask_, done_}) {
            fs::remove(fifo);
            EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
            // The page may run as the ordinary user.
            EXPECT_EQ(::chmod(fifo.c_str(), 0666), 0);
        }
        thread_ = std::thread([this] { Wait(); });
    }
    ~Moment() {
        stop_ = true;
        thread_.join();
    }
    Moment(const Moment&) = delete;
    Moment& operator=(const Moment&) = delete;

    // What the page's program is given to wait at the moment.
    std::vector<std::string> Env(const std::string& moment, const fs::path& preload) const {
        return {"LD_PRELOAD=" + preload.string(), "TREVIK_MOMENT=" + moment,
                "TREVIK_MOMENT_ASK=" + ask_.string(), "TREVIK_MOMENT_DONE=" + done_.string()};
    }
    bool came() const { return came_; }

private:
    void Wait() {
        const int ask = ::open(ask_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (ask < 0)
            return;
        bool asked = false;
        while (!stop_ && !asked) {
            pollfd p{ask, POLLIN, 0};
            char line[64];
            if (::poll(&p, 1, 200) > 0 && (p.revents & POLLIN) && ::read(ask, line, sizeof line) > 0)
                asked = true;
        }
        ::close(ask);
        if (!asked)
            return;
        act_();
        came_ = true;
        // The program reads the answer once it has asked; it may have ended meanwhile.
        while (!stop_) {
            const int done = ::open(done_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (done >= 0) {
                if (::write(done, "done\n", 5) < 0)
                    ADD_FAILURE() << "the moment's answer could not be written";
                ::close(done);
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    fs::path ask_, done_;
    std::function<void()> act_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> came_{false};
    std::thread thread_;
};

// The FUSE helper serving the device's mount: the card's file system as this machine reads it.
// 0 when there is none.
pid_t fat_helper_of(const fs::path& device) {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream in("/proc/" + std::string(entry->d_name) + "/cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline(in, arg, '\0');)
            args.push_back(arg);
        if (args.empty() || fs::path(args[0]).filename() != "fusefat")
            continue;
        for (const std::string& arg : args)
            if (arg == device.string())
                found = pid;
    }
    ::closedir(proc);
    return found;
}

class RealUDisksHeldCard : public card_test::FormatPageTest {
protected:
    void SetUp() override {
        FormatPageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_FALSE(card::find_program("dd").empty());
        // The rows need FAT cards that the service mounts: the fixture's helper mounts them.
        ASSERT_TRUE(card_test::fat_cards_mount()) << "FAT cards do not mount here";
        PutBesideHomes(TREVIK_CARD_MOMENT, "card_moment.so");
    }

    // A FAT32 card image (FatCardImage) with the volume serial given.
    fs::path CardImage(const std::string& name, const std::string& settings, std::uint32_t serial) {
        const fs::path image = FatCardImage(name, settings);
        card_test::set_fat_serial(image, serial);
        return image;
    }

    fs::path Preload() { return service().folder() / "card_moment.so"; }
};

} // namespace

// Card A is asked about and answered; card B, with the same label and a serial of its own, is put into
// the same reader while card A is released for the format and not yet held, or after the format's
// hold ended and before the card is mounted again. Card B is never written, cleared or given card A's
// settings; where card A was formatted, its settings are kept on the computer and named.
TEST_F(RealUDisksHeldCard, AnotherCardPutInAfterTheAnswerIsNeitherFormattedNorCleared) {
    int n = 0;
    AsRootAndAsUser([&](const bool as_user, const std::string& who) {
        for (const bool before_hold : {true, false}) {
            const std::string what =
                before_hold
                    ? "another card put in after the answer, while the card is released (not yet held)"
                    : "another card put in after the hold ended, before the card is mounted again";
            SCOPED_TRACE(what + ", " + who);
            ClearKeptCopies(as_user);
            const std::string name = "held" + std::to_string(n++);
            const fs::path image_a =
                CardImage(name + "a", kSettingsA, 0x1A2B0000u + static_cast<std::uint32_t>(n));
            const fs::path image_b =
                CardImage(name + "b", kSettingsB, 0x5E6F0000u + static_cast<std::uint32_t>(n));
            const std::string serial_a = volume_serial(image_a), serial_b = volume_serial(image_b);
            ASSERT_NE(serial_a, serial_b);
            auto card = Attach(image_a);
            ASSERT_TRUE(card);
            const fs::path device = card->path();
            const CardState before_a = State(device);
            const CardState before_b = State(image_b);
            ASSERT_EQ(before_a.files.count("/setup/setup.ini"), 1u) << card_test::describe_files(before_a);
            Moment moment(service().folder(), [&] { SwapIn(image_b, device, serial_b); });
            const PageRun run = FormatPage(as_user, device, nullptr, {},
                                           moment.Env(before_hold ? "hold" : "mount", Preload()));
            const std::string mounted_after = TakeOut(device);
            const CardState after = State(device);
            EXPECT_TRUE(moment.came()) << run.output;
            EXPECT_EQ(run.exit_code, 0) << run.output;
            ASSERT_EQ(run.boxes.size(), 2u) << run.output;
            const std::string& message = run.boxes[1];
            const std::vector<fs::path> copies = KeptCopies(as_user);
            EXPECT_FALSE(contains(message, "Format completed.")) << message;
            if (before_hold) {
                EXPECT_EQ(message,
                          "The card could not be formatted: another card is now in the reader (volume "
                          "serial " +
                              serial_b + "), not the card you were asked about (volume serial " + serial_a +
                              "). / Nothing on the card was changed.");
                EXPECT_TRUE(copies.empty());
            } else {
                EXPECT_TRUE(
                    contains(message, "The card was formatted, but its folders and settings were not put "
                                      "back: the card mounted after the format is not the card formatted: "
                                      "another card is now in the reader (volume serial " +
                                          serial_b + "), not the card formatted (volume serial "))
                    << message;
                ASSERT_EQ(copies.size(), 1u);
                EXPECT_TRUE(contains(message, "The card's settings (setup.ini) were kept in " +
                                                  copies.front().string() + "."))
                    << message;
                EXPECT_EQ(read_bytes(copies.front()), kSettingsA);
            }
            // Card B as it was put in: nothing cleared, nothing of card A written onto it.
            EXPECT_EQ(volume_serial(device), serial_b);
            EXPECT_EQ(after.fat_type, before_b.fat_type);
            EXPECT_EQ(after.cluster_bytes, before_b.cluster_bytes);
            EXPECT_EQ(after.label, before_b.label);
            EXPECT_EQ(after.files, before_b.files);
            record(what + ", " + who + " [after: " + shown_mount(mounted_after) + "]", before_b, after,
                   "[question: " + run.boxes[0] + "] " + message);
        }
    });
}

// Two formats of one card, answered about the same card: the other one (as root, on the direct
// route) starts while this one has released the card and not yet held it. This one took the card's
// lock before it released the card, so the other is refused before it touches the card, with the
// in-use words (and this format's process and user where they are another user's); this one goes on
// whole.
TEST_F(RealUDisksHeldCard, TheSecondOfTwoFormatsIsRefusedWhileTheFirstHasReleasedTheCard) {
    int n = 0;
    AsRootAndAsUser([&](const bool as_user, const std::string& who) {
        const std::string what =
            "another format of the same card started after the answer, before the hold";
        SCOPED_TRACE(what + ", " + who);
        ClearKeptCopies(as_user);
        auto card = Attach(CardImage("twice" + std::to_string(n++), kSettingsA, 0x2B3C0000u));
        ASSERT_TRUE(card);
        const fs::path device = card->path();
        const CardState before = State(device);
        const std::string serial_a = volume_serial(device);
        PageRun other;
        Moment moment(service().folder(), [&] {
            other = FormatPage(false, device);
            // The other format's user takes the card out of the file manager: released.
            Unmount(device);
        });
        const PageRun run = FormatPage(as_user, device, nullptr, {}, moment.Env("hold", Preload()));
        const std::string mounted_after = TakeOut(device);
        const CardState after = State(device);
        const std::string serial_now = volume_serial(device);
        EXPECT_TRUE(moment.came()) << run.output;
        ASSERT_EQ(other.boxes.size(), 2u) << other.output;
        EXPECT_EQ(other.boxes[1].rfind("The card could not be formatted. / The card is in use by another "
                                       "program (a format, a check or a mount of it",
                                       0),
                  0u)
            << other.boxes[1];
        EXPECT_NE(other.boxes[1].find("Nothing on the card was deleted."), std::string::npos) << other.boxes[1];
        EXPECT_EQ(other.boxes[1].find("; held by ") != std::string::npos, as_user) << other.boxes[1];
        EXPECT_NE(serial_now, serial_a);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        ASSERT_EQ(run.boxes.size(), 2u) << run.output;
        const std::string& message = run.boxes[1];
        EXPECT_EQ(message, "Format completed.");
        EXPECT_TRUE(KeptCopies(as_user).empty());
        // This format's card, whole: its file system and the settings it put back.
        EXPECT_EQ(after.fat_type, "FAT32");
        EXPECT_EQ(after.cluster_bytes, 32768u);
        ASSERT_EQ(after.files.count("/setup/setup.ini"), 1u) << card_test::describe_files(after);
        EXPECT_EQ(after.files.at("/setup/setup.ini"), before.files.at("/setup/setup.ini"));
        record(what + ", " + who, before, after,
               "[the other format: " + other.boxes[1] + "] [question: " + run.boxes[0] + "] " + message);
    });
}

// The card is pulled out while its settings are put back onto it (its file system's reader gone right
// after the settings file was written and closed): the user is never told "Format completed.", and
// the settings stay on the computer, named in the message.
TEST_F(RealUDisksHeldCard, ACardPulledWhileItsSettingsArePutBackKeepsThemOnTheComputer) {
    int n = 0;
    AsRootAndAsUser([&](const bool as_user, const std::string& who) {
        const std::string what = "the card pulled out while its settings are put back";
        SCOPED_TRACE(what + ", " + who);
        ClearKeptCopies(as_user);
        auto card = Attach(CardImage("pulled" + std::to_string(n++), kSettingsA, 0x3C4D0000u));
        ASSERT_TRUE(card);
        const fs::path device = card->path();
        const CardState before = State(device);
        pid_t pulled = 0;
        Moment moment(service().folder(), [&] {
            pulled = fat_helper_of(device);
            if (pulled > 0)
                ::kill(pulled, SIGKILL);
        });
        const PageRun run = FormatPage(as_user, device, nullptr, {}, moment.Env("restore", Preload()));
        EXPECT_TRUE(moment.came()) << run.output;
        EXPECT_GT(pulled, 0) << "no FUSE helper served the card";
        // What is left of the mount goes, as it does when a card is pulled out.
        for (const fs::path& point : card_test::mount_points(device))
            card::run_program({card::find_program("umount").string(), "-l", point.string()}, nullptr,
                              nullptr);
        const CardState after = State(device);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        ASSERT_EQ(run.boxes.size(), 2u) << run.output;
        const std::string& message = run.boxes[1];
        EXPECT_FALSE(contains(message, "Format completed.")) << message;
        EXPECT_TRUE(
            contains(message, "The card was formatted, but its folders and settings could not be put back: "))
            << message;
        const std::vector<fs::path> copies = KeptCopies(as_user);
        ASSERT_EQ(copies.size(), 1u) << message;
        EXPECT_TRUE(contains(message,
                             "The card's settings (setup.ini) were kept in " + copies.front().string() + "."))
            << message;
        EXPECT_EQ(read_bytes(copies.front()), kSettingsA);
        record(what + ", " + who, before, after, "[question: " + run.boxes[0] + "] " + message);
    });
}

// A card another user mounted, in their folder that this user may not enter: the question says its
// settings cannot be kept and that the card will have the default settings; answered OK, the card is
// formatted and gets the default settings, as the question said, and the message says so.
TEST_F(RealUDisksHeldCard, ACardAnotherUserMountedIsFormattedWithTheDefaultSettingsAsTheQuestionSays) {
    auto card = Attach(CardImage("theirs", kSettingsA, 0x7A8B0000u));
    ASSERT_TRUE(card);
    const fs::path device = card->path();
    const CardState before = State(device);
    std::string other;
    const std::string mounted_before = MountAsOtherUser(device, &other);
    ASSERT_FALSE(mounted_before.empty());
    GrantOrdinaryUser grant(user_.pw_name);
    ASSERT_TRUE(grant.ready()) << "polkitd did not grant the ordinary user" << service().logs();
    const PageRun run = FormatPage(true, device);
    const std::string mounted_after = mounted_at(device);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run.boxes.size(), 2u) << run.output;
    EXPECT_TRUE(contains(run.boxes[0], "After the format the card will have the default settings."))
        << run.boxes[0];
    const std::string& message = run.boxes[1];
    EXPECT_EQ(
        message.rfind("Format completed. / The card's settings (setup/setup.ini) could not be kept: the card "
                      "is mounted by another user (" +
                          other + ")",
                      0),
        0u)
        << message;
    EXPECT_TRUE(contains(message, "The card now has the default settings.")) << message;
    EXPECT_FALSE(contains(message, "Permission denied")) << message;
    if (!mounted_after.empty())
        Unmount(device);
    const CardState after = State(device);
    EXPECT_EQ(after.fat_type, "FAT32");
    EXPECT_EQ(after.cluster_bytes, 32768u);
    ASSERT_EQ(after.files.count("/setup/setup.ini"), 1u) << card_test::describe_files(after);
    EXPECT_NE(after.files.at("/setup/setup.ini"), before.files.at("/setup/setup.ini"));
    record("a card " + other +
               " mounted, formatted by another ordinary user who agreed to lose its settings "
               "(service) [before: " +
               shown_mount(mounted_before) + "; after: " + shown_mount(mounted_after) + "]",
           before, after, "[question: " + run.boxes[0] + "] " + message);
}
