// A firmware download stopped while its file is flushed to the card, which takes seconds on a slow
// card. The flush is held by the test's own fsync: the stop comes before the flush (the whole body
// received), while the file's bytes are flushed (before the rename) or while the folder is (after
// it). Up to the rename the stop wins and the card keeps what it held, without waiting for a flush
// not yet begun; after it the new firmware is in place and the result says so, unless the folder's
// flush failed and the new name may not be on the card.
#include "platform/fd/fd_io.h"
#include "updater/download_folder.h"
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

// Notes the code the window is told, and asks for the stop once the whole body has come (when told
// to): before the commit.
class EndReporter : public UpdateReporter {
public:
    void progress(int percent) override {
        if (percent == 100 && stop_at_whole_body)
            *stop_at_whole_body = true;
    }
    void worker_ending(const UpdateOutcome& outcome) override { ending_code = outcome.code; }
    int ending_code = 1;
    std::atomic<bool>* stop_at_whole_body = nullptr;
};

// When the user's stop comes.
enum class StopAt { Never, WholeBody, FileFlush, FolderFlush };

std::optional<Flushed> flush_of(StopAt at) {
    switch (at) {
    case StopAt::FileFlush:
        return Flushed::File;
    case StopAt::FolderFlush:
        return Flushed::Folder;
    default:
        return std::nullopt;
    }
}

TEST(StopDuringFlush, TheStopWinsUntilTheRenameAndTheResultTellsWhatTheCardHolds) {
    struct Case {
        const char* when;
        StopAt stop;
        std::optional<Flushed> fails; // a flush that fails (a card pulled mid-flush)
        int code;
        std::vector<Flushed> flushes; // in the order they began
        bool new_firmware;
    } cases[] = {
        {"not stopped", StopAt::Never, std::nullopt, kUpdateDone, {Flushed::File, Flushed::Folder}, true},
        // The flush of a file that would be removed is not waited for.
        {"stopped once the whole body has come (before the commit)",
         StopAt::WholeBody,
         std::nullopt,
         kUpdateStopped,
         {},
         false},
        {"stopped while the file is flushed (before the rename)",
         StopAt::FileFlush,
         std::nullopt,
         kUpdateStopped,
         {Flushed::File},
         false},
        {"stopped while the folder is flushed (after the rename)",
         StopAt::FolderFlush,
         std::nullopt,
         kUpdateDone,
         {Flushed::File, Flushed::Folder},
         true},
        {"the file's flush fails", StopAt::Never, Flushed::File, kUpdateCannotSave, {Flushed::File}, false},
        // Renamed, but the name may not be on the card: not "downloaded".
        {"the folder's flush after the rename fails",
         StopAt::Never,
         Flushed::Folder,
         kUpdateNameNotFlushed,
         {Flushed::File, Flushed::Folder},
         true},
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
        if (c.stop == StopAt::WholeBody)
            reporter.stop_at_whole_body = &stop;
        UpdateOutcome out;
        {
            FlushWatch watch(
                card.path(),
                [&](Flushed what) {
                    flushes.push_back(what);
                    if (what == flush_of(c.stop))
                        stop = true; // the user's stop, while the card is busy
                },
                c.fails);
            out = run_update(job, reporter);
        }
        EXPECT_EQ(out.code, c.code) << c.when;
        EXPECT_EQ(reporter.ending_code, c.code) << c.when; // what the window is told
        EXPECT_EQ(flushes, c.flushes) << c.when;
        // Nothing else on the card, no temporary file.
        EXPECT_EQ(card_state(card.path()),
                  std::vector<std::string>{"FW_1020305.bin=" + (c.new_firmware ? firmware : "old firmware")})
            << c.when;
    }
}

// The same at the level of the file itself.
TEST(StopDuringFlush, ACommitStoppedBeforeTheRenameLeavesTheFolderAsItWas) {
    struct Case {
        const char* when;
        StopAt stop;
        std::optional<Flushed> fails;
        plat::NewFile::Committed result;
        std::vector<Flushed> flushes;
        const char* content;
    } cases[] = {
        {"stopped before the commit",
         StopAt::WholeBody,
         std::nullopt,
         plat::NewFile::Committed::Stopped,
         {},
         "old"},
        {"stopped while the file is flushed",
         StopAt::FileFlush,
         std::nullopt,
         plat::NewFile::Committed::Stopped,
         {Flushed::File},
         "old"},
        {"stopped while the folder is flushed",
         StopAt::FolderFlush,
         std::nullopt,
         plat::NewFile::Committed::Done,
         {Flushed::File, Flushed::Folder},
         "new"},
        {"the file's flush fails",
         StopAt::Never,
         Flushed::File,
         plat::NewFile::Committed::Failed,
         {Flushed::File},
         "old"},
        {"the folder's flush fails",
         StopAt::Never,
         Flushed::Folder,
         plat::NewFile::Committed::FolderNotFlushed,
         {Flushed::File, Flushed::Folder},
         "new"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        std::ofstream(folder.path() / "FW.bin") << "old";
        const plat::HeldFolder handle = plat::HeldFolder::open(folder.path());
        std::atomic<bool> stop{c.stop == StopAt::WholeBody};
        std::vector<Flushed> flushes;
        {
            plat::NewFile f;
            ASSERT_TRUE(open_download(f, handle, "FW.bin"));
            ASSERT_TRUE(plat::write_all(f.fd(), "new"));
            FlushWatch watch(
                folder.path(),
                [&](Flushed what) {
                    flushes.push_back(what);
                    if (what == flush_of(c.stop))
                        stop = true;
                },
                c.fails);
            EXPECT_EQ(commit_download(f, handle, &stop), c.result) << c.when;
        }
        EXPECT_EQ(flushes, c.flushes) << c.when;
        EXPECT_EQ(card_state(folder.path()), std::vector<std::string>{std::string("FW.bin=") + c.content})
            << c.when;
    }
}

} // namespace
