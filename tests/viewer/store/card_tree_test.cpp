/*
 * Tests the loader that walks a card's recording folder, year, month, day and hour folders into
 * recordings and hour records, and the names and reasons it turns away. CardLoad wraps one
 * DataCtrl::LoadCard call. It installs a rejection sink first, keeps each rejection as the last
 * path component plus the reason, and logs every progress callback as a (total, done) pair. Each
 * test then reads the index's recordings, hour_list, hour records and second-to-date lookups. The
 * last tests call walk_card_tree and count_hour_folders directly, and LoadRecording for one file
 * and its sibling channels.
 */
#include "card_names.h"
#include "card_tree.h"
#include "civil_time.h"
#include "data_ctrl.h"
#include "store_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace trevik {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// One reported rejection. The defaulted == lets a whole vector of them be checked in a single
// EXPECT_EQ.
struct Rejection {
    std::string name;
    std::string reason;
    bool operator==(const Rejection&) const = default;
};

// Lets gtest print a mismatching Rejection as "name: reason" instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Rejection& r) {
    return out << r.name << ": " << r.reason;
}

// Loads a card and collects what it turned away (name of the entry and the reason).
struct CardLoad {
    DataCtrl index;
    std::vector<Rejection> rejections;
    std::vector<std::pair<int, int>> progress;
    int result = 0;

    // The sink must be set before LoadCard runs, or rejections raised during the load are lost.
    // With no keys every file is a candidate. The tests below expect result 1 only when at least
    // one recording was indexed.
    explicit CardLoad(const fs::path& root, std::vector<std::int32_t> keys = {}) {
        // Only the filename is kept, so a rejected month folder "14/0" shows up as the name "0".
        index.set_rejection_sink([this](const fs::path& path, const std::string& reason) {
            rejections.push_back({path.filename().string(), reason});
        });
        // The progress lambda appends (total, done) in call order, so tests can compare the whole
        // sequence.
        result = index.LoadCard(
            root, [this](std::int32_t total, std::int32_t done) { progress.emplace_back(total, done); },
            keys);
    }
};

// The folders carry no leading zeros ("3", "9"), yet they still match the file name's "03" and
// "09", so the comparison is by number, not by text. The month is stored zero-based: March becomes
// 2.
TEST(CardTree, FolderNamesCompareAsNumbers) {
    TempFolder card;
    const auto file = card.write("blackbox/14/3/15/9/20140315_093012_DSF.avi");
    CardLoad load(card.path());
    EXPECT_EQ(load.result, 1);
    EXPECT_TRUE(load.rejections.empty());
    ASSERT_EQ(load.index.recording_count(), 1);
    const RecordingRecord& r = *load.index.recordings[0];
    // 12 is the seconds field of "093012". It is kept per channel; channel 0 is the F file.
    EXPECT_EQ(r.channel_name_second[0], 12);
    EXPECT_EQ(r.type[0], event_driving_shock);
    EXPECT_EQ(r.channel_path[0], file);
    // The start is the minute of the name with seconds 0. The year is counted from 2000 and the
    // month is zero-based.
    EXPECT_EQ(r.start, local_time_of(14, 2, 15, 9, 30, 0));
    ASSERT_EQ(load.index.hour_count(), 1);
    // The hour record points at the hour folder itself, not at the file.
    EXPECT_EQ(load.index.hour_list[0].record->folder, card.path() / "blackbox/14/3/15/9");
}

// Each case puts one file under a single chain of folders. The leap day of 2016 passes and that of
// 2015 fails, and day 0 is accepted. The year must lie in 0..49. Overlong numbers are reported
// with their full text and are never wrapped: 4294967305 is 2^32 + 9, which would wrap to the
// valid hour 9.
TEST(CardTree, RejectedFoldersAreNotEntered) {
    struct Case {
        const char* folder; // below blackbox
        const char* file;
        Rejection rejection; // empty name: accepted
    } cases[] = {
        {"14/0/15/09", "20140015_093012_DNF.avi", {"0", "month should be in range of 1 ~ 12 but 0."}},
        {"14/13/15/09", "20141315_093012_DNF.avi", {"13", "month should be in range of 1 ~ 12 but 13."}},
        {"16/2/29/09", "20160229_093012_DNF.avi", {}},
        {"15/2/29/09", "20150229_093012_DNF.avi", {"29", "day is out of range [29]."}},
        {"14/4/31/09", "20140431_093012_DNF.avi", {"31", "day is out of range [31]."}},
        {"14/3/0/09", "20140300_093012_DNF.avi", {}},
        {"14/03/15/24", "20140315_243012_DNF.avi", {"24", "hour should be in range of 0 ~ 23 but 24."}},
        {"14/x3/15/09", "20140315_093012_DNF.avi", {"x3", "the name of this folder is not a number [x3]."}},
        {"14/03/15/-9", "20140315_093012_DNF.avi", {"-9", "the name of this folder is not a number [-9]."}},
        {"49/12/31/23", "20491231_233012_DNF.avi", {}},
        {"50/01/01/00", "20500101_003012_DNF.avi", {"50", "year should be in range of 0 ~ 49 but 50."}},
        {"99999999999999999999/1/1/0",
         "20990101_003012_DNF.avi",
         {"99999999999999999999", "year should be in range of 0 ~ 49 but 99999999999999999999."}},
        {"14/3/15/4294967305",
         "20140315_093012_DNF.avi",
         {"4294967305", "hour should be in range of 0 ~ 23 but 4294967305."}},
    };
    // Each case gets a fresh TempFolder, so no case sees another's files.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        TempFolder card;
        card.write(fs::path("blackbox") / c.folder / c.file);
        CardLoad load(card.path());
        if (c.rejection.name.empty()) {
            EXPECT_TRUE(load.rejections.empty());
            EXPECT_EQ(load.result, 1);
            EXPECT_EQ(load.index.hour_count(), 1);
        } else {
            // Exactly one rejection is expected, and it names the failing folder. The load does
            // not descend below that folder, so the file inside is never judged.
            EXPECT_EQ(load.rejections, std::vector<Rejection>{c.rejection});
            EXPECT_EQ(load.result, 0);
            EXPECT_EQ(load.index.hour_count(), 0);
        }
        // The counting pass counts every hour folder, whatever its name.
        ASSERT_FALSE(load.progress.empty());
        // The first report is (total, 0), made before any hour folder is processed.
        EXPECT_EQ(load.progress.front(), std::make_pair(1, 0));
    }
}

// The file sits in folders 14/03/15/09, so each date and hour field of its name must agree with
// them. The extension is case-sensitive and the type letters are checked: "AVI" and "DNX" fail the
// format. A second or minute of 60 fails on its own value.
TEST(CardTree, RejectedFileNames) {
    struct Case {
        const char* name;
        const char* reason; // null: accepted
    } cases[] = {
        {"20140315_093012_DNF.avi", nullptr},
        {"20140315_093059_PMR.avi", nullptr},
        {"20140315_093060_DNF.avi", "wrong second value."},
        {"20140315_096012_DNF.avi", "wrong minute value."},
        {"20140315_093012_DNF.AVI", "this file has incorrect name format [20140315_093012_DNF.AVI]."},
        {"20140315_093012_DNX.avi", "this file has incorrect name format [20140315_093012_DNX.avi]."},
        {"20140316_093012_DNF.avi", "day mismatch."},
        {"20150315_093012_DNF.avi", "year mismatch."},
        {"20140415_093012_DNF.avi", "month mismatch."},
        {"20140315_103012_DNF.avi", "hour mismatch."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder card;
        // A fresh card holds only this one file, so any rejection leaves the index empty.
        card.write(fs::path("blackbox/14/03/15/09") / c.name);
        CardLoad load(card.path());
        if (c.reason == nullptr) {
            EXPECT_TRUE(load.rejections.empty());
            EXPECT_EQ(load.index.recording_count(), 1);
        } else {
            // The file name itself is the rejection name, unlike the folder cases where it is the
            // folder component.
            EXPECT_EQ(load.rejections, (std::vector<Rejection>{{c.name, c.reason}}));
            EXPECT_EQ(load.index.recording_count(), 0);
            // The hour folder is valid, but with no recording the load still reports 0.
            EXPECT_EQ(load.result, 0);
        }
    }
}

// A non-empty key list keeps only files whose minute key is listed. Every other file of that hour
// is turned away as "invalid timestamp".
TEST(CardTree, MinuteKeysChooseTheFiles) {
    TempFolder card;
    for (const char* name :
         {"20140315_090112_DNF.avi", "20140315_090212_DNF.avi", "20140315_090312_DNF.avi"}) {
        card.write(fs::path("blackbox/14/03/15/09") / name);
    }
    // minute_key takes the zero-based month, so March is 2 here.
    const std::int32_t k1 = minute_key(14, 2, 15, 9, 1);
    const std::int32_t k3 = minute_key(14, 2, 15, 9, 3);
    {
        CardLoad load(card.path(), {k1, k3});
        EXPECT_EQ(load.index.recording_count(), 2);
        EXPECT_EQ(load.rejections,
                  (std::vector<Rejection>{{"20140315_090212_DNF.avi", "this file has invalid timestamp."}}));
        // The two kept recordings come out in minute order: minute 1, then minute 3.
        EXPECT_EQ(load.index.recordings[0]->minute, 1);
        EXPECT_EQ(load.index.recordings[1]->minute, 3);
    }
    {
        // Without keys all three minutes load.
        CardLoad load(card.path());
        EXPECT_EQ(load.index.recording_count(), 3);
    }
    {
        // Keys of other hours only: the hour folder stays, its files do not.
        CardLoad load(card.path(), {minute_key(14, 2, 15, 10, 1)});
        // The result is 0 because no recording survived, although per the test's own comment the
        // hour folder stays.
        EXPECT_EQ(load.result, 0);
        EXPECT_EQ(load.index.recording_count(), 0);
    }
}

// The first and third writes use the same name, so the folder ends up holding one DSF and one DNF
// file of the same second.
TEST(CardTree, LaterFileOfADuplicateSecondWins) {
    TempFolder card;
    card.write("blackbox/14/03/15/09/20140315_093012_DSF.avi");
    const auto later = card.write("blackbox/14/03/15/09/20140315_093012_DNF.avi");
    card.write("blackbox/14/03/15/09/20140315_093012_DSF.avi");
    CardLoad load(card.path());
    // Files of the same second and channel collapse into one recording; the one sorting later
    // replaces the earlier.
    ASSERT_EQ(load.index.recording_count(), 1);
    const RecordingRecord& r = *load.index.recordings[0];
    // "..._DSF.avi" sorts after "..._DNF.avi", whatever order the folder lists them in.
    EXPECT_EQ(r.type[0], event_driving_shock);
    EXPECT_EQ(r.channel_path[0].filename(), "20140315_093012_DSF.avi");
    (void)later;
}

// The four files share the second 12, so they fill channels of one recording. The file at second
// 13 starts a second recording.
TEST(CardTree, FourChannelsOfOneSecondFormOneRecording) {
    TempFolder card;
    for (char c : std::string("RLBF")) {
        card.write(std::string("blackbox/14/03/15/09/20140315_093012_DS") + c + ".avi");
    }
    card.write("blackbox/14/03/15/09/20140315_093013_DSF.avi");
    CardLoad load(card.path());
    ASSERT_EQ(load.index.recording_count(), 2);
    const RecordingRecord& r = *load.index.recordings[0];
    for (int channel = 0; channel < 4; ++channel) {
        EXPECT_TRUE(r.has_channel(channel));
        // Character 18 of "20140315_093012_DSx.avi" is the channel letter. Channel index n must
        // map to channel_letters[n].
        EXPECT_EQ(r.channel_path[static_cast<std::size_t>(channel)].filename().string()[18],
                  channel_letters[static_cast<std::size_t>(channel)]);
    }
    // Only channel 0 exists in the second recording; 255 marks each channel with no file.
    EXPECT_EQ(load.index.recordings[1]->channel_name_second,
              (std::array<std::uint8_t, 4>{13, 255, 255, 255}));
}

// Hour 09 is written after hour 11 but loads first, and the missing hour 10 takes no slot. Hour 09
// therefore covers timeline seconds 0..3599 and hour 11 starts at 3600.
TEST(CardTree, HoursAreLaidEndToEnd) {
    TempFolder card;
    card.write("blackbox/14/03/15/11/20140315_110000_DNF.avi");
    card.write("blackbox/14/03/15/09/20140315_090500_DNF.avi");
    card.write("blackbox/14/03/15/09/20140315_090700_DNF.avi");
    card.write("blackbox/14/03/15/09/20140315_090730_DNF.avi");
    CardLoad load(card.path());
    ASSERT_EQ(load.index.hour_count(), 2);
    // Total 2 hour folders, then one report after each hour is done.
    EXPECT_EQ(load.progress, (std::vector<std::pair<int, int>>{{2, 0}, {2, 1}, {2, 2}}));
    DateBytes date;
    // 3600 is second 0 of the second hour in the list, which is 11:00:00.
    load.index.GetSecondTime(3600, date);
    EXPECT_EQ(date, (DateBytes{14, 2, 15, 11, 0, 0}));
    // 307 = 5 * 60 + 7, which falls in hour 09 at minute 5, second 7.
    load.index.GetSecondTime(5 * 60 + 7, date);
    EXPECT_EQ(date, (DateBytes{14, 2, 15, 9, 5, 7}));
    const HourRecord& nine = *load.index.hour_list[0].record;
    // The position is stored plus one, so the first hour holds 1.
    EXPECT_EQ(nine.position_plus_one, 1);
    EXPECT_EQ(nine.lowest_minute, 5);
    EXPECT_EQ(nine.highest_minute, 7);
    // first_recording indexes into recordings: minute 5 starts at 0, and minute 7 starts at 1 and
    // holds two recordings (1 and 2).
    EXPECT_EQ(nine.recording_count[5], 1);
    EXPECT_EQ(nine.first_recording[5], 0);
    EXPECT_EQ(nine.recording_count[7], 2);
    EXPECT_EQ(nine.first_recording[7], 1);
    EXPECT_EQ(nine.recording_count[6], 0);
    // recordings[3] is the hour-11 file, so its hour position is 1.
    EXPECT_EQ(load.index.hour_position_of(*load.index.recordings[3]), 1);
    // Recordings without frames keep their place with name second 0.
    EXPECT_EQ(load.index.recordings[2]->name_second, 0);
}

// Sensor and GPS lookups take a timeline second. Only 0..3599 fall inside the single hour;
// anything outside returns nullptr.
TEST(CardTree, LookupsOutsideTheHourList) {
    TempFolder card;
    card.write("blackbox/14/03/15/09/20140315_090500_DNF.avi");
    CardLoad load(card.path());
    ASSERT_EQ(load.index.hour_count(), 1);
    auto* hour = load.index.hour_list[0].record;
    // The samples are planted directly into the hour record, so the lookups are tested without any
    // log file.
    hour->sensor[0] = std::make_unique<SensorSample>(SensorSample{1, 2, 3});
    hour->sensor[3599] = std::make_unique<SensorSample>(SensorSample{4, 5, 6});
    hour->gps[61] = std::make_unique<GpsSample>(GpsSample{7, 8, 9});
    EXPECT_EQ(load.index.GetSensorSample(0)->x, 1);
    EXPECT_EQ(load.index.GetSensorSample(3599)->z, 6);
    EXPECT_EQ(load.index.GetSensorSample(-1), nullptr);
    EXPECT_EQ(load.index.GetSensorSample(3600), nullptr);
    EXPECT_EQ(load.index.GetGpsSample(61)->speed, 9);
    EXPECT_EQ(load.index.GetGpsSample(62), nullptr);
    EXPECT_EQ(load.index.GetGpsSample(-3600), nullptr);
    DateBytes date{1, 2, 3, 4, 5, 6};
    // Outside the hour list, date keeps its year, month, day and hour. Minute and second come from
    // the value wrapped into 0..3599: -5 becomes 3595, which is 59:55.
    load.index.GetSecondTime(-5, date);
    EXPECT_EQ(date, (DateBytes{1, 2, 3, 4, 59, 55}));
    // 3661 wraps to 61, which is 01:01.
    load.index.GetSecondTime(3600 + 61, date);
    EXPECT_EQ(date, (DateBytes{1, 2, 3, 4, 1, 1}));
}

TEST(CardTree, SecondLoadLeavesNothingOfTheFirst) {
    TempFolder first, second;
    first.write("blackbox/14/03/15/09/20140315_090500_DNF.avi");
    first.write("blackbox/14/03/16/10/20140316_100500_DNF.avi");
    second.write("blackbox/15/01/01/00/20150101_000000_PSF.avi");
    DataCtrl index;
    // Both loads reuse one DataCtrl with an empty progress callback and no keys.
    ASSERT_EQ(index.LoadCard(first.path(), {}), 1);
    ASSERT_EQ(index.LoadCard(second.path(), {}), 1);
    // Only the second card's single PSF file remains; nothing of the first card's two hours
    // survives.
    EXPECT_EQ(index.recording_count(), 1);
    EXPECT_EQ(index.hour_count(), 1);
    EXPECT_EQ(index.event_tree.count, 1);
    EXPECT_EQ(index.find_hour_record(14, 2, 15, 9), nullptr);
    EXPECT_EQ(index.recordings[0]->type[0], event_parking_shock);
    // Clear empties recordings, hours and the event tree, so even the second card's hour is no
    // longer found.
    index.Clear();
    EXPECT_EQ(index.recording_count(), 0);
    EXPECT_EQ(index.hour_count(), 0);
    EXPECT_EQ(index.event_tree.count, 0);
    EXPECT_EQ(index.find_hour_record(15, 0, 1, 0), nullptr);
}

// The recording folder is found when its name is spelled in other capitals ("BlackBox").
TEST(CardTree, RecordingFolderAtTheRootOrSpelledInCapitals) {
    TempFolder card;
    card.write("BlackBox/14/03/15/09/20140315_090500_DNF.avi");
    {
        CardLoad load(card.path());
        EXPECT_EQ(load.index.recording_count(), 1);
    }
    TempFolder root_card;
    root_card.write("14/03/15/09/20140315_090500_DNF.avi");
    // recording_folder_name is shared global state. It is restored straight after the load, before
    // any expectation can fail, so later tests still see the normal name.
    const std::wstring saved = recording_folder_name;
    // An empty name makes the card root itself the recording folder, as blackbox_path below shows.
    recording_folder_name.clear();
    CardLoad load(root_card.path());
    recording_folder_name = saved;
    EXPECT_EQ(load.index.recording_count(), 1);
    EXPECT_EQ(load.index.blackbox_path, root_card.path());
}

// The walker goes depth first in sorted name order and passes level 1 for year up to level 5 for a
// file. At level 5 only files ending in .avi are passed, in any case ("b.AVI" is, "log.txt" is
// not). A stray file at day level and the file "b/15" at year level are never visited.
TEST(CardTree, WalkerVisitsFoldersInSortedOrderAndSkipsStrayFiles) {
    TempFolder card;
    for (const char* rel : {"b/14/03/16/10/x.avi", "b/14/03/15/09/b.AVI", "b/14/03/15/09/a.avi",
                            "b/14/03/15/09/log.txt", "b/14/03/15/11/c.avi", "b/13/12/31/23/d.avi"}) {
        card.write(rel);
    }
    card.write("b/14/03/15/stray.txt");
    card.write("b/15");
    std::vector<std::pair<int, std::string>> visited;
    // Returning true from the callback lets the walk continue.
    walk_card_tree(card.path() / "b", [&](int level, const fs::path& path) {
        visited.emplace_back(level, fs::relative(path, card.path() / "b").string());
        return true;
    });
    const std::vector<std::pair<int, std::string>> expected = {{1, "13"},
                                                               {2, "13/12"},
                                                               {3, "13/12/31"},
                                                               {4, "13/12/31/23"},
                                                               {5, "13/12/31/23/d.avi"},
                                                               {1, "14"},
                                                               {2, "14/03"},
                                                               {3, "14/03/15"},
                                                               {4, "14/03/15/09"},
                                                               {5, "14/03/15/09/a.avi"},
                                                               {5, "14/03/15/09/b.AVI"},
                                                               {4, "14/03/15/11"},
                                                               {5, "14/03/15/11/c.avi"},
                                                               {3, "14/03/16"},
                                                               {4, "14/03/16/10"},
                                                               {5, "14/03/16/10/x.avi"}};
    EXPECT_EQ(visited, expected);

    // count_hour_folders adds one for each level-4 folder: 13/12/31/23, 14/03/15/09, 14/03/15/11
    // and 14/03/16/10, which makes 4.
    std::int32_t hours = 0;
    walk_card_tree(card.path() / "b",
                   [&](int level, const fs::path& path) { return count_hour_folders(level, path, hours); });
    EXPECT_EQ(hours, 4);
}

// LoadRecording takes one file and joins the files next to it that share its date, time and type
// letters ("..._DS"). The DNL file differs in type, so it is left out.
TEST(LoadRecording, TakesTheSiblingChannels) {
    TempFolder folder;
    const auto front = folder.write("copy/20140315_093012_DSF.avi");
    folder.write("copy/20140315_093012_DSB.avi");
    folder.write("copy/20140315_093012_DSR.avi");
    folder.write("copy/20140315_093012_DNL.avi"); // another type: not a sibling
    DataCtrl index;
    std::vector<std::pair<int, int>> progress;
    EXPECT_EQ(index.LoadRecording(front, [&](int total, int done) { progress.emplace_back(total, done); }),
              1);
    // No hour folders are counted here, so total stays 0 in both reports.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}}));
    EXPECT_EQ(index.hour_folders_total, 1);
    EXPECT_EQ(index.single_recording_folder, folder.path() / "copy");
    ASSERT_EQ(index.recording_count(), 1);
    const RecordingRecord& r = *index.recordings[0];
    // Channels in order F, B, L, R: L has no file, so it holds 255.
    EXPECT_EQ(r.channel_name_second, (std::array<std::uint8_t, 4>{12, 12, 255, 12}));
    EXPECT_EQ(r.channel_path[3], folder.path() / "copy/20140315_093012_DSR.avi");
    ASSERT_EQ(index.hour_count(), 1);
    EXPECT_EQ(index.hour_list[0].record->folder, folder.path() / "copy");
}

// Without folders to compare against, the name's fields are checked only against calendar ranges.
// Any failure returns 0, leaves the index empty and stores the reason in last_rejection.
TEST(LoadRecording, RejectedNamesEndTheLoad) {
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {
        {"clip.avi", "this file has incorrect name format [clip.avi]."},
        {"20140332_093012_DSF.avi", "day is out of range [32]."},
        {"20141315_093012_DSF.avi", "month should be in range of 1 ~ 12 but 13."},
        {"20140315_253012_DSF.avi", "hour should be in range of 0 ~ 23 but 25."},
        {"20140315_093060_DSF.avi", "wrong second value."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto path = folder.write(c.name);
        DataCtrl index;
        // An empty progress callback is passed.
        EXPECT_EQ(index.LoadRecording(path, {}), 0);
        EXPECT_EQ(index.last_rejection(), c.reason);
        EXPECT_EQ(index.recording_count(), 0);
        EXPECT_EQ(index.hour_count(), 0);
    }
}

} // namespace
} // namespace trevik
