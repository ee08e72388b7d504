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
#include "format_page_fixture.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using card_test::CardState;
using card_test::contains;
using card_test::mounted_at;
using card_test::PageRun;
using card_test::read_card_state;
using card_test::record;
using card_test::shown_mount;
using card_test::write_file;

namespace {

constexpr const char* kSettings = "[SYSTEM]\r\nVERSION=1020304\r\nTIMEZONE=GMT+01:00\r\n";

class RealUDisksMovingCard : public card_test::FormatPageTest {
protected:
    // A 300 MB FAT32 card labelled TARSEL with setup/setup.ini, attached; nothing mounts it.
    std::unique_ptr<card_test::LoopDevice> FatCard(const std::string& name) {
        const fs::path image = service().folder() / (name + ".img");
        const fs::path files = service().folder() / (name + "-content");
        write_file(files / "setup" / "setup.ini", kSettings);
        card_test::make_fat_card_image(image, files);
        return Attach(image);
    }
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
    AsRootAndAsUser([&](const bool as_user, const std::string& who) {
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
            const PageRun run = FormatPage(as_user, card->path(), nullptr, row.flags);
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
    });
}

// A check of a card that nothing mounted, as the check page runs it: the card is checked as it is
// and left unmounted, and no line says that it could not be mounted again.
TEST_F(RealUDisksMovingCard, AnUnmountedCardCheckedStaysUnmounted) {
    int n = 0;
    AsRootAndAsUser([&](const bool as_user, const std::string& who) {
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
    });
}
