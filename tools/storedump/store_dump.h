// Text form of a loaded recording index, for people inspecting a card and for golden tests.
#pragma once

#include "data_ctrl.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace trevik {

struct RejectedEntry {
    std::filesystem::path path;
    std::string reason;
};

// Writes the hour list, the recordings with their channels, the timeline, the event spans and the
// rejected entries. Paths are shown relative to base.
void dump_index(std::ostream& out, const DataCtrl& index, const std::vector<RejectedEntry>& rejected,
                const std::filesystem::path& base);

} // namespace trevik
