// The installed viewer, run by an ordinary user, where its folders are not what it found at start:
// a home it cannot write (the player control registered for the run alone, the texts from the
// program's own copy; a card still plays in every channel), and a program or data folder renamed or
// removed while it runs (its texts, its map and the update checker's texts stay). It is driven and
// watched through its single-instance channel and its test log, as a user would see it.

#include "platform/ini/atomic_file.h"
#include "tests/support/as_ordinary_user.h"
#include "tests/support/installed_viewer.h"
#include "tests/support/poll_wait.h"
#include "tests/support/viewer_channel.h"
#include "viewer/main_dlg_layout.h"
#include "viewer/model_names.h"

#include "card_writer.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using trevik_test::last_line;
using trevik_test::read_text;
using trevik_test::wait_for;

namespace {

const fs::path kBuild = TREVIK_TEST_BUILD_DIR;
// The card manager's own buttons.
constexpr int kCardManagerOk = 1047;
constexpr int kCardManagerCancel = 2;
constexpr const char* kCardManager = "131";
// The flat colour cardgen gives each channel.
constexpr int kChannelRgb[4][3] = {{200, 40, 40}, {40, 170, 60}, {40, 70, 200}, {220, 200, 40}};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// "#rrggbb" near the channel's colour.
bool shows_channel(const std::string& hex, int channel) {
    if (hex.size() != 7 || hex[0] != '#')
        return false;
    const long rgb = std::strtol(hex.c_str() + 1, nullptr, 16);
    const int got[3] = {static_cast<int>((rgb >> 16) & 0xff), static_cast<int>((rgb >> 8) & 0xff),
                        static_cast<int>(rgb & 0xff)};
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - kChannelRgb[channel][i]) > 24)
            return false;
    return true;
}

// A report's four tiles each show their channel.
bool tiles_show_channels(const std::string& report) {
    const std::size_t at = report.find("| player tiles ");
    if (at == std::string::npos)
        return false;
    const std::string tiles = report.substr(at + 15);
    for (int channel = 0; channel < 4; ++channel)
        if (!shows_channel(tiles.substr(static_cast<std::size_t>(channel) * 8, 7), channel))
            return false;
    return true;
}

std::vector<fs::path> files_below(const fs::path& root) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        found.push_back(it->path());
    return found;
}

class InstalledViewer : public trevik_test::InstalledViewerTest {
protected:
    InstalledViewer() : InstalledViewerTest("trevik-moving-XXXXXX") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(InstalledViewerTest::SetUp());
        program_ = base_ / "program";
        std::string output;
        ASSERT_EQ(trevik_test::install_build(TREVIK_TEST_CMAKE, kBuild, program_, output, "022"), 0)
            << output;
        home_ = user_folder(base_ / "home", 0700);
        run_ = user_folder(base_ / "run", 0700);

        cardgen::CardSpec plan;
        plan.channels = 4;
        plan.seconds = 30;
        plan.fps = 15;
        plan.width = 64;
        plan.height = 48;
        plan.setup_ini = false;
        cardgen::write_card(base_ / "card", plan);
    }

    void TearDown() override {
        ::chmod(home_.c_str(), 0700);
        InstalledViewerTest::TearDown();
    }

    // The program folder made the user's own: the viewer keeps its files beside itself.
    void give_program_folder_to_user() {
        std::string output;
        ASSERT_EQ(trevik_test::as_user_detail::run(
                      {"chown", "-R", std::to_string(user_.uid) + ":" + std::to_string(user_.gid),
                       program_.string()},
                      output),
                  0)
            << output;
    }

    // Starts the installed viewer of program as the ordinary user, headless, with nothing of this
    // test's environment: its folders all derive from HOME, the card is drive E.
    void start_viewer(const fs::path& program) {
        ASSERT_NO_FATAL_FAILURE(
            start_installed_viewer(program, home_, run_, log(),
                                   {{"TREVIK_DRIVES", "E=" + (base_ / "card").string() + ",FAT32,removable"}},
                                   !own_instance_place_));
        ASSERT_TRUE(wait_for([&] { return log_has("main dialog shown"); }))
            << read_text(log()) << viewer_.readAllStandardError().toStdString();
    }

    // Where the viewer keeps its single-instance channel: the test's folder, or with
    // own_instance_place_ the place it finds itself when its home cannot hold its cache folder: the
    // system's runtime folder of the user where there is one, else the one XDG_RUNTIME_DIR names.
    fs::path instance_place() const {
        if (!own_instance_place_)
            return run_;
        const fs::path system = fs::path("/run/user") / std::to_string(user_.uid);
        struct stat st {};
        if (::stat(system.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user_.uid &&
            (st.st_mode & 077) == 0)
            return system / kModelName;
        return run_ / kModelName;
    }

    bool send(const std::string& command) {
        return trevik_test::send_viewer_command(instance_place(), user_.uid, QString::fromStdString(command));
    }
    bool click(int id) { return send("click " + std::to_string(id)); }

    // What the viewer shows now: the open dialog's texts and the control's tiles.
    std::string report() {
        const std::size_t before = count_of(read_text(log()), "report: ");
        if (!send("report") ||
            !wait_for([&] { return count_of(read_text(log()), "report: ") > before; }, 30000))
            return {};
        return last_line(read_text(log()), "report: ");
    }

    // Waits for a report that satisfies done; the last report seen.
    std::string report_until(const std::function<bool(const std::string&)>& done) {
        std::string last;
        wait_for([&] {
            last = report();
            return done(last);
        });
        return last;
    }

    // The card manager opened from the main window: its texts, then closed with button.
    std::string card_manager_texts(int button) {
        EXPECT_TRUE(click(main_dlg::kIdCard));
        const std::string seen = report_until([](const std::string& r) {
            return r.find(std::string("modal ") + kCardManager + " texts ") != std::string::npos;
        });
        EXPECT_TRUE(click(button));
        return seen;
    }

    fs::path log() const { return run_ / "test.log"; }
    bool log_has(const std::string& part) const { return read_text(log()).find(part) != std::string::npos; }

    fs::path program_, home_, run_;
    // The viewer finds its single-instance place itself (no TREVIK_INSTANCE_DIR).
    bool own_instance_place_ = false;
};

// A home that cannot be written, with a program folder the user can or cannot write: the viewer
// writes nothing, says the control is registered for this run alone, shows its texts and plays the
// card in every channel.
struct ReadOnlyHomeCase {
    const char* name;
    bool program_writable;
};

void PrintTo(const ReadOnlyHomeCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadOnlyHome : public InstalledViewer, public testing::WithParamInterface<ReadOnlyHomeCase> {};

TEST_P(ReadOnlyHome, TheViewerPlaysACardAndShowsItsTexts) {
    if (GetParam().program_writable)
        give_program_folder_to_user();
    ::chmod(home_.c_str(), 0500);
    // Its lock where a read-only home leaves room for it, as a user's start finds it.
    own_instance_place_ = true;
    start_viewer(program_);
    const std::string texts = card_manager_texts(kCardManagerOk);
    EXPECT_NE(texts.find("Play list"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("N/A"), std::string::npos) << texts;

    const std::string playing = report_until(tiles_show_channels);
    EXPECT_TRUE(tiles_show_channels(playing)) << playing << "\n" << read_text(log());
    EXPECT_NE(read_text(log()).find("The player control is registered for this run only: "),
              std::string::npos)
        << read_text(log());
    EXPECT_EQ(files_below(home_), std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadOnlyHome,
                         testing::Values(ReadOnlyHomeCase{"program_folder_read_only", false},
                                         ReadOnlyHomeCase{"program_folder_the_users", true}),
                         [](const testing::TestParamInfo<ReadOnlyHomeCase>& i) {
                             return std::string(i.param.name);
                         });

// The folder the viewer keeps its files in moves while it runs: the program folder (the user's own)
// renamed, or the user's data folder (beside a read-only program folder) removed. The texts of a
// window opened afterwards, the map shown again and the update checker's texts are all there.
enum class Move { ProgramFolderRenamed, ProgramFolderRemoved, DataFolderRemoved };

struct MoveCase {
    const char* name;
    Move move;
    // What the map shows once it is shown again: nullptr for the map as at start, else the start of
    // the page's own words (Leaflet went with the folder).
    const char* map_after;
    // The update checker beside the viewer is still there to start.
    bool update_checker;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class MovingFolder : public InstalledViewer, public testing::WithParamInterface<MoveCase> {
protected:
    // What the map page showed at each load, in order.
    std::vector<std::string> map_pages() const {
        std::vector<std::string> pages;
        const std::string text = read_text(log());
        for (std::size_t at = text.find("map page loaded"); at != std::string::npos;
             at = text.find("map page loaded", at + 1))
            pages.push_back(text.substr(at, text.find('\n', at) - at));
        return pages;
    }
};

TEST_P(MovingFolder, TextsMapAndUpdateCheckerStay) {
    const MoveCase& c = GetParam();
    if (c.move != Move::DataFolderRemoved)
        give_program_folder_to_user();
    start_viewer(program_);
    ASSERT_TRUE(wait_for([&] { return log_has("map page loaded"); })) << read_text(log());
    const std::string shown = map_pages().front();
    ASSERT_EQ(shown.rfind("map page loaded: Leaflet object | ", 0), 0u) << shown;

    fs::path program = program_;
    if (c.move == Move::ProgramFolderRenamed) {
        ASSERT_TRUE(fs::exists(program_ / kLanguageFileName)) << "the viewer keeps its files beside itself";
        program = base_ / "moved program";
        fs::rename(program_, program);
    } else if (c.move == Move::ProgramFolderRemoved) {
        fs::remove_all(program_);
    } else {
        const fs::path data = home_ / ".local" / "share" / kModelName;
        ASSERT_TRUE(fs::exists(data / kLanguageFileName)) << "the viewer keeps its files in the data folder";
        fs::remove_all(data);
    }

    // The card manager refreshes the map as it opens; the map button hides and shows it again. Each
    // load is awaited before the next starts: a load cut short by another ends "with errors" too.
    const std::string texts = card_manager_texts(kCardManagerCancel);
    EXPECT_NE(texts.find("Play list"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("N/A"), std::string::npos) << texts;
    EXPECT_TRUE(wait_for([&] { return map_pages().size() >= 2; })) << read_text(log());
    EXPECT_TRUE(click(main_dlg::kIdMapToggle));
    EXPECT_TRUE(click(main_dlg::kIdMapToggle));
    // Every load shows the map as the first did, or the page's own words when Leaflet went with the
    // folder, never the browser's error.
    // (A load followed at once by the next may find its page gone before it is asked what it
    // shows: "Leaflet " and nothing more; on a busy machine the one that shows it may come late.)
    const std::string expected = c.map_after == nullptr ? shown : c.map_after;
    wait_for(
        [&] {
            const std::vector<std::string> now = map_pages();
            for (std::size_t i = 1; i < now.size(); ++i)
                if (now[i].rfind(expected, 0) == 0)
                    return true;
            return false;
        },
        30000);
    const std::vector<std::string> pages = map_pages();
    int seen = 0;
    for (std::size_t i = 1; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].find("with errors"), std::string::npos) << pages[i];
        seen += pages[i].rfind(expected, 0) == 0 ? 1 : 0;
    }
    EXPECT_GE(seen, 1) << read_text(log());

    if (!c.update_checker) {
        EXPECT_TRUE(send("quit"));
        EXPECT_TRUE(viewer_.waitForFinished(30000));
        return;
    }

    EXPECT_TRUE(send("update"));
    std::string text;
    ASSERT_NO_FATAL_FAILURE(await_update_window(log(), text));
    const std::string window = last_line(text, "update window shown: ");
    EXPECT_EQ(window.rfind("update window shown: Current PC viewer version:  v", 0), 0u) << window;

    EXPECT_TRUE(send("quit"));
    EXPECT_TRUE(viewer_.waitForFinished(30000));
    if (c.move == Move::ProgramFolderRenamed)
        fs::rename(program, program_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovingFolder,
    testing::Values(MoveCase{"program_folder_renamed", Move::ProgramFolderRenamed, nullptr, true},
                    MoveCase{"program_folder_removed", Move::ProgramFolderRemoved,
                             "map page loaded: Leaflet undefined | Cannot connect to map data", false},
                    MoveCase{"data_folder_removed", Move::DataFolderRemoved, nullptr, true}),
    [](const testing::TestParamInfo<MoveCase>& i) { return std::string(i.param.name); });

// Another user at the program folder: a folder others can write (0777, a sticky 1777 one of a build
// that ships no key, one group-writable by the other user's group) where they plant an installers'
// key, a FIFO named "test.prop" and a language file before the start; or the user's own folder
// made 0777, or renamed inside a sticky parent and a new folder made under its name, while the
// viewer runs, the same planted after the start. The windows never block (the update command and
// the update window answer), no planted text is shown and the update checker takes no planted key.
enum class Plant {
    OpenToAll,
    StickyOpenToAll,
    GroupWritable,
    UsersOwnOpenedToAllAfterTheStart,
    UsersOwnRenamedInAStickyParentAfterTheStart,
};

struct PlantCase {
    const char* name;
    Plant plant;
    bool after_start;
    // The update checker is started: no other user can replace it in the folder the viewer holds.
    bool checker_starts;
};

void PrintTo(const PlantCase& c, std::ostream* os) {
    *os << c.name;
}

class PlantedProgramFolder : public InstalledViewer, public testing::WithParamInterface<PlantCase> {
protected:
    // What the other user leaves in folder, as theirs.
    void plant_into(const fs::path& folder) {
        const std::string texts =
            "[STRINGTABLE]\r\nIDS_CAPTION_UPDATE_PCVIEWER_VERSION = \"PLANTED TEXT \"\r\n"
            "IDS_CAPTION_LIST = \"PLANTED LIST\"\r\n";
        const std::string key = "-----BEGIN PUBLIC KEY-----\n"
                                "MCowBQYDK2VwAyEAZyefatqXpSVgV3DiC1OrDFWYkPtx4UZG4LRzx/pZ0Bw=\n"
                                "-----END PUBLIC KEY-----\n";
        for (const auto& [name, bytes] :
             {std::pair{kModelName + "_string.ini", texts}, std::pair{kModelName + "_update_key.pem", key}}) {
            fs::remove(folder / name);
            ASSERT_TRUE(plat::write_file_atomically(folder / name, bytes));
            ::chmod((folder / name).c_str(), 0644);
            ASSERT_EQ(::chown((folder / name).c_str(), other_.uid, other_.gid), 0);
        }
        fs::remove(folder / "test.prop");
        ASSERT_EQ(::mkfifo((folder / "test.prop").c_str(), 0644), 0);
        ASSERT_EQ(::chown((folder / "test.prop").c_str(), other_.uid, other_.gid), 0);
    }
};

TEST_P(PlantedProgramFolder, NothingPlantedIsShownOrTrustedAndTheWindowNeverBlocks) {
    const PlantCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "laying out another user's files needs root";
    ASSERT_NO_FATAL_FAILURE(take_other_user());

    fs::remove(program_ / (kModelName + "_update_key.pem")); // none shipped, whatever the build
    switch (c.plant) {
    case Plant::OpenToAll:
        ::chmod(program_.c_str(), 0777);
        break;
    case Plant::StickyOpenToAll:
        ::chmod(program_.c_str(), 01777);
        break;
    case Plant::GroupWritable:
        ASSERT_EQ(::chown(program_.c_str(), 0, other_.gid), 0);
        ::chmod(program_.c_str(), 0775);
        break;
    case Plant::UsersOwnOpenedToAllAfterTheStart:
        give_program_folder_to_user();
        break;
    case Plant::UsersOwnRenamedInAStickyParentAfterTheStart:
        give_program_folder_to_user();
        ::chmod(base_.c_str(), 01777);
        break;
    }
    if (!c.after_start)
        plant_into(program_);
    start_viewer(program_);
    const fs::path moved = base_ / "program.old";
    if (c.plant == Plant::UsersOwnOpenedToAllAfterTheStart) {
        ASSERT_TRUE(fs::exists(program_ / (kModelName + "_string.ini"))) << "the viewer keeps its files here";
        ::chmod(program_.c_str(), 0777);
        plant_into(program_);
    } else if (c.plant == Plant::UsersOwnRenamedInAStickyParentAfterTheStart) {
        ASSERT_TRUE(fs::exists(program_ / (kModelName + "_string.ini"))) << "the viewer keeps its files here";
        fs::rename(program_, moved);
        fs::create_directory(program_);
        ASSERT_EQ(::chown(program_.c_str(), other_.uid, other_.gid), 0);
        ::chmod(program_.c_str(), 0755);
        plant_into(program_);
    }

    const std::string texts = card_manager_texts(kCardManagerCancel);
    EXPECT_NE(texts.find("Play list"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("PLANTED"), std::string::npos) << texts;
    EXPECT_EQ(texts.find("N/A"), std::string::npos) << texts;

    // The update command reads "test.prop" on the window's thread: it answers, the FIFO
    // notwithstanding, and the update checker opens where no other user could have replaced it;
    // elsewhere it is not started, and the error stream says why.
    EXPECT_TRUE(send("update"));
    ASSERT_TRUE(wait_for([&] { return log_has("update command"); })) << read_text(log());
    if (!c.checker_starts) {
        EXPECT_TRUE(send("quit"));
        EXPECT_TRUE(viewer_.waitForFinished(30000));
        const std::string errors = viewer_.readAllStandardError().toStdString();
        EXPECT_NE(errors.find("The update checker " + (program_ / TREVIK_UPDATER_NAME).string() +
                              " could not be started: "),
                  std::string::npos)
            << errors;
        EXPECT_EQ(read_text(log()).find("update window shown: "), std::string::npos) << read_text(log());
        return;
    }
    std::string text;
    ASSERT_NO_FATAL_FAILURE(await_update_window(log(), text));
    const std::string window = last_line(text, "update window shown: ");
    EXPECT_EQ(window.rfind("update window shown: Current PC viewer version:  v", 0), 0u) << window;
    EXPECT_EQ(text.find("PLANTED"), std::string::npos) << text;
    // No installer can be trusted: the planted key is refused as another user's, or (the folder
    // moved) the update checker looks in its own folder, where there is none.
    const std::string key = last_line(text, "installers' key: ");
    EXPECT_EQ(key.rfind("installers' key: none: ", 0), 0u) << text;
    if (c.plant == Plant::UsersOwnRenamedInAStickyParentAfterTheStart)
        EXPECT_NE(key.find(moved.string()), std::string::npos) << key;
    else
        EXPECT_NE(key.find("belongs to another user"), std::string::npos) << key;

    EXPECT_TRUE(send("quit"));
    EXPECT_TRUE(viewer_.waitForFinished(30000));
    if (c.plant == Plant::UsersOwnRenamedInAStickyParentAfterTheStart) {
        fs::remove_all(program_);
        fs::rename(moved, program_);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedProgramFolder,
    testing::Values(PlantCase{"open_to_all", Plant::OpenToAll, false, false},
                    PlantCase{"sticky_open_to_all_no_key_shipped", Plant::StickyOpenToAll, false, true},
                    PlantCase{"group_writable", Plant::GroupWritable, false, false},
                    PlantCase{"users_own_opened_to_all_after_the_start",
                              Plant::UsersOwnOpenedToAllAfterTheStart, true, false},
                    PlantCase{"users_own_renamed_in_a_sticky_parent_after_the_start",
                              Plant::UsersOwnRenamedInAStickyParentAfterTheStart, true, true}),
    [](const testing::TestParamInfo<PlantCase>& i) { return std::string(i.param.name); });

} // namespace
