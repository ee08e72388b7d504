// The card's settings as the settings dialog and its pages read and write them: from the card alone.
// A "setup" or "setup/setup.ini" that leads out of the card (a link, a FIFO, another mount over it)
// is refused by every save with its reason; the file the link points at is neither copied onto the
// card nor changed, and nothing on the card changes.
#include "av_setup.h"
#include "black_box_setup.h"
#include "card_setup_file.h"
#include "setup_ini.h"
#include "setup_test_support.h"
#include "setup_values.h"
#include "tests/support/bind_mount.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using setup_test::ScratchCard;
using trevik_test::BindMount;

namespace {

constexpr const char* kPrivate = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBg\n-----END PRIVATE KEY-----\n"
                                 "[SYSTEM]\nBUZZER=OFF\n[DRIVER]\nNAME=not the card's\n";
constexpr const char* kCardSettings = "[SYSTEM]\r\nBUZZER=ON\r\nTIMEZONE=GMT+01:00\r\n";

// Everything below a folder as it stands, links not followed: "path" -> what the entry is and holds.
std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.lexically_relative(folder).string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
            entries[name] = "link to " + fs::read_symlink(path).string();
        else if (S_ISREG(st.st_mode))
            entries[name] = "file " + plat::read_whole_file(path).value_or("<unreadable>") + " mode " +
                            std::to_string(st.st_mode & 07777);
        else if (S_ISDIR(st.st_mode))
            entries[name] = "folder";
        else
            entries[name] = "other";
    }
    return entries;
}

const std::string kLink =
    " is a link; the card's settings are read and written on the card itself, never through a link";
const std::string kMount =
    " is another file system mounted on the card; the card's settings are read and written on the card "
    "itself";

struct LeadOut {
    const char* what;
    // Makes the card (root, with setup/setup.ini holding kCardSettings) lead out to outside, which
    // holds the private file "private.key" and a folder "folder" with its own setup.ini.
    std::function<void(const fs::path& root, const fs::path& outside)> make;
    // Bound over the card's entry (relative to root) from outside's entry, as root only can.
    const char* bind_from = nullptr;
    const char* bind_onto = nullptr;
    std::string reason;
};

std::vector<LeadOut> lead_outs() {
    return {
        {"setup.ini a link to a private file outside the card",
         [](const fs::path& root, const fs::path& outside) {
             fs::remove(root / "setup" / "setup.ini");
             fs::create_symlink(outside / "private.key", root / "setup" / "setup.ini");
         },
         nullptr, nullptr, "setup/setup.ini" + kLink},
        {"setup a link to a folder outside the card",
         [](const fs::path& root, const fs::path& outside) {
             fs::remove_all(root / "setup");
             fs::create_symlink(outside / "folder", root / "setup");
         },
         nullptr, nullptr, "setup" + kLink},
        {"setup.ini a link within the card",
         [](const fs::path& root, const fs::path&) {
             fs::rename(root / "setup" / "setup.ini", root / "setup" / "other.ini");
             fs::create_symlink("other.ini", root / "setup" / "setup.ini");
         },
         nullptr, nullptr, "setup/setup.ini" + kLink},
        {"setup.ini a FIFO",
         [](const fs::path& root, const fs::path&) {
             fs::remove(root / "setup" / "setup.ini");
             ASSERT_EQ(::mkfifo((root / "setup" / "setup.ini").c_str(), 0600), 0);
         },
         nullptr, nullptr, "setup/setup.ini is not a plain file"},
        {"a folder outside the card bound over setup", [](const fs::path&, const fs::path&) {}, "folder",
         "setup", "setup" + kMount},
        {"a private file outside the card bound over setup.ini", [](const fs::path&, const fs::path&) {},
         "private.key", "setup/setup.ini", "setup/setup.ini" + kMount},
    };
}

// Each save of the dialog and its pages, with the reason it gives where it gives one.
struct Save {
    const char* what;
    std::function<bool(const fs::path& root, std::string* why)> run;
};

std::vector<Save> saves() {
    return {
        {"the dialog's OK",
         [](const fs::path& root, std::string* why) {
             setup::ensure_setup_folder(root);
             setup::SetupValues values;
             values.driver_name = "Hong Gildong";
             values.voltage_item = "12.2 V";
             return setup::save_setup(root, values, why);
         }},
        {"the Default button",
         [](const fs::path& root, std::string* why) { return setup::write_default_setup(root, why); }},
        {"the two-channel page",
         [](const fs::path& root, std::string* why) {
             setup::AvSetup av = setup::load_av_setup(root);
             av.buzzer = 0;
             return setup::save_av_setup(root, av, why);
         }},
        {"the battery keys",
         [](const fs::path& root, std::string*) { return setup::update_battery_keys(root, "12.2"); }},
        {"one key", [](const fs::path& root,
                       std::string*) { return setup::write_setup_key(root, "SYSTEM", "BUZZER", "OFF"); }},
    };
}

TEST(CardSetupFile, SettingsThatLeadOutOfTheCardAreRefusedAndNothingChanges) {
    const bool root_user = ::geteuid() == 0;
    for (const LeadOut& c : lead_outs()) {
        if (c.bind_from && !root_user)
            continue; // a bind mount needs root; the build machine runs as root
        for (const Save& save : saves()) {
            SCOPED_TRACE(std::string(c.what) + ", " + save.what);
            ScratchCard folder("leadout");
            const fs::path root = folder.card();
            const fs::path outside = folder.outside();
            ASSERT_TRUE(folder.make_card_and_outside(kPrivate));
            fs::create_directories(root / "setup");
            fs::create_directories(outside / "folder");
            ASSERT_TRUE(plat::write_file_atomically(root / "setup" / "setup.ini", kCardSettings));
            ASSERT_TRUE(plat::write_file_atomically(outside / "folder" / "setup.ini", kPrivate));
            c.make(root, outside);
            ASSERT_FALSE(HasFatalFailure());
            // Taken before anything is bound over the card: the card as it is below any mount.
            const auto card_before = tree(root);
            const auto outside_before = tree(outside);
            std::unique_ptr<BindMount> bound;
            if (c.bind_from) {
                bound = std::make_unique<BindMount>(outside / c.bind_from, root / c.bind_onto);
                ASSERT_TRUE(bound->ok()) << std::strerror(errno);
            }

            // The pages read nothing of what lies outside: they show the defaults.
            const setup::CardSetupText read = setup::read_card_setup(root);
            EXPECT_EQ(read.error, c.reason);
            EXPECT_FALSE(read.bytes);
            EXPECT_EQ(setup::load_black_box_setup(root).buzzer_choice, 1);

            std::string why;
            EXPECT_FALSE(save.run(root, &why));
            if (std::string(save.what) != "the battery keys" && std::string(save.what) != "one key") {
                EXPECT_EQ(why, c.reason);
            }
            bound.reset();
            EXPECT_EQ(tree(root), card_before);
            EXPECT_EQ(tree(outside), outside_before);
            EXPECT_EQ(plat::read_whole_file(outside / "private.key"), kPrivate);
        }
    }
}

// The same saves on the card's own file: written, every other line kept; a card without "setup"
// gets the folder and the default body first.
TEST(CardSetupFile, TheCardsOwnFileIsReadAndWritten) {
    for (const Save& save : saves()) {
        SCOPED_TRACE(save.what);
        ScratchCard card("own");
        card.write_ini(kCardSettings);
        std::string why;
        EXPECT_TRUE(save.run(card.root(), &why)) << why;
        const std::string after = card.read("setup/setup.ini");
        EXPECT_NE(after, kCardSettings);
        EXPECT_EQ(plat::profile_string_from_text(after, "SYSTEM", "TIMEZONE", "") == "GMT+01:00",
                  std::string(save.what) != "the Default button");
    }
    ScratchCard bare("own_bare");
    EXPECT_EQ(setup::ensure_setup_folder(bare.root()), setup::SetupFolderResult::Created);
    EXPECT_EQ(setup::read_card_setup(bare.root()).bytes, std::string(setup::default_setup_body()));
}

// A card whose "setup" is a link: the folder is not made through it, and the default body is not
// written where it points.
TEST(CardSetupFile, TheSetupFolderIsNeverMadeThroughALink) {
    ScratchCard folder("folderlink");
    const fs::path root = folder.card();
    const fs::path outside = folder.outside();
    fs::create_directories(root);
    fs::create_directories(outside);
    fs::create_symlink(outside / "made", root / "setup"); // dangling
    EXPECT_EQ(setup::ensure_setup_folder(root), setup::SetupFolderResult::Existed);
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_TRUE(tree(outside).empty());
}

// The card's root files (the WiFi passphrase, the clock file) replace a link of that name, never
// write through it.
TEST(CardSetupFile, RootFilesReplaceALinkInsteadOfWritingThroughIt) {
    for (const char* name : {"wpa_passphrase.txt", "time.txt"}) {
        SCOPED_TRACE(name);
        ScratchCard folder("rootfile");
        const fs::path root = folder.card();
        const fs::path outside = folder.outside();
        ASSERT_TRUE(folder.make_card_and_outside(kPrivate));
        fs::create_symlink(outside / "private.key", root / name);
        std::string why;
        EXPECT_TRUE(setup::write_card_root_file(root, name, "12345678", &why)) << why;
        EXPECT_EQ(plat::read_whole_file(outside / "private.key"), kPrivate);
        EXPECT_FALSE(fs::is_symlink(root / name));
        EXPECT_EQ(plat::read_whole_file(root / name), "12345678");
    }
}

} // namespace
