#pragma once
// A download's bytes in a temporary file beside the name they are meant for. The file appears
// under its final name only when commit() renames it there; a download that fails or stops removes
// the temporary file, so the folder (a recorder card, the download folder) is left as it was.
//
// Everything happens relative to one open descriptor of the folder: when the folder is moved or
// its card mounted again meanwhile, the temporary file is still removed from where it really is,
// and nothing is renamed into a folder that no longer stands under its name.

#include "platform/fd/unique_fd.h"
#include "platform/folders/held_folder.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The folder's path still leads to the folder held.
bool still_in_place(const plat::HeldFolder& folder);

// The names in the folder, without "." and "..", listed through the held descriptor; none when the
// folder cannot be listed to its end.
std::optional<std::vector<std::string>> entry_names(const plat::HeldFolder& folder);

class PartialFile {
public:
    // Creates the temporary file in the folder: a fresh name that starts with a dot and ends in
    // ".part" (not a name the recorder looks for), created exclusively and never through a link,
    // and locked for as long as this object lives: it counts as this download's only once it is
    // locked and its name still leads to it, so another download's leftover sweep running at the
    // same moment never removes it. Temporary files that a killed program left in the folder
    // (unlocked ones) are removed first.
    PartialFile(const plat::HeldFolder& folder, std::string final_name);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    bool is_open() const { return static_cast<bool>(fd_); }
    // For diagnostics: the folder's name and the temporary name.
    std::filesystem::path temporary_path() const;

    bool write(const char* data, std::size_t size);

    enum class Commit {
        Done,
        Stopped,
        Failed,
        // Renamed to its final name, but the flush of the folder failed: the new name may never
        // reach the medium (a card that went away, a write error).
        NameNotFlushed,
    };

    // Flushes the bytes to the medium and renames the file to its final name, replacing a file of
    // that name, then flushes the folder. A stop (when given) counts until the rename: one asked
    // before the commit ends it before the flush (which takes seconds on a slow card, for a file
    // that would then be removed), and one asked during the flush is looked at once it is over. A
    // stopped or failed commit removes the temporary file, so the folder keeps what it held. Once
    // renamed, the file is in place whatever is asked after. Failed when any step before the rename
    // fails or the folder is no longer where it was.
    Commit commit(const std::atomic<bool>* stop = nullptr);

private:
    void discard();

    const plat::HeldFolder& folder_;
    std::string final_;
    std::string temp_;
    plat::UniqueFd fd_;
};

// Removes the temporary download files in a folder that no running download holds (locked), each
// while it is held here and its name still leads to it; the count.
int remove_leftover_partial_files(const plat::HeldFolder& folder);

// The prefix and suffix of every temporary download name.
inline constexpr const char* kPartialFilePrefix = ".ombrel-";
inline constexpr const char* kPartialFileSuffix = ".part";
