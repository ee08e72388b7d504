// A card load whose files are read ahead on several threads gives the index, the rejections and
// the diagnostic lines of a load that reads them one by one: on whole, damaged, unindexed and
// unfinished recordings, a channel file named twice, stray entries and a choice of minutes.
#include "store_test_support.h"

#include "avi_indexer.h"
#include "civil_time.h"
#include "data_ctrl.h"

#include "card_writer.h"
#include "tests/support/as_ordinary_user.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace trevik {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the byte offsets used for the damage below match the
// file exactly.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates before writing, so a shortened byte string leaves no old tail behind; the cut-file
// cases depend on this.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every field a load fills, as text.
std::string index_text(const DataCtrl& index) {
    // Builds one text from every field a load fills, so two loads can be compared with a single
    // string equality; the int{...} conversions make any char-sized field print as a number.
    std::ostringstream out;
    out << "moments " << index.first_moment << ' ' << index.last_moment << " timeline "
        << index.timeline_start << ' ' << index.timeline_end << " hours " << index.hour_folders_total << '\n';
    for (const HourListEntry& h : index.hour_list) {
        out << "hour " << int{h.year} << '-' << int{h.month} << '-' << int{h.day} << ' ' << int{h.hour};
        if (h.record != nullptr) {
            out << " minutes " << int{h.record->lowest_minute} << '-' << int{h.record->highest_minute};
            // Only minutes with recordings are printed, each as minute:first_recording x count;
            // for example minute 2 with first_recording 4 and a count of 1 prints " 2:4x1".
            for (int m = 0; m < 60; ++m) {
                if (h.record->recording_count[static_cast<std::size_t>(m)] != 0) {
                    out << ' ' << m << ':' << h.record->first_recording[static_cast<std::size_t>(m)] << 'x'
                        << int{h.record->recording_count[static_cast<std::size_t>(m)]};
                }
            }
        }
        out << '\n';
    }
    for (const auto& r : index.recordings) {
        out << "recording " << r->start << " second " << int{r->name_second} << '-' << int{r->end_second}
            << " minute " << int{r->minute} << '\n';
        // Every channel slot is printed, empty or not, so a channel filled by one load and left
        // empty by the other still changes the text.
        for (std::size_t c = 0; c < channel_count; ++c) {
            out << " channel " << c << " type " << int{r->type[c]} << " named "
                << int{r->channel_name_second[c]} << ' ' << r->channel_path[c].filename().string()
                << " per second";
            for (int n : r->frames_per_second[c]) {
                out << ' ' << n;
            }
            out << "\n  frames";
            for (const FrameIndexEntry& e : r->video[c]) {
                out << ' ' << e.time << '/' << e.size << '/' << e.kind << '@' << e.offset();
            }
            out << '\n';
        }
        out << " audio";
        for (const AudioIndexEntry& a : r->audio) {
            out << ' ' << a.time << '/' << a.size << '@' << a.offset;
        }
        out << '\n';
    }
    return out.str();
}

// The outcome of one LoadCard call: its return value, plus the index, rejections and diagnostics
// as text, so loads run with different thread counts can be compared.
struct Load {
    int result = 0;
    std::string index;
    std::string rejections;
    std::string diagnostics;
};

// The same result, index, rejections and messages as the file-by-file load.
void expect_same_load(const Load& ahead, const Load& one_by_one) {
    EXPECT_EQ(ahead.result, one_by_one.result);
    EXPECT_EQ(ahead.index, one_by_one.index);
    EXPECT_EQ(ahead.rejections, one_by_one.rejections);
    EXPECT_EQ(ahead.diagnostics, one_by_one.diagnostics);
}

Load load(const fs::path& card, int threads, const std::vector<std::int32_t>& keys) {
    std::ostringstream diagnostics;
    // avi_diagnostic_stream is a shared pointer, so it points at this load's own buffer during the
    // call and is put back afterwards; the tests pass 0 threads for the file-by-file load they
    // compare against.
    std::ostream* const saved = avi_diagnostic_stream;
    avi_diagnostic_stream = &diagnostics;
    DataCtrl index;
    index.read_threads = threads;
    std::ostringstream rejections;
    // Each rejection becomes one line of file name and reason, in the order the loader reports
    // them, so the comparison also checks that reading ahead keeps that order.
    index.set_rejection_sink([&](const fs::path& path, const std::string& reason) {
        rejections << path.filename().string() << ": " << reason << '\n';
    });
    Load out;
    // An empty keys list is the unrestricted load; the last test shows that chosen keys give a
    // different index.
    out.result = index.LoadCard(card, {}, keys);
    avi_diagnostic_stream = saved;
    out.index = index_text(index);
    out.rejections = rejections.str();
    out.diagnostics = diagnostics.str();
    return out;
}

// Writes one card holding three hours of the same plan: hour 9 whole and then damaged, hour 10
// without an idx1 index and hour 11 unfinished; it then adds stray entries to hour 9.
class ReadAheadCard : public ::testing::Test {
protected:
    void SetUp() override {
        // Four channels at 5 frames a second for 10 seconds at 32 by 32, over minutes 0 to 5, with
        // entry 2 of types set to DrivingShock.
        cardgen::CardSpec plan;
        plan.channels = 4;
        plan.fps = 5;
        plan.seconds = 10;
        plan.width = 32;
        plan.height = 32;
        plan.minutes = {0, 1, 2, 3, 4, 5};
        plan.types = {{2, cardgen::EventType::DrivingShock}};
        plan.setup_ini = false;
        plan.hours = {cardgen::CardTime{2014, 3, 15, 9}};
        // Only hour 9's contents are kept, since only its recordings are damaged below; the plan
        // is then reused with just the hour and the index variant changed.
        const cardgen::CardContents whole = cardgen::write_card(card.path(), plan);
        plan.hours = {cardgen::CardTime{2014, 3, 15, 10}};
        plan.index = cardgen::AviIndexVariant::NoIdx1;
        cardgen::write_card(card.path(), plan);
        plan.hours = {cardgen::CardTime{2014, 3, 15, 11}};
        plan.index = cardgen::AviIndexVariant::Unfinished;
        cardgen::write_card(card.path(), plan);

        const fs::path hour = card.path() / "blackbox/14/03/15/09";
        // Seeded damage to the files of hour 9: flipped bytes, a cut file, an emptied one.
        std::mt19937 random(0x5eed);
        // Every third recording is damaged and i % 4 picks the kind, so indices 0, 3, 6, 9 and 12
        // get kinds 0, 3, 2, 1 and 0 and all four kinds occur; the fixed seed damages the same
        // bytes on every run.
        for (std::size_t i = 0; i < whole.recordings.size(); i += 3) {
            std::string bytes = read_file(whole.recordings[i]);
            switch (i % 4) {
            case 0:
                for (int k = 0; k < 12; ++k) {
                    // Flips one random bit in each of 12 random bytes.
                    bytes[random() % bytes.size()] ^= static_cast<char>(1u << (random() % 8));
                }
                break;
            case 1:
                // Cuts the file to a random length below its size, which can be 0.
                bytes.resize(random() % bytes.size());
                break;
            case 2:
                bytes.clear();
                break;
            default:
                // Puts an idx1 tag and four fixed length bytes 40 bytes before the end of the
                // file.
                bytes.replace(bytes.size() - 40, 8, "idx1\xff\xff\xff\x7f");
                break;
            }
            write_file(whole.recordings[i], bytes);
        }
        // A channel file named twice (another type), a file of no channel, a folder with a
        // recording's name, and another card's file in the wrong hour.
        write_file(hour / "20140315_090100_DSB.avi", read_file(hour / "20140315_090200_DSB.avi"));
        write_file(hour / "20140315_090300_DNX.avi", read_file(hour / "20140315_090300_DNF.avi"));
        fs::create_directories(hour / "20140315_090600_DNB.avi");
        write_file(hour / "20140315_100000_DNF.avi", read_file(hour / "20140315_090000_DNF.avi"));
    }

    testing::TempFolder card;
};

TEST_F(ReadAheadCard, ReadingAheadGivesTheIndexOfAFileByFileLoad) {
    // Zero threads gives the file-by-file baseline; asserting that it has rejections and
    // diagnostics keeps the comparison from passing on two empty texts.
    const Load one_by_one = load(card.path(), 0, {});
    ASSERT_EQ(one_by_one.result, 1);
    ASSERT_FALSE(one_by_one.rejections.empty());
    ASSERT_FALSE(one_by_one.diagnostics.empty());
    for (int threads : {1, 2, 4, 7}) {
        SCOPED_TRACE(threads);
        expect_same_load(load(card.path(), threads, {}), one_by_one);
    }
}

TEST_F(ReadAheadCard, OddFilesGiveTheIndexOfAFileByFileLoad) {
    // One of the odd files is unreadable, which root never meets: root runs the case as an ordinary
    // user.
    if (trevik_test::rerun_as_ordinary_user_when_root())
        return;
    cardgen::CardSpec plan;
    plan.channels = 4;
    plan.fps = 5;
    plan.seconds = 10;
    plan.width = 32;
    plan.height = 32;
    plan.minutes = {0, 1, 2, 3, 4, 5, 6, 7};
    plan.setup_ini = false;
    plan.hours = {cardgen::CardTime{2014, 3, 15, 12}};
    const cardgen::CardContents odd = cardgen::write_card(card.path(), plan);
    const fs::path hour = card.path() / "blackbox/14/03/15/12";
    // Cut inside the index, right after the index's chunk header, its length set to 0, cut to the
    // header alone; every file of one minute emptied; a link to nowhere and a link to a folder
    // with a recording's name.
    for (std::size_t i = 0; i < odd.recordings.size(); ++i) {
        // rfind takes the last idx1 tag, the one nearest the end; a file without one fails the
        // test before any cut is made.
        std::string bytes = read_file(odd.recordings[i]);
        const std::size_t idx1 = bytes.rfind("idx1");
        ASSERT_NE(idx1, std::string::npos);
        // i % 8 picks the damage, and cases 5 to 7 leave the file as written.
        switch (i % 8) {
        case 0:
            // Cuts halfway into the index body plus 3 bytes: with idx1 at 1000 in a 1200-byte file
            // the body is 192 bytes, so the file ends at 1107.
            bytes.resize(idx1 + 8 + (bytes.size() - idx1 - 8) / 2 + 3);
            break;
        case 1:
            // Keeps the tag and its length but no entries.
            bytes.resize(idx1 + 8);
            break;
        case 2:
            // Zeroes the four length bytes after the tag.
            bytes.replace(idx1 + 4, 4, std::string(4, '\0'));
            break;
        case 3:
            bytes.resize(512);
            break;
        case 4:
            // Keeps the idx1 tag without its length field.
            bytes.resize(idx1 + 4);
            break;
        default:
            continue;
        }
        write_file(odd.recordings[i], bytes);
    }
    for (const char* name : {"20140315_120500_DNF.avi", "20140315_120500_DNR.avi"}) {
        write_file(hour / name, "");
    }
    // create_symlink fails if the name already exists, so the recording is removed first.
    fs::remove(hour / "20140315_120600_DNF.avi");
    fs::create_symlink(hour / "nowhere.avi", hour / "20140315_120600_DNF.avi");
    fs::remove(hour / "20140315_120700_DNF.avi");
    fs::create_directories(card.path() / "folder");
    fs::create_symlink(card.path() / "folder", hour / "20140315_120700_DNF.avi");
    // Unreadable.
    fs::permissions(hour / "20140315_120700_DNR.avi", fs::perms::none);
    // Checks that the permission change took effect, so the case really has an unreadable file.
    ASSERT_FALSE(std::ifstream(hour / "20140315_120700_DNR.avi").is_open());

    const Load one_by_one = load(card.path(), 0, {});
    ASSERT_EQ(one_by_one.result, 1);
    // The index prints the year as 14 and the month as 2 for the hour written as 2014, 3, 15, 12.
    ASSERT_NE(one_by_one.index.find("hour 14-2-15 12"), std::string::npos);
    for (int threads : {1, 3, 4, 8}) {
        SCOPED_TRACE(threads);
        // Each thread count is run three times, since thread timing can differ between runs of the
        // same load.
        for (int round = 0; round < 3; ++round) {
            expect_same_load(load(card.path(), threads, {}), one_by_one);
        }
    }
}

TEST_F(ReadAheadCard, ReadingAheadTakesOnlyTheChosenMinutes) {
    // Two minutes of hour 9 and one each of hours 10 and 11, in the same year and month form the
    // index text uses.
    const std::vector<std::int32_t> keys{minute_key(14, 2, 15, 9, 1), minute_key(14, 2, 15, 9, 3),
                                         minute_key(14, 2, 15, 10, 2), minute_key(14, 2, 15, 11, 5)};
    const Load one_by_one = load(card.path(), 0, keys);
    ASSERT_EQ(one_by_one.result, 1);
    const Load ahead = load(card.path(), 4, keys);
    expect_same_load(ahead, one_by_one);
    // Checks that the chosen minutes really narrow the index, so the equality with the baseline
    // isn't just that of two full loads.
    EXPECT_NE(ahead.index, load(card.path(), 4, {}).index);
}

} // namespace
} // namespace trevik
