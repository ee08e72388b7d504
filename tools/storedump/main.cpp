// storedump CARD_OR_FILE [minute keys]: loads a card folder (or one recording file with its sibling
// channels) and prints the recording index as text. A minute key is a number or "YYYY-MM-DDTHH:MM".
#include "avi_indexer.h"
#include "civil_time.h"
#include "data_ctrl.h"
#include "store_dump.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::optional<std::int32_t> parse_key(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d%c", &year, &month, &day, &hour, &minute, &tail) == 5) {
        if (year < 2000 || year > 2049 || month < 1 || month > 12 || day < 0 || day > 31 || hour < 0 ||
            hour > 23 || minute < 0 || minute > 59) {
            return std::nullopt;
        }
        return trevik::minute_key(year - 2000, month - 1, day, hour, minute);
    }
    std::int32_t key = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), key);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return key;
}

int usage() {
    std::cerr << "usage: storedump [-q] CARD_OR_FILE [MINUTE_KEY | YYYY-MM-DDTHH:MM ...]\n"
                 "  -q  leave out the indexer's diagnostic lines\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool quiet = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-q") == 0) {
            quiet = true;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            return usage();
        } else {
            args.emplace_back(argv[i]);
        }
    }
    if (args.empty()) {
        return usage();
    }
    const std::filesystem::path target = args[0];
    std::vector<std::int32_t> keys;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto key = parse_key(args[i]);
        if (!key) {
            std::cerr << "storedump: not a minute key: " << args[i] << "\n";
            return 2;
        }
        keys.push_back(*key);
    }
    std::error_code ec;
    if (!std::filesystem::exists(target, ec)) {
        std::cerr << "storedump: no such file or folder: " << target.string() << "\n";
        return 1;
    }

    std::ostringstream discarded;
    if (quiet) {
        trevik::avi_diagnostic_stream = &discarded;
    }
    trevik::DataCtrl index;
    std::vector<trevik::RejectedEntry> rejected;
    index.set_rejection_sink([&](const std::filesystem::path& path, const std::string& reason) {
        rejected.push_back({path, reason});
    });
    const bool single = std::filesystem::is_regular_file(target, ec);
    int result = 0;
    if (single) {
        result = index.LoadRecording(target, {});
    } else {
        result = index.LoadCard(target, {}, keys);
    }
    trevik::dump_index(std::cout, index, rejected, single ? target.parent_path() : target);
    std::cout << "result " << result << "\n";
    return 0;
}
