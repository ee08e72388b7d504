// Golden tests of the storedump tool over generated cards: what a person inspecting a card sees.
#include "store_test_support.h"

#include "card_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace trevik {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Runs storedump through the shell with -q before the given arguments and returns only its
// standard output, so a run that prints nothing there gives an empty string.
std::string run_storedump(const std::string& arguments) {
    const std::string command = std::string(STOREDUMP_EXE) + " -q " + arguments;
    // pclose runs when the pointer leaves scope, and it also waits for the command to exit.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        // A failed popen returns this text in place of output, so the golden comparison fails and
        // names the command.
        return "cannot run " + command;
    }
    std::string out;
    std::array<char, 4096> buffer;
    // Reads until fread returns zero at end of output, and appends each block by the count
    // actually read.
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
        out.append(buffer.data(), n);
    }
    return out;
}

class StoredumpGolden : public ::testing::Test {
protected:
    // Two hour folders (09 and 10), each with minutes 0 and 1 and two channels, at 2 fps for 3
    // seconds from second 12. That is why every file in the golden output has frames 6, start 12
    // and end 15. Minute 1 has the shock type, which appears as type 4 and the DS names.
    void SetUp() override {
        cardgen::CardSpec plan;
        plan.hours = {cardgen::CardTime{2014, 3, 15, 9}, cardgen::CardTime{2014, 3, 15, 10}};
        plan.minutes = {0, 1};
        plan.channels = 2;
        plan.fps = 2;
        plan.seconds = 3;
        plan.start_second = 12;
        plan.types = {{1, cardgen::EventType::DrivingShock}};
        plan.width = 32;
        plan.height = 32;
        plan.setup_ini = false;
        cardgen::write_card(card.path(), plan);
        // An empty file whose minute field is 60, so it is listed as rejected with "wrong minute
        // value." while its neighbours stay usable.
        card.write("blackbox/14/03/15/09/20140315_096012_DNF.avi");
        // A month folder numbered 13, reported among the rejected with a range message.
        card.folder("blackbox/14/13");
    }

    // Single quotes keep the temporary path as one shell word.
    std::string quoted(const fs::path& path) const { return "'" + path.string() + "'"; }

    TempFolder card;
};

// Timeline seconds count from the first hour. Minute 1, second 12 is 60 + 12 = 72, and the same in
// hour 1 is 3600 + 72 = 3672. The value last 14500 is the sixth frame: 12000 + 5 × 500 ms.
TEST_F(StoredumpGolden, WholeCard) {
    EXPECT_EQ(run_storedump(quoted(card.path())), R"(hour folders 2
hours 2
  hour 0 2014-03-15 09 timeline 0 minutes 0..1 folder blackbox/14/03/15/09
  hour 1 2014-03-15 10 timeline 3600 minutes 0..1 folder blackbox/14/03/15/10
recordings 4
  recording 0 2014-03-15 09:00:12 hour 0 start 12 end 15 audio 3
    F type 0 second 12 frames 6 keys 3 first 12000 last 14500 file blackbox/14/03/15/09/20140315_090012_DNF.avi
    B type 0 second 12 frames 6 keys 3 first 12000 last 14500 file blackbox/14/03/15/09/20140315_090012_DNB.avi
  recording 1 2014-03-15 09:01:12 hour 0 start 12 end 15 audio 3
    F type 4 second 12 frames 6 keys 3 first 12000 last 14500 file blackbox/14/03/15/09/20140315_090112_DSF.avi
    B type 4 second 12 frames 6 keys 3 first 12000 last 14500 file blackbox/14/03/15/09/20140315_090112_DSB.avi
  recording 2 2014-03-15 10:00:12 hour 1 start 12 end 15 audio 3
    F type 0 second 12 frames 6 keys 3 first 12000 last 14500 file blackbox/14/03/15/10/20140315_100012_DNF.avi
    B type 0 second 12 frames 6 keys 3 first 12000 last 14500 file blackbox/14/03/15/10/20140315_100012_DNB.avi
  recording 3 2014-03-15 10:01:12 hour 1 start 12 end 15 audio 3
    F type 4 second 12 frames 6 keys 3 first 12000 last 14500 file blackbox/14/03/15/10/20140315_100112_DSF.avi
    B type 4 second 12 frames 6 keys 3 first 12000 last 14500 file blackbox/14/03/15/10/20140315_100112_DSB.avi
first 2014-03-15 09:00:12
last 2014-03-15 10:01:15
timeline 12 3675
events 4
  span 12 15 type 0 recording 0 2014-03-15 09:00:12
  span 72 75 type 4 recording 0 2014-03-15 09:01:12
  span 3612 3615 type 0 recording 0 2014-03-15 10:00:12
  span 3672 3675 type 4 recording 0 2014-03-15 10:01:12
rejected 2
  blackbox/14/03/15/09/20140315_096012_DNF.avi: wrong minute value.
  blackbox/14/13: month should be in range of 1 ~ 12 but 13.
result 1
)");
}

// With a time and a packed number as extra arguments, only the 09:01 and 10:01 recordings remain.
// The minute-0 files then join the rejected list with an invalid-timestamp message, listed by
// path.
TEST_F(StoredumpGolden, ChosenMinutes) {
    EXPECT_EQ(run_storedump(quoted(card.path()) + " 2014-03-15T10:01 " +
                            std::to_string(((((14 * 12 + 2) * 32 + 15) * 24 + 9) * 60 + 1))),
              R"(hour folders 2
hours 2
  hour 0 2014-03-15 09 timeline 0 minutes 1..1 folder blackbox/14/03/15/09
  hour 1 2014-03-15 10 timeline 3600 minutes 1..1 folder blackbox/14/03/15/10
recordings 2
  recording 0 2014-03-15 09:01:12 hour 0 start 12 end 15 audio 3
    F type 4 second 12 frames 6 keys 3 first 12000 last 14500 file blackbox/14/03/15/09/20140315_090112_DSF.avi
    B type 4 second 12 frames 6 keys 3 first 12000 last 14500 file blackbox/14/03/15/09/20140315_090112_DSB.avi
  recording 1 2014-03-15 10:01:12 hour 1 start 12 end 15 audio 3
    F type 4 second 12 frames 6 keys 3 first 12000 last 14500 file blackbox/14/03/15/10/20140315_100112_DSF.avi
    B type 4 second 12 frames 6 keys 3 first 12000 last 14500 file blackbox/14/03/15/10/20140315_100112_DSB.avi
first 2014-03-15 09:01:12
last 2014-03-15 10:01:15
timeline 72 3675
events 2
  span 72 75 type 4 recording 0 2014-03-15 09:01:12
  span 3672 3675 type 4 recording 0 2014-03-15 10:01:12
rejected 6
  blackbox/14/03/15/09/20140315_090012_DNB.avi: this file has invalid timestamp.
  blackbox/14/03/15/09/20140315_090012_DNF.avi: this file has invalid timestamp.
  blackbox/14/03/15/09/20140315_096012_DNF.avi: wrong minute value.
  blackbox/14/03/15/10/20140315_100012_DNB.avi: this file has invalid timestamp.
  blackbox/14/03/15/10/20140315_100012_DNF.avi: this file has invalid timestamp.
  blackbox/14/13: month should be in range of 1 ~ 12 but 13.
result 1
)");
}

// Given one file, its folder becomes the only hour and paths are printed relative to it, hence
// folder "." and no rejections from the rest of the card. The other channel of that recording is
// still listed.
TEST_F(StoredumpGolden, OneRecordingWithItsSiblings) {
    EXPECT_EQ(run_storedump(quoted(card.path() / "blackbox/14/03/15/10/20140315_100112_DSB.avi")),
              R"(hour folders 1
hours 1
  hour 0 2014-03-15 10 timeline 0 minutes 1..1 folder .
recordings 1
  recording 0 2014-03-15 10:01:12 hour 0 start 12 end 15 audio 3
    F type 4 second 12 frames 6 keys 3 first 12000 last 14500 file 20140315_100112_DSF.avi
    B type 4 second 12 frames 6 keys 3 first 12000 last 14500 file 20140315_100112_DSB.avi
first 2014-03-15 10:01:12
last 2014-03-15 10:01:15
timeline 72 75
events 1
  span 72 75 type 4 recording 0 2014-03-15 10:01:12
rejected 0
result 1
)");
}

// Anything printed on standard error is discarded here, so both runs must leave standard output
// empty.
TEST_F(StoredumpGolden, UnusableArguments) {
    EXPECT_EQ(run_storedump(quoted(card.path() / "nothing") + " 2>/dev/null"), "");
    EXPECT_EQ(run_storedump(quoted(card.path()) + " 2014-13-01T00:00 2>/dev/null"), "");
}

} // namespace
} // namespace trevik
