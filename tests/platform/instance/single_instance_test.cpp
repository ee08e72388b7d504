#include "platform/instance/single_instance.h"
#include "tests/support/as_ordinary_user.h"
#include "tests/support/bind_mount.h"
#include "tests/support/core_application.h"
#include "tests/support/scoped_environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/un.h>

using plat::SingleInstance;

namespace {

class SingleInstanceTest : public testing::Test {
protected:
    static void SetUpTestSuite() { trevik_test::ensure_core_application("plat_instance_test"); }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        env_.set("TREVIK_INSTANCE_DIR", dir_.path().toStdString());
    }
    trevik_test::ScopedEnvironment env_;
    QTemporaryDir dir_;
};

TEST_F(SingleInstanceTest, SecondAcquireInTheSameSessionIsSecondary) {
    SingleInstance first("Tarsel Bendro");
    ASSERT_EQ(first.acquire(), SingleInstance::State::Primary) << first.error().toStdString();
    SingleInstance second("Tarsel Bendro");
    EXPECT_EQ(second.acquire(), SingleInstance::State::Secondary);
    SingleInstance other("Another Model");
    EXPECT_EQ(other.acquire(), SingleInstance::State::Primary);
    EXPECT_EQ(first.lock_path().parent_path().string(), dir_.path().toStdString());
    EXPECT_EQ(first.lock_path().filename().string().find(' '), std::string::npos);
}

TEST_F(SingleInstanceTest, LockIsFreedWithTheInstance) {
    {
        SingleInstance first("Tarsel Bendro");
        ASSERT_EQ(first.acquire(), SingleInstance::State::Primary);
    }
    SingleInstance again("Tarsel Bendro");
    EXPECT_EQ(again.acquire(), SingleInstance::State::Primary);
}

TEST_F(SingleInstanceTest, SecondaryAsksThePrimaryToRaise) {
    std::atomic<int> raises{0};
    std::promise<std::string> socket_path;
    QEventLoop* loop = nullptr;
    std::promise<QEventLoop*> loop_ready;
    // The primary answers on a thread of its own, as the running viewer answers on its GUI thread.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        SingleInstance primary("Tarsel Bendro");
        bool ok = primary.acquire() == SingleInstance::State::Primary;
        primary.set_command_handler([&](const QString& c) {
            if (c == "raise")
                ++raises;
        });
        socket_path.set_value(ok ? primary.socket_path().string() : std::string());
        QEventLoop l;
        loop_ready.set_value(&l);
        l.exec();
    }));
    thread->start();
    std::string path = socket_path.get_future().get();
    loop = loop_ready.get_future().get();
    ASSERT_FALSE(path.empty());

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "only the same user may connect";

    SingleInstance second("Tarsel Bendro");
    ASSERT_EQ(second.acquire(), SingleInstance::State::Secondary);
    EXPECT_TRUE(second.send_command("raise", 10000)) << second.error().toStdString();
    EXPECT_EQ(raises.load(), 1);

    QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
    thread->wait();
}

// The primary of a name answering commands on a thread of its own, as the running viewer answers on
// its GUI thread.
class PrimaryThread {
public:
    explicit PrimaryThread(const QString& name) {
        thread_.reset(QThread::create([this, name] {
            SingleInstance primary(name);
            const bool ok = primary.acquire() == SingleInstance::State::Primary;
            primary.set_command_handler([this](const QString& c) {
                if (c == "raise")
                    ++raises;
            });
            started_.set_value(ok ? primary.socket_path() : std::filesystem::path());
            QEventLoop l;
            loop_.set_value(&l);
            l.exec();
        }));
        thread_->start();
        socket_ = started_.get_future().get();
        loop_ptr_ = loop_.get_future().get();
    }
    ~PrimaryThread() {
        QMetaObject::invokeMethod(loop_ptr_, "quit", Qt::QueuedConnection);
        thread_->wait();
    }
    std::filesystem::path socket() const { return socket_; }
    std::atomic<int> raises{0};

private:
    std::promise<std::filesystem::path> started_;
    std::promise<QEventLoop*> loop_;
    std::filesystem::path socket_;
    QEventLoop* loop_ptr_ = nullptr;
    std::unique_ptr<QThread> thread_;
};

// Folders a socket name cannot hold (108 bytes), or whose name is not UTF-8: the lock and the
// channel work there all the same.
TEST_F(SingleInstanceTest, LongOrNonUtf8FolderKeepsTheLockAndTheChannel) {
    const std::filesystem::path base = dir_.path().toStdString();
    const std::pair<const char*, std::filesystem::path> folders[] = {
        {"long", base / std::string(120, 'h') / std::string(100, 'r') / "run"},
        {"not_utf8", base / "home \xE9" / "run"},
        {"long_and_not_utf8", base / (std::string(200, 'h') + "\xE9") / std::string(200, 'r')},
    };
    for (const auto& [name, folder] : folders) {
        SCOPED_TRACE(name);
        qputenv("TREVIK_INSTANCE_DIR", QByteArray::fromStdString(folder.native()));
        {
            PrimaryThread primary("Tarsel Bendro");
            ASSERT_EQ(primary.socket(), folder / ("Tarsel_Bendro-" + std::to_string(::geteuid()) + ".sock"));
            struct stat st {};
            ASSERT_EQ(::stat(primary.socket().c_str(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
            EXPECT_EQ(st.st_mode & 077, 0u);
            ASSERT_EQ(::stat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);

            SingleInstance second("Tarsel Bendro");
            ASSERT_EQ(second.acquire(), SingleInstance::State::Secondary) << second.error().toStdString();
            EXPECT_TRUE(second.send_command("raise", 10000)) << second.error().toStdString();
            EXPECT_EQ(primary.raises.load(), 1);
        }
        // The primary took its socket with it, and the next start is the primary.
        EXPECT_FALSE(
            std::filesystem::exists(folder / ("Tarsel_Bendro-" + std::to_string(::geteuid()) + ".sock")));
        SingleInstance again("Tarsel Bendro");
        EXPECT_EQ(again.acquire(), SingleInstance::State::Primary) << again.error().toStdString();
    }
    // By their bytes: Qt cannot remove a folder whose name is not UTF-8.
    for (const auto& entry : std::filesystem::directory_iterator(base))
        std::filesystem::remove_all(entry.path());
}

// What an instance that was killed leaves behind (its lock file, its socket file) does not stop the
// next start.
TEST_F(SingleInstanceTest, FilesOfAKilledInstanceDoNotStopTheNextStart) {
    const std::filesystem::path folder = dir_.path().toStdString();
    const std::string stem = plat::instance_name_stem("Tarsel Bendro", ::geteuid());
    std::ofstream(folder / (stem + ".lock")) << "12345\n";
    {
        SingleInstance dead("Tarsel Bendro");
        ASSERT_EQ(dead.acquire(), SingleInstance::State::Primary);
        // Killed: nothing of it runs, its socket file stays.
        ASSERT_EQ(::rename((folder / (stem + ".sock")).c_str(), (folder / "kept.sock").c_str()), 0);
    }
    ASSERT_EQ(::rename((folder / "kept.sock").c_str(), (folder / (stem + ".sock")).c_str()), 0);
    SingleInstance next("Tarsel Bendro");
    EXPECT_FALSE(next.send_command("raise", 300)) << "nobody listens on a dead instance's socket";
    PrimaryThread primary("Tarsel Bendro");
    ASSERT_FALSE(primary.socket().empty());
    SingleInstance second("Tarsel Bendro");
    ASSERT_EQ(second.acquire(), SingleInstance::State::Secondary);
    EXPECT_TRUE(second.send_command("raise", 10000)) << second.error().toStdString();
    EXPECT_EQ(primary.raises.load(), 1);
}

// The place of the lock is the same with and without a session runtime folder, so a start from a
// desktop session and one from elsewhere meet at one lock.
class InstancePlace : public testing::Test {
protected:
    static void SetUpTestSuite() { trevik_test::ensure_core_application("plat_instance_test"); }
    // The cases set and remove these at will; each is put back as it was once the case ends.
    void SetUp() override {
        for (const char* v : {"HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TREVIK_INSTANCE_DIR"})
            env_.unset(v);
        ASSERT_TRUE(dir_.isValid());
        home_ = std::filesystem::path(dir_.path().toStdString()) / "home";
        runtime_ = std::filesystem::path(dir_.path().toStdString()) / "runtime";
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        ::setenv("HOME", home_.c_str(), 1);
    }

    // The first start, made with the runtime folder set: primary there, or in the system's own runtime
    // folder where the system has one (*system_runtime says which).
    void StartFirstInRuntime(SingleInstance& first, bool* system_runtime) {
        ASSERT_EQ(first.acquire(), SingleInstance::State::Primary) << first.error().toStdString();
        *system_runtime = first.folder().parent_path() == plat::system_runtime_folder();
        if (!*system_runtime) {
            EXPECT_EQ(first.folder(), runtime_ / "Tarsel Bendro");
        }
    }

    // A start without the runtime folder is never primary; where the system has no runtime folder of
    // its own, it finds no place and says why.
    void ExpectNoPlaceWithoutRuntime(bool system_runtime, const char* why) {
        ::unsetenv("XDG_RUNTIME_DIR");
        SingleInstance other("Tarsel Bendro");
        const SingleInstance::State state = other.acquire();
        EXPECT_NE(state, SingleInstance::State::Primary);
        if (!system_runtime) {
            EXPECT_EQ(state, SingleInstance::State::Failed);
            EXPECT_TRUE(other.error().contains(why)) << other.error().toStdString();
        }
    }

    trevik_test::ScopedEnvironment env_;
    QTemporaryDir dir_;
    std::filesystem::path home_, runtime_;
};

TEST_F(InstancePlace, OnePlaceWithAndWithoutTheRuntimeFolder) {
    const std::filesystem::path place = home_ / ".cache" / "Tarsel Bendro" / "run";
    EXPECT_EQ(plat::instance_folder("Tarsel Bendro"), place);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    EXPECT_EQ(plat::instance_folder("Tarsel Bendro"), place);
    // The home folder's own cache folder, whatever XDG_CACHE_HOME says.
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    EXPECT_EQ(plat::instance_folder("Tarsel Bendro"), place);
    ::setenv("TREVIK_INSTANCE_DIR", (home_ / "tests").c_str(), 1);
    EXPECT_EQ(plat::instance_folder("Tarsel Bendro"), home_ / "tests");
    ::unsetenv("TREVIK_INSTANCE_DIR");
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("HOME");
    // No cache folder: the runtime folder the variable names is the last place there is.
    EXPECT_EQ(plat::instance_folder("Tarsel Bendro"), runtime_ / "Tarsel Bendro");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(plat::instance_folder("Tarsel Bendro"), std::filesystem::path());

    // Started with the runtime folder, then without it: the second is the secondary and reaches
    // the first.
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    PrimaryThread primary("Tarsel Bendro");
    ASSERT_EQ(primary.socket().parent_path(), place);
    ::unsetenv("XDG_RUNTIME_DIR");
    SingleInstance second("Tarsel Bendro");
    ASSERT_EQ(second.acquire(), SingleInstance::State::Secondary) << second.error().toStdString();
    EXPECT_TRUE(second.send_command("raise", 10000)) << second.error().toStdString();
    EXPECT_EQ(primary.raises.load(), 1);
    // Nothing of the instance lands in the runtime folder.
    EXPECT_TRUE(std::filesystem::is_empty(runtime_));
}

// The places in the order they are tried: the system's runtime folder of the user only when it is
// the user's own and closed to others; the one XDG_RUNTIME_DIR names only after the cache folder.
TEST_F(InstancePlace, PlacesAreTriedInOneOrderWhateverTheSessionSets) {
    const std::filesystem::path system = home_.parent_path() / "system-run";
    const std::filesystem::path cache = home_ / ".cache" / "Tarsel Bendro" / "run";
    const std::filesystem::path runtime = runtime_ / "Tarsel Bendro";
    using Places = std::vector<std::filesystem::path>;
    EXPECT_EQ(plat::instance_folders("Tarsel Bendro", system), Places({cache})) << "no system runtime folder";
    std::filesystem::create_directories(system);
    ::chmod(system.c_str(), 0755);
    EXPECT_EQ(plat::instance_folders("Tarsel Bendro", system), Places({cache})) << "one open to others";
    ::chmod(system.c_str(), 0700);
    EXPECT_EQ(plat::instance_folders("Tarsel Bendro", system), Places({system / "Tarsel Bendro", cache}));
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    EXPECT_EQ(plat::instance_folders("Tarsel Bendro", system),
              Places({system / "Tarsel Bendro", cache, runtime}));
    // The cache folder XDG_CACHE_HOME names comes after the home folder's own, once.
    ::setenv("XDG_CACHE_HOME", (home_ / "xdg-cache").c_str(), 1);
    EXPECT_EQ(plat::instance_folders("Tarsel Bendro", system),
              Places({system / "Tarsel Bendro", cache, home_ / "xdg-cache" / "Tarsel Bendro" / "run", runtime}));
    ::setenv("XDG_CACHE_HOME", (home_.string() + "/.cache/").c_str(), 1);
    EXPECT_EQ(plat::instance_folders("Tarsel Bendro", system),
              Places({system / "Tarsel Bendro", cache, runtime}));
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_CACHE_HOME", (home_ / "xdg-cache").c_str(), 1);
    EXPECT_EQ(plat::instance_folders("Tarsel Bendro", home_ / "no-system-run"),
              Places({cache, home_ / "xdg-cache" / "Tarsel Bendro" / "run"}));
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    ::setenv("TREVIK_INSTANCE_DIR", (home_ / "tests").c_str(), 1);
    EXPECT_EQ(plat::instance_folders("Tarsel Bendro", system), Places({home_ / "tests"}));
}

// A home that cannot hold the cache folder (read-only, or here a path through a file, which stops
// root too) on a system without /run/user/UID: a start given XDG_RUNTIME_DIR keeps its lock there,
// and a start without it finds no place and says why instead of running a second program. Where
// the system has /run/user/UID both find the first there.
TEST_F(InstancePlace, AHomeThatCannotHoldTheCacheNeverRunsTwo) {
    { std::ofstream(home_ / "file") << "x"; }
    ::setenv("HOME", (home_ / "file" / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    SingleInstance first("Tarsel Bendro");
    bool system_runtime = false;
    ASSERT_NO_FATAL_FAILURE(StartFirstInRuntime(first, &system_runtime));
    ExpectNoPlaceWithoutRuntime(system_runtime, "is not a folder");
}

// Two starts that read XDG_CACHE_HOME differently (one launcher sets it, another does not) meet
// at one lock: the place is below the home folder whatever the variable says.
TEST_F(InstancePlace, StartsWithDifferentCacheFoldersMeetAtOneLock) {
    const std::filesystem::path place = home_ / ".cache" / "Tarsel Bendro" / "run";
    auto set_cache = [this](const char* folder) {
        if (folder)
            ::setenv("XDG_CACHE_HOME", (home_ / folder).c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
    };
    struct Case {
        const char* what;
        const char* first; // XDG_CACHE_HOME below the home folder, or none
        const char* second;
    } cases[] = {
        {"one cache folder, then another", "cache-a", "cache-b"},
        {"a cache folder, then none", "cache-a", nullptr},
        {"none, then a cache folder", nullptr, "cache-b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_cache(c.first);
        PrimaryThread primary("Tarsel Bendro");
        ASSERT_EQ(primary.socket().parent_path(), place);
        set_cache(c.second);
        SingleInstance second("Tarsel Bendro");
        ASSERT_EQ(second.acquire(), SingleInstance::State::Secondary) << second.folder();
        EXPECT_TRUE(second.send_command("raise", 10000)) << second.error().toStdString();
        EXPECT_EQ(primary.raises.load(), 1);
    }
}

// A home that cannot be written whose cache folder is there already (here a place the user may
// not write; a read-only file system is the same): the lock cannot be made there, so the next place
// is taken, and a start without that next place finds none and says why, as a home that cannot
// hold the cache folder at all does.
TEST_F(InstancePlace, APlaceWhoseLockCannotBeMadeIsPassedOver) {
    if (trevik_test::rerun_as_ordinary_user_when_root())
        return;
    const std::filesystem::path cache = home_ / ".cache" / "Tarsel Bendro" / "run";
    std::filesystem::create_directories(cache);
    ::chmod(cache.c_str(), 0500);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    SingleInstance first("Tarsel Bendro");
    bool system_runtime = false;
    ASSERT_NO_FATAL_FAILURE(StartFirstInRuntime(first, &system_runtime));
    SingleInstance second("Tarsel Bendro");
    EXPECT_EQ(second.acquire(), SingleInstance::State::Secondary) << second.error().toStdString();
    ExpectNoPlaceWithoutRuntime(system_runtime, "cannot create the lock file");
    EXPECT_TRUE(std::filesystem::is_empty(cache));
    ::chmod(cache.c_str(), 0700);
}

// A home whose own cache folder cannot hold the lock, on a system without /run/user/UID and without
// XDG_RUNTIME_DIR: the cache folder XDG_CACHE_HOME names holds it, and a second start set the same
// way is the secondary and reaches the first. A read-only file system is had by a read-only bind
// mount (root); a folder the user may not write, as the ordinary user.
TEST_F(InstancePlace, AHomeCacheThatCannotHoldTheLockGivesWayToTheSessionsCacheFolder) {
    using LayOut = std::function<std::unique_ptr<trevik_test::BindMount>(const std::filesystem::path& home)>;
    struct Row {
        const char* what;
        LayOut lay_out; // makes the home's cache folder unusable, for as long as what it gives lives
    };
    const Row root_rows[] = {
        {"a read-only file system",
         [](const std::filesystem::path& home) {
             const std::filesystem::path cache = home / ".cache";
             std::filesystem::create_directories(cache);
             return std::make_unique<trevik_test::BindMount>(cache, cache, true);
         }},
        {"a read-only file system whose folder is there already",
         [](const std::filesystem::path& home) {
             const std::filesystem::path cache = home / ".cache";
             std::filesystem::create_directories(cache / "Tarsel Bendro" / "run");
             ::chmod((cache / "Tarsel Bendro").c_str(), 0700);
             ::chmod((cache / "Tarsel Bendro" / "run").c_str(), 0700);
             return std::make_unique<trevik_test::BindMount>(cache, cache, true);
         }},
    };
    const Row user_rows[] = {
        {"a cache folder the user may not write",
         [](const std::filesystem::path& home) {
             std::filesystem::create_directories(home / ".cache");
             ::chmod((home / ".cache").c_str(), 0500);
             return std::unique_ptr<trevik_test::BindMount>();
         }},
        {"its folder there already, not to be written",
         [](const std::filesystem::path& home) {
             const std::filesystem::path run = home / ".cache" / "Tarsel Bendro" / "run";
             std::filesystem::create_directories(run);
             ::chmod((home / ".cache" / "Tarsel Bendro").c_str(), 0700);
             ::chmod(run.c_str(), 0500);
             return std::unique_ptr<trevik_test::BindMount>();
         }},
    };
    const std::filesystem::path base = dir_.path().toStdString();
    int n = 0;
    auto run_row = [&](const Row& row) {
        SCOPED_TRACE(row.what);
        const std::filesystem::path home = base / ("row" + std::to_string(++n)) / "home";
        const std::filesystem::path cache = home.parent_path() / "cache";
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        {
            const auto mount = row.lay_out(home);
            if (mount) {
                ASSERT_TRUE(mount->ok()) << "cannot mount " << home / ".cache" << " read-only";
            }
            PrimaryThread primary("Tarsel Bendro");
            ASSERT_FALSE(primary.socket().empty()) << "the first start is the primary";
            if (primary.socket().parent_path() != plat::system_runtime_folder() / "Tarsel Bendro") {
                EXPECT_EQ(primary.socket().parent_path(), cache / "Tarsel Bendro" / "run");
            }
            SingleInstance second("Tarsel Bendro");
            ASSERT_EQ(second.acquire(), SingleInstance::State::Secondary) << second.error().toStdString();
            EXPECT_TRUE(second.send_command("raise", 10000)) << second.error().toStdString();
            EXPECT_EQ(primary.raises.load(), 1);
        }
        // Open again, for the temporary folder to go.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.parent_path()))
            if (entry.is_directory())
                ::chmod(entry.path().c_str(), 0700);
    };
    if (::geteuid() == 0 && std::getenv("TREVIK_TEST_AS_ORDINARY_USER") == nullptr)
        for (const Row& row : root_rows)
            run_row(row);
    if (trevik_test::rerun_as_ordinary_user_when_root())
        return;
    for (const Row& row : user_rows)
        run_row(row);
}

// A home made read-only under a running viewer: its lock there can no longer be written, but it is
// held, so a start that would otherwise take the cache folder XDG_CACHE_HOME names is the secondary
// and reaches the running one (root: a read-only bind mount; anyone else: a lock file and folder
// they may not write).
TEST_F(InstancePlace, ALockHeldInAHomeMadeReadOnlyIsStillTheOneRunning) {
    const std::filesystem::path place = home_ / ".cache" / "Tarsel Bendro" / "run";
    PrimaryThread primary("Tarsel Bendro");
    ASSERT_FALSE(primary.socket().empty());
    if (primary.socket().parent_path() != plat::system_runtime_folder() / "Tarsel Bendro") {
        ASSERT_EQ(primary.socket().parent_path(), place);
    }
    std::unique_ptr<trevik_test::BindMount> read_only;
    if (::geteuid() == 0) {
        std::filesystem::create_directories(home_ / ".cache");
        read_only = std::make_unique<trevik_test::BindMount>(home_ / ".cache", home_ / ".cache", true);
        ASSERT_TRUE(read_only->ok());
    } else {
        ::chmod((place / ("Tarsel_Bendro-" + std::to_string(::geteuid()) + ".lock")).c_str(), 0400);
        ::chmod(place.c_str(), 0500);
    }
    ::setenv("XDG_CACHE_HOME", (home_.parent_path() / "cache").c_str(), 1);
    {
        SingleInstance second("Tarsel Bendro");
        ASSERT_EQ(second.acquire(), SingleInstance::State::Secondary) << second.error().toStdString();
        EXPECT_TRUE(second.send_command("raise", 10000)) << second.error().toStdString();
    }
    EXPECT_EQ(primary.raises.load(), 1);
    EXPECT_FALSE(std::filesystem::exists(home_.parent_path() / "cache" / "Tarsel Bendro"));
    ::chmod(place.c_str(), 0700);
}

TEST_F(InstancePlace, WithoutAFolderOfTheUsersOwnItSaysWhy) {
    ::unsetenv("HOME");
    SingleInstance lonely("Tarsel Bendro");
    EXPECT_EQ(lonely.acquire(), SingleInstance::State::Failed);
    EXPECT_TRUE(lonely.error().contains("no folder of your own")) << lonely.error().toStdString();
    // A cache folder open to every user: the lock is not kept there.
    ::setenv("HOME", home_.c_str(), 1);
    std::filesystem::create_directories(home_ / ".cache");
    ::chmod((home_ / ".cache").c_str(), 0777);
    SingleInstance open("Tarsel Bendro");
    EXPECT_EQ(open.acquire(), SingleInstance::State::Failed);
    EXPECT_TRUE(open.error().contains("may be changed by other users")) << open.error().toStdString();
}

TEST_F(SingleInstanceTest, SendWithoutAPrimaryGivesUp) {
    SingleInstance lonely("Nobody Listens");
    EXPECT_FALSE(lonely.send_command("raise", 300));
    EXPECT_FALSE(lonely.error().isEmpty());
}

} // namespace
