// Start-up of the real viewer program, run as a process from a temporary program folder.

#include "platform/ini/atomic_file.h"
#include "platform/instance/single_instance.h"
#include "tests/support/as_ordinary_user.h"
#include "tests/support/core_application.h"
#include "tests/support/poll_wait.h"
#include "viewer/model_names.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path kSource = TREVIK_TEST_SOURCE_DIR;
const fs::path kTrevik = TREVIK_TEST_TREVIK_EXE;
const fs::path kLibWithExport = TREVIK_TEST_NIVORA_OK;
const fs::path kLibFailingRegistration = TREVIK_TEST_NIVORA_FAILING;
const fs::path kLibWithoutExport = TREVIK_TEST_NIVORA_NOEXPORT;

std::string read(const fs::path& p) {
    auto bytes = plat::read_whole_file(p);
    return bytes ? *bytes : std::string("<missing>");
}

// One program folder: a copy of the viewer with the COM layer it links (found beside it, as in the
// shipped folder) and, optionally, a player library.
struct ProgramFolder {
    QTemporaryDir dir;
    fs::path root() const { return dir.path().toStdString(); }
    fs::path log() const { return root() / "test.log"; }
    explicit ProgramFolder(const fs::path* library) {
        fs::copy_file(kTrevik, root() / "trevik");
        fs::copy_file(kTrevik.parent_path() / "libplat_com.so", root() / "libplat_com.so");
        if (library)
            fs::copy_file(*library, root() / "nivora.so");
    }
    std::string log_text() const { return read(log()); }
};

class Startup : public testing::Test {
protected:
    static void SetUpTestSuite() { trevik_test::ensure_core_application("trevik_startup_test"); }
    void TearDown() override {
        for (auto& p : processes_) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
        }
    }
    // With keep_errors the viewer's error stream is kept for the test instead of passed on; unset
    // names variables of this environment the viewer is started without.
    QProcess& start(const ProgramFolder& folder, bool keep_errors = false, const QStringList& unset = {}) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& name : unset)
            env.remove(name);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TREVIK_INSTANCE_DIR", instance_dir_.path());
        env.insert("TREVIK_TEST_LOG", QString::fromStdString(folder.log().string()));
        env.insert("XDG_DATA_HOME", instance_dir_.path() + "/data");
        // The class registrations of this test's viewers, apart from every other program's.
        env.insert("TREVIK_REGISTRY_DIR", instance_dir_.path() + "/registry");
        p->setProcessEnvironment(env);
        p->setProgram(QString::fromStdString((folder.root() / "trevik").string()));
        p->setProcessChannelMode(keep_errors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        p->start();
        EXPECT_TRUE(p->waitForStarted(30000));
        processes_.push_back(std::move(p));
        return *processes_.back();
    }
    // Waits (generously) until the log holds the line or the predicate holds.
    static bool wait_for(const std::function<bool()>& done, int ms = 30000) {
        // Process state changes arrive as events.
        return trevik_test::poll_until(done, ms, 10);
    }
    static bool log_has(const ProgramFolder& f, const std::string& line) {
        return f.log_text().find(line) != std::string::npos;
    }
    QTemporaryDir instance_dir_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(Startup, FirstStartWritesTheFilesBesideTheProgram) {
    ProgramFolder folder(&kLibWithExport);
    start(folder);
    ASSERT_TRUE(wait_for([&] { return log_has(folder, "main dialog shown"); })) << folder.log_text();
    EXPECT_EQ(read(folder.root() / "map.html"), read(kSource / "viewer/res/map.html"));
    EXPECT_EQ(read(folder.root() / kLanguageFileName), read(kSource / "viewer/res" / kLanguageFileName));
    EXPECT_EQ(read(folder.root() / kConfigFileName), " ");
    std::string logo = read(folder.root() / "LOGO_1.bmp");
    ASSERT_EQ(logo.size(), 6220826u);
    EXPECT_EQ(logo.substr(0, 2), "BM");
    EXPECT_EQ(logo.substr(14, 4), std::string("\x0c\0\0\0", 4)); // core header
    EXPECT_EQ(logo.substr(18, 8), std::string("\x80\x07\x38\x04\x01\x00\x18\x00", 8));
    // Nothing but the files themselves is left behind (no temporaries).
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder.root()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"LOGO_1.bmp", "Tarsel Bendro_config.ini", "Tarsel Bendro_string.ini",
                                        "libplat_com.so", "map.html", "nivora.so", "test.log", "trevik"}));
}

TEST_F(Startup, KeepsSettingsAndAnExactLogoRewritesTheRest) {
    ProgramFolder folder(&kLibWithExport);
    ASSERT_TRUE(plat::write_file_atomically(folder.root() / kConfigFileName, "[CAPTURE]\r\nSAVEPATH=/x\r\n"));
    ASSERT_TRUE(plat::write_file_atomically(folder.root() / "LOGO_1.bmp", std::string(6220826, 'x')));
    ASSERT_TRUE(plat::write_file_atomically(folder.root() / "map.html", "edited"));
    ASSERT_TRUE(plat::write_file_atomically(folder.root() / kLanguageFileName, "[STRINGTABLE]\r\n"));
    QProcess& p = start(folder);
    ASSERT_TRUE(wait_for([&] { return log_has(folder, "main dialog shown"); })) << folder.log_text();
    EXPECT_EQ(read(folder.root() / kConfigFileName), "[CAPTURE]\r\nSAVEPATH=/x\r\n");
    EXPECT_EQ(read(folder.root() / "LOGO_1.bmp"), std::string(6220826, 'x'));
    EXPECT_EQ(read(folder.root() / "map.html"), read(kSource / "viewer/res/map.html"));
    EXPECT_EQ(read(folder.root() / kLanguageFileName), read(kSource / "viewer/res" / kLanguageFileName));
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(30000));

    // One byte too long: replaced by the built-in logo.
    ASSERT_TRUE(plat::write_file_atomically(folder.root() / "LOGO_1.bmp", std::string(6220827, 'x')));
    fs::remove(folder.log());
    start(folder);
    ASSERT_TRUE(wait_for([&] { return log_has(folder, "main dialog shown"); })) << folder.log_text();
    std::string logo = read(folder.root() / "LOGO_1.bmp");
    EXPECT_EQ(logo.size(), 6220826u);
    EXPECT_EQ(logo.substr(0, 2), "BM");
}

TEST_F(Startup, SecondStartRaisesTheFirstAndEndsWithoutWriting) {
    ProgramFolder first(&kLibWithExport);
    ProgramFolder second(&kLibWithExport);
    QProcess& a = start(first);
    ASSERT_TRUE(wait_for([&] { return log_has(first, "main dialog shown"); })) << first.log_text();
    QProcess& b = start(second);
    ASSERT_TRUE(b.waitForFinished(30000)) << "the second viewer must end promptly";
    EXPECT_EQ(b.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(b.exitCode(), 0);
    EXPECT_TRUE(wait_for([&] { return log_has(first, "raised"); }, 30000)) << first.log_text();
    EXPECT_FALSE(fs::exists(second.root() / "map.html"));
    EXPECT_FALSE(fs::exists(second.root() / kLanguageFileName));
    EXPECT_FALSE(fs::exists(second.root() / kConfigFileName));
    EXPECT_EQ(a.state(), QProcess::Running);
}

// One viewer per user, wherever it is started from: with the session's runtime folder or without
// it, whatever XDG_CACHE_HOME says, under a home folder whose path is longer than a socket name may
// be, and under a read-only home whose cache folder is there already (the lock cannot be made
// there: the runtime folder holds it).
struct SessionCase {
    const char* name;
    std::size_t home_length;            // bytes of the home folder's path, at least
    bool first_runtime_folder;          // XDG_RUNTIME_DIR set for the first start
    bool second_runtime_folder;         // and for the second
    const char* first_cache = nullptr;  // XDG_CACHE_HOME below the home folder for the first start
    const char* second_cache = nullptr; // and for the second
    bool read_only_home = false;        // the home folder mounted read-only for both
};

void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupSessions : public Startup, public testing::WithParamInterface<SessionCase> {
protected:
    // The viewer as a user starts it: no folder chosen for tests, HOME and (maybe) the runtime
    // folder of the session.
    QProcess& start_in_session(const ProgramFolder& folder, const fs::path& home, const fs::path* runtime,
                               const char* cache = nullptr, bool read_only_home = false) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v :
             {"TREVIK_INSTANCE_DIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            env.remove(v);
        env.insert("HOME", QString::fromStdString(home.string()));
        if (runtime)
            env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime->string()));
        if (cache)
            env.insert("XDG_CACHE_HOME", QString::fromStdString((home / cache).string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TREVIK_TEST_LOG", QString::fromStdString(folder.log().string()));
        env.insert("TREVIK_REGISTRY_DIR", instance_dir_.path() + "/registry");
        p->setProcessEnvironment(env);
        const QString program = QString::fromStdString((folder.root() / "trevik").string());
        if (read_only_home) {
            // The home folder read-only for the viewer alone: a mount namespace of its own.
            p->setProgram("unshare");
            p->setArguments({"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                             "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
                             QString::fromStdString(home.string()), program});
        } else {
            p->setProgram(program);
        }
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start();
        EXPECT_TRUE(p->waitForStarted(30000));
        processes_.push_back(std::move(p));
        return *processes_.back();
    }
};

TEST_P(StartupSessions, SecondStartRaisesTheFirstAndEnds) {
    const SessionCase& c = GetParam();
    fs::path home = fs::path(instance_dir_.path().toStdString()) / "home";
    while (home.native().size() < c.home_length)
        home /= std::string(std::min<std::size_t>(60, c.home_length - home.native().size()), 'h');
    fs::create_directories(home);
    ::chmod(home.c_str(), 0700);
    const fs::path runtime = fs::path(instance_dir_.path().toStdString()) / "runtime";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);

    if (c.read_only_home) {
        // Made by an earlier start, when the home could still be written.
        fs::create_directories(home / ".cache" / kModelName / "run");
        ::chmod((home / ".cache" / kModelName / "run").c_str(), 0700);
    }

    ProgramFolder first(&kLibWithExport);
    ProgramFolder second(&kLibWithExport);
    QProcess& a = start_in_session(first, home, c.first_runtime_folder ? &runtime : nullptr, c.first_cache,
                                   c.read_only_home);
    ASSERT_TRUE(wait_for([&] { return log_has(first, "main dialog shown"); }, 60000)) << first.log_text();
    QProcess& b = start_in_session(second, home, c.second_runtime_folder ? &runtime : nullptr, c.second_cache,
                                   c.read_only_home);
    ASSERT_TRUE(b.waitForFinished(30000)) << "the second viewer must end promptly";
    EXPECT_EQ(b.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(b.exitCode(), 0);
    EXPECT_TRUE(wait_for([&] { return log_has(first, "raised"); }, 30000)) << first.log_text();
    EXPECT_FALSE(log_has(second, "main dialog shown")) << second.log_text();
    EXPECT_EQ(a.state(), QProcess::Running);
    // The instance's files stay in the home folder's own cache folder, never in the runtime folder
    // (nor where XDG_CACHE_HOME points), unless the home is read-only.
    if (c.read_only_home) {
        EXPECT_TRUE(fs::is_empty(home / ".cache" / kModelName / "run"));
        EXPECT_TRUE(fs::exists(runtime / kModelName));
    } else {
        EXPECT_TRUE(fs::is_empty(runtime));
        EXPECT_TRUE(fs::exists(home / ".cache" / kModelName / "run"));
    }
    for (const char* cache : {c.first_cache, c.second_cache})
        if (cache) {
            EXPECT_FALSE(fs::exists(home / cache / kModelName / "run")) << cache;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupSessions,
    testing::Values(SessionCase{"runtime_folder_then_none", 0, true, false},
                    SessionCase{"none_then_runtime_folder", 0, false, true},
                    SessionCase{"long_home_without_runtime_folder", 160, false, false},
                    SessionCase{"long_home_then_runtime_folder", 160, false, true},
                    SessionCase{"one_cache_folder_then_another", 0, false, false, "cache-a", "cache-b"},
                    SessionCase{"a_cache_folder_then_none", 0, false, false, "cache-a", nullptr},
                    SessionCase{"read_only_home_with_its_cache_folder", 0, true, true, nullptr, nullptr,
                                true}),
    [](const testing::TestParamInfo<SessionCase>& i) { return std::string(i.param.name); });

TEST_F(Startup, StopsWithoutAFolderOfTheUsersOwn) {
    // No HOME and no XDG folders: the viewer says so and ends before it takes a lock, registers a
    // class or writes a file anywhere (a shared folder such as /tmp included).
    ProgramFolder folder(&kLibWithExport);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TREVIK_TEST_LOG", QString::fromStdString(folder.log().string()));
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                          "TREVIK_INSTANCE_DIR", "TREVIK_REGISTRY_DIR"})
        env.remove(v);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QString::fromStdString((folder.root() / "trevik").string()), {});
    ASSERT_TRUE(p.waitForStarted(30000));
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(log_has(folder, "message_box: Tarsel Bendro keeps its files only in folders of your own"))
        << folder.log_text();
    EXPECT_FALSE(log_has(folder, "main dialog shown"));
    EXPECT_FALSE(fs::exists(folder.root() / "map.html"));
}

// The program folder is open to every user, and the data folder that stands in for it is another
// user's: the files a read would not take there are not written, in either folder, and the error
// stream says why.
TEST_F(Startup, WritesNothingIntoAFolderWhoseFilesOthersCouldReplace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's folder needs root";
    std::string problem;
    const passwd* other = trevik_test::as_user_detail::test_user("trevik-test-b", problem);
    ASSERT_NE(other, nullptr) << problem;
    ProgramFolder folder(&kLibWithExport);
    ::chmod(folder.root().c_str(), 0777);
    const fs::path data = fs::path(instance_dir_.path().toStdString()) / "data" / kModelName;
    fs::create_directories(data);
    ASSERT_EQ(::chown(data.c_str(), other->pw_uid, other->pw_gid), 0);
    ::chmod(data.c_str(), 0755);
    QProcess& p = start(folder, true);
    ASSERT_TRUE(wait_for([&] { return log_has(folder, "main dialog shown") || p.state() == QProcess::NotRunning; }))
        << folder.log_text();
    std::vector<std::string> names;
    for (const fs::path& f : {folder.root(), data})
        for (const auto& e : fs::directory_iterator(f))
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"libplat_com.so", "nivora.so", "test.log", "trevik"}));
    EXPECT_TRUE(log_has(folder, "The files beside the program are not written in " + data.string()))
        << folder.log_text();
}

TEST_F(Startup, SaysWhyWhenItsRunFolderCannotBeMadePrivate) {
    // The user's cache folder is open to every user: the lock and socket cannot be kept private
    // there, and the user is told so rather than seeing nothing.
    ProgramFolder folder(&kLibWithExport);
    QTemporaryDir home_dir;
    const fs::path home = home_dir.path().toStdString();
    fs::create_directory(home / ".cache");
    fs::permissions(home / ".cache", fs::perms::all);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TREVIK_TEST_LOG", QString::fromStdString(folder.log().string()));
    for (const char* v :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TREVIK_INSTANCE_DIR"})
        env.remove(v);
    env.insert("HOME", home_dir.path());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QString::fromStdString((folder.root() / "trevik").string()), {});
    ASSERT_TRUE(p.waitForStarted(30000));
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(log_has(folder, "message_box: Cannot start Tarsel Bendro: ")) << folder.log_text();
    EXPECT_TRUE(log_has(folder, "may be changed by other users")) << folder.log_text();
    EXPECT_FALSE(log_has(folder, "main dialog shown"));
}

TEST_F(Startup, QuitRequestEndsTheViewer) {
    ProgramFolder folder(&kLibWithExport);
    QProcess& p = start(folder);
    ASSERT_TRUE(wait_for([&] { return log_has(folder, "main dialog shown"); })) << folder.log_text();
    // As the update checker asks before it starts an installer.
    qputenv("TREVIK_INSTANCE_DIR", instance_dir_.path().toUtf8());
    plat::SingleInstance viewer(QString::fromStdString(kModelName));
    EXPECT_TRUE(viewer.send_command("quit", 30000)) << viewer.error().toStdString();
    qunsetenv("TREVIK_INSTANCE_DIR");
    ASSERT_TRUE(p.waitForFinished(30000)) << "the viewer must end at a quit request";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(log_has(folder, "quit requested")) << folder.log_text();
}

TEST_F(Startup, AsRootTheMapsWebEngineRunsWithoutItsSandboxAndSaysSoOnce) {
    // Chromium ends a process that runs it as root inside its sandbox; the viewer lifts the sandbox
    // for root and says so. An ordinary user keeps the sandbox and is told nothing.
    ProgramFolder folder(&kLibWithExport);
    QProcess& p = start(folder, true, {"QTWEBENGINE_DISABLE_SANDBOX"});
    ASSERT_TRUE(wait_for([&] { return log_has(folder, "main dialog shown"); })) << folder.log_text();
    qputenv("TREVIK_INSTANCE_DIR", instance_dir_.path().toUtf8());
    plat::SingleInstance viewer(QString::fromStdString(kModelName));
    EXPECT_TRUE(viewer.send_command("quit", 30000)) << viewer.error().toStdString();
    qunsetenv("TREVIK_INSTANCE_DIR");
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const std::string errors = p.readAllStandardError().toStdString();
    const std::string line = "Running as root: the map's web engine runs without its sandbox.\n";
    const std::size_t at = errors.find(line);
    if (::geteuid() == 0) {
        ASSERT_NE(at, std::string::npos) << errors;
        EXPECT_EQ(errors.find(line, at + 1), std::string::npos) << errors;
    } else {
        EXPECT_EQ(at, std::string::npos) << errors;
    }
}

TEST_F(Startup, TwoSimultaneousStartsRunExactlyOneViewer) {
    ProgramFolder one(&kLibWithExport);
    ProgramFolder two(&kLibWithExport);
    QProcess& a = start(one);
    QProcess& b = start(two);
    // One of them ends (having asked the other to show itself); the other shows its dialog.
    ASSERT_TRUE(
        wait_for([&] { return a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning; }));
    wait_for([] { return false; }, 500);
    int running = (a.state() == QProcess::Running) + (b.state() == QProcess::Running);
    EXPECT_EQ(running, 1);
    const ProgramFolder& winner = a.state() == QProcess::Running ? one : two;
    const ProgramFolder& loser = a.state() == QProcess::Running ? two : one;
    EXPECT_TRUE(wait_for([&] { return log_has(winner, "main dialog shown"); })) << winner.log_text();
    EXPECT_TRUE(wait_for([&] { return log_has(winner, "raised"); }, 30000)) << winner.log_text();
    EXPECT_FALSE(fs::exists(loser.root() / "map.html"));
}

TEST_F(Startup, ARegistrationThatAnswersAnErrorDoesNotStopStartUp) {
    // Only a missing library or a missing export ends start-up; the registration's own answer
    // (here E_FAIL) is reported on the error stream and start-up goes on to the main dialog.
    ProgramFolder folder(&kLibFailingRegistration);
    QProcess& p = start(folder, true);
    ASSERT_TRUE(wait_for([&] { return log_has(folder, "main dialog shown"); })) << folder.log_text();
    EXPECT_FALSE(log_has(folder, "message_box")) << folder.log_text();
    EXPECT_EQ(read(folder.root() / "map.html"), read(kSource / "viewer/res/map.html"));
    EXPECT_EQ(read(folder.root() / kConfigFileName), " ");
    EXPECT_EQ(p.state(), QProcess::Running);
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_NE(p.readAllStandardError().toStdString().find("DllRegisterServer returned 0x80004005"),
              std::string::npos);
}

struct MissingCase {
    const char* name;
    const fs::path* library;
};

void PrintTo(const MissingCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupMissingLibrary : public Startup, public testing::WithParamInterface<MissingCase> {};

TEST_P(StartupMissingLibrary, ShowsTheLoadErrorAndEnds) {
    ProgramFolder folder(GetParam().library);
    QProcess& p = start(folder);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    // The language file does not exist yet: the text comes from the embedded copy, not "N/A".
    EXPECT_TRUE(log_has(folder, "message_box: Can't load dll file. [OK]")) << folder.log_text();
    EXPECT_FALSE(log_has(folder, "main dialog shown"));
    EXPECT_FALSE(fs::exists(folder.root() / "map.html"));
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupMissingLibrary,
                         testing::Values(MissingCase{"no_library", nullptr},
                                         MissingCase{"no_export", &kLibWithoutExport}),
                         [](const testing::TestParamInfo<MissingCase>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
