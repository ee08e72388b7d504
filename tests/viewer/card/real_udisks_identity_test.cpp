// A card is known by its own identity, its settings are read from the card alone and saved whole,
// through the real disk service (udisks2 with polkitd and systemd-udevd) on loop devices, as root
// (the direct route) and as an ordinary user (the service's route), with the format page driven as
// the user drives it (format_page_call):
// - another card put into the same reader while the question is open (the same device, mounted on
//   the same folder, with the same label) is refused, and neither card changes;
// - a FAT32 card without the extended boot signature is formatted and keeps its settings;
// - a settings file that leads out of the card (a link, a folder mounted over "setup") stops the
//   format before anything is copied or written, and the settings dialog's save refuses it;
// - the settings saved onto the card by the settings dialog's save, the saving program stopped at
//   each rename of the settings file (before and after it) and the card taken out: the card holds
//   all the old settings or all the new ones.
// Each row records the card before and after and what the user read. Set TREVIK_REAL_UDISKS_TABLE
// to a file to collect the rows as a table.
#include "child_process.h"
#include "format_page_fixture.h"
#include "tests/support/as_ordinary_user.h"
#include "udisks_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using card_test::CardState;
using card_test::contains;
using card_test::fat_cards_mount;
using card_test::GrantOrdinaryUser;
using card_test::kSettingsA;
using card_test::kSettingsB;
using card_test::mounted_at;
using card_test::PageRun;
using card_test::read_bytes;
using card_test::record;
using card_test::shown_mount;
using card_test::volume_serial;
using card_test::write_file;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kMB = 1024 * 1024;
constexpr const char* kOutside = "[SECRET]\r\nKEY=a file of root's own, not the card's\r\n";

class RealUDisksIdentity : public card_test::FormatPageTest {
protected:
    void SetUp() override {
        FormatPageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* tool : {"dd", "ntfslabel"})
            ASSERT_FALSE(card::find_program(tool).empty()) << tool << " missing";
        PutBesideHomes(TREVIK_SETUP_SAVE_CALL, "setup_save_call");
        PutBesideHomes(TREVIK_STOP_AT_RENAME, "stop_at_rename.so");
    }

    // A card image labelled TARSEL with a recording and setup/setup.ini holding settings; FAT32 (the
    // card the recorder makes, where the service mounts FAT cards), or NTFS, which can hold a link (link_out:
    // setup.ini is a link to a file outside the card, link_target or else a file of root's own). Each image
    // has a volume serial of its own.
    fs::path CardImage(const std::string& name, bool fat, const std::string& settings, bool link_out = false,
                       const fs::path& link_target = {}) {
        if (fat)
            return FatCardImage(name, settings);
        const fs::path image = service().folder() / (name + ".img");
        std::ofstream(image, std::ios::binary).close();
        fs::resize_file(image, 64 * kMB);
        EXPECT_EQ(card::run_program({card::find_program("mkntfs").string(), "-q", "-F", "-f", "-L", "TARSEL",
                                     image.string()},
                                    nullptr, nullptr),
                  0);
        const fs::path folder = service().folder() / (name + "-writing");
        fs::create_directories(folder);
        EXPECT_EQ(card::run_program({card::find_program("ntfs-3g").string(), image.string(), folder.string()},
                                    nullptr, nullptr),
                  0);
        write_file(folder / "blackbox" / "14" / "03" / "15" / "09" / "20140315_090000_DNF.avi",
                   std::string(70000, 'v'));
        write_file(folder / "setup" / "setup.ini", settings);
        if (link_out) {
            fs::remove(folder / "setup" / "setup.ini");
            fs::create_symlink(link_target.empty() ? Outside() / "root-only.ini" : link_target,
                               folder / "setup" / "setup.ini");
        }
        EXPECT_EQ(
            card::run_program({card::find_program("umount").string(), folder.string()}, nullptr, nullptr), 0);
        return image;
    }

    // Gives the card image a volume serial of its own: images made within the same second may get
    // the same one from their tools.
    void SetSerial(const fs::path& image, bool fat, std::uint32_t serial) {
        if (!fat) {
            char hex[17];
            std::snprintf(hex, sizeof hex, "%08X%08X", serial, serial ^ 0x5A5A5A5Au);
            EXPECT_EQ(card::run_program({card::find_program("ntfslabel").string(),
                                         "--new-serial=" + std::string(hex), image.string()},
                                        nullptr, nullptr),
                      0);
            return;
        }
        card_test::set_fat_serial(image, serial);
    }

    // A folder of root's own beside the cards, with a file only root may read.
    fs::path Outside() {
        const fs::path folder = service().folder() / "outside";
        if (!fs::exists(folder / "root-only.ini")) {
            write_file(folder / "root-only.ini", kOutside);
            write_file(folder / "setup.ini", kOutside);
            fs::permissions(folder / "root-only.ini", fs::perms::owner_read | fs::perms::owner_write);
        }
        return folder;
    }
};

// The question is asked about card A; before the answer, card A is taken out and card B, with the
// same label, put into the same reader and mounted on the same folder by the same user. The answer
// is not taken for card B: the format is refused, the user is told that another card is in the
// reader, and neither card changes.
TEST_F(RealUDisksIdentity, AnotherCardInTheSameReaderAtTheQuestionIsRefused) {
    const bool fat = fat_cards_mount();
    int n = 0;
    AsRootAndAsUser([&](const bool as_user, const std::string& who) {
        for (const bool desktop : {false, true}) {
            const std::string what =
                std::string("another card put into the reader at the question, ") +
                (desktop ? "card A mounted by the desktop" : "card A mounted by the page") +
                ", card B mounted by the desktop on the same folder";
            SCOPED_TRACE(what + ", " + who);
            const std::string name = "identity" + std::to_string(n++);
            const fs::path image_a = CardImage(name + "a", fat, kSettingsA);
            const fs::path image_b = CardImage(name + "b", fat, kSettingsB);
            SetSerial(image_a, fat, 0x1A2B0000u + static_cast<std::uint32_t>(n));
            SetSerial(image_b, fat, 0x5E6F0000u + static_cast<std::uint32_t>(n));
            const std::string serial_a = volume_serial(image_a), serial_b = volume_serial(image_b);
            ASSERT_NE(serial_a, serial_b);
            auto card = Attach(image_a);
            ASSERT_TRUE(card);
            const fs::path device = card->path();
            const CardState before_a = State(device);
            const CardState before_b = State(image_b);
            ASSERT_EQ(before_a.files.count("/setup/setup.ini"), 1u) << card_test::describe_files(before_a);
            ASSERT_EQ(before_b.files.count("/setup/setup.ini"), 1u) << card_test::describe_files(before_b);
            const std::string mounted_before = desktop ? DesktopMount(as_user, device) : "";
            const fs::path card_a_out = service().folder() / (name + "a-out.img");
            std::string at_question, after_swap;
            const PageRun run = FormatPage(as_user, device, [&] {
                at_question = mounted_at(device);
                // Card A out: released, as the desktop's eject does, and kept as it left the reader.
                Unmount(device);
                fs::copy_file(image_a, card_a_out, fs::copy_options::overwrite_existing);
                // Card B in: the reader's device now reads card B.
                SwapIn(image_b, device, serial_b);
                after_swap = DesktopMount(as_user, device);
            });
            const std::string mounted_after = TakeOut(device);
            const CardState after_b = State(device);
            const CardState after_a = State(card_a_out);
            EXPECT_EQ(run.exit_code, 0) << run.output;
            ASSERT_EQ(run.boxes.size(), 2u) << run.output;
            // The same reader, folder and label: only the card's own identity tells them apart.
            EXPECT_FALSE(at_question.empty());
            EXPECT_EQ(after_swap, at_question);
            const std::string& message = run.boxes[1];
            EXPECT_EQ(message,
                      "The card could not be formatted: another card is now in the reader (volume serial " +
                          serial_b + "), not the card you were asked about (volume serial " + serial_a +
                          "). / Nothing on the card was changed.");
            EXPECT_EQ(after_b.fat_type, before_b.fat_type);
            EXPECT_EQ(after_b.label, before_b.label);
            EXPECT_EQ(after_b.files, before_b.files);
            EXPECT_EQ(after_a.fat_type, before_a.fat_type);
            EXPECT_EQ(after_a.files, before_a.files);
            EXPECT_TRUE(KeptCopies(as_user).empty());
            record(what + ", " + who + " [at the question: card A " + shown_mount(at_question) + "; card B " +
                       shown_mount(after_swap) + "; after: " + shown_mount(mounted_after) + "]",
                   before_b, after_b,
                   "[question: " + run.boxes[0] + "] " + message +
                       " [card A after: " + card_test::describe_files(after_a) +
                       ", before: " + card_test::describe_files(before_a) + "]");
        }
    });
}

// A FAT32 card whose boot sector has no extended boot signature (the serial is there all the same,
// and blkid and the disk service read it): one card whoever reads it, so it is formatted on every
// route, mounted by the desktop or by the page, and comes back with its settings.
TEST_F(RealUDisksIdentity, AFatCardWithoutTheExtendedBootSignatureIsFormatted) {
    ASSERT_TRUE(fat_cards_mount()) << "the disk service does not mount FAT cards here";
    int n = 0;
    AsRootAndAsUser([&](const bool as_user, const std::string& who) {
        for (const bool desktop : {true, false}) {
            const std::string what = std::string("a FAT32 card without the extended boot signature, ") +
                                     (desktop ? "mounted by the desktop" : "mounted by the page");
            SCOPED_TRACE(what + ", " + who);
            ClearKeptCopies(as_user);
            const fs::path image = FatCardImage("unsigned" + std::to_string(n++), kSettingsA);
            SetSerial(image, true, 0x3C4D0000u + static_cast<std::uint32_t>(n));
            {
                // Byte 0x42 of the boot sector and of its backup (sector 6).
                std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
                for (const std::streamoff at : {0x42, 6 * 512 + 0x42}) {
                    f.seekp(at);
                    f.put('\0');
                }
                ASSERT_TRUE(f.good());
            }
            const std::string serial_before = volume_serial(image);
            ASSERT_FALSE(serial_before.empty()) << "blkid reads no serial";
            auto card = Attach(image);
            ASSERT_TRUE(card);
            const fs::path device = card->path();
            const CardState before = State(device);
            ASSERT_EQ(before.files.count("/setup/setup.ini"), 1u) << card_test::describe_files(before);
            const std::string mounted_before = desktop ? DesktopMount(as_user, device) : "";
            const PageRun run = FormatPage(as_user, device);
            const std::string mounted_after = TakeOut(device);
            const CardState after = State(device);
            EXPECT_EQ(run.exit_code, 0) << run.output;
            ASSERT_EQ(run.boxes.size(), 2u) << run.output;
            EXPECT_EQ(run.boxes[1], "Format completed.");
            EXPECT_EQ(after.fat_type, "FAT32");
            EXPECT_EQ(after.cluster_bytes, 32768u);
            ASSERT_EQ(after.files.count("/setup/setup.ini"), 1u) << card_test::describe_files(after);
            EXPECT_EQ(after.files.at("/setup/setup.ini"), before.files.at("/setup/setup.ini"));
            EXPECT_NE(volume_serial(device), serial_before);
            EXPECT_TRUE(KeptCopies(as_user).empty());
            record(what + ", " + who + " [serial " + serial_before + "; before: " +
                       shown_mount(mounted_before) + "; after: " + shown_mount(mounted_after) + "]",
                   before, after, "[question: " + run.boxes[0] + "] " + run.boxes[1]);
        }
    });
}

// setup.ini leads out of the card: a link (an NTFS card can hold one) to a file only root may read,
// or a folder of root's own mounted over the card's "setup" while the question is open. The format
// is refused with the reason before anything is written; nothing is copied off the card; the card
// is unchanged.
TEST_F(RealUDisksIdentity, SettingsThatLeadOutOfTheCardStopTheFormat) {
    const bool fat = fat_cards_mount();
    int n = 0;
    AsRootAndAsUser([&](const bool as_user, const std::string& who) {
        for (const bool link : {true, false}) {
            const std::string what =
                link
                    ? "setup.ini a link to a file of root's own outside the card (NTFS card)"
                    : std::string("a folder of root's own mounted over the card's setup/ at the question (") +
                          (fat ? "FAT32" : "NTFS") + " card)";
            SCOPED_TRACE(what + ", " + who);
            ClearKeptCopies(as_user);
            auto card =
                Attach(CardImage("linked" + std::to_string(n++), link ? false : fat, kSettingsA, link));
            ASSERT_TRUE(card);
            const fs::path device = card->path();
            const CardState before = State(device);
            // The link: the page mounts the card to read it. The folder over setup/: mounted by the
            // desktop, so that what the page finds is the desktop's mount with the folder on it.
            const std::string mounted_before = link ? "" : DesktopMount(as_user, device);
            std::string at_question;
            bool bound = false;
            const PageRun run = FormatPage(as_user, device, [&] {
                at_question = mounted_at(device);
                if (link || at_question.empty())
                    return;
                bound = ::mount(Outside().c_str(), (fs::path(at_question) / "setup").c_str(), nullptr,
                                MS_BIND, nullptr) == 0;
                EXPECT_TRUE(bound) << std::strerror(errno);
            });
            if (bound)
                ::umount2((fs::path(at_question) / "setup").c_str(), MNT_DETACH);
            const std::string mounted_after = TakeOut(device);
            const CardState after = State(device);
            EXPECT_EQ(run.exit_code, 0) << run.output;
            ASSERT_EQ(run.boxes.size(), 2u) << run.output;
            const std::string& message = run.boxes[1];
            const std::string reason =
                link ? "setup/setup.ini is a link; the card's settings are read and written on the card "
                       "itself, never through a link"
                     : "setup is another file system mounted on the card; the card's settings are read and "
                       "written on the card itself";
            EXPECT_EQ(message,
                      "The card could not be formatted: its settings (setup/setup.ini) could not be read (" +
                          reason + "). / Nothing on the card was changed.");
            EXPECT_FALSE(contains(run.output, "not the card's")) << run.output;
            EXPECT_TRUE(KeptCopies(as_user).empty());
            EXPECT_EQ(after.fat_type, before.fat_type);
            EXPECT_EQ(after.label, before.label);
            EXPECT_EQ(after.files, before.files);
            EXPECT_EQ(read_bytes(Outside() / "setup.ini"), kOutside);
            record(what + ", " + who + " [before: " + shown_mount(mounted_before) + "; at the question: " +
                       shown_mount(at_question) + "; after: " + shown_mount(mounted_after) + "]",
                   before, after, "[question: " + run.boxes[0] + "] " + message);
        }
    });
}

// The settings dialog's save on an NTFS card whose setup/setup.ini links out of the card to the
// private key of the user who saves (root's own, or the ordinary user's in their home, 0600): the
// save is refused with the reason, the key is unchanged, the card is unchanged (its settings entry,
// the folder's listing) and nothing of the key is on it.
TEST_F(RealUDisksIdentity, TheSettingsDialogRefusesSettingsThatLeadOutOfTheCard) {
    const std::string key = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n"
                            "-----END PRIVATE KEY-----\n";
    int n = 0;
    AsRootAndAsUser([&](const bool as_user, const std::string& who) {
        const std::string what = "the settings dialog's save, setup.ini a link to the user's private key "
                                 "(NTFS card)";
        SCOPED_TRACE(what + ", " + who);
        const fs::path private_key = Home(as_user) / "private.key";
        write_file(private_key, key);
        ASSERT_EQ(::chmod(private_key.c_str(), 0600), 0);
        if (as_user) {
            ASSERT_EQ(::chown(private_key.c_str(), user_.pw_uid, user_.pw_gid), 0);
        }
        auto card =
            Attach(CardImage("dialoglink" + std::to_string(n++), false, kSettingsA, true, private_key));
        ASSERT_TRUE(card);
        const fs::path device = card->path();
        auto listing = [&] {
            std::vector<std::string> lines;
            card::run_program(
                {card::find_program("ntfsls").string(), "-a", "-l", "-p", "/setup", device.string()}, &lines,
                nullptr);
            return lines;
        };
        const CardState before = State(device);
        const std::vector<std::string> listed_before = listing();
        ASSERT_FALSE(listed_before.empty());
        const std::string folder = DesktopMount(as_user, device);
        ASSERT_FALSE(folder.empty());
        std::vector<std::string> said;
        const int rc = Run(as_user, {(service().folder() / "setup_save_call").string(), folder}, &said);
        const std::string shown = card_test::joined(said);
        Unmount(device);
        const CardState after = State(device);
        EXPECT_EQ(rc, 1) << shown;
        EXPECT_TRUE(contains(shown, "failed: setup/setup.ini is a link; the card's settings are read and "
                                    "written on the card itself, never through a link"))
            << shown;
        EXPECT_EQ(read_bytes(private_key), key);
        EXPECT_EQ(after.label, before.label);
        EXPECT_EQ(after.files, before.files);
        EXPECT_EQ(listing(), listed_before);
        EXPECT_FALSE(contains(NtfsSettings(device).value_or(""), "PRIVATE KEY"));
        record(what + ", " + who + " [mounted at " + folder + "; after: taken out]", before, after, shown);
    });
}

// A card another user mounted through the service, in their folder that this user may not enter: the
// question says that the settings cannot be kept because the card is that user's mount, by name, not
// "could not be mounted ... Permission denied". Answered Cancel: the card stays as it was, theirs.
TEST_F(RealUDisksIdentity, ACardAnotherUserMountedIsNamedAsTheirs) {
    const bool fat = fat_cards_mount();
    auto card = Attach(CardImage("theirs", fat, kSettingsA));
    ASSERT_TRUE(card);
    const fs::path device = card->path();
    const CardState before = State(device);
    std::string other;
    const std::string mounted_before = MountAsOtherUser(device, &other);
    ASSERT_FALSE(mounted_before.empty());
    GrantOrdinaryUser grant(user_.pw_name);
    ASSERT_TRUE(grant.ready()) << "polkitd did not grant the ordinary user" << service().logs();
    const PageRun run = FormatPage(true, device, nullptr, {"--cancel"});
    const std::string mounted_after = mounted_at(device);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(run.boxes.size(), 1u) << run.output;
    EXPECT_TRUE(
        contains(run.boxes[0], "The card's settings (setup/setup.ini) cannot be kept: the card is mounted "
                               "by another user (" +
                                   other + ") at " + mounted_before + ", where this user cannot read it."))
        << run.boxes[0];
    EXPECT_FALSE(contains(run.boxes[0], "Permission denied")) << run.boxes[0];
    EXPECT_EQ(mounted_after, mounted_before);
    Unmount(device);
    const CardState after = State(device);
    EXPECT_EQ(after.files, before.files);
    record("a card " + other +
               " mounted, the format page opened by another ordinary user (service) [before: " +
               shown_mount(mounted_before) + "; after: " + shown_mount(mounted_after) + "]",
           before, after, "[question, answered Cancel: " + run.boxes[0] + "]");
}

// The settings dialog's save onto a mounted card, the saving program stopped at the N-th rename of
// setup.ini (before it, or right after it) and the card taken out (released through the service):
// the card holds the old settings byte for byte, or the new ones byte for byte, never a mix. The
// save renames the file once: stopped before it, all old; after it, all new; a program told to stop
// at a second rename never meets one and ends with all new.
TEST_F(RealUDisksIdentity, SettingsSavedAndTheCardTakenOutAtEveryRenameAreAllOldOrAllNew) {
    // What the save makes of the old settings, made in a folder of the test's own.
    const std::string old_settings = kSettingsA;
    const fs::path scratch = service().folder() / "save-scratch";
    write_file(scratch / "setup" / "setup.ini", old_settings);
    std::vector<std::string> lines;
    ASSERT_EQ(card::run_program({(service().folder() / "setup_save_call").string(), scratch.string()}, &lines,
                                nullptr),
              0)
        << card_test::joined(lines);
    const std::string new_settings = read_bytes(scratch / "setup" / "setup.ini");
    ASSERT_NE(new_settings, old_settings);
    int n = 0;
    // FAT cards as the recorder's, mounted through the FUSE helper (which keeps no file modes), and
    // NTFS cards.
    for (const bool fat : {true, false})
        for (const bool as_user : {false, true}) {
            const auto grant = GrantFor(as_user);
            ASSERT_TRUE(!grant || grant->ready())
                << "polkitd did not grant the ordinary user" << service().logs();
            const std::string who = as_user ? "as an ordinary user" : "as root";
            const struct {
                int rename;
                const char* when;
                bool all_new;
            } rows[] = {{1, "before", false}, {1, "after", true}, {2, "before", true}};
            for (const auto& row : rows) {
                const std::string what = std::string("settings saved, the program stopped ") + row.when +
                                         " rename " + std::to_string(row.rename) +
                                         " of setup.ini and the card " + "taken out (" +
                                         (fat ? "FAT32" : "NTFS") + " card)";
                SCOPED_TRACE(what + ", " + who);
                auto card = Attach(CardImage("saved" + std::to_string(n++), fat, old_settings));
                ASSERT_TRUE(card);
                const fs::path device = card->path();
                const CardState before = State(device);
                const std::string folder = DesktopMount(as_user, device);
                ASSERT_FALSE(folder.empty());
                std::vector<std::string> said;
                const int rc =
                    Run(as_user, {(service().folder() / "setup_save_call").string(), folder}, &said,
                        {"LD_PRELOAD=" + (service().folder() / "stop_at_rename.so").string(),
                         "TREVIK_STOP_AT_RENAME=" + std::to_string(row.rename),
                         "TREVIK_STOP_WHEN=" + std::string(row.when)});
                const std::string shown = card_test::joined(said);
                if (row.rename == 1) {
                    EXPECT_EQ(rc, 86) << shown;
                    EXPECT_TRUE(contains(shown, std::string("stopped ") + row.when + " rename 1")) << shown;
                } else {
                    // It ended by itself: it renamed the settings file once.
                    EXPECT_EQ(rc, 0) << shown;
                    EXPECT_TRUE(contains(shown, "renames: 1")) << shown;
                }
                // The card taken out.
                Unmount(device);
                const CardState after = State(device);
                const std::size_t now =
                    after.files.count("/setup/setup.ini") ? after.files.at("/setup/setup.ini") : 0;
                const std::size_t old_hash = std::hash<std::string>()(old_settings);
                const std::size_t new_hash = std::hash<std::string>()(new_settings);
                EXPECT_EQ(now, row.all_new ? new_hash : old_hash) << (now == old_hash   ? "all old"
                                                                      : now == new_hash ? "all new"
                                                                                        : "a mix or none");
                record(what + ", " + who + " [mounted at " + folder + "; after: taken out]", before, after,
                       shown + " -> setup.ini " +
                           (now == old_hash   ? "all old"
                            : now == new_hash ? "all new"
                                              : "neither old nor new"));
            }
        }
}

} // namespace
