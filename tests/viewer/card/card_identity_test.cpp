// A card is known by its own volume serial, not by the reader's device, folder and label; its
// settings are read from the card alone, never through a link or a mount over its folders. On image
// files standing for cards, through the direct route.
#include "card_error.h"
#include "card_format.h"
#include "card_identity.h"
#include "card_settings_source.h"
#include "card_setup_file.h"
#include "child_process.h"
#include "counting_formatter.h"
#include "drive_e_job.h"
#include "fat_image_support.h"
#include "fat_label.h"
#include "file_bytes.h"
#include "format_job.h"
#include "platform/drives/drive_table.h"
#include "platform/fd/unique_fd.h"
#include "tests/support/as_ordinary_user.h"
#include "tests/support/bind_mount.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using card_test::read_bytes;
using card_test::TempFolder;
using card_test::write_file;
using trevik_test::BindMount;

namespace {

std::string blkid_uuid(const fs::path& image) {
    return card::trim_check_line(card_test::tool_output(
        {card::find_program("blkid").string(), "-p", "-s", "UUID", "-o", "value", image.string()}));
}

std::string serial_of(const fs::path& image) {
    plat::UniqueFd fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    std::string why;
    const std::optional<std::string> serial = card::read_volume_serial(fd.get(), &why);
    return serial ? *serial : "unreadable: " + why;
}

// An image of mb megabytes made by the tool's arguments (the image's path last).
fs::path make_volume(const fs::path& folder, const std::string& name, std::uint64_t mb,
                     std::vector<std::string> tool) {
    const fs::path image = folder / name;
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, mb * 1024 * 1024);
    tool.push_back(image.string());
    EXPECT_EQ(card::run_program(tool, nullptr, nullptr), 0) << tool.front();
    return image;
}

// A 64 MB FAT32 card image labelled TARSEL with the volume serial (eight hex digits).
fs::path tarsel_card(const fs::path& folder, const std::string& name, const char* serial) {
    return make_volume(folder, name, 64,
                       {card::find_program("mkfs.fat").string(), "-F", "32", "-n", "TARSEL", "-i", serial});
}

// The card put into the reader (its image copied to the reader's device) and mounted, with card A's
// settings, as drive E (TREVIK_DRIVES, which the caller removes): the folder it is mounted on.
fs::path put_in_reader(const fs::path& card, const fs::path& reader, const fs::path& folder) {
    fs::copy_file(card, reader);
    const fs::path root = folder / "media" / "TARSEL";
    write_file(root / "setup" / "setup.ini", "[SYSTEM]\r\nVERSION=A\r\n");
    ::setenv("TREVIK_DRIVES", ("E=" + root.string() + ",FAT32,removable,device:" + reader.string()).c_str(),
             1);
    return root;
}

} // namespace

// The serial as blkid and the disk service show it, read from the boot sector of each file system a
// card may hold; a boot sector that records none has none.
TEST(CardSerial, ReadFromTheBootSectorAsTheSystemShowsIt) {
    for (const char* tool : {"mkfs.fat", "mkntfs", "blkid"})
        ASSERT_FALSE(card::find_program(tool).empty()) << tool << " missing";
    TempFolder folder;
    const std::string mkfs = card::find_program("mkfs.fat").string();
    const struct {
        const char* what;
        std::uint64_t mb;
        std::vector<std::string> tool;
        const char* serial; // nullptr: as blkid shows it
    } cases[] = {
        {"FAT32", 64, {mkfs, "-F", "32", "-i", "1A2B3C4D"}, "1A2B-3C4D"},
        {"FAT16", 16, {mkfs, "-F", "16", "-i", "00C0FFEE"}, "00C0-FFEE"},
        {"FAT12", 2, {mkfs, "-F", "12", "-i", "DEADBEEF"}, "DEAD-BEEF"},
        {"NTFS", 16, {card::find_program("mkntfs").string(), "-q", "-F", "-f"}, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path image = make_volume(folder.path, "v" + std::to_string(n++) + ".img", c.mb, c.tool);
        const std::string serial = serial_of(image);
        EXPECT_EQ(serial, blkid_uuid(image));
        if (c.serial) {
            EXPECT_EQ(serial, c.serial);
        }
        EXPECT_FALSE(serial.empty());
    }
    // Nothing a serial can be read from: zeros, a sector cut short.
    std::array<unsigned char, 512> sector{};
    EXPECT_EQ(card::volume_serial_of_boot_sector(sector.data(), sector.size()), "");
    const fs::path fat = make_volume(folder.path, "cut.img", 64, {mkfs, "-F", "32", "-i", "1A2B3C4D"});
    {
        std::ifstream in(fat, std::ios::binary);
        in.read(reinterpret_cast<char*>(sector.data()), sector.size());
    }
    EXPECT_EQ(card::volume_serial_of_boot_sector(sector.data(), sector.size()), "1A2B-3C4D");
    EXPECT_EQ(card::volume_serial_of_boot_sector(sector.data(), 100), "");
}

// A FAT boot sector whose extended boot signature is missing or of the older kind: the serial read is
// the one blkid (and with it the disk service) reads, so that a card is the same card whoever read
// it. blkid reads a FAT32 serial whatever the signature, a FAT12/16 one only behind the signature.
TEST(CardSerial, ReadAsBlkidReadsItWhateverTheExtendedBootSignature) {
    for (const char* tool : {"mkfs.fat", "blkid"})
        ASSERT_FALSE(card::find_program(tool).empty()) << tool << " missing";
    TempFolder folder;
    const std::string mkfs = card::find_program("mkfs.fat").string();
    const struct {
        const char* what;
        std::uint64_t mb;
        const char* fat;
        std::streamoff signature_at;
        char signature;
        const char* serial; // as blkid shows it; "" for none
    } cases[] = {
        {"FAT32 without the signature", 64, "32", 0x42, 0x00, "1A2B-3C4D"},
        {"FAT32 with the older signature", 64, "32", 0x42, 0x28, "1A2B-3C4D"},
        {"FAT32 with another byte there", 64, "32", 0x42, 0x11, "1A2B-3C4D"},
        {"FAT16 without the signature", 16, "16", 0x26, 0x00, ""},
        {"FAT16 with the older signature", 16, "16", 0x26, 0x28, "1A2B-3C4D"},
        {"FAT12 without the signature", 2, "12", 0x26, 0x00, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path image = make_volume(folder.path, "s" + std::to_string(n++) + ".img", c.mb,
                                           {mkfs, "-F", c.fat, "-i", "1A2B3C4D"});
        {
            std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(c.signature_at);
            f.write(&c.signature, 1);
        }
        EXPECT_EQ(blkid_uuid(image), c.serial);
        EXPECT_EQ(serial_of(image), c.serial);
    }
}

// The question is asked about one card; before the answer, another card is put into the same reader
// (the same device, the same folder, the same label). The answer is not taken for that card: nothing
// is formatted, nothing copied, both cards stay as they were, and the user is told why. The same card
// still in the reader goes ahead.
TEST(CardIdentity, AnotherCardPutIntoTheReaderAtTheQuestionIsRefused) {
    ASSERT_FALSE(card::find_program("mkfs.fat").empty());
    for (const bool swapped : {true, false}) {
        SCOPED_TRACE(swapped ? "another card" : "the same card");
        TempFolder folder;
        const fs::path card_a = tarsel_card(folder.path, "a.img", "AAAA0001");
        const fs::path card_b = tarsel_card(folder.path, "b.img", "BBBB0002");
        const fs::path reader = folder.path / "reader.img";
        const fs::path root = put_in_reader(card_a, reader, folder.path);
        card_test::CountingFormatter formatter;
        card::FormatJobInput input =
            card_test::drive_e_job_with_source(folder.path / "card settings", formatter);
        ASSERT_TRUE(input.source);
        ASSERT_TRUE(input.source->card.serial);
        EXPECT_EQ(*input.source->card.serial, "AAAA-0001");
        const std::string reader_before = read_bytes(swapped ? card_b : card_a);
        if (swapped) {
            // Card A out, card B in: the same device, mounted on the same folder.
            fs::copy_file(card_b, reader, fs::copy_options::overwrite_existing);
            write_file(root / "setup" / "setup.ini", "[SYSTEM]\r\nVERSION=B\r\n");
        }
        const card::FormatJobResult result = card::run_format_job(input, formatter, nullptr);
        ::unsetenv("TREVIK_DRIVES");
        EXPECT_FALSE(result.erased);
        if (swapped) {
            EXPECT_EQ(formatter.calls, 0);
            EXPECT_EQ(
                result.message,
                "The card could not be formatted: another card is now in the reader (volume serial "
                "BBBB-0002), not the card you were asked about (volume serial AAAA-0001).\nNothing on the "
                "card was changed.");
            EXPECT_FALSE(result.settings_copy);
            EXPECT_TRUE(!fs::exists(folder.path / "card settings") ||
                        fs::is_empty(folder.path / "card settings"));
            EXPECT_EQ(read_bytes(root / "setup" / "setup.ini"), "[SYSTEM]\r\nVERSION=B\r\n");
        } else {
            EXPECT_EQ(formatter.calls, 1) << result.message;
        }
        // Neither card was written.
        EXPECT_EQ(read_bytes(reader), reader_before);
    }
}

namespace {

// The direct route's formatter, with something happening to the card after the user answered, before
// the format holds it.
class MeanwhileFormatter : public card::FatToolFormatter {
public:
    card::FormatResult Format(const card::FormatRequest& request,
                              const std::function<void(int)>& progress) override {
        if (meanwhile) {
            const std::function<void()> now = std::move(meanwhile);
            meanwhile = nullptr;
            now();
        }
        return card::FatToolFormatter::Format(request, progress);
    }
    std::function<void()> meanwhile;
};

// A card without a file system, whose first sector holds fill: nothing records a serial on it.
fs::path raw_card(const fs::path& folder, const std::string& name, char fill) {
    const fs::path image = folder / name;
    std::ofstream out(image, std::ios::binary);
    out << std::string(4096, fill);
    out.close();
    fs::resize_file(image, 64 * 1024 * 1024);
    return image;
}

} // namespace

// After the answer and before the format holds the card, another card is put into the reader, or
// another format gives the same card a new file system. The card is compared through the hold,
// before anything is written: by its serial, or, where it records none, by its first sector. The
// other card is left byte for byte as it was, nothing of the first card's settings is kept, and the
// loser of two formats is told that another format formatted the card meanwhile.
TEST(CardIdentity, TheCardIsComparedThroughTheHoldBeforeTheFirstWrite) {
    ASSERT_FALSE(card::find_program("mkfs.fat").empty());
    enum class Meanwhile { nothing, another_card, formatted_by_another_format };
    const struct {
        const char* what;
        bool serial; // the card records a volume serial
        Meanwhile meanwhile;
        const char* message; // nullptr: formatted
    } rows[] = {
        {"the same card", true, Meanwhile::nothing, nullptr},
        {"another card", true, Meanwhile::another_card,
         "The card could not be formatted: another card is now in the reader (volume serial BBBB-0002), not "
         "the card you were asked about (volume serial AAAA-0001).\nNothing on the card was changed."},
        {"the card formatted by another format", true, Meanwhile::formatted_by_another_format,
         "The card could not be formatted: the card you were asked about was formatted by another format "
         "meanwhile (volume serial "},
        {"the same card without a serial", false, Meanwhile::nothing, nullptr},
        {"another card, neither with a serial", false, Meanwhile::another_card,
         "The card could not be formatted: another card is now in the reader (its first sector differs), not "
         "the card you were asked about (which records no volume serial).\nNothing on the card was changed."},
        {"the card without a serial formatted by another format", false,
         Meanwhile::formatted_by_another_format,
         "The card could not be formatted: the card you were asked about was formatted by another format "
         "meanwhile (volume serial "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempFolder folder;
        const fs::path card_a =
            row.serial ? tarsel_card(folder.path, "a.img", "AAAA0001") : raw_card(folder.path, "a.img", 'a');
        const fs::path card_b =
            row.serial ? tarsel_card(folder.path, "b.img", "BBBB0002") : raw_card(folder.path, "b.img", 'b');
        const fs::path reader = folder.path / "reader.img";
        const fs::path root = put_in_reader(card_a, reader, folder.path);
        MeanwhileFormatter formatter;
        const card::FormatJobInput input =
            card_test::drive_e_job_with_source(folder.path / "card settings", formatter);
        ASSERT_TRUE(input.source);
        EXPECT_EQ(input.source->card.serial, std::optional<std::string>(row.serial ? "AAAA-0001" : ""));
        EXPECT_EQ(input.source->card.head.has_value(), !row.serial);
        std::string other_format;
        formatter.meanwhile = [&] {
            if (row.meanwhile == Meanwhile::another_card) {
                fs::copy_file(card_b, reader, fs::copy_options::overwrite_existing);
            } else if (row.meanwhile == Meanwhile::formatted_by_another_format) {
                // Another viewer's format of the same card, answered about the same card.
                card::FormatRequest r;
                r.device = reader;
                r.label = "TARSEL";
                r.card = input.source->card;
                r.volume_serial = card::new_volume_serial(input.source->card);
                const card::FormatResult done = card::FatToolFormatter().Format(r, nullptr);
                EXPECT_TRUE(done.formatted) << done.reason();
                other_format = read_bytes(reader);
            }
        };
        const card::FormatJobResult result = card::run_format_job(input, formatter, nullptr);
        ::unsetenv("TREVIK_DRIVES");
        if (!row.message) {
            EXPECT_TRUE(result.completed) << result.message;
            EXPECT_NE(serial_of(reader), row.serial ? "AAAA-0001" : "");
            continue;
        }
        EXPECT_FALSE(result.completed);
        EXPECT_FALSE(result.erased);
        EXPECT_EQ(result.message.rfind(row.message, 0), 0u) << result.message;
        EXPECT_FALSE(result.settings_copy);
        EXPECT_TRUE(!fs::exists(folder.path / "card settings") ||
                    fs::is_empty(folder.path / "card settings"));
        // Nothing more written: the other card, or the other format's file system, as they were.
        EXPECT_EQ(read_bytes(reader),
                  row.meanwhile == Meanwhile::another_card ? read_bytes(card_b) : other_format);
        if (row.meanwhile == Meanwhile::formatted_by_another_format) {
            EXPECT_NE(result.message.find("another card"), 0u);
            EXPECT_EQ(result.message.find("another card"), std::string::npos) << result.message;
        }
    }
}

// The card's settings are read from the card's own file system alone: "setup" or "setup.ini" that is
// a link (an NTFS card can hold one) or a mount over the card's folder (another file system, or
// another folder bound there) stops the format with its reason; nothing is copied off the card, and
// nothing on it changes. Both ways of opening are shown: openat2, and one step at a time (kernels
// without it).
TEST(CardSettingsSource, SettingsAreReadFromTheCardAlone) {
    const bool root_user = ::geteuid() == 0;
    const struct {
        const char* what;
        std::function<void(const fs::path& root, const fs::path& outside)> make;
        bool needs_mount;
        const char* reason; // nullptr: read
    } cases[] = {
        {"a plain file", [](const fs::path&, const fs::path&) {}, false, nullptr},
        {"setup.ini a link out of the card",
         [](const fs::path& root, const fs::path& outside) {
             fs::remove(root / "setup" / "setup.ini");
             fs::create_symlink(outside / "secret.ini", root / "setup" / "setup.ini");
         },
         false,
         "setup/setup.ini is a link; the card's settings are read and written on the card itself, never "
         "through a link"},
        {"setup a link out of the card",
         [](const fs::path& root, const fs::path& outside) {
             fs::remove_all(root / "setup");
             fs::create_symlink(outside, root / "setup");
         },
         false,
         "setup is a link; the card's settings are read and written on the card itself, never through a "
         "link"},
        {"setup.ini a link within the card",
         [](const fs::path& root, const fs::path&) {
             fs::rename(root / "setup" / "setup.ini", root / "setup" / "other.ini");
             fs::create_symlink("other.ini", root / "setup" / "setup.ini");
         },
         false,
         "setup/setup.ini is a link; the card's settings are read and written on the card itself, never "
         "through a link"},
        {"a folder mounted over setup", [](const fs::path&, const fs::path&) {}, true,
         "setup is another file system mounted on the card; the card's settings are read and written on "
         "the card itself"},
    };
    for (const bool with_openat2 : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (with_openat2 ? ", openat2" : ", step by step"));
            if (c.needs_mount && !root_user)
                continue; // a bind mount needs root; the build machine runs as root
            TempFolder folder;
            const fs::path root = folder.path / "card";
            const fs::path outside = folder.path / "outside";
            write_file(root / "setup" / "setup.ini", "[SYSTEM]\r\nVERSION=CARD\r\n");
            write_file(outside / "secret.ini", "[SECRET]\r\nKEY=not the card's\r\n");
            write_file(outside / "setup.ini", "[SECRET]\r\nKEY=not the card's\r\n");
            c.make(root, outside);
            std::unique_ptr<BindMount> bound;
            if (c.needs_mount) {
                bound = std::make_unique<BindMount>(outside, root / "setup");
                ASSERT_TRUE(bound->ok()) << std::strerror(errno);
            }
            plat::UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const setup::CardSetupText text = setup::read_card_setup_at(dir.get(), with_openat2);
            if (!c.reason) {
                EXPECT_EQ(text.bytes, std::optional<std::string>("[SYSTEM]\r\nVERSION=CARD\r\n"))
                    << text.error;
                continue;
            }
            EXPECT_FALSE(text.bytes);
            EXPECT_EQ(text.error, c.reason);
            if (!with_openat2)
                continue;
            // The whole format: refused before anything is copied or written.
            ::setenv("TREVIK_DRIVES", ("E=" + root.string() + ",FAT32,removable").c_str(), 1);
            card_test::CountingFormatter formatter;
            const card::FormatJobInput input = card_test::drive_e_job(folder.path / "card settings");
            const card::FormatJobResult result = card::run_format_job(input, formatter, nullptr);
            ::unsetenv("TREVIK_DRIVES");
            EXPECT_EQ(formatter.calls, 0);
            EXPECT_FALSE(result.erased);
            EXPECT_FALSE(result.settings_copy);
            EXPECT_FALSE(fs::exists(folder.path / "card settings"));
            EXPECT_EQ(result.message,
                      "The card could not be formatted: its settings (setup/setup.ini) could not be "
                      "read (" +
                          std::string(c.reason) + ").\nNothing on the card was changed.");
            EXPECT_EQ(read_bytes(outside / "secret.ini"), "[SECRET]\r\nKEY=not the card's\r\n");
        }
    }
}

// The card's settings are read by one reader for the format and the settings dialog, with one bound:
// a file larger than any settings file, or no plain file, stops the format before anything is copied
// or written, with the reason the dialog gives; a card whose "setup" is no folder has no settings for
// either, and is formatted with the default settings.
TEST(CardSettingsSource, TheFormatAndTheSettingsDialogReadTheCardsSettingsAlike) {
    const struct {
        const char* what;
        std::function<void(const fs::path& root)> make;
        std::string reason; // "": no settings file
    } cases[] = {
        {"setup.ini larger than any settings file",
         [](const fs::path& root) {
             fs::resize_file(root / "setup" / "setup.ini", setup::kMaxSetupIniBytes + 1);
         },
         "setup/setup.ini is larger than any settings file (" + std::to_string(setup::kMaxSetupIniBytes + 1) +
             " bytes)"},
        {"setup.ini a FIFO",
         [](const fs::path& root) {
             fs::remove(root / "setup" / "setup.ini");
             ASSERT_EQ(::mkfifo((root / "setup" / "setup.ini").c_str(), 0600), 0);
         },
         "setup/setup.ini is not a plain file"},
        {"setup a plain file",
         [](const fs::path& root) {
             fs::remove_all(root / "setup");
             write_file(root / "setup", "not a folder");
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const fs::path root = folder.path / "card";
        write_file(root / "setup" / "setup.ini", "[SYSTEM]\r\nVERSION=CARD\r\n");
        c.make(root);
        const setup::CardSetupText dialog = setup::read_card_setup(root);
        EXPECT_EQ(dialog.error, c.reason);
        EXPECT_FALSE(dialog.bytes);
        ::setenv("TREVIK_DRIVES", ("E=" + root.string() + ",FAT32,removable").c_str(), 1);
        card_test::CountingFormatter formatter;
        const card::FormatJobInput input = card_test::drive_e_job(folder.path / "card settings");
        const card::FormatJobResult result = card::run_format_job(input, formatter, nullptr);
        ::unsetenv("TREVIK_DRIVES");
        EXPECT_FALSE(result.settings_copy);
        if (c.reason.empty()) {
            EXPECT_EQ(formatter.calls, 1);
            continue;
        }
        EXPECT_EQ(formatter.calls, 0);
        EXPECT_FALSE(result.erased);
        EXPECT_FALSE(fs::exists(folder.path / "card settings"));
        EXPECT_EQ(result.message,
                  "The card could not be formatted: its settings (setup/setup.ini) could not be "
                  "read (" +
                      c.reason + ").\nNothing on the card was changed.");
    }
}

namespace {

// A formatter that finds the card mounted already, on a folder someone else mounted it on.
class MountedElsewhereFormatter : public card_test::CountingFormatter {
public:
    explicit MountedElsewhereFormatter(fs::path folder) : folder_(std::move(folder)) {}
    std::optional<card::CardMount> MountCard(const card::FormatRequest&, std::string*) override {
        return card::CardMount{folder_, false};
    }

private:
    fs::path folder_;
};

} // namespace

// A card another user mounted, in a folder only they may enter: the question says that it is their
// mount (named by the mount's owner), not that it "could not be mounted" with a bare "Permission
// denied"; root is such another user too. The mount is a tmpfs with the owner's uid= standing for
// their card; the program runs as the tests' ordinary user.
TEST(CardSettingsSource, AnotherUsersMountIsNamedAsTheirs) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a folder for another user";
    std::string problem;
    const passwd* me_entry = trevik_test::as_user_detail::ordinary_user(problem);
    ASSERT_TRUE(me_entry) << problem;
    const uid_t my_uid = me_entry->pw_uid;
    const gid_t my_gid = me_entry->pw_gid;
    for (const bool by_root : {false, true}) {
        SCOPED_TRACE(by_root ? "mounted by root" : "mounted by another ordinary user");
        const passwd* owner_entry =
            by_root ? ::getpwuid(0) : trevik_test::as_user_detail::test_user("trevik-test-b", problem);
        ASSERT_TRUE(owner_entry) << problem;
        // getpwnam's answers share one buffer: what is needed is kept apart.
        const std::string owner_name = owner_entry->pw_name;
        const uid_t owner_uid = owner_entry->pw_uid;
        const gid_t owner_gid = owner_entry->pw_gid;
        TempFolder folder;
        fs::permissions(folder.path, fs::perms::all);
        const fs::path media = folder.path / "media" / owner_name / "TARSEL";
        fs::create_directories(media);
        const std::string options =
            "uid=" + std::to_string(owner_uid) + ",gid=" + std::to_string(owner_gid) + ",mode=0700";
        ASSERT_EQ(::mount("tmpfs", media.c_str(), "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
        write_file(media / "setup" / "setup.ini", "[SYSTEM]\r\n");
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ends[0]);
            if (::setgid(my_gid) != 0 || ::setuid(my_uid) != 0)
                ::_exit(2);
            plat::Drive drive;
            drive.letter = 'E';
            drive.root = media;
            drive.file_system = "FAT32";
            drive.removable = true;
            drive.device = folder.path / "card.img";
            MountedElsewhereFormatter formatter(media);
            const card::SettingsSource source = card::find_settings_source(drive, formatter);
            const std::string text = source.other_users_mount + "\n" + card::settings_loss_warning(source);
            const bool written =
                ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::_exit(written ? 0 : 1);
        }
        ::close(ends[1]);
        std::string said;
        char block[512];
        for (ssize_t n; (n = ::read(ends[0], block, sizeof block)) > 0;)
            said.append(block, static_cast<std::size_t>(n));
        ::close(ends[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::umount2(media.c_str(), MNT_DETACH);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(said, owner_name +
                            "\nThe card's settings (setup/setup.ini) cannot be kept: the card is "
                            "mounted by another user (" +
                            owner_name + ") at " + media.string() +
                            ", where this user cannot read it.\nAfter the format the card will have the "
                            "default settings.");
    }
}

// The card read now held against the card asked about, by what can tell them apart: the serial where
// the card asked about had one, else its first sector; each card is named by what was compared, and
// a card that cannot be told from another is never taken for it.
TEST(CardIdentity, TheCardNowIsToldFromTheCardAskedAboutByWhatCanBeRead) {
    using Text = std::optional<std::string>;
    const card::CardIdentity a{Text("AAAA-0001"), std::nullopt};
    const card::CardIdentity no_serial{Text(""), Text("sector a")};
    const card::CardIdentity serial_unread{std::nullopt, Text("sector a")};
    const card::CardIdentity unread{std::nullopt, std::nullopt};
    const std::string unsure =
        "it could not be told whether the card in the reader is still the one you were "
        "asked about (";
    const std::string another = "another card is now in the reader (";
    const std::string marked = card::serial_text(card::new_volume_serial(a));
    const struct {
        const char* what;
        card::CardIdentity asked;
        Text serial_now;
        Text head_now;
        std::string reason;
    } rows[] = {
        {"the same serial, in other case", a, Text("aaaa-0001"), std::nullopt, ""},
        {"another serial", a, Text("BBBB-0002"), std::nullopt,
         another + "volume serial BBBB-0002), not the card you were asked about (volume serial AAAA-0001)"},
        {"a card recording no serial now", a, Text(""), std::nullopt,
         another + "no volume serial), not the card you were asked about (volume serial AAAA-0001)"},
        {"no serial readable now", a, std::nullopt, std::nullopt, unsure + "gone)"},
        {"formatted by another format", a, Text(marked), std::nullopt,
         "the card you were asked about was formatted by another format meanwhile (volume serial " + marked +
             " now, volume serial AAAA-0001 when you were asked); nothing more is done to it"},
        {"no serial, the same first sector", no_serial, Text(""), Text("sector a"), ""},
        {"no serial, another first sector", no_serial, Text(""), Text("sector b"),
         another + "its first sector differs), not the card you were asked about (which records no volume "
                   "serial)"},
        {"a serial now where none was", no_serial, Text("BBBB-0002"), std::nullopt,
         another + "volume serial BBBB-0002), not the card you were asked about (which records no volume "
                   "serial)"},
        {"no serial, nothing readable now", no_serial, std::nullopt, std::nullopt, unsure + "gone)"},
        {"serial unread, the same first sector", serial_unread, std::nullopt, Text("sector a"), ""},
        {"serial unread, another first sector", serial_unread, Text("BBBB-0002"), Text("sector b"),
         another + "volume serial BBBB-0002), not the card you were asked about (whose volume serial could "
                   "not be read)"},
        {"serial unread, a serial now", serial_unread, Text("BBBB-0002"), std::nullopt, unsure + "gone)"},
        {"nothing read when asked", unread, Text("AAAA-0001"), Text("sector a"),
         unsure + "the card you were asked about could not be read: gone)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(card::card_change_reason(row.asked, row.serial_now, row.head_now, "gone"), row.reason);
    }
}
