#include "fsck_output.h"

#include "card_error.h"

#include <cctype>
#include <cstdint>
#include <regex>

namespace card {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_warning(std::string_view text) {
    static constexpr std::string_view kWarning = "warning:";
    if (text.size() < kWarning.size())
        return false;
    for (std::size_t i = 0; i < kWarning.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))) != kWarning[i])
            return false;
    return true;
}

// dosfstools 4.2's warning about a FAT32 volume of fewer than 65,525 clusters, the one warning
// that is no fault of the card.
bool is_small_cluster_warning(std::string_view text) {
    return starts_with(text, "Warning: Filesystem is FAT32 according to fat_length and fat32_length");
}

// Where fsck.fat stops because it cannot read the card: "Got 0 bytes instead of 512 at 0" (a card
// removed), "Read 512 bytes at 0: Input/output error", or the device gone before it opened it.
bool is_read_failure(const std::string& text) {
    static const std::regex short_read("Got [0-9]+ bytes instead of [0-9]+ at [0-9]+");
    static const std::regex failed_read("Read [0-9]+ bytes at [0-9]+:.*");
    static const std::regex gone("open( .*)?: (No such file or directory|No such device or address|No such "
                                 "device|No medium found)");
    return std::regex_match(text, short_read) || std::regex_match(text, failed_read) ||
           std::regex_match(text, gone);
}

// The state byte of a FAT32 boot sector and its dirty flag, which the system sets on the boot
// sector alone while the volume is mounted.
constexpr unsigned kStateOffset = 65;
constexpr unsigned kDirtyFlag = 0x01;

} // namespace

std::string trim_check_line(std::string_view line) {
    const char* blanks = " \t\r\n\f\v";
    const std::size_t first = line.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = line.find_last_not_of(blanks);
    return std::string(line.substr(first, last - first + 1));
}

std::string boot_sector_layout_fault(const unsigned char* boot) {
    auto le16 = [&](int at) { return static_cast<unsigned>(boot[at] | boot[at + 1] << 8); };
    auto le32 = [&](int at) { return static_cast<std::uint32_t>(le16(at) | le16(at + 2) << 16); };
    // FAT32 as fsck.fat tells it: no 16-bit FAT length, a 32-bit one.
    if (boot[510] != 0x55 || boot[511] != 0xAA || le16(22) != 0 || le32(36) == 0 || le16(17) == 0)
        return {};
    return le32(44) == 0 ? "FAT32 root dir not in cluster chain! Compatibility mode..."
                         : "FAT32 root dir is in a cluster chain, but a separate root dir area is defined. "
                           "Cannot fix this easily.";
}

bool is_closing_words(std::string_view text) {
    return text == "Leaving filesystem unchanged." || text == "*** Filesystem was changed ***" ||
           text == "Writing changes." || text == "Performing changes.";
}

std::string with_reason(const std::string& head, const std::string& why) {
    return as_sentence(why.find_first_not_of(" \n\r") == std::string::npos ? head : head + ": " + why);
}

FsckOutput::Kind FsckOutput::Add(const std::string& line) {
    static const std::regex summary(".*: [0-9]+ files, [0-9]+/[0-9]+ clusters");
    static const std::regex difference("([0-9]+):([0-9a-fA-F]{2})/([0-9a-fA-F]{2})");
    static const std::regex truncating("Truncating (file|first|second) to ([0-9]+) bytes.*");
    static const std::regex size_is("File size is ([0-9]+) bytes,.*");

    const std::string text = trim_check_line(line);
    const bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (text.empty() || std::regex_match(text, summary) || starts_with(text, "fsck.fat ") ||
        is_closing_words(text)) {
        EndFinding();
        finished_ = finished_ || std::regex_match(text, summary);
        return Kind::info;
    }
    if (block_ == Block::warning && indented)
        return Kind::warning;
    if (block_ == Block::fault_warning && indented) {
        // "... a separate root dir" / "area is defined. Cannot fix this easily.": one sentence.
        faults_.back() += " " + text;
        return Kind::fault_warning;
    }
    if (is_warning(text)) {
        EndFinding();
        if (is_small_cluster_warning(text)) {
            block_ = Block::warning;
            return Kind::warning;
        }
        // Any other (the FAT32 root folder both in a cluster chain and in a root area of its own,
        // or in no chain at all) names a boot sector the kernel reads 16 KB off what fsck.fat reads.
        block_ = Block::fault_warning;
        faults_.push_back(
            trim_check_line(std::string_view(text).substr(std::string_view("warning:").size())));
        return Kind::fault_warning;
    }
    if (!indented && is_read_failure(text)) {
        EndFinding();
        unreadable_ = true;
        faults_.push_back(text);
        return Kind::fault;
    }
    if (text == "There are differences between boot sector and its backup.") {
        EndFinding();
        block_ = Block::backup;
        return Kind::detail;
    }
    if (block_ == Block::backup && (indented || starts_with(text, "This is mostly harmless."))) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), difference);
             it != std::sregex_iterator(); ++it) {
            const unsigned offset = static_cast<unsigned>(std::stoul((*it)[1].str()));
            const unsigned original = static_cast<unsigned>(std::stoul((*it)[2].str(), nullptr, 16));
            const unsigned backup = static_cast<unsigned>(std::stoul((*it)[3].str(), nullptr, 16));
            // The dirty flag alone follows the fault it stands for ("Dirty bit is set"), which a
            // repair mends on the boot sector: no difference of its own.
            if (offset != kStateOffset || (original ^ backup) != kDirtyFlag)
                backup_differs_ = true;
        }
        return Kind::detail;
    }
    if (block_ == Block::finding && paths_open_ && !indented && starts_with(text, "/")) {
        paths_.push_back(text);
        paths_open_ = false;
        return Kind::detail;
    }
    if (!indented && starts_with(text, "/")) {
        // A finding about a file or folder: its path, then what is wrong with it, indented. Two
        // files sharing clusters are named "/A  and", "/B".
        EndFinding();
        block_ = Block::finding;
        std::string path = text;
        if (ends_with(line, "  and") || ends_with(text, "  and")) {
            path = trim_check_line(std::string_view(text).substr(0, text.size() - 5));
            paths_open_ = true;
        }
        paths_.push_back(path);
        return Kind::fault;
    }
    if (indented && block_ == Block::finding) {
        if (described_.empty()) {
            described_ = text;
            std::string names;
            for (const std::string& p : paths_)
                names += (names.empty() ? "" : " and ") + p;
            const bool lower = text[0] >= 'a' && text[0] <= 'z';
            faults_.push_back(as_sentence(names + (lower ? " " : ": ") + text));
        }
        std::smatch m;
        if (std::regex_match(text, m, size_is))
            size_stated_ = m[1].str();
        const std::string& first = paths_.front();
        const std::string& second = paths_.size() > 1 ? paths_[1] : paths_.front();
        if (std::regex_search(text, m, truncating)) {
            const std::string which = m[1].str();
            // Cutting a chain longer than the file back to the file's own size loses none of it.
            if (which == "second")
                Cut(second);
            else if (which == "first" || m[2].str() != size_stated_)
                Cut(first);
        } else if (ends_with(text, "Truncating file.") || ends_with(text, "Assuming EOF.") ||
                   ends_with(text, "Deleting dir.") ||
                   text.find("Circular cluster chain.") != std::string::npos) {
            Cut(first);
        }
        return Kind::detail;
    }
    if (indented)
        return Kind::detail; // what fsck.fat does about the finding above ("Automatically removing dirty
                             // bit.")
    EndFinding();
    faults_.push_back(text);
    return Kind::fault;
}

void FsckOutput::EndFinding() {
    if (block_ == Block::finding && described_.empty() && !paths_.empty()) {
        std::string names;
        for (const std::string& p : paths_)
            names += (names.empty() ? "" : " and ") + p;
        faults_.push_back(names);
    }
    if (block_ == Block::backup && backup_differs_)
        faults_.push_back(kBackupFault);
    block_ = Block::none;
    paths_.clear();
    paths_open_ = false;
    described_.clear();
    size_stated_.clear();
}

void FsckOutput::Cut(const std::string& path) {
    for (const std::string& p : cut_)
        if (p == path)
            return;
    cut_.push_back(path);
}

std::string cut_files_sentence(const std::vector<std::string>& files) {
    if (files.empty())
        return {};
    std::string list;
    for (const std::string& f : files)
        list += (list.empty() ? "" : ", ") + f;
    return (files.size() == 1 ? "The repair cut short or removed this file: "
                              : "The repair cut short or removed these files: ") +
           list + ".";
}

} // namespace card
