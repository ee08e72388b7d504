/*
 * Runs the built cardgen command through std::system and judges it by exit code, by what it prints
 * and by the files it leaves. CARDGEN_COMMAND names the program; arguments are quoted for the
 * shell with single quotes. Exit code 0 means success, 2 a refused argument and 1 a failure while
 * writing; a process ended by a signal counts as -1. One helper throws the output away, the other
 * keeps stdout and stderr in files of the test's folder and reads them back.
 */
#include "avi_test_reader.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;
using cardgen_test::TempDir;

namespace {

int run(const std::string& args) {
    // Output is discarded; only the exit status matters to callers of run.
    const std::string command = std::string(CARDGEN_COMMAND) + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // WIFEXITED is false when the command ended by a signal, reported here as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the command with its output kept, in files of the test's own folder.
Outcome run_keeping_output(const fs::path& folder, const std::string& args) {
    const fs::path out = folder / "stdout.txt";
    const fs::path err = folder / "stderr.txt";
    // Each run overwrites the same two files, so an Outcome reflects only the latest command.
    const std::string command =
        std::string(CARDGEN_COMMAND) + " " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err)};
}

} // namespace

// Recordings count minutes × hours and files multiply that by channels, e.g. 2 × 2 = 4 recordings,
// 8 files on two channels; a count of 1 takes the singular word.
TEST(CardgenCommand, CountsRecordingsAsTheViewerDoesAndFilesApart) {
    TempDir dir;
    const fs::path card = dir.path() / "card";
    struct Case {
        std::string args;
        std::string said;
    };
    const Case cases[] = {
        {"--minutes 3 --channels 4", "wrote 3 recordings (12 files) and 1 hour log into"},
        {"--minutes 1 --channels 1", "wrote 1 recording (1 file) and 1 hour log into"},
        {"--minutes 2 --hours 2 --channels 2", "wrote 4 recordings (8 files) and 2 hour logs into"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Each case starts from an empty card folder so earlier files cannot change the count.
        fs::remove_all(card);
        const Outcome o = run_keeping_output(dir.path(), "'" + card.string() +
                                                             "' --size 64x48 --fps 2 --seconds 1 " + c.args);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_NE(o.out.find(c.said), std::string::npos) << o.out;
    }
}

TEST(CardgenCommand, AnswersHelpOnStdoutAndRefusesAnUnknownOptionWithTheUsage) {
    TempDir dir;
    const fs::path card = dir.path() / "card";
    for (const char* help : {"--help", "-h"}) {
        const Outcome o = run_keeping_output(dir.path(), "'" + card.string() + "' " + help);
        EXPECT_EQ(o.code, 0);
        // rfind with position 0 checks that stdout starts with the usage line.
        EXPECT_EQ(o.out.rfind("Usage: cardgen DIR [options]", 0), 0u) << o.out;
        EXPECT_EQ(o.err, "");
    }
    const Outcome unknown = run_keeping_output(dir.path(), "'" + card.string() + "' --bogus");
    EXPECT_EQ(unknown.code, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find("unknown option --bogus"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("Usage: cardgen DIR [options]"), std::string::npos) << unknown.err;
    // A refused option must not create the card folder.
    EXPECT_FALSE(fs::exists(card));
}

TEST(CardgenCommand, WritesTheCardItIsAskedFor) {
    TempDir dir;
    const fs::path card = dir.path() / "card";
    // Starting at 23:00 on 29 February 2016, the second hour rolls over to 1 March at 00:00; PS
    // and DM go to the two minutes in turn, and three channels give B, F and L.
    ASSERT_EQ(run("'" + card.string() +
                  "' --minutes 2 --hours 2 --channels 3 --start 2016022923 --size 64x48 --fps 5 --seconds 2 "
                  "--types PS,DM --no-idx1"),
              0);
    const std::vector<std::string> expected{
        "blackbox/16/02/29/23/20160229_230000_PSB.avi", "blackbox/16/02/29/23/20160229_230000_PSF.avi",
        "blackbox/16/02/29/23/20160229_230000_PSL.avi", "blackbox/16/02/29/23/20160229_230100_DMB.avi",
        "blackbox/16/02/29/23/20160229_230100_DMF.avi", "blackbox/16/02/29/23/20160229_230100_DML.avi",
        "blackbox/16/03/01/00/20160301_000000_PSB.avi", "blackbox/16/03/01/00/20160301_000000_PSF.avi",
        "blackbox/16/03/01/00/20160301_000000_PSL.avi", "blackbox/16/03/01/00/20160301_000100_DMB.avi",
        "blackbox/16/03/01/00/20160301_000100_DMF.avi", "blackbox/16/03/01/00/20160301_000100_DML.avi"};
    std::vector<std::string> found;
    // Directory iteration order is unspecified, hence the sort below.
    for (const auto& e : fs::recursive_directory_iterator(card)) {
        if (e.path().extension() == ".avi") {
            found.push_back(fs::relative(e.path(), card).generic_string());
        }
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(fs::exists(card / "blackbox/16/03/01/00/log.txt"));
    EXPECT_EQ(fs::file_size(card / "setup/setup.ini"), 1729u);
    // expected[1] is a front-channel file, so each second holds five frames plus one audio chunk.
    const cardgen_test::AviFile f = cardgen_test::read_avi(card / expected[1]);
    EXPECT_FALSE(f.has_idx1);
    EXPECT_EQ(f.chunks.size(), 2u * (5 + 1)); // five frames and one audio chunk a second

    // Seconds 1 and 2 of minute 0 left out.
    const fs::path holed = dir.path() / "holed";
    // The hole 0:1:2 drops seconds 1 and 2 of minute 0, leaving 2 of 4 seconds, 12 index entries.
    ASSERT_EQ(run("'" + holed.string() + "' --size 64x48 --fps 5 --seconds 4 --hole 0:1:2"), 0);
    const cardgen_test::AviFile h =
        cardgen_test::read_avi(holed / "blackbox/14/03/15/09/20140315_090000_DNF.avi");
    EXPECT_EQ(h.index.size(), 2u * (5 + 1));
}

TEST(CardgenCommand, RejectsBadArguments) {
    TempDir dir;
    const std::string card = "'" + (dir.path() / "card").string() + "'";
    EXPECT_EQ(run("--help"), 0);
    // No card folder at all is a usage error.
    EXPECT_EQ(run(""), 2);
    EXPECT_EQ(run(card + " --bogus"), 2);
    EXPECT_EQ(run(card + " --minutes 61"), 2);
    EXPECT_EQ(run(card + " --size 640"), 2);
    EXPECT_EQ(run(card + " --start 20140315"), 2);
    EXPECT_EQ(run(card + " --types DN,XX"), 2);
    EXPECT_EQ(run(card + " --hole 1:2"), 2);
    EXPECT_EQ(run(card + " --hole 1:70:3"), 2);
    EXPECT_EQ(run(card + " --start 2015022909"), 2);                 // no 29 February in 2015
    EXPECT_EQ(run(card + " --camera-detail"), 2);                    // only with --realistic
    EXPECT_EQ(run(card + " --size 1920x1088 --pcm --seconds 1"), 1); // I_PCM frames beyond the 1 MiB slot
    // None of the refused runs may leave a blackbox folder behind.
    EXPECT_FALSE(fs::exists(dir.path() / "card" / "blackbox"));
}
