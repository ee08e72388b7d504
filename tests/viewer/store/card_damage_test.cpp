// One damage per case on a small generated card, then the viewer's whole road over it: the damaged
// file or folder is skipped with its message and the rest of the card still loads and plays.
#include "card_damage_support.h"
#include "store_test_support.h"
#include "tests/support/as_ordinary_user.h"

#include "log_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include <sys/stat.h>

namespace trevik {
namespace {

namespace fs = std::filesystem;
namespace dmg = testing::damage;
using testing::TempFolder;

// The damage lands in the middle minute's front channel unless a case says otherwise.
constexpr int damaged_minute = 2;

fs::path target(const fs::path& root) {
    return dmg::recording_file(root, damaged_minute, 0);
}

// The hour log the hour-log cases edit and the GPS and sensor sample counts come from.
fs::path log_path(const fs::path& root) {
    return root / dmg::hour_folder() / "log.txt";
}

// Reads the whole file into a string, lets change alter it, then rewrites the file truncated, so a
// change that resizes the string also resizes the file.
void edit(const fs::path& path, const std::function<void(std::string&)>& change) {
    std::string bytes = dmg::read_bytes(path);
    change(bytes);
    dmg::write_bytes(path, bytes);
}

void truncate_to(const fs::path& path, std::size_t size) {
    fs::resize_file(path, size);
}

// Drops "idx1", so the indexer has to scan the media list.
void drop_idx1(std::string& bytes) {
    // Cuts the file at the "idx1" mark found by idx1_offset, so the media list ends the file and
    // the indexer must scan it.
    bytes.resize(dmg::idx1_offset(bytes));
}

// Returns the first recording of that minute, or null when the damage left no recording for it;
// callers assert it is not null before use.
const RecordingRecord* recording_of_minute(const DataCtrl& index, int minute) {
    for (const auto& r : index.recordings) {
        if (r->minute == minute) {
            return r.get();
        }
    }
    return nullptr;
}

// Counts the seconds, over every listed hour and all 3600 seconds of each, that have a GPS sample
// (or a sensor sample when gps is false). The undamaged card gives 12: three minutes of four
// seconds each.
std::int32_t samples(const DataCtrl& index, bool gps) {
    std::int32_t n = 0;
    for (const auto& entry : index.hour_list) {
        for (int s = 0; s < 3600; ++s) {
            const auto i = static_cast<std::size_t>(s);
            n += (gps ? entry.record->gps[i] != nullptr : entry.record->sensor[i] != nullptr) ? 1 : 0;
        }
    }
    return n;
}

// What the undamaged card gives: three recordings of two channels with eight frames each, a
// sample of each kind every second, one day of driving.
constexpr int card_samples = 12;

// One damage and what the load must still give. Defaults describe the common outcome (three
// recordings, minutes 1 and 3 whole, all samples present), and each case overrides only what
// differs.
struct DamageCase {
    DamageCase(const char* case_name, std::function<void(const fs::path& root)> apply)
        : name(case_name), damage(std::move(apply)) {}

    // Shown by PrintTo and used as the test name; several cases share a name, so case_name adds
    // the index.
    const char* name;
    std::function<void(const fs::path& root)> damage;
    // Expected recording count; it also decides whether the load must report 1 and whether seeks
    // must find frames.
    int recordings = 3;
    // Minutes whose recordings keep every frame of both channels.
    std::vector<int> intact = {1, 3};
    // Text the load must report (indexer line, rejection reason or log error); empty: none needed.
    std::string message;
    // Frames the damaged channel keeps: exact, or -1 for "whatever the damage left" (checked against
    // the file by the invariants).
    int damaged_frames = -1;
    // Samples the hour log still gives (GPS, G-sensor); -1 not checked.
    int gps_samples = card_samples;
    int sensor_samples = card_samples;
    // Set where the damage removes file permissions, which a root process ignores; SetUp then has
    // the case rerun as an ordinary user.
    bool needs_permissions = false;
    // Extra assertions, run last with the loaded index and the outcome.
    std::function<void(const DataCtrl&, const dmg::LoadOutcome&)> check;
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

// Damages to the middle minute's channel-0 recording.
std::vector<DamageCase> avi_cases() {
    std::vector<DamageCase> cases;
    // For damage that leaves the damaged channel no frames at all; channel 1 of that minute must
    // still keep all eight.
    auto no_frames = [](const char* name, std::function<void(const fs::path&)> damage, std::string message) {
        DamageCase c{name, std::move(damage)};
        c.message = std::move(message);
        c.damaged_frames = 0;
        return c;
    };
    cases.push_back(no_frames(
        "EmptyFile", [](const fs::path& root) { truncate_to(target(root), 0); }, ""));
    // Cuts inside the file header. The missing-index message is required only from 12 bytes on,
    // the length of the RIFF header with its AVI mark; shorter files need no message.
    for (std::size_t size : {4u, 8u, 11u, 12u, 100u, 300u}) {
        DamageCase c = no_frames(
            "TruncatedInTheHeader", [size](const fs::path& root) { truncate_to(target(root), size); },
            size >= 12 ? "Not found idx1" : "");
        cases.push_back(c);
    }
    // 512 is where the first media chunk starts in a generated file, the same offset the
    // scanned-chunk cases patch, so this cut leaves a media list with no chunks.
    cases.push_back(no_frames(
        "TruncatedAtTheFirstChunk", [](const fs::path& root) { truncate_to(target(root), 512); },
        "Not found idx1"));
    // Cuts 18 bytes into the first chunk, leaving it incomplete.
    cases.push_back(no_frames(
        "TruncatedInsideTheFirstChunk", [](const fs::path& root) { truncate_to(target(root), 530); },
        "Not found idx1"));
    {
        // Halving the index offset and adding 256 cuts inside the media list. The scan then finds
        // some frames, but fewer than the frames_per_file - 1 = 7 that a whole file's scan keeps.
        DamageCase c{"TruncatedInTheMiddleOfTheMediaList", [](const fs::path& root) {
                         edit(target(root), [](std::string& b) { b.resize(dmg::idx1_offset(b) / 2 + 256); });
                     }};
        c.message = "Not found idx1";
        c.check = [](const DataCtrl& index, const dmg::LoadOutcome&) {
            const RecordingRecord* r = recording_of_minute(index, damaged_minute);
            ASSERT_NE(r, nullptr);
            EXPECT_GT(r->frame_count(0), 0);
            EXPECT_LT(r->frame_count(0), dmg::frames_per_file - 1);
        };
        cases.push_back(c);
    }
    cases.push_back(no_frames(
        "TruncatedRightAfterTheIndexHeader",
        [](const fs::path& root) {
            // Keeps only the "idx1" mark and its size word, so the declared index size runs past
            // the end of the file.
            edit(target(root), [](std::string& b) { b.resize(dmg::idx1_offset(b) + 8); });
        },
        "reaches beyond the end of the file"));
    for (std::size_t entries : {1u, 3u, 7u}) {
        DamageCase c{"TruncatedInsideTheIndex", [entries](const fs::path& root) {
                         edit(target(root), [entries](std::string& b) {
                             // Keeps 1, 3 or 7 whole 16-byte entries and 7 bytes of the next; the
                             // channel may keep at most the whole entries.
                             b.resize(dmg::idx1_offset(b) + 8 + 16 * entries + 7);
                         });
                     }};
        c.message = "reaches beyond the end of the file";
        c.check = [entries](const DataCtrl& index, const dmg::LoadOutcome&) {
            const RecordingRecord* r = recording_of_minute(index, damaged_minute);
            ASSERT_NE(r, nullptr);
            EXPECT_LE(r->frame_count(0), static_cast<std::int32_t>(entries));
        };
        cases.push_back(c);
    }
    cases.push_back(no_frames(
        "WrongRiffMark", [](const fs::path& root) { edit(target(root), [](std::string& b) { b[3] = 'X'; }); },
        ""));
    cases.push_back(no_frames(
        "WrongAviMark", [](const fs::path& root) { edit(target(root), [](std::string& b) { b[11] = 'X'; }); },
        ""));
    {
        DamageCase c{"RiffSizeLies", [](const fs::path& root) {
                         // Bytes 4 to 7 are the RIFF size word. This minute stays whole (intact 1,
                         // 2 and 3), so the indexer does not rely on that size.
                         edit(target(root), [](std::string& b) { dmg::put_u32(b, 4, 0xFFFFFFFFu); });
                     }};
        c.intact = {1, 2, 3};
        cases.push_back(c);
    }
    {
        // Without a readable index the media list is scanned; the scan keeps all but the last frame.
        DamageCase c{"WrongIndexMark", [](const fs::path& root) {
                         // Changes the last letter of "idx1", so the index is no longer
                         // recognised.
                         edit(target(root), [](std::string& b) { b[dmg::idx1_offset(b) + 3] = '2'; });
                     }};
        c.message = "Not found idx1";
        // A full scan keeps all eight frames but the last: 7.
        c.damaged_frames = dmg::frames_per_file - 1;
        cases.push_back(c);
    }
    for (std::uint32_t size : {0u, 0xFFFFFFFFu}) {
        DamageCase c{"MediaListSizeLies", [size](const fs::path& root) {
                         edit(target(root), [size](std::string& b) {
                             // The "movi" list's size word sits 4 bytes after the list header;
                             // neither 0 nor the maximum value stops the scan from finding 7
                             // frames.
                             dmg::put_u32(b, dmg::movi_list_offset(b) + 4, size);
                         });
                     }};
        c.message = "Not found idx1";
        c.damaged_frames = dmg::frames_per_file - 1;
        cases.push_back(c);
    }
    for (std::uint32_t size : {0u, 1u, 0xFFFFFFFFu}) {
        // The header list's size sends the walk of the top-level chunks astray.
        DamageCase c{"HeaderListSizeLies", [size](const fs::path& root) {
                         // Offset 16 is the size word of the first list after the 12-byte RIFF
                         // header. Only the invariants and the other minutes are checked here.
                         edit(target(root), [size](std::string& b) { dmg::put_u32(b, 16, size); });
                     }};
        cases.push_back(c);
    }
    {
        DamageCase c{"ScannedChunkOfSizeZero", [](const fs::path& root) {
                         edit(target(root), [](std::string& b) {
                             drop_idx1(b);
                             // After the index is dropped, 512 + 4 is the size word of the first
                             // media chunk, so the scan reads this size first.
                             dmg::put_u32(b, 512 + 4, 0);
                         });
                     }};
        c.message = "video chunk too small";
        cases.push_back(c);
    }
    for (std::uint32_t size : {0xFFFFFFFFu, 0x7FFFFFFFu}) {
        // A size past the end stops the scan at once; the search for the next key frame takes over.
        DamageCase c{"ScannedChunkPastTheEnd", [size](const fs::path& root) {
                         edit(target(root), [size](std::string& b) {
                             drop_idx1(b);
                             dmg::put_u32(b, 512 + 4, size);
                         });
                     }};
        // The channel keeps what that search finds; the other files are untouched.
        cases.push_back(c);
    }
    for (std::uint32_t size : {7u, 33u}) {
        // Without the index the scan reads these odd sizes for the first chunk.
        DamageCase c{"ScannedChunkOfOddSize", [size](const fs::path& root) {
                         edit(target(root), [size](std::string& b) {
                             drop_idx1(b);
                             dmg::put_u32(b, 512 + 4, size);
                         });
                     }};
        c.message = "2 under"; // the first frame is all that is left, and it is dropped
        cases.push_back(c);
    }
    {
        DamageCase c{"ScannedChunkWithAForeignMark", [](const fs::path& root) {
                         edit(target(root), [](std::string& b) {
                             drop_idx1(b);
                             // Replaces the first chunk's four-byte mark, so the scan meets a mark
                             // it does not know and must search on.
                             b.replace(512, 4, "zzzz");
                         });
                     }};
        c.message = "unknown FOURCC";
        cases.push_back(c);
    }
    // Visits each whole 16-byte index entry from idx1 + 8 to the end of the file, letting change
    // edit it in place; a partial entry at the end is not visited.
    auto each_index_entry = [](std::string& b, const std::function<void(std::string&, std::size_t)>& change) {
        const std::size_t idx1 = dmg::idx1_offset(b);
        for (std::size_t e = idx1 + 8; e + 16 <= b.size(); e += 16) {
            change(b, e);
        }
    };
    cases.push_back(no_frames(
        "IndexOffsetsPastTheFile",
        [each_index_entry](const fs::path& root) {
            edit(target(root), [&](std::string& b) {
                each_index_entry(b,
                                 [](std::string& s, std::size_t e) { dmg::put_u32(s, e + 8, 0xFFFFFFF0u); });
            });
        },
        "skipped idx1 entry outside the file"));
    cases.push_back(no_frames(
        "IndexOffsetsJustPastTheMediaList",
        [each_index_entry](const fs::path& root) {
            edit(target(root), [&](std::string& b) {
                // Every entry's offset becomes the file size less 8, so no entry names a chunk of
                // the media list.
                const auto past = static_cast<std::uint32_t>(b.size() - 8);
                each_index_entry(b, [past](std::string& s, std::size_t e) { dmg::put_u32(s, e + 8, past); });
            });
        },
        "skipped idx1 entry outside the file"));
    {
        // Every entry points at the first chunk: overlapping frames read the same bytes.
        DamageCase c{"IndexEntriesOverlap", [each_index_entry](const fs::path& root) {
                         edit(target(root), [&](std::string& b) {
                             each_index_entry(
                                 b, [](std::string& s, std::size_t e) { dmg::put_u32(s, e + 8, 512); });
                         });
                     }};
        c.damaged_frames = dmg::frames_per_file;
        cases.push_back(c);
    }
    cases.push_back(no_frames(
        "IndexSizesHuge",
        [each_index_entry](const fs::path& root) {
            edit(target(root), [&](std::string& b) {
                each_index_entry(b,
                                 [](std::string& s, std::size_t e) { dmg::put_u32(s, e + 12, 0xFFFFFFFFu); });
            });
        },
        "larger than its slot"));
    cases.push_back(no_frames(
        "IndexSecondsOutOfRange",
        [each_index_entry](const fs::path& root) {
            edit(target(root), [&](std::string& b) {
                // Byte 7 holds the second; 200 is above 59.
                each_index_entry(b, [](std::string& s, std::size_t e) { s[e + 7] = static_cast<char>(200); });
            });
        },
        "second above 59"));
    {
        // Milliseconds far beyond a second: frames are dated into the next minute, never crash.
        DamageCase c{"IndexMillisecondsOutOfRange", [each_index_entry](const fs::path& root) {
                         edit(target(root), [&](std::string& b) {
                             each_index_entry(b, [](std::string& s, std::size_t e) {
                                 // Bytes 5 and 6 hold the millisecond; 0xFFFF is 65535 ms.
                                 s[e + 5] = static_cast<char>(0xFF);
                                 s[e + 6] = static_cast<char>(0xFF);
                             });
                         });
                     }};
        c.damaged_frames = dmg::frames_per_file;
        cases.push_back(c);
    }
    {
        DamageCase c{"IndexWithForeignMarks", [each_index_entry](const fs::path& root) {
                         edit(target(root), [&](std::string& b) {
                             each_index_entry(b,
                                              [](std::string& s, std::size_t e) { s.replace(e, 4, "00dc"); });
                         });
                     }};
        c.damaged_frames = 0;
        cases.push_back(c);
    }
    {
        DamageCase c{"UnreadableFile",
                     [](const fs::path& root) { fs::permissions(target(root), fs::perms::none); }};
        c.damaged_frames = 0;
        c.needs_permissions = true;
        cases.push_back(c);
    }
    return cases;
}

// A copy of the middle minute's front file under another name in the hour folder.
std::function<void(const fs::path&)> copy_as(std::string name) {
    // Copies the untouched middle-minute file under a nearly valid name; the copy must be rejected
    // with its message while all three real minutes load.
    return [name](const fs::path& root) { fs::copy_file(target(root), root / dmg::hour_folder() / name); };
}

// An empty folder below the recording folder.
std::function<void(const fs::path&)> folder_at(std::string relative) {
    // Creates the folder chain below "blackbox", so a bad name can be tested at any depth.
    return [relative](const fs::path& root) { fs::create_directories(root / "blackbox" / relative); };
}

// Damage to the folder tree and to the kinds of its entries, rather than to file contents.
std::vector<DamageCase> tree_cases() {
    std::vector<DamageCase> cases;
    // For damage beside the card's real files: every minute stays whole and message must appear.
    auto all_intact = [](const char* name, std::function<void(const fs::path&)> damage, std::string message) {
        DamageCase c{name, std::move(damage)};
        c.intact = {1, 2, 3};
        c.message = std::move(message);
        return c;
    };
    // Each name differs from the valid form by one detail: digit counts, case, letters, a space, a
    // separator, bytes outside ASCII, a second or minute of 60, or a date or hour that does not
    // match the folders it sits in. The first pair gives the whole message, the rest a fragment.
    const std::pair<const char*, const char*> names[] = {
        {"2014031_090200_DNF.avi", "this file has incorrect name format [2014031_090200_DNF.avi]."},
        {"201403151_090200_DNF.avi", "incorrect name format"},
        {"20140315_090200_DNF.AVI", "incorrect name format"},
        {"20140315_090200_dnf.avi", "incorrect name format"},
        {"20140315_090200_DNFF.avi", "incorrect name format"},
        {"20140315_090200_DNX.avi", "incorrect name format"},
        {"20140315_090200_XNF.avi", "incorrect name format"},
        {" 20140315_090200_DNF.avi", "incorrect name format"},
        {"20140315-090200_DNF.avi", "incorrect name format"},
        {"2014\xff"
         "315_090200_DNF.avi",
         "incorrect name format"},
        {"20140315_0902\xc3\xa9_DNF.avi", "incorrect name format"},
        {"20140315_090260_DNF.avi", "wrong second value."},
        {"20140315_096000_DNF.avi", "wrong minute value."},
        {"20140316_090200_DNF.avi", "day mismatch."},
        {"20140415_090200_DNF.avi", "month mismatch."},
        {"20150315_090200_DNF.avi", "year mismatch."},
        {"20140315_100200_DNF.avi", "hour mismatch."},
        {"20140315_240200_DNF.avi", "hour mismatch."},
    };
    for (const auto& [name, message] : names) {
        cases.push_back(all_intact("NearlyARecordingName", copy_as(name), message));
    }
    // Paths below "blackbox" as year, month, day and hour folders. 14/02/29 is refused because
    // February 2014 has 28 days, and the 20-digit names cannot fit an ordinary integer.
    const std::pair<const char*, const char*> folders[] = {
        {"1a", "the name of this folder is not a number [1a]."},
        {"\xff\xfe", "the name of this folder is not a number"},
        {"+14", "the name of this folder is not a number"},
        {"50", "year should be in range of 0 ~ 49 but 50."},
        {"99999999999999999999", "year should be in range"},
        {"14/13", "month should be in range of 1 ~ 12 but 13."},
        {"14/00", "month should be in range of 1 ~ 12 but 00."},
        {"14/3a", "the name of this folder is not a number [3a]."},
        {"14/03/32", "day is out of range [32]."},
        {"14/02/29", "day is out of range [29]."},
        {"14/03/15/24", "hour should be in range of 0 ~ 23 but 24."},
        {"14/03/15/99999999999999999999", "hour should be in range"},
        {"14/03/15/ 9", "the name of this folder is not a number [ 9]."},
    };
    for (const auto& [relative, message] : folders) {
        cases.push_back(all_intact("NearlyAFolderName", folder_at(relative), message));
    }
    {
        // An hour folder that passes but holds nothing is an empty hour on the timeline.
        DamageCase c = all_intact("EmptyHourFolder", folder_at("14/03/15/10"), "");
        // The card's own hour plus the empty hour 10.
        c.check = [](const DataCtrl& index, const dmg::LoadOutcome&) { EXPECT_EQ(index.hour_count(), 2); };
        cases.push_back(c);
    }
    {
        DamageCase c = all_intact(
            "FileWhereAFolderIsExpected",
            [](const fs::path& root) {
                // A file named as hour 10 and another named as month 04: both must be reported,
                // one through message and one in check.
                cardgen::write_file(root / "blackbox/14/03/15/10", std::string("not an hour"));
                cardgen::write_file(root / "blackbox/14/04", std::string("not a month"));
            },
            "this entry is not a folder [10].");
        c.check = [](const DataCtrl& index, const dmg::LoadOutcome& out) {
            EXPECT_EQ(index.hour_count(), 1);
            EXPECT_TRUE(out.mentions("this entry is not a folder [04].")) << out.describe();
        };
        cases.push_back(c);
    }
    {
        DamageCase c{"FolderWhereAFileIsExpected", [](const fs::path& root) {
                         // Minute 2's channel-0 file becomes a folder of the same name; a second
                         // folder with a recording name is added beside it.
                         fs::remove(target(root));
                         fs::create_directory(target(root));
                         fs::create_directory(root / dmg::hour_folder() / "20140315_090500_DNF.avi");
                     }};
        c.message = "this entry is not a file [20140315_090200_DNF.avi].";
        c.damaged_frames = 0;
        cases.push_back(c);
    }
    {
        // Nothing on a card is a FIFO, but a folder handed to the viewer may hold one: it must not
        // stall the load.
        DamageCase c{"FifoWhereAFileIsExpected", [](const fs::path& root) {
                         fs::remove(target(root));
                         // Opening a FIFO for reading waits for a writer, so the load must reject
                         // it by its kind instead of opening it.
                         ASSERT_EQ(::mkfifo(target(root).c_str(), 0600), 0);
                     }};
        c.message = "this entry is not a file [20140315_090200_DNF.avi].";
        c.damaged_frames = 0;
        cases.push_back(c);
    }
    {
        DamageCase c{"RecordingFolderIsAFile", [](const fs::path& root) {
                         // With "blackbox" a plain file nothing loads: no recordings, no samples,
                         // and no seeks are required.
                         fs::remove_all(root / "blackbox");
                         cardgen::write_file(root / "blackbox", std::string("not a folder"));
                     }};
        c.recordings = 0;
        c.intact = {};
        c.gps_samples = 0;
        c.sensor_samples = 0;
        cases.push_back(c);
    }
    {
        DamageCase c = all_intact(
            "SymlinkLoops",
            [](const fs::path& root) {
                const fs::path hours = root / "blackbox/14/03/15";
                // A relative link that names itself, so resolving it can never end.
                fs::create_symlink("10", hours / "10");       // a link to itself
                fs::create_symlink("../../..", hours / "11"); // back up to the recording folder
                // A recording name whose link points at itself must be reported as not a file.
                fs::create_symlink("20140315_090500_DNF.avi",
                                   root / dmg::hour_folder() / "20140315_090500_DNF.avi");
            },
            "this entry is not a folder [10].");
        c.check = [](const DataCtrl&, const dmg::LoadOutcome& out) {
            EXPECT_TRUE(out.mentions("this entry is not a file [20140315_090500_DNF.avi]."))
                << out.describe();
        };
        cases.push_back(c);
    }
    {
        DamageCase c = all_intact(
            "UnreadableFolder",
            [](const fs::path& root) {
                // Day 16 holds hour 09, but the day folder is made unreadable, so its contents
                // cannot be listed; the load must carry on without a message being required.
                fs::create_directories(root / "blackbox/14/03/16/09");
                fs::permissions(root / "blackbox/14/03/16", fs::perms::none);
            },
            "");
        c.needs_permissions = true;
        cases.push_back(c);
    }
    return cases;
}

std::string overlong(char c) {
    // One mebibyte (1 << 20) of a single character, far longer than any log line.
    return std::string(std::size_t{1} << 20, c);
}

// Edits to the hour log. Every case keeps all three recordings whole and sets the GPS and sensor
// counts it expects; -1 leaves a count unchecked.
std::vector<DamageCase> log_cases() {
    std::vector<DamageCase> cases;
    auto log_case = [](const char* name, std::function<void(std::string&)> change, int gps, int sensor) {
        DamageCase c{name, [change](const fs::path& root) { edit(log_path(root), change); }};
        c.intact = {1, 2, 3};
        c.gps_samples = gps;
        c.sensor_samples = sensor;
        return c;
    };
    cases.push_back(log_case(
        "LogEmpty", [](std::string& t) { t.clear(); }, 0, 0));
    // Cut inside the last sentence: only that sentence is lost.
    cases.push_back(log_case(
        "LogTruncatedInASentence", [](std::string& t) { t.resize(t.size() - 20); }, card_samples - 1,
        card_samples));
    cases.push_back(log_case(
        "LogTruncatedAfterAStar", [](std::string& t) { t.resize(t.rfind('*') + 1); }, card_samples - 1,
        card_samples));
    {
        // Megabytes without a line feed, before and after the sentences.
        cases.push_back(log_case(
            "LogOverlongLineOfDollars", [](std::string& t) { t += overlong('$'); }, card_samples,
            card_samples));
        cases.push_back(log_case(
            "LogOverlongLineOfDollarsFirst", [](std::string& t) { t = overlong('$') + t; }, card_samples,
            card_samples));
        cases.push_back(log_case(
            "LogOverlongLineOfText", [](std::string& t) { t = overlong('A') + t; }, card_samples,
            card_samples));
        cases.push_back(log_case(
            "LogOverlongSentence",
            [](std::string& t) {
                // A GPS sentence whose latitude field is a mebibyte long; the counts stay at 12.
                t += "$G,140315090201,8,A," + std::string(std::size_t{1} << 20, '1') +
                     ",N,12700.0,E,1.0*00\r\n";
            },
            card_samples, card_samples));
        cases.push_back(log_case(
            "LogOverlongChecksum", [](std::string& t) { t += "$S,D,140315090201*" + overlong('F') + "\r\n"; },
            card_samples, card_samples));
        cases.push_back(log_case(
            "LogStarsWithoutDollars", [](std::string& t) { t += overlong('*'); }, card_samples,
            card_samples));
    }
    cases.push_back(log_case(
        "LogWrongChecksums",
        [](std::string& t) {
            // Flips the first checksum digit after every "*", so each checksum is wrong; the
            // counts stay at 12, so a wrong checksum does not cost its sentence.
            for (std::size_t star = t.find('*'); star != std::string::npos; star = t.find('*', star + 1)) {
                t[star + 1] = t[star + 1] == '0' ? '1' : '0';
            }
        },
        card_samples, card_samples));
    cases.push_back(log_case(
        "LogChecksumsMissing",
        [](std::string& t) {
            // Moves every checksum onto the next line, so no sentence keeps its digits and no
            // sample remains.
            std::string out;
            for (char c : t) {
                out += c;
                if (c == '*') {
                    out += "\r\n"; // nothing hexadecimal after any "*"
                }
            }
            t = out;
        },
        0, 0));
    cases.push_back(log_case(
        "LogBinaryGarbageInTheMiddle",
        [](std::string& t) {
            // A fixed seed gives the same 64 KiB of noise every run; it goes into the middle of
            // the log, so the counts it costs are left unchecked.
            std::mt19937 random(0x5eed);
            std::string garbage(65536, '\0');
            for (char& c : garbage) {
                c = static_cast<char>(random() & 0xff);
                if (c == '$' || c == '*') {
                    c = '#'; // garbage that cannot open or close a sentence
                }
            }
            t.insert(t.size() / 2, garbage);
        },
        -1, -1));
    cases.push_back(log_case(
        "LogNulBytes",
        [](std::string& t) {
            // Puts a NUL byte every 97 bytes from byte 5 on; how many sentences that hits is left
            // unchecked.
            for (std::size_t i = 5; i < t.size(); i += 97) {
                t[i] = '\0';
            }
        },
        -1, -1));
    cases.push_back(log_case(
        "LogNumbersOutOfRange",
        [](std::string& t) {
            // Sentences with numbers outside their ranges or types: second or minute 61, values
            // that overflow a double, nan and inf, 64-bit limits, undecodable digits and bytes.
            for (const char* s : {
                     "$D,140315090161,1,2,3,-1.0,0.0,0.0*00",
                     "$D,140315096101,1,2,3,-1.0,0.0,0.0*00",
                     "$D,140315090105,1,2,3,1e300,0.0,0.0*00",
                     "$D,140315090106,1,2,3,-1e400,0.0,0.0*00",
                     "$D,-140315090107,1,2,3,-1.0,0.0,0.0*00",
                     "$D,99999999999999999999,1,2,3,-1,0,0*00",
                     "$P,140315090108,1,2,3,nan,0,0*00",
                     "$P,140315090109,1,2,3,inf,0,0*00",
                     "$G,140315090110,8,A,1e300,N,12700.0,E,1.0*00",
                     "$G,140315090111,8,A,3733.1,N,1e308,E,1.0*00",
                     "$G,140315090112,8,A,3733.1,N,12700.0,E,1e30*00",
                     "$G,140315090113,8,A,-9e18,S,-9e18,W,-1e12*00",
                     "$G,140315096113,8,A,3733.1,N,12700.0,E,1*00",
                     "$G,140315090114,8,V,3733.1,N,12700.0,E,1*00",
                     "$E,999999999999999999999,DE*00",
                     "$E,141315090115,DE*00",
                     "$E,140399090115,PE*00",
                     "$E,140315250115,PM*00",
                     "$E,140315090115,PX*00",
                     "$E,140315090116,QQ*00",
                     "$S,V,140315090117,1e999*00",
                     "$G,140315090118,-9223372036854775808,A,3733.1,N,12700.0,E,1*00",
                     "$G,140315090119,9223372036854775807,A,3733.1,N,12700.0,E,1*00",
                     "$G,140315090120,-99999999999999999999999,A,3733.1,N,12700.0,E,1*00",
                     "$G,14031509x1yz,8,A,3733.1,N,12700.0,E,1*00",
                     "$G,\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff,8,A,1,N,1,E,1*00",
                 }) {
                // Each sentence is appended on its own CRLF-ended line.
                t += std::string(s) + "\r\n";
            }
        },
        card_samples + 3, card_samples)); // the number before "A" is not used: three G sentences stay
    {
        DamageCase c{"LogIsAFolder", [](const fs::path& root) {
                         fs::remove(log_path(root));
                         // log.txt becomes a folder, which cannot be opened as a log: no samples.
                         fs::create_directory(log_path(root));
                     }};
        c.intact = {1, 2, 3};
        c.gps_samples = 0;
        c.sensor_samples = 0;
        c.message = "cannot open";
        cases.push_back(c);
    }
    {
        DamageCase c{"LogIsAFifo", [](const fs::path& root) {
                         fs::remove(log_path(root));
                         // A FIFO in place of the log must be reported as unopenable instead of
                         // blocking the load.
                         ASSERT_EQ(::mkfifo(log_path(root).c_str(), 0600), 0);
                     }};
        c.intact = {1, 2, 3};
        c.gps_samples = 0;
        c.sensor_samples = 0;
        c.message = "cannot open";
        cases.push_back(c);
    }
    {
        DamageCase c{"LogTooLarge",
                     [](const fs::path& root) { fs::resize_file(log_path(root), max_hour_log_bytes + 1); }};
        c.intact = {1, 2, 3};
        c.gps_samples = 0;
        c.sensor_samples = 0;
        c.message = "log too large";
        cases.push_back(c);
    }
    {
        DamageCase c{"LogUnreadable",
                     [](const fs::path& root) { fs::permissions(log_path(root), fs::perms::none); }};
        c.intact = {1, 2, 3};
        c.gps_samples = 0;
        c.sensor_samples = 0;
        c.message = "cannot open";
        c.needs_permissions = true;
        cases.push_back(c);
    }
    return cases;
}

// Each case writes a fresh generated card into its own temporary folder, damages it, and loads it.
class CardDamage : public ::testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override {
        // Root reads every file: such a case runs again as an ordinary user.
        if (GetParam().needs_permissions && trevik_test::rerun_as_ordinary_user_when_root()) {
            rerun_ = true;
            return;
        }
        cardgen::write_card(card.path(), dmg::card_plan());
    }
    void TearDown() override {
        // Give back what a case took away, so that the folder can be removed.
        std::error_code ec;
        // The walk takes an error code and skips folders it cannot enter, so a locked folder ends
        // or narrows the walk instead of throwing; each entry it reaches gets owner permissions
        // back.
        for (fs::recursive_directory_iterator
                 it(card.path(), fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        // Unlocks the day folder the UnreadableFolder case locks, even if the walk did not reach
        // it; for other cases the path is absent and the error is ignored.
        fs::permissions(card.path() / "blackbox/14/03/16", fs::perms::owner_all, fs::perm_options::add, ec);
    }

    bool rerun_ = false;
    TempFolder card;
    DataCtrl index;
    // The frame packet is held on the heap and handed to the load by reference.
    std::unique_ptr<FramePacket> packet = std::make_unique<FramePacket>();
};

TEST_P(CardDamage, DamagedPartIsSkippedAndTheRestLoads) {
    if (rerun_)
        return;
    const DamageCase& c = GetParam();
    // Damage first, then one load that also seeks, pumps frames and builds the drive records; the
    // expectations below read its outcome.
    c.damage(card.path());
    const dmg::LoadOutcome out = dmg::load_like_the_viewer(card.path(), index, *packet);
    // A fatal failure in the index invariants stops the test here, with the outcome printed.
    ASSERT_FALSE(HasFatalFailure()) << out.describe();

    EXPECT_EQ(index.recording_count(), c.recordings) << out.describe();
    // The load reports 1 exactly when some recording loads.
    EXPECT_EQ(out.loaded, c.recordings > 0 ? 1 : 0);
    for (int minute : c.intact) {
        const RecordingRecord* r = recording_of_minute(index, minute);
        ASSERT_NE(r, nullptr) << "minute " << minute << "\n" << out.describe();
        for (int channel = 0; channel < dmg::card_channels; ++channel) {
            EXPECT_EQ(r->frame_count(channel), dmg::frames_per_file)
                << "minute " << minute << " channel " << channel;
        }
        // One audio chunk per second, so a whole minute has card_seconds of them.
        EXPECT_EQ(r->audio_count(), dmg::card_seconds);
    }
    if (c.damaged_frames >= 0) {
        const RecordingRecord* r = recording_of_minute(index, damaged_minute);
        ASSERT_NE(r, nullptr) << out.describe();
        EXPECT_EQ(r->frame_count(0), c.damaged_frames) << out.describe();
        // Channel 1 of the damaged minute is never touched, so it keeps all eight frames.
        EXPECT_EQ(r->frame_count(1), dmg::frames_per_file);
    }
    if (!c.message.empty()) {
        EXPECT_TRUE(out.mentions(c.message)) << "expected \"" << c.message << "\"\n" << out.describe();
    }
    if (c.gps_samples >= 0) {
        EXPECT_EQ(samples(index, true), c.gps_samples);
    }
    if (c.sensor_samples >= 0) {
        EXPECT_EQ(samples(index, false), c.sensor_samples);
    }
    if (c.recordings > 0) {
        // The undamaged minutes play: every seek inside them finds frames.
        EXPECT_GT(out.seek_hits, 0);
        // Each whole minute gives at least its eight frames to the pump.
        EXPECT_GE(out.steps, static_cast<int>(c.intact.size()) * dmg::frames_per_file);
    }
    if (c.check) {
        c.check(index, out);
    }
}

std::string case_name(const ::testing::TestParamInfo<DamageCase>& info) {
    // Names repeat (TruncatedInTheHeader six times), and the index makes each instance unique.
    return std::string(info.param.name) + "_" + std::to_string(info.index);
}

// Three suites over one test body: recording damage, folder-tree damage and hour-log damage.
INSTANTIATE_TEST_SUITE_P(Recordings, CardDamage, ::testing::ValuesIn(avi_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(FolderTree, CardDamage, ::testing::ValuesIn(tree_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(HourLog, CardDamage, ::testing::ValuesIn(log_cases()), case_name);

// A single recording opened from a folder: siblings that are not readable files are passed over.
TEST(CardDamageSingleRecording, SiblingsOfTheWrongKindArePassedOver) {
    TempFolder card;
    cardgen::CardSpec plan = dmg::card_plan();
    // Four channels, so three siblings of the front file can each be a different wrong kind.
    plan.channels = 4;
    cardgen::write_card(card.path(), plan);
    const fs::path folder = card.path() / dmg::hour_folder();
    const fs::path front = dmg::recording_file(card.path(), damaged_minute, 0);
    const fs::path back = dmg::recording_file(card.path(), damaged_minute, 1);
    const fs::path left = dmg::recording_file(card.path(), damaged_minute, 2);
    const fs::path right = dmg::recording_file(card.path(), damaged_minute, 3);
    fs::remove(back);
    // The back channel becomes a FIFO, the left one a folder, and the right one an empty file.
    ASSERT_EQ(::mkfifo(back.c_str(), 0600), 0);
    fs::remove(left);
    fs::create_directory(left);
    fs::resize_file(right, 0);

    DataCtrl index;
    std::ostringstream diagnostics;
    avi_diagnostic_stream = &diagnostics;
    // Opening one recording loads its sibling channels from the same folder.
    const int loaded = index.LoadRecording(front, {});
    avi_diagnostic_stream = &std::cerr;
    ASSERT_EQ(loaded, 1);
    ASSERT_EQ(index.recording_count(), 1);
    const RecordingRecord& r = *index.recordings[0];
    EXPECT_EQ(r.frame_count(0), dmg::frames_per_file);
    EXPECT_FALSE(r.has_channel(1)); // the FIFO
    EXPECT_FALSE(r.has_channel(2)); // the folder
    // The empty file still counts as a channel, but it has no frames.
    EXPECT_TRUE(r.has_channel(3));  // an empty file is a file: it keeps no frames
    EXPECT_EQ(r.frame_count(3), 0);
    auto packet = std::make_unique<FramePacket>();
    const DateBytes& first = index.first_date;
    ASSERT_EQ(
        index.SeekTime(first.second, first.minute, *packet, first.year, first.month, first.day, first.hour),
        0);
    int steps = 0;
    // The 100-step cap stops the loop if the pump never ends.
    while (index.NextFrames(*packet) == 0 && steps < 100) {
        ++steps;
    }
    // Eight frames, of which the seek delivers the first: seven steps.
    EXPECT_EQ(steps, dmg::frames_per_file - 1);
    index.CloseChannelFiles(*packet);
}

// The undamaged card: three whole recordings, no rejections or diagnostics, and all 12 samples of
// each kind.
TEST(CardDamageBaseline, UndamagedCardLoadsWhole) {
    TempFolder card;
    cardgen::write_card(card.path(), dmg::card_plan());
    DataCtrl index;
    auto packet = std::make_unique<FramePacket>();
    const dmg::LoadOutcome out = dmg::load_like_the_viewer(card.path(), index, *packet);
    EXPECT_EQ(out.loaded, 1);
    EXPECT_EQ(index.recording_count(), 3);
    EXPECT_EQ(out.rejections, std::vector<std::string>{});
    EXPECT_EQ(out.diagnostics, "");
    EXPECT_EQ(samples(index, true), card_samples);
    EXPECT_EQ(samples(index, false), card_samples);
    // Every second seeks to a picture but the last, which lies past the last key frame.
    EXPECT_EQ(out.seek_hits, out.seeks - 1);
    // Both channels share their frame times: one step per frame time at 1x, one per key frame at 4x,
    // less the first of each, which the seek delivers.
    EXPECT_EQ(out.steps, (3 * dmg::frames_per_file - 1) + (3 * dmg::card_seconds - 1));
}

} // namespace
} // namespace trevik
