// Cost of parsing one full hour's log.txt (3600 seconds of D, P and G sentences, as cardgen writes
// them) against a bare scan of the same bytes in memory that only finds each sentence and computes
// its exclusive-or checksum: the least any parser of this format must do. Both read from memory;
// the runs alternate, and the fastest and the median run of each are shown. The parse includes
// what the index keeps: a fresh hour record per run receives its 3600 G-sensor and 3600 GPS
// samples; releasing them (the index's Clear) is left out of the timing.
#include "data_ctrl.h"
#include "hour_log.h"

#include "card_writer.h"
#include "tool_usage.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "Usage: hour_log_bench [RUNS]\n"
    "Times parse_hour_log_text on a full hour's log.txt (made in memory, nothing is written) against\n"
    "a bare scan that only finds each sentence and checks its checksum; RUNS runs of each, taking\n"
    "turns (default 31), the fastest and the median shown.\n"
    "  -h, --help  this text\n";

std::string full_hour_log() {
    cardgen::CardSpec plan;
    plan.minutes.clear();
    for (int m = 0; m < 60; ++m) {
        plan.minutes.push_back(m);
        // Parked minutes log P sentences, driven ones D.
        if (m % 4 == 3) {
            plan.types[m] = cardgen::EventType::ParkingNormal;
        }
    }
    return cardgen::hour_log_text(plan, cardgen::CardTime{2014, 3, 15, 9, 0, 0});
}

// Finds every "$" ... "*" sentence, computes its checksum and reads the two hex digits after it.
// Returns a value that depends on every byte, so that nothing is optimised away.
std::uint64_t bare_scan(std::string_view text) {
    std::uint64_t total = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto* dollar = static_cast<const char*>(std::memchr(text.data() + i, '$', n - i));
        if (dollar == nullptr) {
            break;
        }
        i = static_cast<std::size_t>(dollar - text.data()) + 1;
        std::uint8_t sum = 0;
        while (i < n && text[i] != '*') {
            sum ^= static_cast<std::uint8_t>(text[i]);
            ++i;
        }
        if (i >= n) {
            break;
        }
        ++i;
        unsigned stated = 0;
        for (int k = 0; k < 2 && i < n && std::isxdigit(static_cast<unsigned char>(text[i])); ++k, ++i) {
            const char c = text[i];
            stated = stated * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        total += sum + (stated == sum ? 1u : 0u);
    }
    return total;
}

struct Timing {
    double best = 0;   // ms, the fastest run: least disturbed by other work on the machine
    double median = 0; // ms
};

Timing summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

template <class F> double time_ms(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    const tool_cli::ToolUsage usage("hour_log_bench", kUsage);
    if (const auto stop = usage.check_values_only(argc, argv, 0, 1)) {
        return *stop;
    }
    const std::optional<int> runs_given = argc > 1 ? tool_cli::to_int(argv[1]) : 31;
    if (!runs_given || *runs_given < 1) {
        return usage.refuse(std::string("RUNS is a number of 1 or more, not '") + argv[1] + "'");
    }
    const int runs = *runs_given;
    const std::string text = full_hour_log();
    const auto sentences = std::count(text.begin(), text.end(), '$');

    std::uint64_t sink = 0;
    trevik::DataCtrl index;
    std::int32_t stored = 0;
    std::int32_t parsed = 0;
    std::unique_ptr<trevik::HourRecord> hour;
    auto parse_once = [&] {
        hour = std::make_unique<trevik::HourRecord>();
        parsed = trevik::parse_hour_log_text(index, text, *hour, 0, index.event_tree).parsed;
    };
    // The two alternate, so that a busy moment of the machine hits both alike.
    std::vector<double> scans;
    std::vector<double> parses;
    for (int r = 0; r < runs; ++r) {
        scans.push_back(time_ms([&] { sink += bare_scan(text); }));
        parses.push_back(time_ms(parse_once));
        stored = 0;
        for (const auto& s : hour->sensor) {
            stored += s != nullptr;
        }
        hour.reset();
    }
    const Timing scan = summarise(scans);
    const Timing parse = summarise(parses);

    std::printf("hour log: %zu bytes, %td sentences, %d parsed, %d G-sensor samples stored, %d runs\n",
                text.size(), sentences, parsed, stored, runs);
    std::printf("bare scan (find + checksum): best %7.3f ms (%4.0f MB/s), median %7.3f ms\n", scan.best,
                static_cast<double>(text.size()) / scan.best / 1000.0, scan.median);
    std::printf("parse_hour_log_text:         best %7.3f ms (%4.0f MB/s), median %7.3f ms\n", parse.best,
                static_cast<double>(text.size()) / parse.best / 1000.0, parse.median);
    std::printf("ratio parse / scan:          best %7.2f, median %7.2f (goal: 5 or less)\n",
                parse.best / scan.best, parse.median / scan.median);
    return sink == 42 ? 1 : 0;
}
