// A firmware download stopped while its file is flushed to the card, which takes seconds on a slow
// card. The flush is held by the test's own fsync: the stop comes while the file's bytes are
// flushed (before the rename) or while the folder is (after it). Up to the rename the stop wins and
// the card keeps what it held; after it the new firmware is in place and the result says so.
#include "updater/partial_file.h"
#include "updater/update_worker.h"

#include "flush_watch.h"
#include "local_http_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kFirmwareManifestPath = "/update/firmware/tarsel_bendro_eng/update.txt";
const std::string kFirmwarePath = "/update/firmware/tarsel_bendro_eng/FW_1020305.bin";

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the card's root holds: names and contents.
std::vector<std::string> card_state(const std::filesystem::path& root) {
    std::vector<std::string> state;
    for (const auto& e : std::filesystem::directory_iterator(root))
        state.push_back(e.path().filename().string() + "=" + read_file(e.path()));
    std::sort(state.begin(), state.end());
    return state;
}

class EndReporter : public UpdateReporter {
public:
    void worker_ending(const UpdateOutcome& outcome) override { ending_code = outcome.code; }
    int ending_code = 1;
};

TEST(StopDuringFlush, TheStopWinsUntilTheRenameAndTheResultTellsWhatTheCardHolds) {
    struct Case {
        const char* when;
        std::optional<Flushed> stop_during; // none: not stopped
        int code;
        bool new_firmware;
    } cases[] = {
        {"not stopped", std::nullopt, kUpdateDone, true},
        {"stopped while the file is flushed (before the rename)", Flushed::File, kUpdateStopped, false},
        {"stopped while the folder is flushed (after the rename)", Flushed::Folder, kUpdateDone, true},
    };
    const std::string firmware(5000, 'n');
    for (const Case& c : cases) {
        test_http::LocalHttpServer server;
        server.set_body(kFirmwareManifestPath,
                        "version=1020305\r\npath=" + server.url(kFirmwarePath) + "\r\nsize=5000\r\nend\r\n");
        server.set_body(kFirmwarePath, firmware);
        TempFolder card;
        std::ofstream(card.path() / "FW_1020305.bin") << "old firmware";
        std::atomic<bool> stop{false};
        UpdateJob job;
        job.kind = UpdateKind::Firmware;
        job.manifest_url = server.url(kFirmwareManifestPath);
        job.model_marker = "tarsel_bendro_eng/";
        job.folder = card.path();
        job.current_version = 1020304;
        job.http.connect_timeout = std::chrono::milliseconds(10000);
        job.http.stall_timeout = std::chrono::milliseconds(10000);
        job.stop = &stop;
        std::vector<Flushed> flushes;
        EndReporter reporter;
        UpdateOutcome out;
        {
            FlushWatch watch(card.path(), [&](Flushed what) {
                flushes.push_back(what);
                if (what == c.stop_during)
                    stop = true; // the user's stop, while the card is busy
            });
            out = run_update(job, reporter);
        }
        EXPECT_EQ(out.code, c.code) << c.when;
        EXPECT_EQ(reporter.ending_code, c.code) << c.when; // what the window is told
        // The file's bytes first, then the folder that holds its new name; a stopped one is not renamed.
        const std::vector<Flushed> expected_flushes =
            c.code == kUpdateDone ? std::vector<Flushed>{Flushed::File, Flushed::Folder}
                                  : std::vector<Flushed>{Flushed::File};
        EXPECT_EQ(flushes, expected_flushes) << c.when;
        // Nothing else on the card, no temporary file.
        EXPECT_EQ(card_state(card.path()),
                  std::vector<std::string>{"FW_1020305.bin=" + (c.new_firmware ? firmware : "old firmware")})
            << c.when;
    }
}

// The same at the level of the file itself.
TEST(StopDuringFlush, ACommitStoppedDuringTheFlushLeavesTheFolderAsItWas) {
    TempFolder folder;
    std::ofstream(folder.path() / "FW.bin") << "old";
    FolderHandle handle(folder.path());
    std::atomic<bool> stop{false};
    {
        PartialFile f(handle, "FW.bin");
        ASSERT_TRUE(f.write("new", 3));
        FlushWatch watch(folder.path(), [&](Flushed what) {
            if (what == Flushed::File)
                stop = true;
        });
        EXPECT_EQ(f.commit(&stop), PartialFile::Commit::Stopped);
    }
    EXPECT_EQ(card_state(folder.path()), std::vector<std::string>{"FW.bin=old"});
    stop = false;
    {
        PartialFile f(handle, "FW.bin");
        ASSERT_TRUE(f.write("new", 3));
        FlushWatch watch(folder.path(), [&](Flushed what) {
            if (what == Flushed::Folder)
                stop = true;
        });
        EXPECT_EQ(f.commit(&stop), PartialFile::Commit::Done);
    }
    EXPECT_EQ(card_state(folder.path()), std::vector<std::string>{"FW.bin=new"});
}

} // namespace
