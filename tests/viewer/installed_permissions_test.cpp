// The folder `cmake --install` makes is for every user of the machine whatever the umask of whoever
// installs it: each folder it made (the program folder and any missing one above it) 0755, the
// programs and libraries 0755, every other file 0644, a folder that was there before as it was.
// An ordinary user (not root, who reads everything) reads every file, enters every folder and runs
// the viewer from it; its map shows wherever the user's own folder stands.

#include "tests/support/as_ordinary_user.h"
#include "tests/support/installed_viewer.h"
#include "tests/support/poll_wait.h"
#include "tests/support/viewer_channel.h"
#include "viewer/model_names.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using trevik_test::read_text;
using trevik_test::wait_for;

namespace {

const fs::path kBuild = TREVIK_TEST_BUILD_DIR;
// The folder's programs and libraries; everything else in it is data.
const std::set<std::string> kPrograms = {"trevik", "nivora.so", "libplat_com.so", TREVIK_UPDATER_NAME};

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

std::string octal(unsigned mode) {
    std::ostringstream s;
    s << std::oct << mode;
    return s.str();
}

class InstalledPermissions : public trevik_test::InstalledViewerTest {
protected:
    InstalledPermissions() : InstalledViewerTest("trevik-permissions-XXXXXX") {}

    // `cmake --install` of the build into prefix under the umask given.
    void install(const fs::path& prefix, const char* umask) {
        std::string output;
        ASSERT_EQ(trevik_test::install_build(TREVIK_TEST_CMAKE, kBuild, prefix, output, umask), 0) << output;
    }

    // A command run as the ordinary user (as this user when not root); its exit code and output.
    int run_as_user(std::vector<std::string> argv, std::string& output) {
        const std::vector<std::string> prefix = trevik_test::as_user_prefix(user_);
        argv.insert(argv.begin(), prefix.begin(), prefix.end());
        return trevik_test::as_user_detail::run(argv, output);
    }

    // Starts the installed viewer as the ordinary user, headless, with HOME and the files of the
    // test log and single-instance channel in run. full_home: HOME is a small memory file system
    // of the user's, filled up, in a mount namespace of the viewer's own.
    void start_viewer(const fs::path& program, const fs::path& home, const fs::path& run,
                      bool full_home = false) {
        const bool root = ::geteuid() == 0;
        // Another user maps itself to root in a user namespace of its own, and owns the memory file
        // system there as root.
        const auto in_full_home = [&](QStringList command) {
            command =
                QStringList{"--mount",
                            "--propagation",
                            "private",
                            "--",
                            "/bin/sh",
                            "-c",
                            "mount -t tmpfs -o size=256k,mode=0700,uid=$1,gid=$2 trevik-full-home \"$0\" "
                            "&& { head -c 1M /dev/zero >\"$0/filler\" 2>/dev/null; shift 2; exec \"$@\"; }",
                            QString::fromStdString(home.string()),
                            QString::number(root ? user_.uid : 0),
                            QString::number(root ? user_.gid : 0)} +
                command;
            if (!root)
                command.prepend("--map-current-user");
            command.prepend("unshare");
            return command;
        };
        start_installed_viewer(program, home, run, run / "test.log", {}, true,
                               full_home ? std::function<QStringList(QStringList)>(in_full_home) : nullptr);
    }

    // What the viewer's main window reported of its map page, and its error stream, once the page
    // has loaded.
    void map_report(const fs::path& run, std::string& page, std::string& errors) {
        const fs::path log = run / "test.log";
        const bool loaded =
            wait_for([&] { return read_text(log).find("map page loaded") != std::string::npos; });
        const std::string text = read_text(log);
        EXPECT_TRUE(loaded) << text << viewer_.readAllStandardError().toStdString();
        const auto at = text.find("map page loaded");
        page = at == std::string::npos ? text : text.substr(at, text.find('\n', at) - at);
        viewer_.terminate();
        viewer_.waitForFinished(30000);
        errors = viewer_.readAllStandardError().toStdString();
    }
};

struct UmaskCase {
    const char* name;
    const char* umask;
    bool parent_exists; // the folder above the program folder was there before, 0711
};

void PrintTo(const UmaskCase& c, std::ostream* os) {
    *os << c.name;
}

class InstallUmask : public InstalledPermissions, public testing::WithParamInterface<UmaskCase> {};

TEST_P(InstallUmask, EveryUserEntersTheFolderReadsEveryFileAndRunsTheViewer) {
    const UmaskCase& c = GetParam();
    const fs::path parent = base_ / "opt";
    if (c.parent_exists) {
        fs::create_directories(parent);
        ::chmod(parent.c_str(), 0711);
    }
    const fs::path program = parent / "Tarsel Bendro";
    install(program, c.umask);

    EXPECT_EQ(octal(mode_of(parent)), c.parent_exists ? "711" : "755") << parent;
    EXPECT_EQ(octal(mode_of(program)), "755") << program;
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(program)) {
        const std::string name = fs::relative(e.path(), program).generic_string();
        const char* expected = e.is_directory() ? "755" : kPrograms.contains(name) ? "755" : "644";
        EXPECT_EQ(octal(mode_of(e.path())), expected) << name;
        files += e.is_regular_file() ? 1 : 0;
    }
    EXPECT_GE(files, 11);

    // The ordinary user enters every folder and reads every file.
    std::string output;
    EXPECT_EQ(run_as_user({"find", program.string(), "(", "!", "-readable", "-o", "-type", "d", "!",
                           "-executable", ")", "-print"},
                          output),
              0)
        << output;
    EXPECT_EQ(output, "");
    output.clear();
    EXPECT_EQ(run_as_user({"find", program.string(), "-type", "f", "-exec", "/bin/sh", "-c",
                           "cat \"$@\" >/dev/null", "sh", "{}", "+"},
                          output),
              0)
        << output;

    // And runs the viewer from it: the main window opens and its map page finds Leaflet.
    const fs::path home = user_folder(base_ / "home", 0700);
    const fs::path run = user_folder(base_ / "run", 0700);
    start_viewer(program, home, run);
    std::string page, errors;
    map_report(run, page, errors);
    EXPECT_EQ(page.rfind("map page loaded: Leaflet object | ", 0), 0u) << page << "\n" << errors;
    EXPECT_EQ(errors.find("The map"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallUmask,
                         testing::Values(UmaskCase{"umask_022", "022", false},
                                         UmaskCase{"umask_027", "027", false},
                                         UmaskCase{"umask_077", "077", false},
                                         UmaskCase{"umask_077_folder_above_kept", "077", true}),
                         [](const testing::TestParamInfo<UmaskCase>& i) {
                             return std::string(i.param.name);
                         });

// The map of the installed viewer wherever the user's own folder stands, and the error stream's
// word about it, which is true: "cannot be shown" only when no Leaflet is there for the page, and
// nothing of Leaflet copied (the page gets it read into itself).
enum class Home {
    Writable,
    ReadOnly, // the user's, 0500: nothing can be made in it
    Full,     // the user's, with no room for a byte
};

struct HomeCase {
    const char* name;
    Home home;
    bool shipped_leaflet; // the program folder holds Leaflet
    bool earlier_copy;    // the user's data folder holds Leaflet from an earlier start
    const char* page;     // the viewer's report of its loaded page
    // Why the map cannot be shown, as the error stream gives it; nullptr when it says nothing of
    // the map (Leaflet is read into the page, nothing is copied).
    const char* cannot_be_shown;
};

void PrintTo(const HomeCase& c, std::ostream* os) {
    *os << c.name;
}

class InstalledHome : public InstalledPermissions, public testing::WithParamInterface<HomeCase> {};

TEST_P(InstalledHome, MapShowsOrThePageSaysItCannotAndTheErrorStreamAgrees) {
    const HomeCase& c = GetParam();
    const fs::path program = base_ / "program";
    install(program, "022");
    if (!c.shipped_leaflet)
        fs::remove_all(program / "leaflet");
    const fs::path home = user_folder(base_ / "home", 0700);
    const fs::path data = home / ".local" / "share" / kModelName;
    if (c.earlier_copy) {
        fs::create_directories(data);
        fs::copy(kBuild / "bin" / "leaflet", data / "leaflet", fs::copy_options::recursive);
        std::string output;
        ASSERT_EQ(trevik_test::as_user_detail::run(
                      {"chown", "-R", std::to_string(user_.uid) + ":" + std::to_string(user_.gid),
                       (home / ".local").string()},
                      output),
                  0)
            << output;
    }
    if (c.home == Home::ReadOnly)
        ::chmod(home.c_str(), 0500);
    const fs::path run = user_folder(base_ / "run", 0700);
    start_viewer(program, home, run, c.home == Home::Full);
    std::string page, errors;
    map_report(run, page, errors);
    EXPECT_EQ(page.rfind(c.page, 0), 0u) << page << "\n" << errors;
    EXPECT_TRUE(trevik_test::map_words_as_expected(errors, c.cannot_be_shown));
    ::chmod(home.c_str(), 0700);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledHome,
    testing::Values(HomeCase{"home_read_only", Home::ReadOnly, true, false,
                             "map page loaded: Leaflet object | ", nullptr},
                    HomeCase{"home_full", Home::Full, true, false, "map page loaded: Leaflet object | ",
                             nullptr},
                    HomeCase{"home_read_only_no_leaflet", Home::ReadOnly, false, false,
                             "map page loaded: Leaflet undefined | Cannot connect to map data",
                             "/program/leaflet: No such file or directory"},
                    HomeCase{"home_full_no_leaflet", Home::Full, false, false,
                             "map page loaded: Leaflet undefined | Cannot connect to map data",
                             "/program/leaflet: No such file or directory"},
                    HomeCase{"earlier_copy_in_data_folder", Home::Writable, false, true,
                             "map page loaded: Leaflet object | ", nullptr}),
    [](const testing::TestParamInfo<HomeCase>& i) { return std::string(i.param.name); });

// ---- A program folder other users may write ----

enum class Folder {
    OpenToAll,            // root's, 0777
    StickyOpenToAll,      // root's, 1777
    GroupOfAnotherUser,   // the user's, 0775, its group the other user's
    UsersOwnWithAPlant,   // the user's, 0755, holding files the other user left there
    UsersOwn,             // the user's, 0755 (a portable copy)
    UsersOwnPrivateGroup, // the user's, 0775, its group the user's private group (umask 002)
    // The user's, 0755, the other user (or their group) given write by its access list, or by its
    // default list in what is made in it:
    NamedUserMayWrite,
    NamedGroupMayWrite,
    DefaultListGivesWrite,
    // The user's, 0755; once the viewer has written its language file, the other user (or their
    // group) is given write in it by its access list, and the other user writes their texts in it.
    LanguageFileNamedUser,
    LanguageFileNamedGroup,
};

struct SharedCase {
    const char* name;
    Folder folder;
    bool beside; // the viewer keeps its files beside itself (else in the user's data folder)
    // The update checker is started: its folder keeps it (no other user can replace it there).
    bool checker_starts;
    const char* reason = nullptr; // part of the reason the folder is given up, when it is
};

void PrintTo(const SharedCase& c, std::ostream* os) {
    *os << c.name;
}

class SharedInstall : public InstalledPermissions, public testing::WithParamInterface<SharedCase> {};

// Installed into a folder another user can write, run by an ordinary user: the page and settings
// file the other user planted are never loaded, and the viewer writes nothing there; its files go to
// the user's own data folder, as for a read-only install. A folder of the user's own stays the place
// of the files beside the program (also when group-writable by the user's private group, as made
// under umask 002), and what another user left in it is judged as it is read, and refused.
TEST_P(SharedInstall, AnotherUsersPageAndSettingsAreNeverLoaded) {
    const SharedCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "laying out another user's files needs root";
    ASSERT_NO_FATAL_FAILURE(take_other_user());
    const uid_t other_uid = other_.uid;
    const gid_t other_gid = other_.gid;

    const fs::path program = base_ / "shared";
    install(program, "022");
    const std::string planted_page = "<html><body>PLANTED PAGE</body></html>";
    const std::string planted_settings = "[CAPTURE]\r\nSAVEPATH=/planted\r\n";
    const std::string planted_texts =
        "[STRINGTABLE]\r\nIDS_CAPTION_UPDATE_PCVIEWER_VERSION = \"PLANTED TEXT \"\r\n";
    const bool language_file = c.folder == Folder::LanguageFileNamedUser || c.folder == Folder::LanguageFileNamedGroup;
    const bool plant = c.folder != Folder::UsersOwn && c.folder != Folder::UsersOwnPrivateGroup && !language_file;
    // setfacl, as root.
    const auto set_list = [](const std::vector<std::string>& entries, const fs::path& path) {
        std::vector<std::string> argv = {"setfacl"};
        argv.insert(argv.end(), entries.begin(), entries.end());
        argv.push_back(path.string());
        std::string output;
        EXPECT_EQ(trevik_test::as_user_detail::run(argv, output), 0) << output;
    };
    switch (c.folder) {
    case Folder::OpenToAll:
        ::chmod(program.c_str(), 0777);
        break;
    case Folder::StickyOpenToAll:
        ::chmod(program.c_str(), 01777);
        break;
    case Folder::GroupOfAnotherUser:
        ASSERT_EQ(::chown(program.c_str(), user_.uid, other_gid), 0);
        ::chmod(program.c_str(), 0775);
        break;
    case Folder::UsersOwnWithAPlant:
    case Folder::UsersOwn:
    case Folder::LanguageFileNamedUser:
    case Folder::LanguageFileNamedGroup:
        ASSERT_EQ(::chown(program.c_str(), user_.uid, user_.gid), 0);
        ::chmod(program.c_str(), 0755);
        break;
    case Folder::NamedUserMayWrite:
    case Folder::NamedGroupMayWrite:
    case Folder::DefaultListGivesWrite:
        ASSERT_EQ(::chown(program.c_str(), user_.uid, user_.gid), 0);
        ::chmod(program.c_str(), 0755);
        set_list(c.folder == Folder::NamedUserMayWrite    ? std::vector<std::string>{"-m", "u:" + std::to_string(other_uid) + ":rwx"}
                 : c.folder == Folder::NamedGroupMayWrite ? std::vector<std::string>{"-m", "g:" + std::to_string(other_gid) + ":rwx"}
                                                          : std::vector<std::string>{"-d", "-m", "u:" + std::to_string(other_uid) + ":rwx"},
                 program);
        break;
    case Folder::UsersOwnPrivateGroup:
        ASSERT_EQ(::chown(program.c_str(), user_.uid, user_.gid), 0);
        ::chmod(program.c_str(), 0775);
        break;
    }
    if (plant) {
        // What the other user left there, as theirs.
        for (const auto& [name, bytes] : {std::pair{std::string("map.html"), planted_page},
                                          std::pair{kModelName + "_config.ini", planted_settings},
                                          std::pair{kModelName + "_string.ini", planted_texts}}) {
            std::ofstream(program / name) << bytes;
            ASSERT_EQ(::chown((program / name).c_str(), other_uid, other_gid), 0);
            ::chmod((program / name).c_str(), 0644);
        }
    }
    std::set<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(program))
        before.insert(fs::relative(e.path(), program).generic_string());

    const fs::path home = user_folder(base_ / "home", 0700);
    const fs::path data = home / ".local" / "share" / kModelName;
    const fs::path run = user_folder(base_ / "run", 0700);
    start_viewer(program, home, run);
    // The update checker beside the viewer reads its texts by the same rule.
    const fs::path log = run / "test.log";
    ASSERT_TRUE(wait_for([&] { return read_text(log).find("map page loaded") != std::string::npos; }))
        << read_text(log);
    if (language_file) {
        // The language file the viewer wrote at its start, the other user let in by its access list,
        // and their texts written into it.
        const fs::path texts = program / (kModelName + "_string.ini");
        ASSERT_TRUE(fs::exists(texts));
        set_list({"-m", c.folder == Folder::LanguageFileNamedUser ? "u:" + std::to_string(other_uid) + ":rw"
                                                                  : "g:" + std::to_string(other_gid) + ":rw"},
                 texts);
        std::vector<std::string> argv = trevik_test::as_user_prefix(other_);
        argv.insert(argv.end(), {"/bin/sh", "-c", "printf '%s' \"$0\" >\"$1\"", planted_texts, texts.string()});
        std::string output;
        ASSERT_EQ(trevik_test::as_user_detail::run(argv, output), 0) << output;
        ASSERT_EQ(read_text(texts), planted_texts) << "the other user could not write the language file";
    }
    // The update command, as its button sends it.
    EXPECT_TRUE(trevik_test::send_viewer_command(run, user_.uid, "update"));
    if (c.checker_starts) {
        std::string text;
        ASSERT_NO_FATAL_FAILURE(await_update_window(log, text));
        stop_update_checker();
        EXPECT_NE(text.find("update window shown: Current PC viewer version:  v"), std::string::npos) << text;
        EXPECT_EQ(text.find("PLANTED"), std::string::npos) << text;
    } else {
        ASSERT_TRUE(wait_for([&] { return read_text(log).find("update command") != std::string::npos; }))
            << read_text(log);
    }
    std::string page, errors;
    map_report(run, page, errors);
    // A checker in a folder where another user could replace it is not run, and the error stream
    // says so.
    const std::string not_started =
        "The update checker " + (program / TREVIK_UPDATER_NAME).string() + " could not be started: ";
    EXPECT_EQ(errors.find(not_started) == std::string::npos, c.checker_starts) << errors;
    EXPECT_EQ(page.rfind("map page loaded: Leaflet object | ", 0), 0u) << page << "\n" << errors;
    EXPECT_EQ(page.find("PLANTED"), std::string::npos) << page;

    // Giving up the program folder is said on the error stream, with the reason.
    const std::string given_up = kModelName + ": the files beside the program are kept in " + data.string();
    EXPECT_EQ(errors.find(given_up) != std::string::npos, !c.beside) << errors;
    if (!c.beside) {
        EXPECT_NE(errors.find(program.string()), std::string::npos) << errors;
    }
    if (c.reason) {
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    }

    const fs::path own = c.beside ? program : data;
    // The viewer's own page, written at this start.
    EXPECT_NE(read_text(own / "map.html").find("<html"), std::string::npos) << own;
    EXPECT_EQ(read_text(own / "map.html").find("PLANTED"), std::string::npos) << own;
    if (c.beside && plant) {
        // Another user's settings file in the user's own folder is judged when it is read, and
        // refused: the viewer runs on its defaults and replaces it at its first setting.
        EXPECT_EQ(read_text(own / (kModelName + "_config.ini")), planted_settings);
    } else {
        EXPECT_EQ(read_text(own / (kModelName + "_config.ini")), " ")
            << "the viewer's own settings file, new";
    }
    EXPECT_TRUE(fs::exists(own / (kModelName + "_string.ini"))) << own;
    struct stat st {};
    ASSERT_EQ(::stat((own / "map.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user_.uid);
    if (c.beside) {
        EXPECT_FALSE(fs::exists(data / (kModelName + "_string.ini"))) << data;
        return;
    }
    // Nothing of the viewer's was written into the program folder, and what the other user put
    // there is as they left it.
    std::set<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(program))
        after.insert(fs::relative(e.path(), program).generic_string());
    EXPECT_EQ(after, before);
    EXPECT_EQ(read_text(program / "map.html"), planted_page);
    EXPECT_EQ(read_text(program / (kModelName + "_config.ini")), planted_settings);
    EXPECT_EQ(read_text(program / (kModelName + "_string.ini")), planted_texts);
    ASSERT_EQ(::stat((program / "map.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other_uid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedInstall,
    testing::Values(SharedCase{"open_to_all", Folder::OpenToAll, false, false},
                    SharedCase{"sticky_open_to_all", Folder::StickyOpenToAll, false, true},
                    SharedCase{"group_of_another_user", Folder::GroupOfAnotherUser, false, false},
                    SharedCase{"users_own_holding_another_users_page", Folder::UsersOwnWithAPlant, true, true},
                    SharedCase{"users_own_portable_copy", Folder::UsersOwn, true, true},
                    SharedCase{"users_own_private_group_umask_002", Folder::UsersOwnPrivateGroup, true, true},
                    SharedCase{"another_user_named_in_its_access_list", Folder::NamedUserMayWrite, false, false,
                               "its access list lets user"},
                    SharedCase{"another_users_group_named_in_its_access_list", Folder::NamedGroupMayWrite, false,
                               false, "its access list lets group"},
                    SharedCase{"another_user_named_in_its_default_list", Folder::DefaultListGivesWrite, false,
                               false, "its default access list lets user"},
                    SharedCase{"language_file_another_user_named_in_its_access_list",
                               Folder::LanguageFileNamedUser, true, true},
                    SharedCase{"language_file_another_users_group_named_in_its_access_list",
                               Folder::LanguageFileNamedGroup, true, true}),
    [](const testing::TestParamInfo<SharedCase>& i) { return std::string(i.param.name); });

// ---- The update checker replaced while the viewer runs ----

enum class CheckerFolder {
    Roots,              // root's, 0755: no other user can replace the checker
    OpenToAll,          // root's, 0777
    GroupOfAnotherUser, // the user's, 0775, its group the other user's
};

struct CheckerCase {
    const char* name;
    CheckerFolder folder;
    bool replaced; // the other user puts a program of theirs in the checker's place
    bool started;  // the installed checker's window comes up
};

void PrintTo(const CheckerCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplacedChecker : public InstalledPermissions, public testing::WithParamInterface<CheckerCase> {};

// The other user replaces the update checker (a rename over it) after the viewer has started and
// the user then presses Update: nothing of theirs runs, and the error stream says the checker could
// not be started, and why. In root's own folder the installed checker starts.
TEST_P(ReplacedChecker, PressingUpdateRunsNothingOfAnotherUsers) {
    const CheckerCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's files need root";
    ASSERT_NO_FATAL_FAILURE(take_other_user());
    const fs::path program = base_ / "installed";
    install(program, "022");
    switch (c.folder) {
    case CheckerFolder::Roots:
        break;
    case CheckerFolder::OpenToAll:
        ::chmod(program.c_str(), 0777);
        break;
    case CheckerFolder::GroupOfAnotherUser:
        ASSERT_EQ(::chown(program.c_str(), user_.uid, other_.gid), 0);
        ::chmod(program.c_str(), 0775);
        break;
    }
    // What the other user's program would leave, in a folder everyone may write.
    const fs::path ran = base_ / "ran";
    fs::create_directory(ran);
    ::chmod(ran.c_str(), 01777);
    const fs::path marker = ran / "other-users-program-ran";

    const fs::path home = user_folder(base_ / "home", 0700);
    const fs::path run = user_folder(base_ / "run", 0700);
    const fs::path log = run / "test.log";
    start_viewer(program, home, run);
    ASSERT_TRUE(wait_for([&] { return read_text(log).find("map page loaded") != std::string::npos; }))
        << read_text(log);
    if (c.replaced) {
        // As the other user: their program, renamed over the checker.
        std::vector<std::string> argv = trevik_test::as_user_prefix(other_);
        argv.insert(argv.end(), {"/bin/sh", "-c",
                                 "printf '#!/bin/sh\\ntouch \"%s\"\\n' \"$0\" >\"$1/.theirs\" && "
                                 "chmod 755 \"$1/.theirs\" && mv -f \"$1/.theirs\" \"$1/$2\"",
                                 marker.string(), program.string(), TREVIK_UPDATER_NAME});
        std::string output;
        ASSERT_EQ(trevik_test::as_user_detail::run(argv, output), 0) << output;
        struct stat st {};
        ASSERT_EQ(::lstat((program / TREVIK_UPDATER_NAME).c_str(), &st), 0);
        ASSERT_EQ(st.st_uid, other_.uid) << "the checker is not the other user's now";
    }
    EXPECT_TRUE(trevik_test::send_viewer_command(run, user_.uid, "update"));
    std::string text;
    if (c.started) {
        ASSERT_NO_FATAL_FAILURE(await_update_window(log, text));
        stop_update_checker();
        EXPECT_NE(text.find("update window shown: Current PC viewer version:  v"), std::string::npos) << text;
    } else {
        ASSERT_TRUE(wait_for([&] { return read_text(log).find("update command") != std::string::npos; }))
            << read_text(log);
        // Whatever would run has had its time.
        ::usleep(2000000);
    }
    std::string page, errors;
    map_report(run, page, errors);
    EXPECT_FALSE(fs::exists(marker)) << "the other user's program ran";
    const std::string not_started =
        "The update checker " + (program / TREVIK_UPDATER_NAME).string() + " could not be started: ";
    if (c.started) {
        EXPECT_EQ(errors.find(not_started), std::string::npos) << errors;
        return;
    }
    const std::size_t said = errors.find(not_started);
    ASSERT_NE(said, std::string::npos) << errors;
    const std::string line = errors.substr(said, errors.find('\n', said) - said);
    EXPECT_NE(line.find(TREVIK_UPDATER_NAME " belongs to another user"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplacedChecker,
    testing::Values(CheckerCase{"roots_folder", CheckerFolder::Roots, false, true},
                    CheckerCase{"open_to_all_replaced", CheckerFolder::OpenToAll, true, false},
                    CheckerCase{"group_of_another_user_replaced", CheckerFolder::GroupOfAnotherUser, true, false}),
    [](const testing::TestParamInfo<CheckerCase>& i) { return std::string(i.param.name); });

} // namespace
