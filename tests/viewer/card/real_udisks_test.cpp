// The card's format and check through the real disk service (udisks2 with polkitd and
// systemd-udevd) on loop devices holding FAT32 card images with a recorder's files, driven through
// the program's own client and tools. Every case compares the card before and after: its files
// (names and a hash of the bytes), FAT type, cluster size and label, and records the message.
// Set TREVIK_REAL_UDISKS_TABLE to a file to collect the rows as a table.
#include "card_error.h"
#include "card_hold.h"
#include "card_state.h"
#include "child_process.h"
#include "fat_image_support.h"
#include "fat_label.h"
#include "format_call.h"
#include "format_job.h"
#include "fsck_output.h"
#include "platform/drives/drive_table.h"
#include "platform/fd/unique_fd.h"
#include "real_udisks_fixture.h"
#include "service_error.h"
#include "tests/support/as_ordinary_user.h"
#include "udisks_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using card_test::CardState;
using card_test::GrantOrdinaryUser;
using card_test::joined;
using card_test::read_card_state;
using card_test::record;
using card_test::write_file;

namespace {

constexpr std::uint64_t kMB = 1024 * 1024;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

constexpr const char* kSettings = "[SYSTEM]\r\nVERSION=1020304\r\n";

// What the format page's job told, run in this process (root) or by the ordinary test user through
// the same route (udisks_call format-job, with polkit granting that user the service's actions).
struct RouteRun {
    bool erased = true;
    std::string copy = "-"; // the settings copy kept, "-" for none
    std::string message;
};

class RealUDisksCard : public card_test::RealUDisksTest {
protected:
    // A card image of size bytes, FAT32 with the cluster size, labelled TARSEL, holding a
    // recorder's folders and files, attached and known to the service.
    std::unique_ptr<card_test::LoopDevice> Card(const std::string& name, std::uint64_t size,
                                                unsigned cluster_sectors, const fs::path& folder = {}) {
        auto loop =
            service().attach_card(name,
                                  {{"blackbox/14/03/15/09/20140315_090000_DNF.avi", std::string(70000, 'v')},
                                   {"blackbox/14/03/15/09/log.txt", "$G,1,2*00\n"},
                                   {"setup/setup.ini", kSettings}},
                                  size, cluster_sectors, folder);
        if (!loop)
            return loop;
        // The reader the rows use sees what mtools sees.
        const CardState state = read_card_state(loop->path());
        const card_test::ImageFiles listed = card_test::image_files(loop->path());
        EXPECT_EQ(state.files.size(), listed.size());
        for (const auto& [path, hash] : listed)
            EXPECT_EQ(state.files.count(path.substr(2)), 1u) << path;
        EXPECT_EQ(state.files.size(), 3u);
        EXPECT_EQ(state.fat_type, "FAT32");
        EXPECT_EQ(state.label, "TARSEL");
        return loop;
    }

    // What the service's Format leaves when it fails after its wipe: the boot sector's jump byte,
    // its FAT32 type text and its 55AA mark cleared (measured on udisks2 2.9.4). The service is
    // told to look again, as udev would have made it.
    void WipeLikeTheService(const fs::path& device) {
        plat::UniqueFd fd(::open(device.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        const std::string zeros(8, '\0');
        ASSERT_EQ(::pwrite(fd.get(), zeros.data(), 1, 0), 1);
        ASSERT_EQ(::pwrite(fd.get(), zeros.data(), 8, 82), 8);
        ASSERT_EQ(::pwrite(fd.get(), zeros.data(), 2, 510), 2);
        ASSERT_EQ(::fsync(fd.get()), 0);
        std::string why;
        ASSERT_TRUE(service().rescan(device, &why)) << why;
    }

    // Writes the label (in its code page) as the program does.
    void Label(const fs::path& device, const std::string& text) {
        std::string why;
        const std::optional<card::FatLabel> label = card::plan_fat_label(text, &why);
        ASSERT_TRUE(label) << why;
        plat::UniqueFd fd(::open(device.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        ASSERT_TRUE(card::write_fat_label(fd.get(), label->bytes, &why)) << why;
        ASSERT_EQ(::fsync(fd.get()), 0);
        ASSERT_TRUE(service().rescan(device, &why)) << why;
    }

    struct JobRun {
        card::FormatJobResult result;
        std::optional<std::string> label;         // what the formatter read back from the card
        bool mounted_again = false;               // the card was mounted when the job ended
        bool blackbox_back = false;               // its folder "blackbox" was there
        std::optional<std::string> settings_back; // the bytes of its setup/setup.ini
    };
    // The format page's whole job, through the service (UDisksFormatter, even as root), on the card
    // as the machine's drive table lists it: mounted through the service first (through the FAT
    // helper) when mount_first, as the desktop does, else as the table has it (a card without a
    // file system). What the card showed while it was mounted afterwards is kept, and it is
    // released again.
    JobRun FormatJob(const fs::path& device, const std::string& label, bool mount_first) {
        const int n = jobs_++;
        JobRun run;
        std::string why;
        if (mount_first) {
            const std::optional<fs::path> folder = Client()->MountFolder(device, &why);
            EXPECT_TRUE(folder) << why << service().logs();
        }
        ::unsetenv("TREVIK_DRIVES");
        std::optional<plat::Drive> drive;
        for (const plat::Drive& d : plat::drive_table().drives())
            if (d.device == device)
                drive = d;
        EXPECT_TRUE(drive) << "the drive table does not list " << device;
        if (!drive)
            return run;
        card::UDisksFormatter formatter(Client(), service().folder() / ("work" + std::to_string(n)));
        card::FormatJobInput input;
        input.letter = drive->letter;
        input.label = label;
        input.quick = true;
        input.settings_folder = service().folder() / ("settings" + std::to_string(n));
        input.default_setup = "[SYSTEM]\r\n";
        run.result = card::run_format_job(input, formatter, nullptr);
        card::FormatRequest request;
        request.device = device;
        run.label = formatter.ReadLabel(request);
        const std::vector<fs::path> points = card_test::mount_points(device);
        run.mounted_again = !points.empty();
        if (run.mounted_again) {
            run.blackbox_back = fs::is_directory(points.front() / "blackbox");
            if (fs::exists(points.front() / "setup" / "setup.ini"))
                run.settings_back = read_all(points.front() / "setup" / "setup.ini");
            EXPECT_TRUE(Client()->Unmount(device, &why)) << why;
        }
        return run;
    }

    std::shared_ptr<card::UDisksClient> Client() {
        return std::make_shared<card::UDisksClient>(service().bus_address().c_str());
    }

    // udisks_call run as the tests' ordinary user (as a desktop user without an administrator's
    // rights): its output.
    std::string RunAsOrdinaryUser(const std::vector<std::string>& args, int* exit_code) {
        const card_test::CallRun run = service().call(card_test::Caller::ordinary_user, args);
        *exit_code = run.exit_code;
        return run.text();
    }

    // The format page's whole job on the card as drive E, its folder root: in this process, or as
    // the ordinary test user.
    RouteRun RouteFormatJob(bool as_user, const fs::path& device, const fs::path& root,
                            const std::string& name) {
        RouteRun run;
        if (as_user) {
            std::string problem;
            const passwd* user = trevik_test::as_user_detail::ordinary_user(problem);
            if (!user) {
                ADD_FAILURE() << problem;
                return run;
            }
            GrantOrdinaryUser grant(user->pw_name);
            const fs::path settings =
                service().home_of(card_test::Caller::ordinary_user) / "data" / "card settings";
            int rc = -1;
            const std::string output = RunAsOrdinaryUser(
                {"format-job", device.string(), "TARSEL", root.string(), settings.string()}, &rc);
            EXPECT_EQ(rc, 1) << output;
            const std::size_t eol = output.find('\n');
            if (eol == std::string::npos) {
                ADD_FAILURE() << output;
                return run;
            }
            const std::string head = output.substr(0, eol);
            run.erased = head.find("erased=1") != std::string::npos;
            run.copy = head.substr(head.find("copy=") + 5);
            run.message = output.substr(eol + 1);
            return run;
        }
        ::setenv("TREVIK_DRIVES",
                 ("E=" + root.string() + ",FAT32,removable,device:" + device.string()).c_str(), 1);
        card::FormatJobInput input;
        input.letter = 'E';
        input.label = "TARSEL";
        input.settings_folder = service().folder() / ("settings-" + name);
        input.default_setup = "[SYSTEM]\r\n";
        const card::FormatJobResult result =
            card::run_format_job(input, *card::make_card_formatter(Client()), nullptr);
        ::unsetenv("TREVIK_DRIVES");
        run.erased = result.erased;
        run.copy = result.settings_copy ? result.settings_copy->string() : "-";
        run.message = result.message;
        return run;
    }

    int jobs_ = 0;
};

// This kernel may have no vfat: the fixture's mount helper has the service mount FAT cards through
// fusefat. Mounted by root and by an ordinary user (whose mount is theirs), the card shows its files,
// takes a new one (read back by its long name), is released through the service clean, and mounted
// again with the file there.
TEST_F(RealUDisksCard, AFatCardMountsThroughTheServiceForRootAndAnOrdinaryUser) {
    std::string problem;
    const passwd* user = trevik_test::as_user_detail::ordinary_user(problem);
    ASSERT_TRUE(user) << problem;
    const uid_t uid = user->pw_uid;
    int n = 0;
    for (const bool as_user : {false, true}) {
        const std::string who = as_user ? "an ordinary user" : "root";
        SCOPED_TRACE(who);
        auto card = Card("mount" + std::to_string(n++), 300 * kMB, 8);
        ASSERT_TRUE(card);
        const CardState before = read_card_state(card->path());
        fs::path folder;
        if (as_user) {
            GrantOrdinaryUser grant(user->pw_name);
            int rc = -1;
            const std::string output = RunAsOrdinaryUser({"mount", card->path().string()}, &rc);
            ASSERT_EQ(rc, 0) << output << service().logs();
            ASSERT_EQ(output.rfind("mounted: ", 0), 0u) << output;
            folder = output.substr(9, output.find('\n') - 9);
        } else {
            std::string why;
            const std::optional<fs::path> mounted = Client()->MountFolder(card->path(), &why);
            ASSERT_TRUE(mounted) << why << service().logs();
            folder = *mounted;
        }
        ASSERT_FALSE(folder.empty());
        EXPECT_EQ(read_all(folder / "setup" / "setup.ini"), kSettings);
        struct stat st {};
        ASSERT_EQ(::stat((folder / "setup" / "setup.ini").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, as_user ? uid : 0u);
        const std::string written = "a file of the mount test\r\n";
        write_file(folder / "blackbox" / "written through the mount.txt", written);
        std::string why;
        ASSERT_TRUE(Client()->Unmount(card->path(), &why)) << why;
        EXPECT_FALSE(fs::exists(folder / "setup" / "setup.ini"));
        std::vector<std::string> fsck;
        EXPECT_EQ(card::run_program({card::find_program("fsck.fat").string(), "-n", card->path().string()},
                                    &fsck, nullptr),
                  0)
            << joined(fsck);
        const CardState after = read_card_state(card->path());
        EXPECT_EQ(after.files.count("/blackbox/written through the mount.txt"), 1u);
        EXPECT_EQ(after.files.count("/setup/setup.ini"), 1u);
        const std::optional<fs::path> again = Client()->MountFolder(card->path(), &why);
        ASSERT_TRUE(again) << why;
        EXPECT_EQ(read_all(*again / "blackbox" / "written through the mount.txt"), written);
        ASSERT_TRUE(Client()->Unmount(card->path(), &why)) << why;
        record(
            "mount of a FAT card through the service by " + who + ", a file written, released, mounted again",
            before, after, "mounted on " + folder.string() + "; the file read back after the second mount");
    }
}

TEST_F(RealUDisksCard, ReleasingACardThatIsNotMountedSucceeds) {
    auto card = Card("release", 300 * kMB, 8);
    ASSERT_TRUE(card);
    const CardState before = read_card_state(card->path());
    std::string error;
    EXPECT_TRUE(Client()->Unmount(card->path(), &error)) << error;
    const CardState after = read_card_state(card->path());
    EXPECT_EQ(after.files, before.files);
    record("release of a card that is not mounted", before, after, error.empty() ? "(released)" : error);
}

// dosfstools 4.2 (behind the service) calls every label beyond ASCII invalid: a clean card so
// labelled is still consistent, and its label stays.
TEST_F(RealUDisksCard, ChecksACleanCard) {
    int n = 0;
    for (const std::string label : {"TARSEL", "caf\u00e9", "\ud55c\uae00\uce74\ub4dc"}) {
        SCOPED_TRACE(label);
        auto card = Card("clean" + std::to_string(n++), 300 * kMB, 8);
        ASSERT_TRUE(card);
        Label(card->path(), label);
        const CardState before = read_card_state(card->path());
        card::UDisksChecker checker(Client());
        card::CheckRequest request;
        request.device = card->path();
        request.file_system = "FAT32";
        std::vector<std::string> lines;
        EXPECT_TRUE(checker.Check(request, nullptr, [&](const std::string& l) { lines.push_back(l); }));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "The file system is consistent.");
        const CardState after = read_card_state(card->path());
        EXPECT_EQ(after.files, before.files);
        EXPECT_EQ(after.fat_type, before.fat_type);
        EXPECT_EQ(after.label, before.label);
        std::string shown;
        for (const std::string& l : lines)
            shown += (shown.empty() ? "" : "\n") + l;
        record("check of a clean card, label " + label, before, after, shown);
    }
}

TEST_F(RealUDisksCard, ALabelRefusedLeavesTheCardAlone) {
    auto card = Card("refused", 300 * kMB, 8);
    ASSERT_TRUE(card);
    const CardState before = read_card_state(card->path());
    card::UDisksFormatter formatter(Client());
    card::FormatRequest request;
    request.device = card->path();
    request.label = "CARD*1";
    std::string error;
    EXPECT_FALSE(card_test::format_call(formatter, request, nullptr, &error));
    EXPECT_NE(error.find("cannot hold the character *"), std::string::npos) << error;
    const CardState after = read_card_state(card->path());
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.fat_type, before.fat_type);
    EXPECT_EQ(after.cluster_bytes, before.cluster_bytes);
    EXPECT_EQ(after.label, before.label);
    EXPECT_TRUE(service().has_filesystem(card->path()));
    record("format with the label \"CARD*1\" (refused)", before, after, error);
}

// A desktop user without an administrator's rights and without a session the service trusts:
// polkit refuses every step that touches the card, and the card stays as it was.
TEST_F(RealUDisksCard, AnotherUserIsRefusedAndTheCardStaysAsItWas) {
    auto card = Card("user", 300 * kMB, 8);
    ASSERT_TRUE(card);
    const CardState before = read_card_state(card->path());
    struct Case {
        std::string what;
        std::vector<std::string> args;
    };
    const std::string device = card->path().string();
    for (const Case& c : {Case{"format (label TARSEL) as another user", {"format", device, "TARSEL"}},
                          Case{"check as another user", {"check", device}},
                          Case{"opening the card for reading as another user", {"open", device, "r"}},
                          Case{"opening the card for writing as another user", {"open", device, "rw"}}}) {
        SCOPED_TRACE(c.what);
        int rc = -1;
        const std::string output = RunAsOrdinaryUser(c.args, &rc);
        EXPECT_EQ(rc, 1) << output;
        EXPECT_EQ(output.rfind("failed: ", 0), 0u) << output;
        EXPECT_NE(output.find("authorisation refused"), std::string::npos) << output;
        const CardState after = read_card_state(card->path());
        EXPECT_EQ(after.files, before.files);
        EXPECT_EQ(after.fat_type, before.fat_type);
        EXPECT_EQ(after.cluster_bytes, before.cluster_bytes);
        EXPECT_EQ(after.label, before.label);
        record(c.what, before, after, output.substr(output.rfind("failed: ", 0) == 0 ? 8 : 0));
    }
}

// A card whose format failed after the service's wipe has no file system the service knows: it
// counts as released, and formatting it again makes it usable.
TEST_F(RealUDisksCard, AWipedCardIsReleasedAndFormattedAgain) {
    auto card = Card("wiped", 300 * kMB, 8);
    ASSERT_TRUE(card);
    WipeLikeTheService(card->path());
    EXPECT_FALSE(service().has_filesystem(card->path()));
    const CardState before = read_card_state(card->path());
    EXPECT_EQ(before.fat_type, "none");
    std::string error;
    EXPECT_TRUE(Client()->Unmount(card->path(), &error)) << error;
    record("release of a wiped card", before, read_card_state(card->path()),
           error.empty() ? "(released)" : error);

    const JobRun run = FormatJob(card->path(), "TARSEL", false);
    const CardState after = read_card_state(card->path());
    EXPECT_EQ(after.fat_type, "FAT32");
    EXPECT_EQ(after.cluster_bytes, 32768u);
    EXPECT_EQ(after.label, "TARSEL");
    EXPECT_EQ(run.result.label_read, std::optional<std::string>("TARSEL"));
    EXPECT_TRUE(run.result.erased);
    EXPECT_FALSE(run.result.settings_copy);
    // Nothing to keep: mounted afterwards, it has the recorder's folders and the default settings.
    EXPECT_TRUE(run.result.completed) << run.result.message;
    EXPECT_TRUE(run.mounted_again);
    EXPECT_TRUE(run.blackbox_back);
    EXPECT_EQ(run.settings_back, std::optional<std::string>("[SYSTEM]\r\n"));
    EXPECT_EQ(after.files.size(), 1u);
    EXPECT_EQ(after.files.count("/setup/setup.ini"), 1u);
    record("format of a wiped card (label TARSEL)", before, after,
           run.result.completed && run.result.message.empty() ? "Format completed." : run.result.message);
}

// A card wiped by the user (every signature removed, or its first MiB zeroed) has no file system:
// the machine's drive table (udev, not TREVIK_DRIVES) lists it as RAW with its device and no folder,
// for root and for an ordinary user, and the format page's job formats it through the viewer's own
// route (make_card_formatter), looking the card up by its letter as the page does.
TEST_F(RealUDisksCard, AWipedCardIsADriveOfTheRealTableAndIsFormattedFromIt) {
    ASSERT_FALSE(card::find_program("wipefs").empty()) << "wipefs missing";
    struct Case {
        std::string what;
        bool zero_first_mib;
    };
    int n = 0;
    for (const Case& c : {Case{"wiped with wipefs -a", false}, Case{"first MiB zeroed", true}}) {
        SCOPED_TRACE(c.what);
        auto card = Card("raw" + std::to_string(n++), 300 * kMB, 8);
        ASSERT_TRUE(card);
        const fs::path device = card->path();
        if (c.zero_first_mib) {
            plat::UniqueFd fd(::open(device.c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_GE(fd.get(), 0);
            const std::string zeros(kMB, '\0');
            ASSERT_EQ(::pwrite(fd.get(), zeros.data(), zeros.size(), 0), static_cast<ssize_t>(zeros.size()));
            ASSERT_EQ(::fsync(fd.get()), 0);
        } else {
            ASSERT_EQ(card::run_program({card::find_program("wipefs").string(), "-a", device.string()},
                                        nullptr, nullptr),
                      0);
        }
        std::string why;
        ASSERT_TRUE(service().rescan(device, &why)) << why;
        EXPECT_FALSE(service().has_filesystem(device));
        const CardState before = read_card_state(device);
        EXPECT_EQ(before.fat_type, "none");

        ::unsetenv("TREVIK_DRIVES");
        std::optional<plat::Drive> listed;
        for (const plat::Drive& d : plat::drive_table().drives())
            if (d.device == device)
                listed = d;
        ASSERT_TRUE(listed) << device;
        EXPECT_EQ(listed->file_system, "RAW");
        EXPECT_FALSE(listed->mounted());
        EXPECT_TRUE(listed->removable);
        EXPECT_EQ(listed->size_bytes, std::optional<std::uint64_t>(300 * kMB));
        EXPECT_GE(listed->letter, 'D');
        record("drive table as root, card " + c.what, before, before,
               listed->text() + " " + listed->file_system + " " + listed->device.string() + ", no folder");

        int rc = -1;
        const std::string table = RunAsOrdinaryUser({"drives"}, &rc);
        EXPECT_EQ(rc, 0) << table;
        std::string line;
        std::istringstream lines(table);
        for (std::string l; std::getline(lines, l);)
            if (l.find(" " + device.string() + " ") != std::string::npos)
                line = l;
        EXPECT_EQ(line.substr(line.find(' ') + 1), "RAW " + device.string() + " -") << table;
        record("drive table as an ordinary user, card " + c.what, before, before, line);

        card::FormatJobInput input;
        input.letter = listed->letter;
        input.label = "TARSEL";
        input.settings_folder = service().folder() / ("raw-settings" + std::to_string(n));
        input.default_setup = "[SYSTEM]\r\n";
        const card::FormatJobResult result =
            card::run_format_job(input, *card::make_card_formatter(Client()), nullptr);
        const CardState after = read_card_state(device);
        EXPECT_TRUE(result.erased) << result.message;
        EXPECT_FALSE(result.settings_copy);
        EXPECT_EQ(after.fat_type, "FAT32");
        EXPECT_EQ(after.cluster_bytes, 32768u);
        EXPECT_EQ(after.label, "TARSEL");
        EXPECT_EQ(result.label_read, std::optional<std::string>("TARSEL"));
        record("format from the drive table (" + listed->text() + ", label TARSEL), card " + c.what, before,
               after, result.completed ? "Format completed." : result.message);
    }
}

// fsck.fat changes the volume (exit code 1), which the service reports as a failed repair; the
// check after it finds the card sound. dosfstools removes a label beyond ASCII; it is put back.
TEST_F(RealUDisksCard, RepairsADamagedSecondFatAndKeepsTheLabel) {
    int n = 0;
    for (const std::string label : {"TARSEL", "caf\u00e9", "\ud55c\uae00\uce74\ub4dc"}) {
        SCOPED_TRACE(label);
        auto card = Card("repair" + std::to_string(n++), 300 * kMB, 8);
        ASSERT_TRUE(card);
        Label(card->path(), label);
        ASSERT_TRUE(card_test::damage_second_fat(card->path()));
        std::string why;
        ASSERT_TRUE(service().rescan(card->path(), &why)) << why;
        const CardState before = read_card_state(card->path());
        card::UDisksChecker checker(Client());
        card::CheckRequest request;
        request.device = card->path();
        request.file_system = "FAT32";
        request.correct_errors = true;
        std::vector<std::string> lines;
        EXPECT_TRUE(checker.Check(request, nullptr, [&](const std::string& l) { lines.push_back(l); }));
        std::string shown;
        for (const std::string& l : lines)
            shown += (shown.empty() ? "" : "\n") + l;
        EXPECT_NE(shown.find("Errors were found and repaired."), std::string::npos) << shown;
        const CardState after = read_card_state(card->path());
        EXPECT_EQ(after.files, before.files);
        EXPECT_EQ(after.fat_type, "FAT32");
        EXPECT_EQ(after.label, before.label);
        // Both FATs agree again.
        std::vector<std::string> fsck_lines;
        EXPECT_EQ(card::run_program({card::find_program("fsck.fat").string(), "-n", card->path().string()},
                                    &fsck_lines, nullptr),
                  label == "TARSEL" ? 0 : 1); // dosfstools 4.2 calls every label beyond ASCII invalid
        for (const std::string& l : fsck_lines)
            EXPECT_EQ(l.find("FATs differ"), std::string::npos) << l;
        record("repair of a damaged second FAT, label " + label, before, after, shown);
    }
}

// The service's mkfs refuses the label after the service wiped the card: the reason shown is
// mkfs's own error line, and the card may no longer be readable (it is not: no boot sector mark).
TEST_F(RealUDisksCard, MkfsFailingInsideTheServiceGivesItsOwnErrorLine) {
    struct Case {
        std::string label;
        std::string line;
    };
    int n = 0;
    for (const Case& c : {Case{"ABCDEFGHIJKL", "mkfs.vfat: Label can be no longer than 11 characters"},
                          Case{"a*b", "mkfs.vfat: Labels with characters *?.,;:/\\|+=<>[]\" are not allowed"},
                          Case{"caf\u00e9", "mkfs.vfat: Labels with characters below 0x20 are not allowed"},
                          Case{"\ud55c\uae00\uce74\ub4dc", "mkfs.vfat: Error when processing label"}}) {
        SCOPED_TRACE(c.label);
        auto card = Card("mkfs" + std::to_string(n++), 300 * kMB, 8);
        ASSERT_TRUE(card);
        const CardState before = read_card_state(card->path());
        card::UDisksClient::FormatOptions options;
        options.label = c.label;
        std::string error, name;
        EXPECT_FALSE(Client()->Format(card->path(), options, nullptr, &error, &name));
        EXPECT_EQ(name, "org.freedesktop.UDisks2.Error.Failed");
        EXPECT_EQ(card::service_error_line(error), c.line) << error;
        EXPECT_TRUE(card::service_format_may_have_written(name, error));
        const CardState after = read_card_state(card->path());
        EXPECT_EQ(after.fat_type, "none");
        EXPECT_FALSE(service().has_filesystem(card->path()));
        record("the service's Format with the label \"" + c.label + "\" (mkfs refuses it)", before, after,
               card::service_error_line(error));
    }
}

// The format page's whole job on a mounted card of 300 MB and of 16 GB (sparse), with labels in
// capitals, in mixed case, in Latin-1 and in Hangul: FAT32 with 32 KB clusters and the label read
// back; the card comes back mounted with its folders and its settings byte for byte, and the copy
// kept meanwhile is gone.
TEST_F(RealUDisksCard, FormatsFat32With32KbClustersAndTheCardComesBackWithItsSettings) {
    struct Case {
        std::string size_name;
        std::uint64_t size;
        unsigned cluster_sectors;
        std::string label;
    };
    std::vector<Case> cases;
    for (const auto& [size_name, size, sectors] :
         {std::tuple{std::string("300 MB"), 300 * kMB, 8u}, {std::string("16 GB"), 16384 * kMB, 64u}})
        for (const std::string label : {"TARSEL", "Tarsel", "caf\u00e9", "\ud55c\uae00\uce74\ub4dc"})
            cases.push_back({size_name, size, sectors, label});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size_name + " " + c.label);
        auto card = Card("format" + std::to_string(n++), c.size, c.cluster_sectors);
        ASSERT_TRUE(card);
        const CardState before = read_card_state(card->path());
        const JobRun run = FormatJob(card->path(), c.label, true);
        const card::FormatJobResult& result = run.result;

        const CardState after = read_card_state(card->path());
        EXPECT_EQ(after.fat_type, "FAT32");
        EXPECT_EQ(after.cluster_bytes, 32768u);
        const std::optional<card::FatLabel> planned = card::plan_fat_label(c.label, nullptr);
        ASSERT_TRUE(planned);
        EXPECT_EQ(after.label, planned->bytes);
        // The label as the card holds it, read back in its code page.
        EXPECT_EQ(card::decode_code_page(after.label, planned->code_page),
                  std::optional<std::string>(c.label));
        EXPECT_EQ(run.label, std::optional<std::string>(c.label));
        EXPECT_EQ(result.label_read, std::optional<std::string>(c.label));
        EXPECT_TRUE(result.erased);
        EXPECT_TRUE(result.completed) << result.message;
        EXPECT_EQ(result.message, "");
        EXPECT_FALSE(result.settings_copy);
        EXPECT_TRUE(run.mounted_again);
        EXPECT_TRUE(run.blackbox_back);
        EXPECT_EQ(run.settings_back, std::optional<std::string>(kSettings));
        ASSERT_EQ(after.files.size(), 1u);
        EXPECT_EQ(after.files.count("/setup/setup.ini"), 1u);
        EXPECT_EQ(after.files, (std::map<std::string, std::size_t>{
                                   {"/setup/setup.ini", before.files.at("/setup/setup.ini")}}));
        record("format of a mounted " + c.size_name + " card with settings, label " + c.label +
                   " (service route, as root)",
               before, after,
               result.completed && result.message.empty() ? "Format completed." : result.message);
    }
}

// The format and check pages' own route (make_card_formatter, make_card_checker, run_format_job) on
// cards that fail, as root and as an ordinary user: each row records the card before and after,
// whether the settings copy was kept, and the message.
TEST_F(RealUDisksCard, TheViewersRouteTellsWhatWasWrittenAndKeepsTheSettings) {
    const std::string ini_text = kSettings;
    std::string problem;
    const passwd* user = trevik_test::as_user_detail::ordinary_user(problem);
    ASSERT_TRUE(user) << problem;
    const uid_t uid = user->pw_uid;

    // 1 and 2: a card that fails mid-write, formatted through the service as an ordinary user (the
    // image route of UDisks2 2.9) and directly as root.
    for (const bool as_user : {true, false}) {
        const std::string who = as_user ? "an ordinary user (service)" : "root (direct)";
        SCOPED_TRACE(who);
        card_test::CardRoom small(service().folder() / (as_user ? "small-u" : "small-r"));
        ASSERT_TRUE(small.mounted());
        auto card = Card(as_user ? "failing-u" : "failing-r", 2048 * kMB, 8, small.folder());
        ASSERT_TRUE(card);
        ASSERT_TRUE(small.Fill(card->image(), 64 * 1024));
        const CardState before = read_card_state(card->path());
        const fs::path root = service().folder() / (as_user ? "drive-fail-u" : "drive-fail-r");
        write_file(root / "setup" / "setup.ini", ini_text);
        const RouteRun run = RouteFormatJob(as_user, card->path(), root, "fail");
        const bool erased = run.erased;
        const std::string& copy = run.copy;
        const std::string& message = run.message;
        const CardState after = read_card_state(card->path());
        // Part of the new file system was written: what was on the card is damaged.
        EXPECT_TRUE(erased) << message;
        EXPECT_NE(message.find("could not be formatted"), std::string::npos) << message;
        EXPECT_EQ(message.find("Nothing on the card was deleted."), std::string::npos) << message;
        EXPECT_NE(message.find("part of the new file system had been written to the card"), std::string::npos)
            << message;
        EXPECT_NE(message.find("Formatting it again makes it usable."), std::string::npos) << message;
        ASSERT_NE(copy, "-") << message;
        EXPECT_NE(message.find(copy), std::string::npos) << message;
        EXPECT_EQ(read_all(copy), ini_text);
        if (as_user) {
            struct stat st {};
            ASSERT_EQ(::stat(copy.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, uid);
        }
        // Whatever the card holds now, it is not the card it was.
        EXPECT_FALSE(after.fat_type == before.fat_type && after.files == before.files);
        record("card failing mid-write, format as " + who, before, after, "[settings copy kept] " + message);
    }

    // 3: a settings file that is there but cannot be read: nothing is formatted.
    for (const bool as_user : {false, true}) {
        const std::string what = as_user ? "setup.ini of mode 000, format as an ordinary user"
                                         : "setup.ini with a damaged directory entry, format as root";
        SCOPED_TRACE(what);
        auto card = Card(as_user ? "unreadable-u" : "unreadable-r", 300 * kMB, 8);
        ASSERT_TRUE(card);
        const CardState before = read_card_state(card->path());
        const fs::path root = service().folder() / (as_user ? "drive-unreadable-u" : "drive-unreadable-r");
        fs::create_directories(root / "setup");
        if (as_user) {
            write_file(root / "setup" / "setup.ini", ini_text);
            fs::permissions(root / "setup" / "setup.ini", fs::perms::none);
        } else {
            // An entry marked as a folder where the file should be: opened, it cannot be read.
            fs::create_directories(root / "setup" / "setup.ini");
        }
        const RouteRun run = RouteFormatJob(as_user, card->path(), root, "unreadable");
        const std::string& copy = run.copy;
        const std::string& message = run.message;
        EXPECT_FALSE(run.erased);
        const CardState after = read_card_state(card->path());
        EXPECT_EQ(copy, "-");
        EXPECT_NE(message.find("its settings (setup/setup.ini) could not be read"), std::string::npos)
            << message;
        EXPECT_NE(message.find("Nothing on the card was changed."), std::string::npos) << message;
        EXPECT_EQ(after.files, before.files);
        EXPECT_EQ(after.fat_type, before.fat_type);
        EXPECT_EQ(after.label, before.label);
        record(what, before, after, "[no settings copy] " + message);
    }

    // 4 and 5: repairs as root on the direct route that cannot work: a write-protected card that was
    // not properly unmounted, and a card whose boot sector is blank.
    for (const bool protect : {true, false}) {
        const std::string what = protect ? "repair of a write-protected card with the dirty bit, as root"
                                         : "repair of a card with a blank boot sector, as root";
        SCOPED_TRACE(what);
        auto card = Card(protect ? "protected" : "blank", 300 * kMB, 8);
        ASSERT_TRUE(card);
        {
            plat::UniqueFd fd(::open(card->path().c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_GE(fd.get(), 0);
            if (protect) {
                unsigned char flags = 0;
                ASSERT_EQ(::pread(fd.get(), &flags, 1, 65), 1);
                flags |= 1;
                ASSERT_EQ(::pwrite(fd.get(), &flags, 1, 65), 1);
            } else {
                const std::string zeros(512, '\0');
                ASSERT_EQ(::pwrite(fd.get(), zeros.data(), zeros.size(), 0), 512);
            }
            ASSERT_EQ(::fsync(fd.get()), 0);
        }
        std::optional<card_test::ReadOnlyDevice> read_only;
        if (protect) {
            read_only.emplace(card->path());
            ASSERT_TRUE(read_only->ok());
        }
        std::string why;
        ASSERT_TRUE(service().rescan(card->path(), &why)) << why;
        const CardState before = read_card_state(card->path());
        card::CheckRequest request;
        request.device = card->path();
        request.file_system = "FAT32";
        request.correct_errors = true;
        std::vector<std::string> lines;
        const bool ok = card::make_card_checker(Client())->Check(
            request, nullptr, [&](const std::string& l) { lines.push_back(l); });
        const std::string shown = joined(lines);
        EXPECT_FALSE(ok) << shown;
        EXPECT_EQ(shown.find("repaired."), std::string::npos) << shown;
        if (protect) {
            EXPECT_NE(shown.find("Operation not permitted"), std::string::npos) << shown;
            EXPECT_EQ(lines.back(), "Errors remain after the repair: Dirty bit is set. Fs was not properly "
                                    "unmounted and some data "
                                    "may be corrupt.")
                << shown;
            // Still not properly unmounted.
            std::vector<std::string> fsck;
            card::run_program({card::find_program("fsck.fat").string(), "-n", card->path().string()}, &fsck,
                              nullptr);
            EXPECT_NE(joined(fsck).find("Dirty bit is set"), std::string::npos) << joined(fsck);
            read_only.reset();
        } else {
            EXPECT_EQ(lines.back(), "The check could not be done: Logical sector size is zero.") << shown;
        }
        const CardState after = read_card_state(card->path());
        EXPECT_EQ(after.files, before.files);
        record(what, before, after, shown);
    }
}

// The first fault fsck.fat -n finds on the card besides one about its volume label entry, "" when
// none. fusefat (the tests' FAT mount) lists a volume label entry as a file, so the job's clearing
// of the new card's folder removes it: fsck.fat then finds the label only in the boot sector, which
// the kernel's vfat, never listing that entry, does not bring about.
std::string fsck_fault_besides_the_label(const std::string& device) {
    std::vector<std::string> lines;
    const int rc =
        card::run_program({card::find_program("fsck.fat").string(), "-n", device}, &lines, nullptr);
    card::FsckOutput found;
    found.AddAll(lines);
    if (!found.finished())
        return "fsck.fat did not finish (exit code " + std::to_string(rc) + "): " + joined(lines);
    for (const std::string& fault : found.faults())
        if (fault.find("but there is no volume label in root directory") == std::string::npos)
            return fault;
    return rc == 0 || rc == 1 ? ""
                              : "fsck.fat ended with exit code " + std::to_string(rc) + ": " + joined(lines);
}

// What udisks_call's format-card printed: "question: ...", "erased=0|1 copy=PATH|-", the message.
struct CardJob {
    bool completed = false;
    std::string question;
    std::string erased_line;
    std::string message;
};

CardJob parse_card_job(const card_test::CallRun& run) {
    CardJob job;
    job.completed = run.exit_code == 0;
    std::vector<std::string> rest;
    for (const std::string& l : run.lines) {
        if (l.rfind("question: ", 0) == 0)
            job.question = l.substr(10);
        else if (l.rfind("erased=", 0) == 0)
            job.erased_line = l;
        else
            rest.push_back(l);
    }
    job.message = joined(rest);
    return job;
}

// A mounted card with a recorder's folders and settings, formatted through the format page's own
// route as the machine's drive table lists it, by root and by a member of disk (the direct route:
// dosfstools' file system written through the card held by the viewer) and by an ordinary user (the
// service route), each having mounted the card as the desktop does: the card comes back mounted
// (theirs), with blackbox/ and setup/setup.ini back byte for byte, "Format completed.", and
// fsck.fat finds it clean.
TEST_F(RealUDisksCard, AMountedCardWithSettingsComesBackMountedWithThemOnEveryRoute) {
    std::string problem;
    const passwd* user = trevik_test::as_user_detail::ordinary_user(problem);
    ASSERT_TRUE(user) << problem;
    const uid_t uid = user->pw_uid;
    GrantOrdinaryUser grant(user->pw_name);
    ASSERT_TRUE(grant.ready()) << grant.why();
    using card_test::Caller;
    int n = 0;
    for (const Caller who : {Caller::root, Caller::disk_member, Caller::ordinary_user}) {
        SCOPED_TRACE(card_test::caller_text(who));
        auto card = Card("back" + std::to_string(n++), 300 * kMB, 8);
        ASSERT_TRUE(card);
        const std::string device = card->path().string();
        const card_test::CallRun mounted = service().call(who, {"mount", device});
        ASSERT_EQ(mounted.exit_code, 0) << mounted.text() << service().logs();
        const CardState before = read_card_state(card->path());
        const card_test::CallRun run =
            service().call(who, {"format-card", device, "TARSEL",
                                 (service().home_of(who) / "data" / "card settings").string()});
        const CardJob job = parse_card_job(run);
        EXPECT_TRUE(job.completed) << run.text() << service().logs();
        EXPECT_EQ(job.question, "-") << run.text();
        EXPECT_EQ(job.erased_line, "erased=1 copy=-") << run.text();
        EXPECT_EQ(job.message, "Format completed.") << run.text();
        // Mounted again, by the service, for the one who formatted it.
        const std::vector<fs::path> points = card_test::mount_points(card->path());
        ASSERT_EQ(points.size(), 1u) << run.text();
        const fs::path folder = points.front();
        EXPECT_TRUE(fs::is_directory(folder / "blackbox"));
        EXPECT_EQ(read_all(folder / "setup" / "setup.ini"), kSettings);
        struct stat st {};
        ASSERT_EQ(::stat((folder / "setup" / "setup.ini").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, who == Caller::root ? 0u : uid);
        std::string why;
        ASSERT_TRUE(Client()->Unmount(card->path(), &why)) << why;
        const CardState after = read_card_state(card->path());
        EXPECT_EQ(after.fat_type, "FAT32");
        EXPECT_EQ(after.cluster_bytes, 32768u);
        EXPECT_EQ(after.label, "TARSEL");
        EXPECT_EQ(after.files, (std::map<std::string, std::size_t>{
                                   {"/setup/setup.ini", before.files.at("/setup/setup.ini")}}));
        EXPECT_EQ(fsck_fault_besides_the_label(device), "");
        record("format of a mounted card with settings " + card_test::caller_text(who) +
                   "; mounted again at " + folder.string() + ", blackbox/ and setup.ini there",
               before, after, job.message);
    }
}

// A check (errors corrected) while a format holds the card, each run by root (direct) or by an
// ordinary user (service): the check is refused with the in-use words and writes nothing; the
// format goes on, and the card ends as the format leaves it: mounted again with its settings.
TEST_F(RealUDisksCard, ACheckWhileAFormatHoldsTheCardIsRefusedOnEveryRoute) {
    std::string problem;
    const passwd* user = trevik_test::as_user_detail::ordinary_user(problem);
    ASSERT_TRUE(user) << problem;
    GrantOrdinaryUser grant(user->pw_name);
    ASSERT_TRUE(grant.ready()) << grant.why();
    using card_test::Caller;
    struct Case {
        Caller format;
        Caller check;
    };
    int n = 0;
    for (const Case& c :
         {Case{Caller::root, Caller::ordinary_user}, Case{Caller::ordinary_user, Caller::root},
          Case{Caller::root, Caller::root}, Case{Caller::ordinary_user, Caller::ordinary_user}}) {
        const std::string what = "check " + card_test::caller_text(c.check) + " while a format " +
                                 card_test::caller_text(c.format) + " holds the card";
        SCOPED_TRACE(what);
        auto card = Card("held" + std::to_string(n), 300 * kMB, 8);
        ASSERT_TRUE(card);
        const std::string device = card->path().string();
        const card_test::CallRun mounted = service().call(c.format, {"mount", device});
        ASSERT_EQ(mounted.exit_code, 0) << mounted.text();
        const CardState before = read_card_state(card->path());
        const fs::path gate = service().folder() / ("held-gate" + std::to_string(n++));
        fs::create_directories(gate);
        ASSERT_EQ(::chown(gate.c_str(), user->pw_uid, user->pw_gid), 0);
        card::ChildProcess format;
        std::string why;
        ASSERT_TRUE(format.start(
            service().call_as(c.format, {"format-card", device, "WINNER",
                                         (service().home_of(c.format) / "data" / "card settings").string(),
                                         gate.string()}),
            {}, &why))
            << why;
        std::vector<std::string> format_lines;
        ASSERT_TRUE(card_test::wait_until_held(format, gate, &format_lines)) << joined(format_lines);
        const std::string head_before = card_test::device_head(card->path());
        const card_test::CallRun check = service().call(c.check, {"check-lines", device, "repair"});
        const std::string head_after = card_test::device_head(card->path());
        card_test::CallRun format_run;
        format_run.exit_code = card_test::let_go(format, gate, &format_lines);
        format_run.lines = format_lines;
        const CardJob job = parse_card_job(format_run);

        // The check: refused, nothing written.
        EXPECT_EQ(check.exit_code, 1) << check.text();
        ASSERT_GE(check.lines.size(), 2u) << check.text();
        if (c.format == c.check) {
            EXPECT_EQ(check.lines.front(),
                      card::as_sentence("The check could not be done: " + card::card_in_use_reason()))
                << check.text();
        } else {
            // Another user's format: its process and user are named.
            const std::string in_use = card::card_in_use_reason();
            const std::string owner = c.format == Caller::root ? "root" : user->pw_name;
            EXPECT_EQ(check.lines.front().rfind("The check could not be done: " +
                                                    in_use.substr(0, in_use.find(')')) + "; held by process ",
                                                0),
                      0u)
                << check.text();
            EXPECT_NE(check.lines.front().find(" of user " + owner + "): try again"), std::string::npos)
                << check.text();
        }
        EXPECT_EQ(check.lines.back(), "failed");
        EXPECT_EQ(head_after, head_before);
        // The format: whole, and the card mounted again with its settings.
        EXPECT_EQ(job.message, "Format completed.") << format_run.text();
        const std::vector<fs::path> points = card_test::mount_points(card->path());
        ASSERT_EQ(points.size(), 1u) << format_run.text();
        EXPECT_EQ(read_all(points.front() / "setup" / "setup.ini"), kSettings);
        EXPECT_TRUE(Client()->Unmount(card->path(), &why)) << why;
        const CardState after = read_card_state(card->path());
        EXPECT_EQ(after.fat_type, "FAT32");
        EXPECT_EQ(after.label, "WINNER");
        EXPECT_EQ(after.files, (std::map<std::string, std::size_t>{
                                   {"/setup/setup.ini", before.files.at("/setup/setup.ini")}}));
        EXPECT_EQ(fsck_fault_besides_the_label(device), "");
        record(what, before, after,
               "check: " + joined(std::vector<std::string>(check.lines.begin(), check.lines.end() - 1)) +
                   " // format: " + job.message);
    }
}

} // namespace
