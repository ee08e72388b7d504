// Format and check through the disk service (UDisks2) over D-Bus, against a stand-in service on a
// private bus started here, working on FAT32 image files with dosfstools and answering as UDisks2
// 2.9.4 does (and, where asked, as a 2.10 service that takes mkfs arguments). After every failure
// that wrote nothing each file of the card image is still there byte for byte (listed and hashed
// with mtools); a failure after the service's wipe says that the card may no longer be readable.
#include "card_check.h"
#include "card_error.h"
#include "card_format.h"
#include "card_hold.h"
#include "card_lock.h"
#include "card_ui_support.h"
#include "child_process.h"
#include "dlg_format_option.h"
#include "fat_image_support.h"
#include "fat_label.h"
#include "file_bytes.h"
#include "format_call.h"
#include "format_job.h"
#include "page_chk_disk.h"
#include "platform/fd/unique_fd.h"
#include "setup_ini.h"
#include "stand_in_service.h"
#include "tests/support/box_answerer.h"
#include "udisks_tools.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTimer>

#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const kDevice = card_test::stand_in_device();

void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

using Files = card_test::ImageFiles;
using card_test::image_files;

std::string listing(const Files& files) {
    if (files.empty())
        return "(none)";
    std::string text;
    for (const auto& [name, hash] : files)
        text += (text.empty() ? "" : ", ") + name.substr(3) + " #" + std::to_string(hash % 100000);
    return text;
}

// A private bus and the stand-in service on it, both ended with the test.
using Service = card_test::StandInService;

class UDisksCard : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"dbus-daemon", "mkfs.fat", "fsck.fat", "mcopy", "mdir", "mtype", "mdeltree"})
            if (card::find_program(tool).empty())
                GTEST_SKIP() << tool << " missing";
        folder_ = fs::temp_directory_path() / ("trevik_udisks_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The format's image and the card's settings copy go to the user's folders: these.
        ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        image_ = folder_ / "card.img";
        mount_ = folder_ / "media" / "card";
        std::ofstream(image_, std::ios::binary).close();
        fs::resize_file(image_, 2200ull * 1024 * 1024);
        card::FormatRequest f;
        f.device = image_;
        f.label = "TARSEL";
        ASSERT_TRUE(card_test::format_call(card::FatToolFormatter(), f, nullptr, nullptr));
        const fs::path content = folder_ / "content";
        write_file(content / "blackbox" / "14" / "03" / "15" / "09" / "20140315_090000_DNF.avi",
                   std::string(70000, 'v'));
        write_file(content / "blackbox" / "14" / "03" / "15" / "09" / "log.txt", "$G,1,2*00\n");
        write_file(content / "setup" / "setup.ini", "[SYSTEM]\r\nVERSION=1020304\r\n");
        for (const char* top : {"blackbox", "setup"})
            ASSERT_EQ(card::run_program({card::find_program("mcopy").string(), "-s", "-i", image_.string(),
                                         (content / top).string(), "::/"},
                                        nullptr, nullptr),
                      0);
        before_ = image_files(image_);
        ASSERT_EQ(before_.size(), 3u);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv("XDG_DATA_HOME");
    }

    // The card's file system as blkid and minfo see it: "FAT32 64" is FAT32 with 32 KB clusters.
    std::string FileSystem() const {
        const std::string info =
            card_test::tool_output({card::find_program("minfo").string(), "-i", image_.string(), "::"});
        const std::size_t at = info.find("cluster size: ");
        const std::string type = info.find("disk type=\"FAT32") != std::string::npos ? "FAT32" : "not FAT32";
        return at == std::string::npos ? "unreadable"
                                       : type + " " + std::to_string(std::atoi(info.c_str() + at + 14));
    }

    // Whether blkid still finds a file system on the card.
    bool Readable() const {
        return card::run_program({"/sbin/blkid", "-p", image_.string()}, nullptr, nullptr) == 0;
    }

    // The files kept in the user's data folder while the card was formatted.
    std::vector<fs::path> SettingsCopies() const {
        std::vector<fs::path> copies;
        std::error_code ec;
        for (fs::directory_iterator it(folder_ / "data", ec), end; !ec && it != end; it.increment(ec))
            for (const auto& e : fs::recursive_directory_iterator(it->path()))
                if (e.is_regular_file())
                    copies.push_back(e.path());
        return copies;
    }

    std::unique_ptr<Service> Start(const QStringList& flags = {}) {
        auto service = std::make_unique<Service>(folder_, image_, mount_, flags);
        EXPECT_TRUE(service->ok);
        client_ = std::make_shared<card::UDisksClient>(service->address);
        return service;
    }

    // The image as the card holds it once the service has written its folder back.
    Files Settle() {
        std::string error;
        EXPECT_TRUE(client_->Unmount(kDevice, &error)) << error;
        return image_files(image_);
    }

    void Report(const std::string& what, const Files& after) {
        std::cout << "| " << what << " | " << listing(before_) << " | " << listing(after) << " |\n";
    }

    card::FormatRequest Request(const std::string& label) {
        card::FormatRequest r;
        r.device = kDevice;
        r.label = label;
        return r;
    }

    // Card B: the same card with a serial (BBB0-0002) and settings of its own, made beside the card;
    // "" with a test failure when it could not be made.
    fs::path CardB() {
        const fs::path card_b = folder_ / "card-b.img";
        fs::copy_file(image_, card_b, fs::copy_options::overwrite_existing);
        {
            std::fstream f(card_b, std::ios::in | std::ios::out | std::ios::binary);
            for (const std::streamoff at : {0x43, 6 * 512 + 0x43}) {
                f.seekp(at);
                f.write("\x02\x00\xB0\xBB", 4);
            }
        }
        write_file(folder_ / "b" / "setup.ini", "[SYSTEM]\r\nVERSION=5060708\r\n");
        const int rc = card::run_program({card::find_program("mcopy").string(), "-o", "-i", card_b.string(),
                                          (folder_ / "b" / "setup.ini").string(), "::/setup/setup.ini"},
                                         nullptr, nullptr);
        EXPECT_EQ(rc, 0) << "card B's settings could not be written";
        return rc == 0 ? card_b : fs::path();
    }

    // The stand-in's card starts mounted: released for the check and mounted again.
    card::CheckRequest CheckRequest() const {
        card::CheckRequest r;
        r.device = kDevice;
        r.file_system = "FAT32";
        r.mounted = true;
        return r;
    }

    // The format dialog on drive E as the user drives it: the message boxes it showed and the
    // label it shows at the end.
    struct DialogRun {
        QStringList texts;
        QString label;
    };
    DialogRun FormatInDialog(std::shared_ptr<card::VolumeFormatter> formatter, const QString& label) {
        CDlgFormatOption dlg("E:", nullptr, std::move(formatter));
        QLineEdit* edit = dlg.findChild<QLineEdit*>(QString::number(CDlgFormatOption::kLabelId));
        edit->setText(label);
        dlg.show();
        BoxAnswerer answers;
        dlg.OnStart();
        EXPECT_TRUE(wait_for([&] { return answers.texts.size() >= 2 && !dlg.Running(); }));
        return {answers.texts, edit->text()};
    }

    // Formatted, with the recorder's folders and its own configuration back.
    void ExpectFormattedWithItsConfiguration(const Files& after) {
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after.begin()->first, "::/setup/setup.ini");
        EXPECT_EQ(after.begin()->second, before_.at("::/setup/setup.ini"));
        EXPECT_NE(
            card_test::tool_output({card::find_program("mdir").string(), "-b", "-i", image_.string(), "::"})
                .find("::/blackbox/"),
            std::string::npos);
    }

    fs::path folder_, image_, mount_;
    Files before_;
    std::shared_ptr<card::UDisksClient> client_;
};

} // namespace

// Every label and either kind of service: FAT32 with 32 KB clusters and the label as given, in its
// case and its code page. The 2.9 service formats no FAT32 itself: the file system is made on an
// image and written through the device it opens; a 2.10 service is handed mkfs's arguments.
TEST_F(UDisksCard, FormatsFat32With32KbClustersAndEveryLabel) {
    const struct {
        const char* label;
        int code_page;
    } cases[] = {{"TARSEL", 850}, {"Tarsel", 850}, {"caf\u00e9", 850}, {"\ud55c\uae00\uce74\ub4dc", 949}};
    for (const char* version : {"2.9.4", "2.10.1"}) {
        for (const auto& c : cases) {
            auto service = Start({"--version", version});
            card::UDisksFormatter formatter(client_);
            std::vector<int> progress;
            std::string error;
            const card::FormatRequest r = Request(c.label);
            ASSERT_TRUE(card_test::format_call(
                formatter, r, [&](int p) { progress.push_back(p); }, &error))
                << version << " " << c.label << ": " << error;
            EXPECT_EQ(progress.back(), 100);
            EXPECT_EQ(formatter.ReadLabel(r), c.label);
            // The card is mounted again, empty.
            EXPECT_TRUE(fs::is_directory(mount_));
            EXPECT_TRUE(fs::is_empty(mount_));
            const Files after = Settle();
            EXPECT_TRUE(after.empty());
            const std::string label = card::trim_check_line(
                card_test::tool_output({"/bin/sh", "-c",
                                        "blkid -p -s LABEL -o value \"$0\" | iconv -f CP" +
                                            std::to_string(c.code_page) + " -t UTF-8",
                                        image_.string()}));
            EXPECT_EQ(label, c.label) << version;
            EXPECT_EQ(FileSystem(), "FAT32 64") << version << " " << c.label;
            // The image the 2.9 route made is gone.
            EXPECT_TRUE(!fs::exists(folder_ / "cache") ||
                        fs::is_empty(folder_ / "cache" / "Tarsel Bendro" / "format"));
            Report(std::string("format (service ") + version + "), label " + c.label + ", " + FileSystem(),
                   after);
            // The next case starts from the same card.
            TearDown();
            SetUp();
        }
    }
}

TEST_F(UDisksCard, RefusedLabelChangesNothing) {
    auto service = Start();
    card::UDisksFormatter formatter(client_);
    std::string error;
    EXPECT_FALSE(card_test::format_call(formatter, Request("caf\u00e9\ud55c"), nullptr, &error));
    EXPECT_NE(error.find("code page"), std::string::npos) << error;
    // Not even released: the files are still in the mounted folder.
    EXPECT_TRUE(fs::exists(mount_ / "setup" / "setup.ini"));
    const Files after = Settle();
    EXPECT_EQ(after, before_);
    Report("label refused (caf\u00e9\ud55c)", after);
}

TEST_F(UDisksCard, AuthorisationRefusedChangesNothing) {
    auto service = Start({"--refuse"});
    card::UDisksFormatter formatter(client_);
    std::string error;
    std::vector<int> progress;
    EXPECT_FALSE(card_test::format_call(
        formatter, Request("TARSEL"), [&](int p) { progress.push_back(p); }, &error));
    EXPECT_NE(error.find("authorisation refused"), std::string::npos) << error;
    // Mounted again for the user.
    EXPECT_TRUE(fs::exists(mount_ / "setup" / "setup.ini"));
    const Files after = Settle();
    EXPECT_EQ(after, before_);
    Report("authorisation refused", after);
}

// mkfs.fat fails inside the service after its wipe: the reason is the tool's own line, and the
// card may no longer be readable. Such a card (no file system left) counts as released, and the
// program formats it again.
TEST_F(UDisksCard, ToolFailingInTheServiceSaysTheCardMayBeUnreadableAndTheCardFormatsAgain) {
    {
        auto service = Start({"--fail-format", "--version", "2.10.1"});
        card::UDisksFormatter formatter(client_);
        const card::FormatResult result = formatter.Format(Request("TARSEL"), nullptr);
        EXPECT_FALSE(result.formatted);
        const std::string error = result.reason();
        // The tool's own line, not its version banner nor the closing quote.
        EXPECT_EQ(error.rfind("mkfs.", 0), 0u) << error;
        EXPECT_EQ(error.find("(2021-01-31)"), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(result.written, card::CardWrite::signatures_wiped);
        std::cout << "service's error: " << error << "\n";
        EXPECT_FALSE(Readable());
        Report("mkfs.fat failing in the service (2.10): " + error, image_files(image_));
    }
    auto service = Start();
    std::string error;
    EXPECT_TRUE(client_->Unmount(kDevice, &error)) << error;
    card::UDisksFormatter formatter(client_);
    ASSERT_TRUE(card_test::format_call(formatter, Request("TARSEL"), nullptr, &error)) << error;
    EXPECT_TRUE(Readable());
    EXPECT_EQ(FileSystem(), "FAT32 64");
    EXPECT_TRUE(Settle().empty());
}

// A device the service opens but that refuses the first write: nothing was changed, and it says so.
TEST_F(UDisksCard, ADeviceThatRefusesWritesChangesNothing) {
    auto service = Start({"--fail-write"});
    card::UDisksFormatter formatter(client_);
    const card::FormatResult result = formatter.Format(Request("TARSEL"), nullptr);
    EXPECT_FALSE(result.formatted);
    EXPECT_NE(result.reason().find("could not be written"), std::string::npos) << result.reason();
    EXPECT_EQ(result.written, card::CardWrite::nothing);
    EXPECT_TRUE(fs::exists(mount_ / "setup" / "setup.ini")); // mounted again
    const Files after = Settle();
    EXPECT_EQ(after, before_);
    Report("device refuses writes", after);
}

// The service refuses to release the card: neither the format nor the check touches it.
TEST_F(UDisksCard, ReleaseRefusedChangesNothing) {
    auto service = Start({"--refuse-unmount"});
    const auto in_folder = card_test::folder_files(mount_);
    ASSERT_EQ(in_folder.size(), 3u);
    card::UDisksFormatter formatter(client_);
    std::string error;
    EXPECT_FALSE(card_test::format_call(formatter, Request("TARSEL"), nullptr, &error));
    EXPECT_NE(error.find("could not be released"), std::string::npos) << error;
    EXPECT_NE(error.find("authorisation refused"), std::string::npos) << error;
    card::UDisksChecker checker(client_);
    std::vector<std::string> lines;
    EXPECT_FALSE(checker.Check(CheckRequest(), nullptr, [&](const std::string& l) { lines.push_back(l); }));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("could not be released"), std::string::npos) << lines[0];
    // Still mounted as it was, and the image holds what it held.
    EXPECT_EQ(card_test::folder_files(mount_), in_folder);
    EXPECT_EQ(image_files(image_), before_);
    Report("release refused (format and check)", image_files(image_));
}

// A card without a folder (no file system the system mounts) has nothing to release: its format
// goes ahead where the service would refuse a release.
TEST_F(UDisksCard, ACardWithoutAFolderIsFormattedWithoutARelease) {
    auto service = Start({"--refuse-unmount"});
    card::FormatRequest request = Request("TARSEL");
    request.was_mounted = false;
    card::UDisksFormatter formatter(client_);
    std::string error;
    EXPECT_TRUE(card_test::format_call(formatter, request, nullptr, &error)) << error;
    EXPECT_EQ(FileSystem(), "FAT32 64");
    Report("card without a folder formatted, release refused by the service", image_files(image_));
}

// Formatted, but the service refuses to mount the card again: the message says the card was
// formatted and why it is not back.
TEST_F(UDisksCard, MountRefusedAfterTheFormatSaysSo) {
    auto service = Start({"--refuse-mount"});
    card::UDisksFormatter formatter(client_);
    const card::FormatResult result = formatter.Format(Request("TARSEL"), nullptr);
    const std::string error = result.reason();
    EXPECT_TRUE(result.formatted) << error;
    EXPECT_TRUE(result.mount_failed) << error;
    EXPECT_NE(error.find("mounted again"), std::string::npos) << error;
    EXPECT_NE(error.find("authorisation refused"), std::string::npos) << error;
    EXPECT_TRUE(image_files(image_).empty());
}

TEST_F(UDisksCard, ChecksAndRepairsADamagedImage) {
    auto checker_for = [&](auto& lines) { return [&lines](const std::string& l) { lines.push_back(l); }; };
    card::CheckRequest r = CheckRequest();
    {
        auto service = Start();
        card::UDisksChecker checker(client_);
        std::vector<std::string> lines;
        EXPECT_TRUE(checker.Check(r, nullptr, checker_for(lines)));
        EXPECT_EQ(lines, std::vector<std::string>{"The file system is consistent."});
        EXPECT_TRUE(fs::exists(mount_ / "setup" / "setup.ini")); // mounted again
        EXPECT_EQ(Settle(), before_);
    }
    {
        auto service = Start();
        std::string error;
        ASSERT_TRUE(client_->Unmount(kDevice, &error)) << error;
        // Damage: the second FAT no longer matches the first.
        ASSERT_TRUE(card_test::damage_second_fat(image_));
        card::UDisksChecker checker(client_);
        std::vector<std::string> lines;
        r.correct_errors = false;
        EXPECT_TRUE(checker.Check(r, nullptr, checker_for(lines)));
        EXPECT_EQ(lines, std::vector<std::string>{"Errors were found; they were not corrected."});
        lines.clear();
        r.correct_errors = true;
        r.scan = true;
        EXPECT_TRUE(checker.Check(r, nullptr, checker_for(lines)));
        EXPECT_EQ(lines, (std::vector<std::string>{"Errors were found and repaired.",
                                                   "A bad-sector scan is not offered by the disk service."}));
        lines.clear();
        r.scan = false;
        EXPECT_TRUE(checker.Check(r, nullptr, checker_for(lines)));
        EXPECT_EQ(lines, std::vector<std::string>{"The file system is consistent."});
        EXPECT_EQ(Settle(), before_);
    }
    {
        // A card that refuses writes: the tool's exit code 1 is no repair, and its reason is shown
        // whole, one entry per line and no empty entry for the text's last line end, with its stop.
        auto service = Start({"--write-protected"});
        std::string error;
        ASSERT_TRUE(client_->Unmount(kDevice, &error)) << error;
        ASSERT_TRUE(card_test::damage_second_fat(image_));
        card::UDisksChecker checker(client_);
        std::vector<std::string> lines;
        r.correct_errors = true;
        EXPECT_FALSE(checker.Check(r, nullptr, checker_for(lines)));
        EXPECT_EQ(lines,
                  std::vector<std::string>{"Errors were found; the repair could not be done: Error reparing "
                                           "filesystem on " +
                                           std::string(kDevice) +
                                           ": Process reported exit "
                                           "code 1: Writing 281528 bytes at 327680 failed: Operation not "
                                           "permitted."});
    }
    {
        auto service = Start({"--refuse"});
        card::UDisksChecker checker(client_);
        std::vector<std::string> lines;
        EXPECT_FALSE(checker.Check(r, nullptr, checker_for(lines)));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("authorisation refused"), std::string::npos) << lines[0];
        EXPECT_EQ(Settle(), before_);
    }
}

// fsck.fat ends with 0 under its warning about a FAT32 boot sector that also defines a root area,
// and the service passes nothing of it on: the boot sector read through the service tells it.
TEST_F(UDisksCard, ABootSectorWithARootAreaTooIsNotConsistent) {
    auto service = Start();
    std::string error;
    ASSERT_TRUE(client_->Unmount(kDevice, &error)) << error;
    // A new card without a label: fsck.fat then finds nothing else.
    fs::resize_file(image_, 0);
    fs::resize_file(image_, 300ull * 1024 * 1024);
    ASSERT_EQ(card::run_program({card::find_program("mkfs.fat").string(), "-F", "32", "-S", "512", "-s", "64",
                                 image_.string()},
                                nullptr, nullptr),
              0);
    {
        plat::UniqueFd fd(::open(image_.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        const unsigned char entries[2] = {0x00, 0x02}; // 512 root entries
        for (const off_t base : {off_t(0), off_t(6 * 512)})
            ASSERT_EQ(::pwrite(fd.get(), entries, 2, base + 17), 2);
    }
    ASSERT_EQ(
        card::run_program({card::find_program("fsck.fat").string(), "-n", image_.string()}, nullptr, nullptr),
        0);
    card::UDisksChecker checker(client_);
    card::CheckRequest r = CheckRequest();
    for (const bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair" : "check");
        r.correct_errors = repair;
        std::vector<std::string> lines;
        EXPECT_EQ(checker.Check(r, nullptr, [&](const std::string& l) { lines.push_back(l); }), !repair);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(),
                  repair ? "Errors remain after the repair: FAT32 root dir is in a cluster chain, "
                           "but a separate root dir area is defined. Cannot fix this easily."
                         : "Errors were found; they were not corrected.");
    }
}

TEST_F(UDisksCard, RepairKeepsALabelBeyondAscii) {
    auto service = Start();
    card::UDisksFormatter formatter(client_);
    std::string error;
    ASSERT_TRUE(card_test::format_call(formatter, Request("\ud55c\uae00"), nullptr, &error)) << error;
    ASSERT_TRUE(client_->Unmount(kDevice, &error)) << error;
    // Damage that the repair must mend: the second FAT differs from the first.
    ASSERT_TRUE(card_test::damage_second_fat(image_));
    card::UDisksChecker checker(client_);
    std::vector<std::string> lines;
    EXPECT_TRUE(checker.Check(CheckRequest(), nullptr, [&](const std::string& l) { lines.push_back(l); }));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"The volume label was kept.", "Errors were found and repaired."}));
    const std::string label = card::trim_check_line(card_test::tool_output(
        {"/bin/sh", "-c", "blkid -p -s LABEL -o value \"$0\" | iconv -f CP949 -t UTF-8", image_.string()}));
    EXPECT_EQ(label, "\ud55c\uae00");
}

TEST_F(UDisksCard, AHealthyCardLabelledBeyondAsciiIsConsistent) {
    auto service = Start();
    card::UDisksFormatter formatter(client_);
    std::string error;
    ASSERT_TRUE(card_test::format_call(formatter, Request("\ud55c\uae00"), nullptr, &error)) << error;
    card::UDisksChecker checker(client_);
    card::CheckRequest r = CheckRequest();
    for (bool correct : {false, true}) {
        r.correct_errors = correct;
        std::vector<std::string> lines;
        EXPECT_TRUE(checker.Check(r, nullptr, [&](const std::string& l) { lines.push_back(l); }));
        EXPECT_EQ(lines, std::vector<std::string>{"The file system is consistent."}) << correct;
    }
    ASSERT_TRUE(client_->Unmount(kDevice, &error)) << error;
    ASSERT_TRUE(card_test::damage_second_fat(image_));
    r.correct_errors = false;
    std::vector<std::string> lines;
    EXPECT_TRUE(checker.Check(r, nullptr, [&](const std::string& l) { lines.push_back(l); }));
    EXPECT_EQ(lines, std::vector<std::string>{"Errors were found; they were not corrected."});
}

TEST_F(UDisksCard, DevicesTheUserCannotWriteGoToTheService) {
    EXPECT_FALSE(card::device_writable(kDevice));
    EXPECT_FALSE(card::device_writable(""));
    EXPECT_TRUE(card::device_writable(image_));
    // A service that is not there: a plain failure, nothing touched.
    client_ = std::make_shared<card::UDisksClient>("unix:path=" +
                                                   QString::fromStdString((folder_ / "no-bus").string()));
    auto formatter = card::make_card_formatter(client_);
    std::string error;
    EXPECT_FALSE(card_test::format_call(*formatter, Request("TARSEL"), nullptr, &error));
    EXPECT_NE(error.find("UDisks2"), std::string::npos) << error;
    EXPECT_EQ(image_files(image_), before_);
}

// The format dialog as the user drives it, on a drive whose device only the service can write.
TEST_F(UDisksCard, DialogFormatsThroughTheServiceAndKeepsTheConfiguration) {
    ASSERT_TRUE(card_test::install_language_file());
    for (bool refuse : {false, true}) {
        auto service = Start(refuse ? QStringList{"--refuse"} : QStringList{});
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", service->address.toUtf8().constData(), 1);
        ::setenv("TREVIK_DRIVES", ("E=" + mount_.string() + ",FAT32,removable,device:" + kDevice).c_str(), 1);
        {
            // The first run reaches the service as the system bus (libdbus reads that address once per
            // process); the second is given the address.
            const DialogRun run = FormatInDialog(card::make_card_formatter(refuse ? client_ : nullptr),
                                                 QString::fromUtf8("caf\u00e9"));
            ASSERT_EQ(run.texts.size(), 2);
            if (refuse) {
                EXPECT_TRUE(run.texts[1].startsWith("The card could not be formatted."))
                    << run.texts[1].toStdString();
                EXPECT_TRUE(run.texts[1].contains("authorisation refused"));
                EXPECT_TRUE(run.texts[1].endsWith("Nothing on the card was deleted."));
            } else {
                EXPECT_EQ(run.texts[1], "Format completed.");
                EXPECT_EQ(run.label, QString::fromUtf8("caf\u00e9"));
            }
        }
        ::unsetenv("TREVIK_DRIVES");
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        const Files after = Settle();
        if (refuse) {
            EXPECT_EQ(after, before_);
            Report("format dialog, authorisation refused", after);
        } else {
            ExpectFormattedWithItsConfiguration(after);
            Report("format dialog, label caf\u00e9", after);
            TearDown();
            SetUp();
        }
    }
}

// The card is formatted, then the label beyond ASCII cannot be written (the user dismissed the
// question the service asks for its device): what the format erased is still made ready for the
// recorder, with its own configuration, and the message says what happened.
TEST_F(UDisksCard, LabelRefusedAfterTheFormatStillRestoresTheConfiguration) {
    ASSERT_TRUE(card_test::install_language_file());
    auto service = Start({"--refuse-open", "--version", "2.10.1"});
    ::setenv("TREVIK_DRIVES", ("E=" + mount_.string() + ",FAT32,removable,device:" + kDevice).c_str(), 1);
    {
        const DialogRun run =
            FormatInDialog(card::make_card_formatter(client_), QString::fromUtf8("caf\u00e9"));
        ASSERT_EQ(run.texts.size(), 2);
        EXPECT_TRUE(run.texts[1].startsWith("The card was formatted, but the label could not be written"))
            << run.texts[1].toStdString();
        EXPECT_TRUE(run.texts[1].contains("authorisation refused")) << run.texts[1].toStdString();
    }
    ::unsetenv("TREVIK_DRIVES");
    const Files after = Settle();
    ExpectFormattedWithItsConfiguration(after);
    // Put back on the card: the copy kept meanwhile is gone.
    EXPECT_TRUE(SettingsCopies().empty());
    Report("format dialog, label caf\u00e9 refused after the format", after);
}

// The 2.9 service's device refused (the user dismissed the administrator's password): nothing was
// written, and the copy of the settings is not left behind.
TEST_F(UDisksCard, DeviceRefusedBeforeTheFormatChangesNothing) {
    ASSERT_TRUE(card_test::install_language_file());
    auto service = Start({"--refuse-open"});
    ::setenv("TREVIK_DRIVES", ("E=" + mount_.string() + ",FAT32,removable,device:" + kDevice).c_str(), 1);
    {
        const DialogRun run = FormatInDialog(card::make_card_formatter(client_), "TARSEL");
        ASSERT_EQ(run.texts.size(), 2);
        EXPECT_TRUE(run.texts[1].startsWith("The card could not be formatted."))
            << run.texts[1].toStdString();
        EXPECT_TRUE(run.texts[1].contains("authorisation refused")) << run.texts[1].toStdString();
        EXPECT_TRUE(run.texts[1].endsWith("Nothing on the card was deleted.")) << run.texts[1].toStdString();
    }
    ::unsetenv("TREVIK_DRIVES");
    EXPECT_TRUE(SettingsCopies().empty());
    const Files after = Settle();
    EXPECT_EQ(after, before_);
    Report("format dialog, device refused (2.9)", after);
}

// Formatted, but the card does not come back: its settings stay in the user's data folder and the
// message says where.
TEST_F(UDisksCard, CardNotMountedAgainKeepsItsSettingsAndSaysWhere) {
    ASSERT_TRUE(card_test::install_language_file());
    auto service = Start({"--refuse-mount"});
    ::setenv("TREVIK_DRIVES", ("E=" + mount_.string() + ",FAT32,removable,device:" + kDevice).c_str(), 1);
    DialogRun run;
    {
        run = FormatInDialog(card::make_card_formatter(client_), "TARSEL");
        ASSERT_EQ(run.texts.size(), 2);
    }
    ::unsetenv("TREVIK_DRIVES");
    const std::vector<fs::path> copies = SettingsCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(run.texts[1].startsWith("The card was formatted, but could not be mounted again"))
        << run.texts[1].toStdString();
    EXPECT_TRUE(run.texts[1].contains(QString::fromStdString(copies[0].string())))
        << run.texts[1].toStdString();
    std::ifstream in(copies[0], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "[SYSTEM]\r\nVERSION=1020304\r\n");
    EXPECT_EQ(FileSystem(), "FAT32 64");
    Report("format dialog, mount refused afterwards: " + run.texts[1].toStdString(), image_files(image_));
}

namespace {

// The card's settings file as the image holds it, byte for byte.
std::string image_settings(const fs::path& image) {
    const fs::path copy = image.parent_path() / "settings-read-back.ini";
    std::error_code ec;
    fs::remove(copy, ec);
    card::run_program({card::find_program("mcopy").string(), "-n", "-i", image.string(), "::/setup/setup.ini",
                       copy.string()},
                      nullptr, nullptr);
    std::ifstream in(copy, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace

// A card that nothing mounted (automount off, or the user unmounted it) is listed without a folder.
// The format page mounts it through the service before its question, keeps its settings, formats
// and puts them back: with a setup folder its own bytes, without one the default settings.
TEST_F(UDisksCard, AnUnmountedCardIsMountedFirstAndKeepsItsSettings) {
    ASSERT_TRUE(card_test::install_language_file());
    for (const bool with_setup : {true, false}) {
        SCOPED_TRACE(with_setup ? "with setup/setup.ini" : "without a setup folder");
        if (!with_setup) {
            ASSERT_EQ(card::run_program(
                          {card::find_program("mdeltree").string(), "-i", image_.string(), "::/setup"},
                          nullptr, nullptr),
                      0);
            before_ = image_files(image_);
        }
        auto service = Start({"--unmounted"});
        ::setenv("TREVIK_DRIVES", (std::string("E=,FAT32,removable,device:") + kDevice).c_str(), 1);
        const DialogRun run = FormatInDialog(card::make_card_formatter(client_), "TARSEL");
        ::unsetenv("TREVIK_DRIVES");
        ASSERT_EQ(run.texts.size(), 2);
        EXPECT_FALSE(run.texts[0].contains("cannot be kept")) << run.texts[0].toStdString();
        EXPECT_EQ(run.texts[1], "Format completed.");
        const Files after = Settle();
        EXPECT_EQ(FileSystem(), "FAT32 64");
        if (with_setup) {
            ExpectFormattedWithItsConfiguration(after);
            EXPECT_EQ(image_settings(image_), "[SYSTEM]\r\nVERSION=1020304\r\n");
        } else {
            ASSERT_EQ(after.size(), 1u);
            EXPECT_EQ(image_settings(image_), setup::default_setup_body());
        }
        EXPECT_TRUE(SettingsCopies().empty());
        Report(std::string("format dialog, card not mounted, ") +
                   (with_setup ? "with its settings" : "without a setup folder"),
               after);
    }
}

// A card whose damaged file system will not mount, formatted: the new one mounts, so the card is
// ready for the recorder with the default settings, and the message says that its own could not be
// kept instead of only "Format completed.".
TEST_F(UDisksCard, ADamagedUnmountedCardGetsTheDefaultSettingsAndIsToldSo) {
    ASSERT_TRUE(card_test::install_language_file());
    auto service = Start({"--unmounted", "--damaged"});
    ::setenv("TREVIK_DRIVES", (std::string("E=,FAT32,removable,device:") + kDevice).c_str(), 1);
    const DialogRun run = FormatInDialog(card::make_card_formatter(client_), "TARSEL");
    ::unsetenv("TREVIK_DRIVES");
    ASSERT_EQ(run.texts.size(), 2);
    EXPECT_TRUE(run.texts[0].contains("cannot be kept")) << run.texts[0].toStdString();
    const std::string reason = "the card could not be mounted to read them (Error mounting " +
                               std::string(kDevice) + " at " + mount_.string() +
                               ": Filesystem type vfat not configured in kernel)";
    EXPECT_EQ(run.texts[1].toStdString(),
              "Format completed.\nThe card's settings (setup/setup.ini) could not be "
              "kept: " +
                  reason + ".\nThe card now has the default settings.");
    const Files after = Settle();
    EXPECT_EQ(FileSystem(), "FAT32 64");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(image_settings(image_), setup::default_setup_body());
    EXPECT_TRUE(SettingsCopies().empty());
    Report("format dialog, damaged card not mounted: " + run.texts[1].toStdString(), after);
}

// The question after the card was mounted to read its settings is cancelled: the card is released
// again, as the user had it, and nothing on it changed.
TEST_F(UDisksCard, ACancelledFormatLeavesAnUnmountedCardUnmounted) {
    ASSERT_TRUE(card_test::install_language_file());
    auto service = Start({"--unmounted"});
    ::setenv("TREVIK_DRIVES", (std::string("E=,FAT32,removable,device:") + kDevice).c_str(), 1);
    {
        CDlgFormatOption dlg("E:", nullptr, card::make_card_formatter(client_));
        dlg.show();
        BoxAnswerer cancel(QMessageBox::Cancel);
        dlg.OnStart();
        ASSERT_TRUE(wait_for([&] { return !cancel.texts.empty() && !dlg.Running(); }));
        ASSERT_EQ(cancel.texts.size(), 1);
        EXPECT_FALSE(cancel.texts[0].contains("cannot be kept")) << cancel.texts[0].toStdString();
    }
    ::unsetenv("TREVIK_DRIVES");
    // Released: the service's folder for the card is empty again, and the card is as it was.
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(mount_, ec) || fs::is_empty(mount_, ec));
    EXPECT_EQ(image_files(image_), before_);
    EXPECT_TRUE(SettingsCopies().empty());
}

// A format that fails before writing (the 2.9 service's device refused) leaves a card it mounted to
// read the settings unmounted again, with nothing changed.
TEST_F(UDisksCard, AFormatThatWroteNothingLeavesAnUnmountedCardUnmounted) {
    ASSERT_TRUE(card_test::install_language_file());
    auto service = Start({"--unmounted", "--refuse-open"});
    ::setenv("TREVIK_DRIVES", (std::string("E=,FAT32,removable,device:") + kDevice).c_str(), 1);
    const DialogRun run = FormatInDialog(card::make_card_formatter(client_), "TARSEL");
    ::unsetenv("TREVIK_DRIVES");
    ASSERT_EQ(run.texts.size(), 2);
    EXPECT_TRUE(run.texts[1].startsWith("The card could not be formatted.")) << run.texts[1].toStdString();
    EXPECT_TRUE(run.texts[1].endsWith("Nothing on the card was deleted.")) << run.texts[1].toStdString();
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(mount_, ec) || fs::is_empty(mount_, ec));
    EXPECT_EQ(image_files(image_), before_);
    EXPECT_TRUE(SettingsCopies().empty());
}

// A card whose file system will not mount: the question says its settings cannot be kept and it
// gets the default ones, and so does the message afterwards. Without that question (the job run on
// its own) nothing is formatted. Cancelled, the card stays as it was.
TEST_F(UDisksCard, AnUnmountedCardThatWillNotMountIsToldBeforeAndAfter) {
    ASSERT_TRUE(card_test::install_language_file());
    const std::string table = std::string("E=,FAT32,removable,device:") + kDevice;
    auto service = Start({"--unmounted", "--mount-fails"});
    ::setenv("TREVIK_DRIVES", table.c_str(), 1);
    {
        card::FormatJobInput input;
        input.letter = 'E';
        input.label = "TARSEL";
        input.default_setup = "[SYSTEM]\r\n";
        const card::FormatJobResult result =
            card::run_format_job(input, *card::make_card_formatter(client_), nullptr);
        EXPECT_FALSE(result.completed);
        EXPECT_FALSE(result.erased);
        EXPECT_EQ(
            result.message,
            "The card could not be formatted.\nThe card's settings (setup/setup.ini) could not be kept: "
            "the card could not be mounted to read them (Error mounting " +
                std::string(kDevice) + " at " + mount_.string() +
                ": Filesystem type vfat not configured in kernel).\nNothing on the card was changed.");
        EXPECT_EQ(image_files(image_), before_);
    }
    {
        CDlgFormatOption dlg("E:", nullptr, card::make_card_formatter(client_));
        dlg.show();
        BoxAnswerer cancel(QMessageBox::Cancel);
        dlg.OnStart();
        ASSERT_TRUE(wait_for([&] { return !cancel.texts.empty() && !dlg.Running(); }));
        ASSERT_EQ(cancel.texts.size(), 1);
        EXPECT_TRUE(cancel.texts[0].contains("cannot be kept")) << cancel.texts[0].toStdString();
        EXPECT_EQ(image_files(image_), before_);
    }
    const DialogRun run = FormatInDialog(card::make_card_formatter(client_), "TARSEL");
    ::unsetenv("TREVIK_DRIVES");
    ASSERT_EQ(run.texts.size(), 2);
    const std::string question = run.texts[0].toStdString();
    EXPECT_NE(question.find("Warning: All data will be deleted after format.\nThe card's settings "
                            "(setup/setup.ini) cannot be kept: the card could not be mounted to read them "
                            "(Error mounting"),
              std::string::npos)
        << question;
    EXPECT_NE(question.find(
                  "Filesystem type vfat not configured in kernel).\nAfter the format the card will have the "
                  "default settings.\nSelect"),
              std::string::npos)
        << question;
    const std::string message = run.texts[1].toStdString();
    EXPECT_NE(message, "Format completed.");
    EXPECT_NE(message.find("The card's settings (setup/setup.ini) could not be kept: the card could not be "
                           "mounted to read them (Error mounting"),
              std::string::npos)
        << message;
    EXPECT_EQ(message.back(), '.') << message;
    EXPECT_EQ(FileSystem(), "FAT32 64");
    EXPECT_TRUE(SettingsCopies().empty());
    Report("format dialog, card not mounted and will not mount: " + message, image_files(image_));
}

namespace {

// Answers every message box as BoxAnswerer does; before answering the first one (the format's
// question) it does what the world does while the user reads it.
class QuestionAnswerer {
public:
    QuestionAnswerer(QMessageBox::StandardButton answer, std::function<void()> meanwhile)
        : answer_(answer), meanwhile_(std::move(meanwhile)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            texts.push_back(box->text());
            if (texts.size() == 1 && meanwhile_)
                meanwhile_();
            if (QAbstractButton* b = box->button(texts.size() == 1 ? answer_ : QMessageBox::Ok))
                b->click();
            else
                box->reject();
        });
        timer_.start(10);
    }
    QStringList texts;

private:
    QMessageBox::StandardButton answer_;
    std::function<void()> meanwhile_;
    QTimer timer_;
};

// The format dialog on drive E with the card formatter of the service client, its question answered
// OK once meanwhile (when given) has run: the message boxes it showed.
QStringList format_answered_ok(const std::shared_ptr<card::UDisksClient>& client,
                               std::function<void()> meanwhile) {
    CDlgFormatOption dlg("E:", nullptr, card::make_card_formatter(client));
    dlg.show();
    QuestionAnswerer answers(QMessageBox::Ok, std::move(meanwhile));
    dlg.OnStart();
    // A format that writes the whole image through the stand-in takes a while on a busy machine.
    EXPECT_TRUE(wait_for([&] { return answers.texts.size() >= 2 && !dlg.Running(); }, 150000));
    return answers.texts;
}

} // namespace

// The card leaves while the format's question is open (ejected in the file manager): a card the
// page mounted to read its settings, and one the desktop had mounted. Nothing is formatted, the
// message says why, and the card and its settings are as they were.
TEST_F(UDisksCard, ACardEjectedWhileTheQuestionIsOpenIsNotFormatted) {
    ASSERT_TRUE(card_test::install_language_file());
    for (const bool desktop : {false, true}) {
        SCOPED_TRACE(desktop ? "mounted by the desktop" : "mounted by the page to read it");
        auto service = Start(desktop ? QStringList{} : QStringList{"--unmounted"});
        ::setenv("TREVIK_DRIVES",
                 ("E=" + (desktop ? mount_.string() : std::string()) + ",FAT32,removable,device:" + kDevice)
                     .c_str(),
                 1);
        const QStringList texts = format_answered_ok(client_, [&] {
            std::string error;
            EXPECT_TRUE(client_->Unmount(kDevice, &error)) << error;
        });
        ::unsetenv("TREVIK_DRIVES");
        ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
        EXPECT_FALSE(texts[0].contains("cannot be kept")) << texts[0].toStdString();
        const std::string message = texts[1].toStdString();
        if (desktop) {
            // Its folder went with it: the drive is no longer listed.
            EXPECT_EQ(message,
                      "The card could not be formatted.\nThe card is no longer there.\nNothing on the "
                      "card was deleted.");
        } else {
            EXPECT_EQ(message, "The card could not be formatted: its settings (setup/setup.ini) could not be "
                               "read (the folder " +
                                   mount_.string() +
                                   " no longer shows the card's file system: the card was unmounted or "
                                   "taken out meanwhile).\nNothing on the card was changed.");
        }
        const Files after = Settle();
        EXPECT_EQ(after, before_);
        EXPECT_TRUE(SettingsCopies().empty());
        Report(std::string("format dialog, card ejected while the question is open (") +
                   (desktop ? "desktop's mount" : "mounted by the page") + "): " + message,
               after);
    }
}

// While the question is open, the card is taken out and another one with the same label put into
// the same reader, and mounted on the same folder. The service knows the new card by its identity
// (its IdUUID, the FAT volume serial): nothing is formatted, the user is told that another card is in
// the reader, and both cards are as they were.
TEST_F(UDisksCard, AnotherCardPutIntoTheReaderAtTheQuestionIsNotFormatted) {
    ASSERT_TRUE(card_test::install_language_file());
    const fs::path card_b = CardB();
    ASSERT_FALSE(card_b.empty());
    const Files before_b = image_files(card_b);
    const fs::path card_a_out = folder_ / "card-a-out.img";
    auto service = Start();
    ::setenv("TREVIK_DRIVES", ("E=" + mount_.string() + ",FAT32,removable,device:" + kDevice).c_str(), 1);
    std::string serial_a;
    const QStringList texts = format_answered_ok(client_, [&] {
        serial_a = client_->IdUUID(kDevice, nullptr).value_or("");
        std::string error;
        EXPECT_TRUE(client_->Unmount(kDevice, &error)) << error;
        fs::copy_file(image_, card_a_out);
        fs::copy_file(card_b, image_, fs::copy_options::overwrite_existing);
        EXPECT_TRUE(client_->Mount(kDevice, &error)) << error;
    });
    ::unsetenv("TREVIK_DRIVES");
    ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
    EXPECT_FALSE(serial_a.empty());
    const std::string message = texts[1].toStdString();
    EXPECT_EQ(message, "The card could not be formatted: another card is now in the reader (volume serial "
                       "BBB0-0002), not the card you were asked about (volume serial " +
                           serial_a + ").\nNothing on the card was changed.");
    EXPECT_EQ(Settle(), before_b);
    EXPECT_EQ(image_files(card_a_out), before_);
    EXPECT_TRUE(SettingsCopies().empty());
    Report("format dialog, another card put into the reader while the question is open: " + message,
           image_files(image_));
}

// Another card put into the reader after the answer: while the card is released for the format (not
// yet held: on a desktop, while the administrator's password is asked), or after the format's hold
// ended and before the service mounts the card again. The card is compared where it is held: through
// the device the service opens (UDisks2 2.9, which writes the file system through it) or just before
// the service formats it (2.10); the new file system's serial is read through the hold and held
// against the card mounted afterwards. The other card is never written, cleared or given the first
// card's settings; a copy of those is named where the first card was formatted.
TEST_F(UDisksCard, AnotherCardPutInAfterTheAnswerIsNeitherFormattedNorCleared) {
    ASSERT_TRUE(card_test::install_language_file());
    const fs::path card_b = CardB();
    ASSERT_FALSE(card_b.empty());
    const Files before_b = image_files(card_b);
    const fs::path card_a = folder_ / "card-a.img";
    fs::copy_file(image_, card_a);
    // The first MiB: the boot sectors and the start of the FATs, where a format writes first.
    auto head = [](const fs::path& image) {
        std::string bytes(1 << 20, '\0');
        std::ifstream(image, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    };
    const struct {
        const char* what;
        const char* swap;
        const char* version;
    } rows[] = {
        {"another card put in while the card is released, service writing an image", "--swap-after-unmount",
         "2.9.4"},
        {"another card put in while the card is released, service formatting", "--swap-after-unmount",
         "2.10.0"},
        {"another card put in after the hold ended, before the mount, service writing an image",
         "--swap-before-mount", "2.9.4"},
        {"another card put in after the hold ended, before the mount, service formatting",
         "--swap-before-mount", "2.10.0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::copy_file(card_a, image_, fs::copy_options::overwrite_existing);
        for (const fs::path& copy : SettingsCopies())
            fs::remove(copy);
        auto service = Start({row.swap, QString::fromStdString(card_b.string()), "--version", row.version});
        ::setenv("TREVIK_DRIVES", ("E=" + mount_.string() + ",FAT32,removable,device:" + kDevice).c_str(), 1);
        const std::string serial_a = client_->IdUUID(kDevice, nullptr).value_or("");
        const QStringList texts = format_answered_ok(client_, nullptr);
        ::unsetenv("TREVIK_DRIVES");
        ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
        ASSERT_FALSE(serial_a.empty());
        const std::string message = texts[1].toStdString();
        auto has = [&](const std::string& part) { return message.find(part) != std::string::npos; };
        const bool released = std::string(row.swap) == "--swap-after-unmount";
        const std::vector<fs::path> copies = SettingsCopies();
        if (released) {
            EXPECT_EQ(message, "The card could not be formatted: another card is now in the reader (volume "
                               "serial BBB0-0002), not the card you were asked about (volume serial " +
                                   serial_a + ").\nNothing on the card was changed.");
            // Card B as it was put in.
            EXPECT_EQ(head(image_), head(card_b));
            EXPECT_EQ(image_files(image_), before_b);
            EXPECT_TRUE(copies.empty());
        } else {
            EXPECT_TRUE(has("The card was formatted, but its folders and settings were not "
                            "put back: the card mounted after the format is not the card "
                            "formatted: another card is now in the reader (volume serial "
                            "BBB0-0002), not the card formatted (volume serial "))
                << message;
            EXPECT_FALSE(has("Format completed.")) << message;
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_TRUE(has("The card's settings (setup.ini) were kept in " + copies.front().string() + "."))
                << message;
            EXPECT_EQ(card_test::read_bytes(copies.front()), "[SYSTEM]\r\nVERSION=1020304\r\n");
            // Nothing of card B was cleared, nothing of card A written onto it.
            EXPECT_EQ(Settle(), before_b);
        }
        Report(std::string("format dialog, ") + row.what + ": " + message, image_files(image_));
    }
}

// The card pulled out while the service repairs it: the same verdict as the direct route's, whose
// repair finds the card unreadable.
// Also under Debian's policy, where the device is not opened and the service's reading of the label
// tells what the repair did to it: the removal is what is told, not that the label was not kept.
TEST_F(UDisksCard, ACardLostDuringTheRepairIsOneVerdict) {
    for (const bool debian_policy : {false, true}) {
        SCOPED_TRACE(debian_policy ? "opening the device needs an administrator" : "the device opened");
        QStringList flags{"--lose-at-repair"};
        if (debian_policy)
            flags << "--open-needs-admin";
        auto service = Start(flags);
        std::string error;
        ASSERT_TRUE(client_->Unmount(kDevice, &error)) << error;
        ASSERT_TRUE(card_test::damage_second_fat(image_));
        card::UDisksChecker checker(client_);
        card::CheckRequest r = CheckRequest();
        r.mounted = false;
        r.correct_errors = true;
        std::vector<std::string> lines;
        EXPECT_FALSE(checker.Check(r, nullptr, [&](const std::string& l) { lines.push_back(l); }));
        EXPECT_EQ(lines, std::vector<std::string>{"The card could not be read: it may have been removed."});
    }
}

// The drive table lists the card as not mounted, but someone mounted it since (the service answers
// AlreadyMounted): its settings are read where they mounted it, and it is theirs: a cancelled
// question leaves it mounted; a format keeps its settings.
TEST_F(UDisksCard, ACardSomeoneElseMountedIsNeverReleasedByThePage) {
    ASSERT_TRUE(card_test::install_language_file());
    auto service = Start();
    ::setenv("TREVIK_DRIVES", (std::string("E=,FAT32,removable,device:") + kDevice).c_str(), 1);
    {
        CDlgFormatOption dlg("E:", nullptr, card::make_card_formatter(client_));
        dlg.show();
        BoxAnswerer cancel(QMessageBox::Cancel);
        dlg.OnStart();
        ASSERT_TRUE(wait_for([&] { return !cancel.texts.empty() && !dlg.Running(); }));
        EXPECT_EQ(cancel.texts.size(), 1);
        EXPECT_FALSE(cancel.texts[0].contains("cannot be kept")) << cancel.texts[0].toStdString();
    }
    // Still mounted where they mounted it.
    EXPECT_TRUE(fs::exists(mount_ / "setup" / "setup.ini"));
    const DialogRun run = FormatInDialog(card::make_card_formatter(client_), "TARSEL");
    ::unsetenv("TREVIK_DRIVES");
    ASSERT_EQ(run.texts.size(), 2);
    EXPECT_EQ(run.texts[1], "Format completed.");
    const Files after = Settle();
    ExpectFormattedWithItsConfiguration(after);
    EXPECT_TRUE(SettingsCopies().empty());
    Report("format dialog, card mounted by someone else meanwhile", after);
}

// The card mounted to read its settings cannot be released after the question was cancelled: the
// user is told, rather than left with a card they believe untouched still mounted.
TEST_F(UDisksCard, AFailedReleaseIsTold) {
    ASSERT_TRUE(card_test::install_language_file());
    auto service = Start({"--unmounted", "--refuse-unmount"});
    ::setenv("TREVIK_DRIVES", (std::string("E=,FAT32,removable,device:") + kDevice).c_str(), 1);
    QStringList texts;
    {
        CDlgFormatOption dlg("E:", nullptr, card::make_card_formatter(client_));
        dlg.show();
        BoxAnswerer cancel(QMessageBox::Cancel);
        dlg.OnStart();
        ASSERT_TRUE(wait_for([&] { return cancel.texts.size() >= 2 && !dlg.Running(); }));
        texts = cancel.texts;
    }
    ::unsetenv("TREVIK_DRIVES");
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[1].startsWith("The card was mounted to read its settings and could not be released "
                                    "again: the system did not allow it (authorisation refused)"))
        << texts[1].toStdString();
    EXPECT_TRUE(texts[1].endsWith(".")) << texts[1].toStdString();
}

// A check of a card that nothing mounted checks it as it is and leaves it unmounted; no line says
// that it could not be mounted again.
TEST_F(UDisksCard, ACheckOfAnUnmountedCardLeavesItUnmounted) {
    ASSERT_TRUE(card_test::install_language_file());
    auto service = Start({"--unmounted"});
    ::setenv("TREVIK_DRIVES", (std::string("E=,FAT32,removable,device:") + kDevice).c_str(), 1);
    QStringList lines;
    {
        CPageChkDisk page;
        page.SetChecker(card::make_card_checker(client_));
        ASSERT_EQ(page.DriveCount(), 1);
        page.OnStartCheck();
        ASSERT_TRUE(wait_for([&] { return !page.Running() && page.Output()->count() > 0; }));
        for (int i = 0; i < page.Output()->count(); ++i)
            lines << page.Output()->item(i)->text();
    }
    ::unsetenv("TREVIK_DRIVES");
    EXPECT_EQ(lines, QStringList{"The file system is consistent."});
    // Never mounted: the service made no folder for it.
    EXPECT_FALSE(fs::exists(mount_));
    EXPECT_EQ(image_files(image_), before_);
    Report("check page, card not mounted: " + lines.join(" / ").toStdString(), image_files(image_));
}

// Opening the device needs an administrator (Debian's policy for Block.OpenDevice) and the user has
// no password to give, while Check and Repair are the active user's: a check and a repair run
// whole, and no password is ever asked for.
TEST_F(UDisksCard, ACheckAndARepairAskNoPasswordWhereOpeningTheDeviceNeedsAnAdministrator) {
    auto service = Start({"--open-needs-admin"});
    const fs::path asked = image_.string() + ".password-asked";
    card::UDisksChecker checker(client_);
    card::CheckRequest r = CheckRequest();
    std::vector<std::string> lines;
    auto say = [&](const std::string& l) { lines.push_back(l); };
    r.correct_errors = false;
    EXPECT_TRUE(checker.Check(r, nullptr, say));
    EXPECT_EQ(lines, std::vector<std::string>{"The file system is consistent."});
    EXPECT_TRUE(fs::exists(mount_ / "setup" / "setup.ini")); // mounted again
    std::string error;
    ASSERT_TRUE(client_->Unmount(kDevice, &error)) << error;
    ASSERT_TRUE(card_test::damage_second_fat(image_));
    r.mounted = false;
    for (const card_test::CheckStep& step : card_test::kDamagedCardSteps) {
        SCOPED_TRACE(step.told);
        r.correct_errors = step.repair;
        lines.clear();
        EXPECT_TRUE(checker.Check(r, nullptr, say));
        EXPECT_EQ(lines, std::vector<std::string>{step.told});
    }
    EXPECT_FALSE(fs::exists(asked)) << card_test::tool_output({"/bin/cat", asked.string()});
}

// A card that records no volume serial (here a wiped one, which the reader lists as RAW), formatted
// where the service formats it itself (2.10) under Debian's policy, where opening the device needs
// an administrator's password the user does not have: the card is known by what the service tells
// of the drive and the medium, and no password is asked. It is formatted and gets the recorder's
// default settings; another such card put in at the question (of another size) is refused, and is
// as it was.
TEST_F(UDisksCard, ACardWithoutASerialIsKnownWithoutAPasswordWhereTheServiceFormats) {
    ASSERT_TRUE(card_test::install_language_file());
    const fs::path asked = image_.string() + ".password-asked";
    auto wipe = [](const fs::path& image) {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(1 << 20, '\0');
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        return f.good();
    };
    const fs::path other = folder_ / "other-card.img";
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "another card without a serial put in at the question" : "the same card");
        fs::remove(asked);
        ASSERT_TRUE(wipe(image_));
        auto service = Start({"--version", "2.10.1", "--open-needs-admin", "--unmounted"});
        ASSERT_EQ(client_->IdUUID(kDevice, nullptr), std::string());
        ::setenv("TREVIK_DRIVES", (std::string("E=,removable,device:") + kDevice).c_str(), 1);
        const QStringList texts = format_answered_ok(client_, [&] {
            if (!swapped)
                return;
            fs::copy_file(image_, other, fs::copy_options::overwrite_existing);
            fs::resize_file(image_, fs::file_size(image_) + (64 << 20));
        });
        ::unsetenv("TREVIK_DRIVES");
        ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
        const std::string message = texts[1].toStdString();
        if (swapped) {
            EXPECT_EQ(message, "The card could not be formatted: another card is now in the reader (what the "
                               "disk service tells of it differs), not the card you were asked about (which "
                               "records no volume serial).\nNothing on the card was changed.");
            EXPECT_FALSE(Readable());
        } else {
            EXPECT_EQ(message, "Format completed.");
            EXPECT_EQ(FileSystem(), "FAT32 64");
            std::string error;
            ASSERT_TRUE(client_->Unmount(kDevice, &error)) << error;
            EXPECT_EQ(card_test::tool_output(
                          {card::find_program("mtype").string(), "-i", image_.string(), "::/setup/setup.ini"})
                          .empty(),
                      false);
        }
        EXPECT_FALSE(fs::exists(asked)) << card_test::tool_output({"/bin/cat", asked.string()});
        Report(std::string("format dialog, a card without a serial, the service formatting under Debian's "
                           "policy (") +
                   (swapped ? "another one put in at the question" : "the same card") + "): " + message,
               image_files(image_));
    }
}

// Under Debian's policy the 2.9 route writes the card through a device only an administrator may
// have opened: where the user has no password to give, the message says that this is what is
// missing (or membership of the disk group), with polkit's refusal; nothing on the card is changed.
TEST_F(UDisksCard, AFormatThatNeedsAnAdministratorSaysSo) {
    ASSERT_TRUE(card_test::install_language_file());
    auto service = Start({"--open-needs-admin"});
    ::setenv("TREVIK_DRIVES", ("E=" + mount_.string() + ",FAT32,removable,device:" + kDevice).c_str(), 1);
    const QStringList texts = format_answered_ok(client_, nullptr);
    ::unsetenv("TREVIK_DRIVES");
    ASSERT_EQ(texts.size(), 2) << texts.join("|").toStdString();
    EXPECT_EQ(texts[1].toStdString(),
              "The card could not be formatted.\nThe card could not be opened for writing: the disk service "
              "opens the card for writing only with an administrator's password (or for a member of the disk "
              "group), and the system did not allow it (authorisation refused): Not authorized to perform "
              "operation.\nNothing on the card was deleted.");
    EXPECT_TRUE(SettingsCopies().empty());
    const Files after = Settle();
    EXPECT_EQ(after, before_);
    Report("format dialog, an administrator needed (2.9, Debian's policy): " + texts[1].toStdString(), after);
}

// The card is mounted when the service is asked to check it (the drive table found it unmounted, and
// the desktop mounted it since): the check says so in plain words, not in the service's own, and
// the card stays mounted.
TEST_F(UDisksCard, ACardMountedMeanwhileIsNotCheckedAndSaysWhy) {
    auto service = Start();
    card::UDisksChecker checker(client_);
    for (const bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "check and repair" : "check");
        card::CheckRequest r = CheckRequest();
        r.mounted = false;
        r.correct_errors = repair;
        std::vector<std::string> lines;
        EXPECT_FALSE(checker.Check(r, nullptr, [&](const std::string& l) { lines.push_back(l); }));
        EXPECT_EQ(lines,
                  std::vector<std::string>{
                      "The check could not be done: the card is mounted (the desktop or another program "
                      "mounted it meanwhile), and the disk service checks and repairs a card only while "
                      "it is not mounted."});
        EXPECT_TRUE(fs::exists(mount_ / "setup" / "setup.ini"));
    }
}

// Another viewer (of any user, on either route) keeps the card for its format or check: a check and
// a format through the service are refused with the in-use words, write nothing, and leave the
// card as they found it (refused before it is released: still mounted where it was).
TEST_F(UDisksCard, ACheckOrAFormatWhileAnotherViewerKeepsTheCardIsRefused) {
    for (const char* version : {"2.9.4", "2.10.1"}) {
        SCOPED_TRACE(version);
        auto service = Start({"--version", version});
        std::string error;
        ASSERT_TRUE(client_->Unmount(kDevice, &error)) << error;
        const std::string head_before =
            card_test::tool_output({"/usr/bin/head", "-c", "1048576", image_.string()});
        const card::CardLock other = card::lock_card(kDevice);
        ASSERT_TRUE(other.held()) << other.error;
        card::UDisksChecker checker(client_);
        card::CheckRequest r = CheckRequest();
        r.correct_errors = true;
        ASSERT_TRUE(client_->Mount(kDevice, &error)) << error;
        std::vector<std::string> lines;
        EXPECT_FALSE(checker.Check(r, nullptr, [&](const std::string& l) { lines.push_back(l); }));
        EXPECT_EQ(lines, std::vector<std::string>{card::as_sentence("The check could not be done: " +
                                                                    card::card_in_use_reason())});
        EXPECT_TRUE(fs::exists(mount_ / "setup" / "setup.ini")); // still mounted
        card::UDisksFormatter formatter(client_);
        card::FormatRequest f = Request("LOSER");
        const card::FormatResult result = formatter.Format(f, nullptr);
        EXPECT_FALSE(result.formatted);
        EXPECT_TRUE(result.in_use);
        EXPECT_EQ(result.written, card::CardWrite::nothing);
        EXPECT_NE(result.reason().find(card::card_in_use_reason()), std::string::npos) << result.reason();
        EXPECT_EQ(card_test::tool_output({"/usr/bin/head", "-c", "1048576", image_.string()}), head_before);
        EXPECT_TRUE(fs::exists(mount_ / "setup" / "setup.ini")); // still mounted
        EXPECT_EQ(image_files(image_), before_);
    }
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
