#include "avi_test_reader.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace fs = std::filesystem;
using cardgen_test::TempDir;

namespace {

int run(const std::string& args) {
    const std::string command = std::string(CARDGEN_COMMAND) + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(CardgenCommand, WritesTheCardItIsAskedFor) {
    TempDir dir;
    const fs::path card = dir.path() / "card";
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
    for (const auto& e : fs::recursive_directory_iterator(card)) {
        if (e.path().extension() == ".avi") {
            found.push_back(fs::relative(e.path(), card).generic_string());
        }
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(fs::exists(card / "blackbox/16/03/01/00/log.txt"));
    EXPECT_EQ(fs::file_size(card / "setup/setup.ini"), 1729u);
    const cardgen_test::AviFile f = cardgen_test::read_avi(card / expected[1]);
    EXPECT_FALSE(f.has_idx1);
    EXPECT_EQ(f.chunks.size(), 2u * (5 + 1)); // five frames and one audio chunk a second

    // Seconds 1 and 2 of minute 0 left out.
    const fs::path holed = dir.path() / "holed";
    ASSERT_EQ(run("'" + holed.string() + "' --size 64x48 --fps 5 --seconds 4 --hole 0:1:2"), 0);
    const cardgen_test::AviFile h =
        cardgen_test::read_avi(holed / "blackbox/14/03/15/09/20140315_090000_DNF.avi");
    EXPECT_EQ(h.index.size(), 2u * (5 + 1));
}

TEST(CardgenCommand, RejectsBadArguments) {
    TempDir dir;
    const std::string card = "'" + (dir.path() / "card").string() + "'";
    EXPECT_EQ(run("--help"), 0);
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
    EXPECT_FALSE(fs::exists(dir.path() / "card" / "blackbox"));
}
