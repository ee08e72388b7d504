// The viewer installed in a folder its user cannot write (a system install): `cmake --install` into
// a temporary folder made read-only, run as a normal user with the build folder out of its reach (a
// memory file system over it, in a mount namespace of the viewer's own). The folder holds what the
// programs need and they find each other through it alone; its map page finds Leaflet (put beside
// the pages in the user's own folder), and its update command still starts the update checker that
// lies beside it.

#include "platform/ini/atomic_file.h"
#include "tests/support/as_ordinary_user.h"
#include "tests/support/installed_viewer.h"
#include "tests/support/poll_wait.h"
#include "tests/support/test_environment.h"
#include "tests/support/viewer_channel.h"
#include "viewer/model_names.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kBin = fs::path(TREVIK_TEST_TREVIK_EXE).parent_path();
const fs::path kBuild = TREVIK_TEST_BUILD_DIR;

std::string read(const fs::path& p) {
    auto bytes = plat::read_whole_file(p);
    return bytes ? *bytes : std::string();
}

bool wait_for(const std::function<bool()>& done, int ms = 60000) {
    return trevik_test::poll_until(done, ms);
}

// A program run to its end; its exit code (-1 when it did not start or end) and what it printed.
int run(const QString& program, const QStringList& args, std::string& output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(30000) || !p.waitForFinished(120000)) {
        output = p.errorString().toStdString();
        return -1;
    }
    output = p.readAll().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The paths the dynamic loader searches for an ELF file's libraries (RUNPATH, or the older RPATH),
// as readelf prints them; nullopt for a file that is not ELF.
std::optional<std::string> search_path(const fs::path& file) {
    constexpr char kElfMagic[4] = {0x7f, 'E', 'L', 'F'};
    char magic[4] = {};
    std::ifstream(file, std::ios::binary).read(magic, 4);
    if (!std::equal(magic, magic + 4, kElfMagic))
        return std::nullopt;
    std::string out;
    if (run("readelf", {"-d", QString::fromStdString(file.string())}, out) != 0)
        return "readelf failed: " + out;
    std::string paths;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(RUNPATH)") == std::string::npos && line.find("(RPATH)") == std::string::npos)
            continue;
        const auto open = line.find('['), close = line.rfind(']');
        paths += (paths.empty() ? "" : " ") + line.substr(open + 1, close - open - 1);
    }
    return paths;
}

// The files of a folder, relative to it.
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory())
            names.insert(fs::relative(e.path(), root).generic_string());
    return names;
}

// The process running the program file, 0 when none does.
pid_t process_of(const fs::path& program) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code link_ec;
        if (fs::read_symlink(e.path() / "exe", link_ec) == program)
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// The files a process has mapped (its program and the libraries it loaded).
std::set<std::string> mapped_files(pid_t pid) {
    std::set<std::string> files;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos)
            files.insert(line.substr(slash));
    }
    return files;
}

void set_tree_writable(const fs::path& root, bool writable) {
    std::error_code ec;
    auto mode = writable ? fs::perms::owner_write
                         : fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    auto opt = writable ? fs::perm_options::add : fs::perm_options::remove;
    fs::permissions(root, mode, opt, ec);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_symlink())
            fs::permissions(it->path(), mode, opt, ec);
}

// Root writes any folder: the viewer runs as the tests' ordinary user instead.
class InstalledLayout : public trevik_test::InstalledViewerTest {
protected:
    InstalledLayout() : InstalledViewerTest("trevik-installed-XXXXXX") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InstalledViewerTest::SetUp());
        program_ = base_ / "program";
        home_ = base_ / "home";
        // Installed as a user installs it.
        std::string output;
        ASSERT_EQ(trevik_test::install_build(TREVIK_TEST_CMAKE, kBuild, program_, output), 0) << output;
        for (const fs::path& p : {home_, home_ / "run"})
            ASSERT_TRUE(trevik_test::make_user_folder(p, user_, 0700)) << p;
        set_tree_writable(program_, false);
    }

    void TearDown() override {
        if (viewer_.state() != QProcess::NotRunning) {
            viewer_.terminate();
            if (!viewer_.waitForFinished(10000))
                viewer_.kill();
            viewer_.waitForFinished(10000);
        }
        if (updater_pid_ > 0)
            ::kill(updater_pid_, SIGTERM);
        set_tree_writable(program_, true);
        InstalledViewerTest::TearDown();
    }

    // Starts the viewer of the read-only folder as its user; keep_errors keeps its error stream for
    // the test instead of passing it on.
    void start_viewer(bool keep_errors = false) {
        QStringList env_args = {
            "HOME=" + QString::fromStdString(home_.string()),
            "XDG_DATA_HOME=" + QString::fromStdString((home_ / "data").string()),
            "XDG_CONFIG_HOME=" + QString::fromStdString((home_ / "config").string()),
            "XDG_CACHE_HOME=" + QString::fromStdString((home_ / "cache").string()),
            "XDG_RUNTIME_DIR=" + QString::fromStdString((home_ / "run").string()),
            "TREVIK_INSTANCE_DIR=" + QString::fromStdString((home_ / "run").string()),
            "TREVIK_TEST_LOG=" + QString::fromStdString(log().string()),
        };
        for (const auto& [name, value] : trevik_test::kHeadlessViewerEnvironment)
            env_args << QString(name) + "=" + value;
        env_args << QString::fromStdString((program_ / "trevik").string());
        // The build folder is covered by an empty memory file system in a mount namespace of the
        // viewer's own: whatever it would load from there is not found. Root mounts in it directly;
        // another user maps itself in a user namespace of its own and gives up the capabilities
        // before the viewer starts.
        QStringList args;
        if (user_.name.empty())
            args << "--map-current-user"
                 << "--keep-caps";
        args << "--mount"
             << "--propagation"
             << "private"
             << "--"
             << "/bin/sh"
             << "-c"
             << "mount -t tmpfs -o mode=0755,size=1m trevik-build-hidden \"$0\" && exec \"$@\""
             << QString::fromStdString(kBuild.string());
        if (user_.name.empty())
            args << "setpriv"
                 << "--inh-caps=-all"
                 << "--ambient-caps=-all";
        else
            args << "runuser"
                 << "-u" << QString::fromStdString(user_.name) << "--";
        args << "env"
             << "-u"
             << "TREVIK_REGISTRY_DIR"
             << "-u"
             << "TREVIK_DRIVES" << env_args;
        viewer_.setProcessChannelMode(keep_errors ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
        viewer_.start("unshare", args);
        ASSERT_TRUE(viewer_.waitForStarted(30000));
    }

    // The files the running viewer has mapped: its program and the libraries it loaded.
    std::set<std::string> viewer_files() const {
        const pid_t pid = process_of(program_ / "trevik");
        return pid > 0 ? mapped_files(pid) : std::set<std::string>{};
    }

    fs::path log() const { return home_ / "test.log"; }
    bool log_has(const std::string& line) const { return read(log()).find(line) != std::string::npos; }

    fs::path program_, home_;
    QProcess viewer_;
    pid_t updater_pid_ = 0;
};

// What `cmake --install` puts into the folder: the programs, the libraries they load, Leaflet and
// the update checker's key when the build has one; and every program and library there finds its
// neighbours through its own folder ($ORIGIN) alone, as in the build's program folder.
TEST_F(InstalledLayout, FolderHoldsWhatTheProgramsNeedAndTheyLookOnlyBesideThemselves) {
    std::set<std::string> expected = {"trevik",
                                      "nivora.so",
                                      "libplat_com.so",
                                      TREVIK_UPDATER_NAME,
                                      "leaflet/leaflet.js",
                                      "leaflet/leaflet.css",
                                      "leaflet/images/layers.png",
                                      "leaflet/images/layers-2x.png",
                                      "leaflet/images/marker-icon.png",
                                      "leaflet/images/marker-icon-2x.png",
                                      "leaflet/images/marker-shadow.png"};
    // Leaflet's licence where the system has it, the key where the build was given one.
    for (const std::string& optional : {std::string("leaflet/LICENSE"), kModelName + "_update_key.pem"})
        if (fs::exists(kBin / optional))
            expected.insert(optional);
    EXPECT_EQ(files_below(program_), expected);

    for (const fs::path& folder : {program_, kBin}) {
        int elf_files = 0;
        // Tests that run the viewer in place write and replace files beside it meanwhile.
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& e = *it;
            std::error_code type_ec;
            const auto paths = e.is_regular_file(type_ec) ? search_path(e.path()) : std::nullopt;
            if (!paths)
                continue;
            ++elf_files;
            EXPECT_EQ(*paths, "$ORIGIN") << e.path();
        }
        EXPECT_FALSE(ec) << folder << ": " << ec.message();
        EXPECT_EQ(elf_files, 4) << folder;
    }
}

TEST_F(InstalledLayout, UpdateCommandStartsTheCheckerBesideTheViewer) {
    ASSERT_NE(::access(program_.c_str(), F_OK), -1);
    start_viewer();
    ASSERT_TRUE(wait_for([&] { return log_has("main dialog shown"); })) << read(log());
    // It runs from the install alone: the program and both libraries of its folder are the
    // install's, and nothing comes from the build folder.
    const std::set<std::string> files = viewer_files();
    for (const char* own : {"trevik", "libplat_com.so", "nivora.so"})
        EXPECT_TRUE(files.contains((program_ / own).string())) << own;
    for (const std::string& f : files)
        EXPECT_NE(f.rfind(kBuild.string() + "/", 0), 0u) << f;
    // The program folder could not be written: the files "beside the program" went to the user's own
    // data folder.
    EXPECT_FALSE(fs::exists(program_ / kLanguageFileName));
    EXPECT_TRUE(fs::exists(home_ / "data" / kModelName / kLanguageFileName));

    EXPECT_TRUE(trevik_test::send_viewer_command(home_ / "run", user_.uid, "update"));
    ASSERT_TRUE(wait_for([&] { return log_has("update window shown: "); })) << read(log());
    std::string text = read(log());
    std::size_t at = text.find("update checker pid: ");
    ASSERT_NE(at, std::string::npos);
    updater_pid_ = static_cast<pid_t>(std::stol(text.substr(at + 20)));
    // The checker that runs is the one of the read-only program folder.
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(updater_pid_) + "/exe", ec),
              program_ / TREVIK_UPDATER_NAME);
    EXPECT_NE(text.find("update window shown: Current PC viewer version:  v"), std::string::npos) << text;

    EXPECT_TRUE(trevik_test::send_viewer_command(home_ / "run", user_.uid, "quit"));
    EXPECT_TRUE(viewer_.waitForFinished(30000));
}

// The map page of the installed viewer, as the page itself sees it: whether Leaflet's script
// loaded (typeof L) and the text the page shows.
struct MapCase {
    const char* name;
    bool leaflet_shipped;  // the program folder holds Leaflet
    const char* page_line; // the viewer's report of the loaded page
    bool told;             // the error stream says once that the map cannot be shown
};

void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.name;
}

class InstalledMap : public InstalledLayout, public testing::WithParamInterface<MapCase> {};

TEST_P(InstalledMap, MapPageFindsLeafletOrSaysItCannotShowTheMap) {
    const MapCase& c = GetParam();
    if (!c.leaflet_shipped) {
        set_tree_writable(program_, true);
        fs::remove_all(program_ / "leaflet");
        set_tree_writable(program_, false);
    }
    start_viewer(true);
    ASSERT_TRUE(wait_for([&] { return log_has("map page loaded"); })) << read(log());
    const std::string text = read(log());
    EXPECT_NE(text.find(c.page_line), std::string::npos) << text;
    // Nothing was written into the program folder.
    EXPECT_FALSE(fs::exists(program_ / "map.html"));
    // Nor is Leaflet copied for the user: the page gets it read into itself.
    EXPECT_FALSE(fs::exists(home_ / "data" / kModelName / "leaflet"));

    EXPECT_TRUE(trevik_test::send_viewer_command(home_ / "run", user_.uid, "quit"));
    ASSERT_TRUE(viewer_.waitForFinished(30000));
    EXPECT_EQ(viewer_.exitCode(), 0);
    const std::string errors = viewer_.readAllStandardError().toStdString();
    const std::string line =
        "The map cannot be shown: " + (program_ / "leaflet").string() + ": No such file or directory";
    const std::size_t at = errors.find(line);
    EXPECT_EQ(at != std::string::npos, c.told) << errors;
    if (at != std::string::npos) {
        EXPECT_EQ(errors.find("The map cannot be shown", at + 1), std::string::npos) << errors;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledMap,
    testing::Values(MapCase{"leaflet_beside_the_program", true, "map page loaded: Leaflet object | ", false},
                    MapCase{"leaflet_missing", false,
                            "map page loaded: Leaflet undefined | Cannot connect to map data", true}),
    [](const testing::TestParamInfo<MapCase>& i) { return std::string(i.param.name); });

// ---- Folder names beyond ASCII ----

// A program run with its arguments and environment as bytes, as the kernel takes them (QProcess
// passes them as UTF-8 text, which cannot hold a byte that is not UTF-8); -1 when it did not start.
pid_t spawn_bytes(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    return ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0 ? pid : -1;
}

// The exit code of a spawned program once it ends within ms (-1 when it was killed or did not end).
int wait_exit(pid_t pid, int ms = 120000) {
    int status = 0;
    pid_t done = 0;
    const bool ended = wait_for(
        [&] {
            done = ::waitpid(pid, &status, WNOHANG);
            return done != 0;
        },
        ms);
    if (!ended || done != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether any name below root holds U+FFFD: what a folder whose name is not UTF-8 turns into when
// it is taken as text and made again.
std::vector<fs::path> replaced_names(const fs::path& root) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().native().find("\xEF\xBF\xBD") != std::string::npos)
            found.push_back(it->path());
    return found;
}

struct NamedFolderCase {
    const char* name;
    std::string program; // the install's folder name
    std::string home;    // the home folder's name
    const char* lang;    // LANG for the viewer; nullptr: no locale variable at all
    bool runtime_folder; // XDG_RUNTIME_DIR is set (a desktop session); the instance lock is below HOME either way
};

void PrintTo(const NamedFolderCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kBeyondAscii =
    "Tarsel Bendro \xC3\xA9 \xEB\x8B\xA4\xEC\x9A\xB4\xEB\xA1\x9C\xEB\x93\x9C"; // é, 다운로드
const std::string kLatin1 = "Tarsel Bendro \xE9"; // é written under a Latin-1 locale: not UTF-8

// The install in a folder named beyond ASCII, run by a user whose home folder may be named so too.
class InstalledUnderNamedFolders : public InstalledLayout,
                                   public testing::WithParamInterface<NamedFolderCase> {
protected:
    void SetUp() override {
        InstalledLayout::SetUp();
        if (HasFatalFailure())
            return;
        const NamedFolderCase& c = GetParam();
        // Installed again, into the named folder itself.
        set_tree_writable(program_, true);
        fs::remove_all(program_);
        program_ = base_ / c.program;
        const pid_t install =
            spawn_bytes({TREVIK_TEST_CMAKE, "--install", kBuild.string(), "--prefix", program_.string()});
        ASSERT_GT(install, 0);
        ASSERT_EQ(wait_exit(install), 0);
        set_tree_writable(program_, false);
        const fs::path named_home = base_ / c.home;
        if (named_home != home_) {
            fs::rename(home_, named_home);
            home_ = named_home;
        }
        // The session's runtime folder, named as systems name it (/run/user/<uid>).
        run_ = base_ / "run";
        ASSERT_TRUE(trevik_test::make_user_folder(run_, user_, 0700)) << run_;
    }

    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (wait_exit(pid_, 10000) == -1) {
                ::kill(pid_, SIGKILL);
                wait_exit(pid_, 10000);
            }
        }
        InstalledLayout::TearDown();
    }

    // Starts the installed viewer as start_viewer does, with every path as bytes.
    void start_named() {
        const NamedFolderCase& c = GetParam();
        std::vector<std::string> argv = {"unshare"};
        if (user_.name.empty())
            argv.insert(argv.end(), {"--map-current-user", "--keep-caps"});
        argv.insert(argv.end(),
                    {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                     "mount -t tmpfs -o mode=0755,size=1m trevik-build-hidden \"$0\" && exec \"$@\"",
                     kBuild.string()});
        if (user_.name.empty())
            argv.insert(argv.end(), {"setpriv", "--inh-caps=-all", "--ambient-caps=-all"});
        else
            argv.insert(argv.end(), {"runuser", "-u", user_.name, "--"});
        argv.insert(argv.end(), {"env", "-u", "TREVIK_REGISTRY_DIR", "-u", "TREVIK_DRIVES", "-u", "LC_ALL",
                                 "-u", "LC_CTYPE", "-u", "LC_MESSAGES", "-u", "LANGUAGE", "-u", "LANG", "-u",
                                 "XDG_RUNTIME_DIR", "-u", "TREVIK_INSTANCE_DIR"});
        if (c.lang)
            argv.push_back(std::string("LANG=") + c.lang);
        if (c.runtime_folder)
            argv.push_back("XDG_RUNTIME_DIR=" + run_.string());
        argv.insert(argv.end(),
                    {"HOME=" + home_.string(), "XDG_DATA_HOME=" + (home_ / "data").string(),
                     "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                     "XDG_CACHE_HOME=" + (home_ / "cache").string(), "TREVIK_TEST_LOG=" + log_.string()});
        for (const auto& [name, value] : trevik_test::kHeadlessViewerEnvironment)
            argv.push_back(std::string(name) + "=" + value);
        argv.push_back((program_ / "trevik").string());
        pid_ = spawn_bytes(argv);
        ASSERT_GT(pid_, 0);
    }

    bool named_log_has(const std::string& line) const { return read(log_).find(line) != std::string::npos; }

    fs::path run_;
    fs::path log_ = fs::temp_directory_path() / ("trevik-named-" + std::to_string(::getpid()) + ".log");
    pid_t pid_ = 0;
};

// Update pressed in a viewer whose program folder or home folder is named beyond ASCII: the update
// window of the program folder opens; the files kept for the user land in the named folders
// themselves, and no folder of a garbled name is made. The single-instance lock and channel live in
// the home folder's cache folder whatever its name (not the one XDG_CACHE_HOME names), with or
// without a session runtime folder.
TEST_P(InstalledUnderNamedFolders, UpdatePressedOpensTheUpdateWindow) {
    fs::remove(log_);
    // The log is written by the viewer's user.
    {
        std::ofstream(log_).flush();
        if (!user_.name.empty()) {
            ASSERT_EQ(::chown(log_.c_str(), user_.uid, user_.gid), 0);
        }
    }
    start_named();
    ASSERT_TRUE(wait_for([&] { return named_log_has("main dialog shown"); })) << read(log_);
    EXPECT_TRUE(fs::exists(home_ / "data" / kModelName / kLanguageFileName));
    // The map page of the data folder loads, with Leaflet beside it, whatever that folder's name.
    ASSERT_TRUE(wait_for([&] { return named_log_has("map page loaded"); })) << read(log_);
    EXPECT_TRUE(named_log_has("map page loaded: Leaflet object | ")) << read(log_);

    EXPECT_TRUE(trevik_test::send_viewer_command(home_ / ".cache" / kModelName / "run", user_.uid, "update"));
    ASSERT_TRUE(wait_for([&] { return named_log_has("update window shown: "); })) << read(log_);
    const std::string text = read(log_);
    const std::size_t at = text.find("update checker pid: ");
    ASSERT_NE(at, std::string::npos) << text;
    updater_pid_ = static_cast<pid_t>(std::stol(text.substr(at + 20)));
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(updater_pid_) + "/exe", ec),
              program_ / TREVIK_UPDATER_NAME);
    EXPECT_NE(text.find("update window shown: Current PC viewer version:  v"), std::string::npos) << text;
    EXPECT_EQ(text.find("terminate called"), std::string::npos) << text;

    EXPECT_TRUE(trevik_test::send_viewer_command(home_ / ".cache" / kModelName / "run", user_.uid, "quit"));
    EXPECT_TRUE(fs::is_empty(run_)) << "nothing of the instance in the runtime folder";
    EXPECT_EQ(wait_exit(pid_, 30000), 0);
    pid_ = 0;
    EXPECT_EQ(replaced_names(base_), std::vector<fs::path>{});
    fs::remove(log_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledUnderNamedFolders,
    testing::Values(
        NamedFolderCase{"program_folder_utf8_locale_c_utf8", kBeyondAscii, "home", "C.UTF-8", true},
        NamedFolderCase{"program_folder_utf8_no_locale", kBeyondAscii, "home", nullptr, true},
        NamedFolderCase{"program_folder_latin1", kLatin1, "home", "C.UTF-8", true},
        NamedFolderCase{"home_utf8", "program", kBeyondAscii, "C.UTF-8", true},
        NamedFolderCase{"home_latin1", "program", kLatin1, "C.UTF-8", true},
        NamedFolderCase{"home_latin1_without_runtime_folder", "program", kLatin1, "C.UTF-8", false}),
    [](const testing::TestParamInfo<NamedFolderCase>& i) { return std::string(i.param.name); });

} // namespace
