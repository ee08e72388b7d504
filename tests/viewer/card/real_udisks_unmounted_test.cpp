// Cards that nothing mounted, formatted from the format page's route through the real disk service
// (udisks2 with polkitd and systemd-udevd) on loop devices, as root (the direct route) and as an
// ordinary user (the service's route): the card is mounted through the service to read its settings
// before anything is written, and where it will not mount the question and the message say that
// the settings could not be kept. Each row records the card before and after and the message.
// Set TREVIK_REAL_UDISKS_TABLE to a file to collect the rows as a table.
#include "card_state.h"
#include "child_process.h"
#include "platform/fd/unique_fd.h"
#include "real_udisks_fixture.h"
#include "tests/support/as_ordinary_user.h"
#include "udisks_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;
using card_test::CardState;
using card_test::GrantOrdinaryUser;
using card_test::read_card_state;
using card_test::record;
using card_test::write_file;

namespace {

constexpr const char* kSettings = "[SYSTEM]\r\nVERSION=1020304\r\nTIMEZONE=GMT+01:00\r\n";

// What the format page's route told: the question's addition ("-" for none), whether the card was
// erased, the settings copy left ("-" for none) and the message.
struct PageRun {
    int exit_code = -1;
    std::string question;
    bool erased = false;
    std::string copy;
    std::string message;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class RealUDisksUnmountedCard : public card_test::RealUDisksTest {
protected:
    enum class Content { settings, no_setup_folder };

    // A 300 MB FAT32 card labelled TARSEL with a recording, and setup/setup.ini unless asked
    // otherwise, attached and known to the service; nothing mounts it.
    std::unique_ptr<card_test::LoopDevice> Card(const std::string& name, Content content) {
        std::vector<std::pair<std::string, std::string>> files = {
            {"blackbox/14/03/15/09/20140315_090000_DNF.avi", std::string(70000, 'v')}};
        if (content == Content::settings)
            files.emplace_back("setup/setup.ini", kSettings);
        return service().attach_card(name, files);
    }

    // The root folder's first cluster set to zero in the boot sector: udev (blkid) still calls the
    // card vfat, the kernel refuses to mount it (an invalid start cluster).
    void DamageRootCluster(const fs::path& device) {
        plat::UniqueFd fd(::open(device.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        const char zeros[4] = {};
        ASSERT_EQ(::pwrite(fd.get(), zeros, 4, 44), 4);
        ASSERT_EQ(::fsync(fd.get()), 0);
        std::string why;
        ASSERT_TRUE(service().rescan(device, &why)) << why;
    }

    // The format page's route (udisks_call format-card) on the card, as root or as the tests'
    // ordinary user with polkit granting that user the service's actions.
    PageRun FormatFromThePage(bool as_user, const fs::path& device, const std::string& name) {
        PageRun run;
        std::string problem;
        const passwd* user = trevik_test::as_user_detail::ordinary_user(problem);
        if (!user) {
            ADD_FAILURE() << "no ordinary test user: " << problem;
            return run;
        }
        const card_test::Caller who = as_user ? card_test::Caller::ordinary_user : card_test::Caller::root;
        std::unique_ptr<GrantOrdinaryUser> grant;
        if (as_user)
            grant = std::make_unique<GrantOrdinaryUser>(user->pw_name);
        const card_test::CallRun call =
            service().call(who, {"format-card", device.string(), "TARSEL",
                                 (service().home_of(who) / "data" / ("settings-" + name)).string()});
        const std::vector<std::string>& lines = call.lines;
        run.exit_code = call.exit_code;
        for (const std::string& line : lines) {
            if (line.rfind("question: ", 0) == 0 && run.question.empty()) {
                run.question = line.substr(10);
            } else if (line.rfind("erased=", 0) == 0 && run.copy.empty()) {
                run.erased = line.rfind("erased=1", 0) == 0;
                run.copy = line.substr(line.find("copy=") + 5);
            } else if (!run.copy.empty()) {
                run.message += (run.message.empty() ? "" : "\n") + line;
            }
        }
        EXPECT_FALSE(run.question.empty());
        EXPECT_FALSE(run.copy.empty()) << run.message;
        // The card as the recorder will find it: nothing left mounted, everything written.
        std::string why;
        EXPECT_TRUE(card::UDisksClient(service().bus_address().c_str()).Unmount(device, &why)) << why;
        return run;
    }
};

// The settings of a card with a file system that nothing mounted are read before the format (the card
// mounted through the service), and they are back on the card afterwards.
TEST_F(RealUDisksUnmountedCard, ASoundCardKeepsItsSettings) {
    for (const bool as_user : {false, true}) {
        for (const Content content : {Content::settings, Content::no_setup_folder}) {
            const std::string who = as_user ? "an ordinary user (service)" : "root (direct)";
            const std::string what =
                content == Content::settings ? "with setup/setup.ini" : "without a setup folder";
            SCOPED_TRACE(who + ", " + what);
            const std::string name =
                std::string(as_user ? "u-" : "r-") + (content == Content::settings ? "settings" : "nosetup");
            auto card = Card(name, content);
            ASSERT_TRUE(card);
            const CardState before = read_card_state(card->path());
            EXPECT_EQ(before.files.count("/setup/setup.ini"), content == Content::settings ? 1u : 0u);
            const PageRun run = FormatFromThePage(as_user, card->path(), name);
            const CardState after = read_card_state(card->path());
            EXPECT_EQ(after.fat_type, "FAT32");
            EXPECT_EQ(after.cluster_bytes, 32768u);
            EXPECT_TRUE(run.erased);
            // Mounted through the service (FAT cards mount here through the fixture's helper): the
            // recorder's own settings are back, byte for byte.
            EXPECT_EQ(run.question, "-");
            EXPECT_EQ(run.exit_code, 0) << run.message;
            EXPECT_EQ(run.message, "Format completed.");
            EXPECT_EQ(run.copy, "-");
            ASSERT_EQ(after.files.size(), 1u) << card_test::describe_files(after);
            ASSERT_EQ(after.files.count("/setup/setup.ini"), 1u) << card_test::describe_files(after);
            if (content == Content::settings) {
                EXPECT_EQ(after.files.at("/setup/setup.ini"), before.files.at("/setup/setup.ini"));
            }
            record("format page, card not mounted, " + what + ", as " + who, before, after,
                   "[question: " + run.question + "] " + run.message);
        }
    }
}

// A card whose file system udev names but the kernel refuses to mount: its settings cannot be read,
// and the question and the message say that it gets the default settings.
TEST_F(RealUDisksUnmountedCard, ACardThatWillNotMountIsToldBeforeAndAfter) {
    for (const bool as_user : {false, true}) {
        const std::string who = as_user ? "an ordinary user (service)" : "root (direct)";
        SCOPED_TRACE(who);
        const std::string name = as_user ? "u-damaged" : "r-damaged";
        auto card = Card(name, Content::settings);
        ASSERT_TRUE(card);
        DamageRootCluster(card->path());
        EXPECT_TRUE(service().has_filesystem(card->path()));
        const CardState before = read_card_state(card->path());
        const PageRun run = FormatFromThePage(as_user, card->path(), name);
        const CardState after = read_card_state(card->path());
        EXPECT_TRUE(contains(run.question, "The card's settings (setup/setup.ini) cannot be kept: the card "
                                           "could not be mounted to read them ("))
            << run.question;
        EXPECT_TRUE(contains(run.question, "After the format the card will have the default settings."))
            << run.question;
        EXPECT_NE(run.message, "Format completed.");
        EXPECT_TRUE(contains(run.message, "The card's settings (setup/setup.ini) could not be kept: the card "
                                          "could not be mounted to read them ("))
            << run.message;
        EXPECT_EQ(run.message.back(), '.') << run.message;
        // The user said OK: the card is formatted all the same.
        EXPECT_TRUE(run.erased);
        EXPECT_EQ(after.fat_type, "FAT32");
        EXPECT_EQ(after.cluster_bytes, 32768u);
        record("format page, card not mounted whose root folder cluster is zero (udev: vfat), as " + who,
               before, after, "[question: " + run.question + "] " + run.message);
    }
}

} // namespace
