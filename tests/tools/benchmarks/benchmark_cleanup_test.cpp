// The benchmarks that write cards leave nothing behind in the temporary folder, however they end:
// at their normal end, and when a user stops them with Ctrl-C (SIGINT), kill (SIGTERM) or by closing
// the terminal (SIGHUP) while they write. A card the user gave them is theirs and stays.
#include "card_writer.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class BenchmarkCleanup : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device device;
        root = fs::temp_directory_path() / ("bench-cleanup-" + std::to_string(device()));
        for (const char* sub : {"tmp", "work", "capture", "cards", "runtime"}) {
            fs::create_directories(root / sub);
        }
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        place.working_folder = root / "work";
        place.capture_folder = root / "capture";
        // The runtime folder a desktop session gives (without one Qt makes its own in the
        // temporary folder, for every Qt program of the user).
        place.environment = {{"TMPDIR", (root / "tmp").string()},
                             {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                             {"QT_QPA_PLATFORM", "offscreen"}};
        place.time_allowed = 600s;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Whether some folder below `folder` holds a "blackbox" folder: a card is being written.
    static bool card_begun(const fs::path& folder) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            if (fs::exists(e.path() / "blackbox", ec)) {
                return true;
            }
        }
        return false;
    }

    // Waits (bounded) for a folder to be empty: after a signal the benchmark's folders are removed
    // just after it ended.
    static bool becomes_empty(const fs::path& folder) {
        for (int i = 0; i < 600; ++i) {
            if (fs::is_empty(folder)) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return fs::is_empty(folder);
    }

    // What a folder still holds, for the failure message.
    static std::string listing(const fs::path& folder) {
        std::string text;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
            text += e.path().string() + "\n";
        }
        return text;
    }

    fs::path root;
    tool_test::RunPlace place;
};

TEST_F(BenchmarkCleanup, StoreBenchRemovesTheCardItWroteAtItsEnd) {
    // No benchmark matches: the card is written, nothing is timed, the program ends as usual.
    const auto r = tool_test::run_program(STORE_BENCH, {"--benchmark_filter=^no such benchmark$"}, place);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("generated 720 recording files"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

TEST_F(BenchmarkCleanup, StoreBenchKeepsTheCardItWasGiven) {
    cardgen::CardSpec plan;
    plan.width = 32;
    plan.height = 32;
    plan.seconds = 2;
    plan.fps = 2;
    const fs::path card = root / "cards/mine";
    cardgen::write_card(card, plan);
    const auto r = tool_test::run_program(
        STORE_BENCH, {"--card", card.string(), "--benchmark_filter=^no such benchmark$"}, place);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(card / "blackbox/14/03/15/09/20140315_090000_DNF.avi"));
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

TEST_F(BenchmarkCleanup, StoreBenchStoppedWhileWritingLeavesNothing) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        tool_test::RunningProgram bench(STORE_BENCH, {}, place);
        while (bench.running() && !card_begun(root / "tmp")) {
            std::this_thread::sleep_for(5ms);
        }
        bench.send(signal);
        const auto r = bench.finish();
        EXPECT_EQ(r.signal, signal) << r.err;
        EXPECT_TRUE(becomes_empty(root / "tmp")) << listing(root / "tmp");
    }
}

TEST_F(BenchmarkCleanup, PlaybackBenchStoppedWhileWritingItsCardLeavesNothing) {
    // The camera card is written once and kept for later runs; one cut short is not kept.
    const fs::path camera = root / "cards/camera";
    tool_test::RunningProgram bench(PLAYBACK_BENCH, {camera.string(), "2", "-"}, place);
    while (bench.running() && !card_begun(root / "cards")) {
        std::this_thread::sleep_for(5ms);
    }
    bench.send(SIGINT);
    const auto r = bench.finish();
    EXPECT_EQ(r.signal, SIGINT) << r.out << r.err;
    EXPECT_TRUE(becomes_empty(root / "cards")) << listing(root / "cards");
    EXPECT_TRUE(becomes_empty(root / "tmp")) << listing(root / "tmp");
}

} // namespace
