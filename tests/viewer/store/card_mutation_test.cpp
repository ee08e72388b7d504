// Seeded random damage to the files of a small generated card (two recordings of one minute and the
// hour log), each followed by the viewer's whole road over the card. The other minutes must load
// whole every time, and no load may read outside a file, hang or crash. The default run is short;
// TREVIK_CARD_MUTATIONS sets the number of rounds for a long run in the sanitizer build.
#include "card_damage_support.h"
#include "store_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace trevik {
namespace {

namespace fs = std::filesystem;
namespace dmg = testing::damage;

int rounds() {
    if (const char* text = std::getenv("TREVIK_CARD_MUTATIONS")) {
        return std::max(1, std::atoi(text));
    }
    return 40;
}

// One random change to the bytes, aimed at the places where sizes, offsets and fields live.
void mutate(std::string& bytes, bool log, std::mt19937& random) {
    auto pick = [&](std::size_t n) {
        return n == 0 ? std::size_t{0} : static_cast<std::size_t>(random() % n);
    };
    auto near_structure = [&]() -> std::size_t {
        if (bytes.empty()) {
            return 0;
        }
        switch (random() % 4) {
        case 0:
            return pick(std::min<std::size_t>(bytes.size(), 600)); // headers and the first chunks
        case 1: {
            const std::size_t idx1 = log ? std::string::npos : dmg::idx1_offset(bytes);
            if (idx1 != std::string::npos) {
                return idx1 + pick(bytes.size() - idx1); // the index
            }
            return pick(bytes.size());
        }
        default:
            return pick(bytes.size());
        }
    };
    static constexpr std::uint32_t values[] = {0, 1, 5, 7, 0x1000, 0x7FFFFFFF, 0xFFFFFFFF, 512, 0x100000};
    static constexpr char log_chars[] = "$*,.-+eE0123456789ADPGESNW\r\n\xff";
    switch (random() % 7) {
    case 0:
        if (!bytes.empty()) {
            bytes[near_structure()] ^= static_cast<char>(1u << (random() % 8));
        }
        break;
    case 1:
        dmg::put_u32(bytes, near_structure(), values[random() % std::size(values)]);
        break;
    case 2:
        dmg::put_u32(bytes, near_structure(), static_cast<std::uint32_t>(bytes.size() - pick(64)));
        break;
    case 3:
        bytes.resize(pick(bytes.size() + 1));
        break;
    case 4: {
        std::string insert(1 + pick(log ? 40 : 16), '\0');
        for (char& c : insert) {
            c = log ? log_chars[random() % (sizeof log_chars - 1)] : static_cast<char>(random());
        }
        bytes.insert(std::min(bytes.size(), near_structure()), insert);
        break;
    }
    case 5:
        if (!bytes.empty()) {
            const std::size_t from = pick(bytes.size());
            const std::size_t length = std::min<std::size_t>(bytes.size() - from, 1 + pick(64));
            bytes.insert(std::min(bytes.size(), near_structure()), bytes.substr(from, length));
        }
        break;
    default:
        if (!bytes.empty()) {
            const std::size_t from = near_structure();
            bytes.erase(from, std::min<std::size_t>(bytes.size() - from, 1 + pick(32)));
        }
        break;
    }
}

TEST(CardMutation, SeededDamageLeavesTheRestOfTheCardWhole) {
    testing::TempFolder card;
    cardgen::write_card(card.path(), dmg::card_plan());
    const fs::path files[] = {dmg::recording_file(card.path(), 2, 0), dmg::recording_file(card.path(), 2, 1),
                              card.path() / dmg::hour_folder() / "log.txt"};
    std::vector<std::string> pristine;
    for (const fs::path& f : files) {
        pristine.push_back(dmg::read_bytes(f));
    }
    DataCtrl index;
    auto packet = std::make_unique<FramePacket>();
    std::mt19937 random(0x0dd5eed);
    const int n = rounds();
    for (int round = 0; round < n; ++round) {
        for (std::size_t i = 0; i < std::size(files); ++i) {
            dmg::write_bytes(files[i], pristine[i]);
        }
        const std::size_t chosen = random() % std::size(files);
        std::string bytes = pristine[chosen];
        const int changes = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < changes; ++k) {
            mutate(bytes, chosen == 2, random);
        }
        dmg::write_bytes(files[chosen], bytes);

        const dmg::LoadOutcome out = dmg::load_like_the_viewer(card.path(), index, *packet);
        ASSERT_FALSE(HasFatalFailure()) << "round " << round << "\n" << out.describe();
        ASSERT_EQ(out.loaded, 1) << "round " << round;
        for (int minute : {1, 3}) {
            const RecordingRecord* whole = nullptr;
            for (const auto& r : index.recordings) {
                whole = r->minute == minute ? r.get() : whole;
            }
            ASSERT_NE(whole, nullptr) << "round " << round << " minute " << minute;
            for (int channel = 0; channel < dmg::card_channels; ++channel) {
                ASSERT_EQ(whole->frame_count(channel), dmg::frames_per_file)
                    << "round " << round << " minute " << minute << " channel " << channel;
            }
        }
        if (HasFailure()) {
            FAIL() << "round " << round << "\n" << out.describe();
        }
    }
}

} // namespace
} // namespace trevik
