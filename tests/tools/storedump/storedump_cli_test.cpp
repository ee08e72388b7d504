// The storedump command as a person inspecting a card meets it: its exit code says whether what it
// was given is a card, --help answers on stdout, an unknown option is refused with the usage.
#include "card_writer.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// Tests of the storedump command, each run as a separate process through tool_test::run_program
// with its output kept in files. SetUp makes a fresh temporary root holding a capture folder for
// that output and a work folder the program runs in, and TearDown removes the whole tree, with
// errors held in ec rather than thrown. write_card makes a small card in-process with cardgen, so
// only the command itself is started as a program. The tests then check exit codes: 0 for a card
// or one of its recordings, 1 for something that is not a card, and 2 with the usage for bad
// arguments.
class StoredumpCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device device;
        // A random number in the name keeps runs that share the temporary folder apart.
        root = fs::temp_directory_path() / ("storedump-cli-" + std::to_string(device()));
        fs::create_directories(root / "capture");
        fs::create_directories(root / "work");
        place.working_folder = root / "work";
        place.capture_folder = root / "capture";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    tool_test::ProgramRun run(const std::vector<std::string>& args) const {
        return tool_test::run_program(STOREDUMP_COMMAND, args, place);
    }

    // A card kept tiny so it is quick to write: two channels at 2 frames a second for 2 seconds,
    // 32 by 32.
    fs::path write_card() const {
        cardgen::CardSpec plan;
        plan.channels = 2;
        plan.fps = 2;
        plan.seconds = 2;
        plan.width = 32;
        plan.height = 32;
        const fs::path card = root / "card";
        cardgen::write_card(card, plan);
        return card;
    }

    fs::path root;
    tool_test::RunPlace place;
};

TEST_F(StoredumpCommand, EndsWithZeroOnlyWhenItIndexedARecording) {
    const fs::path card = write_card();
    fs::create_directories(root / "empty");
    fs::create_directories(root / "photos");
    std::ofstream(root / "photos/holiday.jpg") << "not a recording";
    struct Case {
        fs::path given;
        int exit_code;
        std::string said; // on stderr
    };
    // The second case is a single recording file inside the card write_card makes; it is expected
    // to count as a card as well.
    const Case cases[] = {
        {card, 0, ""},
        {card / "blackbox/14/03/15/09/20140315_090000_DNF.avi", 0, ""},
        {root / "empty", 1, "no recording indexed in"},
        {root / "photos", 1, "not a card"},
        {root / "photos/holiday.jpg", 1, "incorrect name format"},
        {root / "nothing-here", 1, "no such file or folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.string());
        // Every case runs with -q. Success is checked by "result 1" on stdout, failure by the
        // expected words on stderr.
        const auto r = run({"-q", c.given.string()});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.exit_code == 0) {
            EXPECT_NE(r.out.find("result 1"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
    }
    // The trace and the hour listing say the same of a folder that is not a card.
    EXPECT_EQ(run({"-q", (root / "empty").string(), "--seek", "2014-03-15T09:00:00"}).exit_code, 1);
    EXPECT_EQ(run({"-q", (root / "empty").string(), "--log", "2014-03-15T09"}).exit_code, 1);
}

TEST_F(StoredumpCommand, AnswersHelpOnStdoutAndRefusesWhatItDoesNotKnow) {
    for (const char* help : {"--help", "-h"}) {
        const auto r = run({help});
        EXPECT_EQ(r.exit_code, 0);
        // rfind from position 0 only matches at the start, so stdout must begin with the usage.
        EXPECT_EQ(r.out.rfind("Usage: storedump", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-x", "card"}, {"card", "--no-such-option"}, {}, {"card", "--seek"}}) {
        const auto r = run(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: storedump"), std::string::npos) << r.err;
    }
}

} // namespace
