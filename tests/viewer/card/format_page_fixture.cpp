/*
 * Helpers for the format page tests run programs through the fixture's disk service, look at the
 * card and reshape it. SetUp copies format_page_call, udisks_call and a language file into the
 * service folder, and Run and FormatPage start those copies. Run starts them as root, as the
 * ordinary user or as another user through runuser, each with its own home and the fixture's bus
 * address. The card is looked at through blkid, ntfscat or read_card_state. It is changed by
 * writing FAT images over the loop device or by mounting and unmounting through the service.
 */
#include "format_page_fixture.h"

#include "child_process.h"
#include "platform/drives/drive_table.h"
#include "tests/support/as_ordinary_user.h"
#include "udisks_client.h"

#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace card_test {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The device number from stat is matched against each mount entry, or the entry's source against
// the path, and the first match wins; a device that cannot be stat'ed counts as not mounted.
std::string mounted_at(const fs::path& device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return {};
    for (const plat::MountEntry& mount : plat::read_mount_table())
        if ((mount.major == major(st.st_rdev) && mount.minor == minor(st.st_rdev)) ||
            mount.source == device.string())
            return mount.mount_point;
    return {};
}

std::string shown_mount(const std::string& point) {
    return point.empty() ? "not mounted" : "mounted at " + point;
}

bool fat_cards_mount() {
    return fs::exists("/sbin/mount.vfat") || fs::exists("/usr/sbin/mount.vfat");
}

// With -p, blkid probes the device itself instead of its cache; only the first printed line is
// kept.
std::string volume_serial(const fs::path& device_or_image) {
    std::vector<std::string> lines;
    card::run_program(
        {card::find_program("blkid").string(), "-p", "-s", "UUID", "-o", "value", device_or_image.string()},
        &lines, nullptr);
    return lines.empty() ? std::string() : lines.front();
}

// The serial goes in little-endian at offset 0x43, the FAT32 volume ID field, in sector 0 and
// again in the backup boot sector at 6 * 512 + 0x43 = 3139, assuming 512-byte sectors; for
// example, 0x12345678 is written as the bytes 78 56 34 12.
void set_fat_serial(const fs::path& image, std::uint32_t serial) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    const char bytes[4] = {static_cast<char>(serial), static_cast<char>(serial >> 8),
                           static_cast<char>(serial >> 16), static_cast<char>(serial >> 24)};
    for (const std::streamoff at : {0x43, 6 * 512 + 0x43}) {
        f.seekp(at);
        f.write(bytes, sizeof bytes);
    }
    f.flush();
    EXPECT_TRUE(f.good()) << "the serial could not be written to " << image;
}

void FormatPageTest::SetUp() {
    RealUDisksTest::SetUp();
    // A skipped or failed base setup leaves nothing to check, so the rest of the setup is not run.
    if (IsSkipped() || HasFatalFailure())
        return;
    for (const char* tool :
         {"mkntfs", "ntfs-3g", "ntfscat", "blkid", "mkfs.fat", "mcopy", "runuser", "umount"})
        ASSERT_FALSE(card::find_program(tool).empty()) << tool << " missing";
    FindOrdinaryUser();
    if (HasFatalFailure())
        return;
    // The program's language file, as start-up leaves it beside the program.
    fs::path language;
    // If several *_string.ini files exist, the one kept is whichever the directory iteration
    // reaches last.
    for (const auto& entry : fs::directory_iterator(fs::path(TREVIK_TEST_SOURCE_DIR) / "viewer" / "res"))
        if (entry.path().filename().string().ends_with("_string.ini"))
            language = entry.path();
    ASSERT_FALSE(language.empty());
    PutBesideHomes(TREVIK_FORMAT_PAGE_CALL, "format_page_call");
    PutBesideHomes(TREVIK_UDISKS_CALL, "udisks_call");
    PutBesideHomes(language, "language.ini");
}

void FormatPageTest::PutBesideHomes(const fs::path& from, const std::string& name) {
    fs::copy_file(from, service().folder() / name, fs::copy_options::overwrite_existing);
    // The mode works out to 0755, so a user started through runuser can read and run the copy.
    fs::permissions(service().folder() / name, fs::perms::owner_all | fs::perms::group_read |
                                                   fs::perms::group_exec | fs::perms::others_read |
                                                   fs::perms::others_exec);
}

std::unique_ptr<LoopDevice> FormatPageTest::Attach(const fs::path& image) {
    std::string why;
    auto loop = service().attach(image, &why);
    EXPECT_TRUE(loop) << why << service().logs();
    return loop;
}

std::unique_ptr<GrantOrdinaryUser> FormatPageTest::GrantFor(bool as_user) {
    if (!as_user)
        return nullptr;
    // The grant lasts only as long as the returned pointer is held.
    return std::make_unique<GrantOrdinaryUser>(user_.pw_name);
}

void FormatPageTest::AsRootAndAsUser(const std::function<void(bool as_user, const std::string& who)>& rows) {
    for (const bool as_user : {false, true}) {
        // The grant is released at the end of each pass, so the root pass runs with no grant and
        // the user pass holds one only while its rows run.
        const auto grant = GrantFor(as_user);
        ASSERT_TRUE(!grant || grant->ready())
            << "polkitd did not grant the ordinary user" << service().logs();
        rows(as_user, as_user ? "as an ordinary user (service)" : "as root (direct)");
        if (HasFatalFailure())
            return;
    }
}

CardState FormatPageTest::State(const fs::path& device) {
    std::vector<std::string> lines;
    // With the export format, blkid prints lines such as TYPE=ntfs and LABEL=TARSEL, which are
    // parsed by their prefixes below.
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
    // Only NTFS is read here; every other type goes to read_card_state.
    if (type != "ntfs")
        return read_card_state(device);
    CardState state;
    state.fat_type = "NTFS";
    // The cluster size is set to 4096 here, not read from the card.
    state.cluster_bytes = 4096;
    state.label = label;
    const auto settings = NtfsSettings(device);
    // Only a hash of the settings text is stored, so two states compare equal when the files
    // match; the entry is absent when ntfscat fails.
    if (settings)
        state.files["/setup/setup.ini"] = std::hash<std::string>()(*settings);
    return state;
}

std::optional<std::string> FormatPageTest::NtfsSettings(const fs::path& device) {
    const fs::path out = service().folder() / "ntfscat.out";
    // The shell receives the device as $0 and the output file as $1, so neither path is spliced
    // into the command text; the redirect puts ntfscat's output into a file in the fixture's
    // folder.
    const int rc = card::run_program(
        {"/bin/sh", "-c", "ntfscat \"$0\" /setup/setup.ini > \"$1\"", device.string(), out.string()}, nullptr,
        nullptr);
    if (rc != 0)
        return std::nullopt;
    return read_bytes(out);
}

fs::path FormatPageTest::Home(bool as_user) {
    const fs::path home = service().folder() / (as_user ? "user-home" : "root-home");
    fs::create_directories(home);
    // The user's home is handed to them so the programs they run can create cache, data and config
    // folders inside it.
    if (as_user) {
        EXPECT_EQ(::chown(home.c_str(), user_.pw_uid, user_.pw_gid), 0);
    }
    return home;
}

int FormatPageTest::Run(bool as_user, const std::vector<std::string>& program_args,
                        std::vector<std::string>* lines, const std::vector<std::string>& extra_env,
                        const std::string& other_user) {
    fs::path home = Home(as_user);
    std::vector<std::string> argv;
    if (as_user)
        argv = {card::find_program("runuser").string(), "-u", user_.pw_name, "--"};
    // A given other_user replaces both the runuser prefix and the home chosen from as_user; if the
    // name is not in the passwd table, its home stays owned by root.
    if (!other_user.empty()) {
        home = service().folder() / (other_user + "-home");
        fs::create_directories(home);
        if (const passwd* other = ::getpwnam(other_user.c_str())) {
            EXPECT_EQ(::chown(home.c_str(), other->pw_uid, other->pw_gid), 0);
        }
        argv = {card::find_program("runuser").string(), "-u", other_user, "--"};
    }
    // env sets the bus address so the programs talk to the fixture's service, not the system one;
    // extra_env comes after these entries, so a repeated name takes its later value.
    argv.insert(argv.end(), {"/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + service().bus_address(),
                             "HOME=" + home.string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                             "XDG_DATA_HOME=" + (home / "data").string(),
                             "XDG_CONFIG_HOME=" + (home / "config").string(), "QT_QPA_PLATFORM=offscreen"});
    argv.insert(argv.end(), extra_env.begin(), extra_env.end());
    argv.insert(argv.end(), program_args.begin(), program_args.end());
    return card::run_program(argv, lines, nullptr);
}

std::string FormatPageTest::DesktopMount(bool as_user, const fs::path& device,
                                         const std::string& other_user) {
    std::vector<std::string> lines;
    // The returned folder comes from the mount table, not from udisks_call's output; it is "" when
    // nothing got mounted.
    const int rc = Run(as_user, {(service().folder() / "udisks_call").string(), "mount", device.string()},
                       &lines, {}, other_user);
    EXPECT_EQ(rc, 0) << joined(lines);
    return mounted_at(device);
}

PageRun FormatPageTest::FormatPage(bool as_user, const fs::path& device,
                                   const std::function<void()>& meanwhile,
                                   const std::vector<std::string>& flags,
                                   const std::vector<std::string>& extra_env) {
    std::vector<std::string> args = {(service().folder() / "format_page_call").string(),
                                     (service().folder() / "language.ini").string(), device.string()};
    args.insert(args.end(), flags.begin(), flags.end());
    // The gate is removed first, so an asked or go file left by an earlier run cannot release this
    // run's question early.
    const fs::path gate = Home(as_user) / "gate";
    fs::remove_all(gate);
    if (meanwhile) {
        fs::create_directories(gate);
        // The gate belongs to whoever runs the page, so the page can create the asked file in it.
        EXPECT_EQ(::chown(gate.c_str(), as_user ? user_.pw_uid : 0, as_user ? user_.pw_gid : 0), 0);
        args.push_back("--wait-at-question=" + gate.string());
    }
    std::vector<std::string> lines;
    PageRun run;
    // The page runs on its own thread so that this thread can watch the gate meanwhile; run and
    // lines are read only after the join.
    std::thread page([&] { run.exit_code = Run(as_user, args, &lines, extra_env); });
    if (meanwhile) {
        if (wait_until(5min, [&] { return fs::exists(gate / "asked"); }))
            meanwhile();
        else
            ADD_FAILURE() << "the format page asked no question";
        // go is written even when no question came, so a page that asks late is not left waiting
        // five minutes.
        std::ofstream(gate / "go").close();
    }
    page.join();
    for (const std::string& line : lines) {
        run.output += line + "\n";
        if (line.rfind("box: ", 0) == 0)
            run.boxes.push_back(line.substr(5));
    }
    return run;
}

void FormatPageTest::Unmount(const fs::path& device) {
    std::string why;
    // The client is pointed at the fixture's bus, the same service the page talks to.
    EXPECT_TRUE(card::UDisksClient(service().bus_address().c_str()).Unmount(device, &why)) << why;
}

std::string FormatPageTest::TakeOut(const fs::path& device) {
    const std::string mounted = mounted_at(device);
    if (!mounted.empty())
        Unmount(device);
    return mounted;
}

fs::path FormatPageTest::FatCardImage(const std::string& name, const std::string& settings) {
    const fs::path image = service().folder() / (name + ".img");
    const fs::path files = service().folder() / (name + "-content");
    write_file(files / "setup" / "setup.ini", settings);
    // The recording is 70000 bytes of 'v' in the blackbox folder's year/month/day/hour layout.
    write_file(files / "blackbox" / "14" / "03" / "15" / "09" / "20140315_090000_DNF.avi",
               std::string(70000, 'v'));
    EXPECT_TRUE(make_fat_card_image(image, files));
    return image;
}

void FormatPageTest::SwapIn(const fs::path& image, const fs::path& device, const std::string& serial) {
    // With notrunc the loop device keeps its size, and fsync puts the bytes on the device before
    // the service is asked to rescan it.
    EXPECT_EQ(card::run_program({card::find_program("dd").string(), "if=" + image.string(),
                                 "of=" + device.string(), "bs=1M", "conv=fsync,notrunc", "status=none"},
                                nullptr, nullptr),
              0);
    std::string why;
    EXPECT_TRUE(service().rescan(device, &why)) << why;
    card::UDisksClient client(service().bus_address().c_str());
    // The wait ends once the service reports the new serial, or after 30 seconds.
    EXPECT_TRUE(wait_until(30s, [&] { return client.IdUUID(device, nullptr).value_or("") == serial; }))
        << "the disk service does not see the card put in (volume serial " << serial << ")";
}

std::vector<fs::path> FormatPageTest::KeptCopies(bool as_user) {
    std::vector<fs::path> names;
    std::error_code ec;
    const fs::path data = Home(as_user) / "data";
    // Errors are passed through ec, so a data folder that does not exist gives an empty list
    // instead of throwing.
    for (auto it = fs::recursive_directory_iterator(data, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".ini" &&
            contains(it->path().string(), "card settings"))
            names.push_back(it->path());
    return names;
}

void FormatPageTest::ClearKeptCopies(bool as_user) {
    for (const fs::path& name : KeptCopies(as_user))
        fs::remove(name);
}

std::string FormatPageTest::MountAsOtherUser(const fs::path& device, std::string* other) {
    std::string problem;
    const passwd* entry = trevik_test::as_user_detail::test_user("trevik-test-b", problem);
    EXPECT_TRUE(entry) << problem;
    if (!entry)
        return {};
    *other = entry->pw_name;
    GrantOrdinaryUser grant(*other);
    EXPECT_TRUE(grant.ready()) << "polkitd did not grant " << *other << service().logs();
    if (!grant.ready())
        return {};
    // The mount runs as other_user while the grant is held; the grant ends when this function
    // returns.
    return DesktopMount(false, device, *other);
}

} // namespace card_test
