// Seeded mutations of generated hour logs: whatever the bytes, the parser stays inside its tables
// and keeps its figures finite. Run under the sanitizer build as well.
#include "data_ctrl.h"
#include "hour_log.h"

#include "card_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace trevik {
namespace {

std::string base_log() {
    cardgen::CardSpec plan;
    plan.minutes = {0, 1};
    plan.seconds = 30;
    plan.types = {{0, cardgen::EventType::DrivingShock}, {1, cardgen::EventType::ParkingMotion}};
    return cardgen::hour_log_text(plan, cardgen::CardTime{2014, 3, 15, 9, 0, 0});
}

// Characters that matter to the sentence grammar turn up more often than chance would have them.
char random_char(std::mt19937& rng) {
    static constexpr std::string_view grammar = "$*,.-+0123456789ADEGPSMNWVXe \r\n";
    if (rng() % 4 == 0) {
        return static_cast<char>(rng() % 256);
    }
    return grammar[rng() % grammar.size()];
}

void mutate(std::string& text, std::mt19937& rng) {
    if (text.empty()) {
        text.push_back(random_char(rng));
        return;
    }
    const std::size_t at = rng() % text.size();
    switch (rng() % 6) {
    case 0:
        text[at] = random_char(rng);
        break;
    case 1:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), random_char(rng));
        break;
    case 2:
        text.erase(at, 1 + rng() % 40);
        break;
    case 3: {
        const std::size_t from = rng() % text.size();
        const std::string piece = text.substr(from, 1 + rng() % 80);
        text.insert(at, piece);
        break;
    }
    case 4:
        text.resize(at);
        break;
    default:
        // A digit run that overflows any field.
        text.insert(at, std::string(1 + rng() % 30, static_cast<char>('0' + rng() % 10)));
        break;
    }
}

TEST(HourLogMutation, SeededMutationsStayInBounds) {
    const std::string original = base_log();
    std::mt19937 rng(20141231);
    DataCtrl index;
    for (int round = 0; round < 3000; ++round) {
        std::string text = original;
        const int edits = 1 + static_cast<int>(rng() % 12);
        for (int e = 0; e < edits; ++e) {
            mutate(text, rng);
        }
        HourRecord hour;
        const auto result = parse_hour_log_text(index, text, hour, round % 5, index.event_tree);
        const auto sentences = std::count(text.begin(), text.end(), '$');
        ASSERT_LE(result.parsed + result.skipped, sentences) << "round " << round;
        ASSERT_TRUE(std::isfinite(index.baseline_x) && std::isfinite(index.baseline_y) &&
                    std::isfinite(index.baseline_z))
            << "round " << round;
        for (const auto& [lowest, highest] :
             {std::pair{hour.sensor_lowest_minute, hour.sensor_highest_minute},
              std::pair{hour.gps_lowest_minute, hour.gps_highest_minute}}) {
            ASSERT_TRUE(lowest == 60 || (lowest <= highest && highest <= 59)) << "round " << round;
        }
        if (round % 100 == 99) {
            // Keep the baselines near their usual range so later rounds still exercise the sums.
            index.baseline_x = -1000.0;
            index.baseline_y = 0.0;
            index.baseline_z = 0.0;
        }
    }
    EXPECT_GT(index.event_tree.count, 0);
}

} // namespace
} // namespace trevik
