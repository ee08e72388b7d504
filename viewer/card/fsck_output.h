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

// The finding FsckOutput makes of a boot sector whose backup differs in more than its dirty flag.
inline constexpr const char* kBackupFault = "There are differences between boot sector and its backup.";

// The fault fsck.fat warns of for the FAT32 boot sector boot (its first 512 bytes) when it also
// defines a root folder area of its own (the kernel then reads the data area further on than
// fsck.fat does), in the words FsckOutput gives it; "" for none or no FAT32 boot sector.
std::string boot_sector_layout_fault(const unsigned char* boot);

// fsck.fat's closing words: what it did with its findings ("Leaving filesystem unchanged.", ...).
bool is_closing_words(std::string_view text);

class FsckOutput {
public:
    enum class Kind {
        info,          // the banner, the closing count and words, a blank line
        warning,       // the warning about FAT32 with fewer than 65,525 clusters (every card of about 2 GB
                       // and less at 32 KB) and its indented lines: no fault of the card
        fault,         // the first line of a finding
        fault_warning, // any other warning and its indented lines: a boot sector that systems read
                       // differently (fsck.fat ends with exit code 0 all the same), a fault
        detail,        // a finding's further lines (the paths it names, what it does about it)
    };

    // Reads the next line as the tool wrote it (leading blanks tell a finding's further lines).
    Kind Add(const std::string& line);
    void AddAll(const std::vector<std::string>& lines) {
        for (const std::string& l : lines)
            Add(l);
    }

    // It reached its closing count: it went through the whole volume.
    bool finished() const { return finished_; }
    // It stopped because the card could not be read (a card removed, a read failing) or was not
    // there to open.
    bool unreadable() const { return unreadable_; }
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

    enum class Block { none, warning, fault_warning, backup, finding };
    Block block_ = Block::none;
    bool finished_ = false;
    bool unreadable_ = false;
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
