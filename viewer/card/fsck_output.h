// What fsck.fat's output says, read line by line: which lines name faults of the card, which are
// only its banner, count, closing words or warnings, the files a repair cut short or removed, and a
// boot sector backup that differs from the boot sector.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace card {

// "Head: why." or, without a reason, "Head."
std::string with_reason(const std::string& head, const std::string& why);

// A line of the checker's output as the page lists it: trimmed of white space at both ends.
std::string trim_check_line(std::string_view line);

class FsckOutput {
public:
    enum class Kind {
        info,    // the banner, the closing count and words, a blank line
        warning, // a warning and its indented lines: no fault of the card (e.g. FAT32 with fewer
                 // than 65,525 clusters, every card of about 2 GB and less at 32 KB)
        fault,   // the first line of a finding
        detail,  // a finding's further lines (the paths it names, what it does about it)
    };

    // Reads the next line as the tool wrote it (leading blanks tell a finding's further lines).
    Kind Add(const std::string& line);
    void AddAll(const std::vector<std::string>& lines) {
        for (const std::string& l : lines)
            Add(l);
    }

    // It reached its closing count: it went through the whole volume.
    bool finished() const { return finished_; }
    // Each finding as one sentence ("/A.AVI and /B.AVI share clusters.").
    const std::vector<std::string>& faults() const { return faults_; }
    // The files the run cut short or removed (a check without corrections names what a repair would),
    // in the order it named them, each once.
    const std::vector<std::string>& cut_files() const { return cut_; }
    // The boot sector's backup differs in more than the dirty flag the system sets on the boot
    // sector alone while the card is mounted; fsck.fat does not correct that by itself.
    bool backup_differs() const { return backup_differs_; }

private:
    void EndFinding();
    void Cut(const std::string& path);

    enum class Block { none, warning, backup, finding };
    Block block_ = Block::none;
    bool finished_ = false;
    bool backup_differs_ = false;
    std::vector<std::string> faults_;
    std::vector<std::string> cut_;
    // The finding being read: the paths it names and its first description.
    std::vector<std::string> paths_;
    bool paths_open_ = false; // "/A  and": the second path follows
    std::string described_;
    std::string size_stated_; // "File size is N bytes" of the current finding
};

// The sentence that names the files a repair cut, e.g. "The repair cut short or removed these
// files: /A.AVI, /B.AVI."; empty when there are none.
std::string cut_files_sentence(const std::vector<std::string>& files);

} // namespace card
