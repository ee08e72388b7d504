#pragma once
// A download's bytes in a temporary file beside the name they are meant for. The file appears
// under its final name only when commit() renames it there; a download that fails or stops removes
// the temporary file, so the folder (a recorder card, the download folder) is left as it was.

#include <cstddef>
#include <filesystem>
#include <string>

class PartialFile {
public:
    // Creates the temporary file in the folder of final_path: a fresh name that starts with a dot
    // and ends in ".part" (not a name the recorder looks for), created exclusively and never
    // through a link.
    explicit PartialFile(std::filesystem::path final_path);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    const std::filesystem::path& temporary_path() const { return temp_; }

    bool write(const char* data, std::size_t size);

    // Flushes the bytes to the medium and renames the file to its final name, replacing a file of
    // that name. False (and the temporary file removed) when any step fails.
    bool commit();

private:
    void discard();

    std::filesystem::path final_;
    std::filesystem::path temp_;
    int fd_ = -1;
};

// The prefix and suffix of every temporary download name.
inline constexpr const char* kPartialFilePrefix = ".ombrel-";
inline constexpr const char* kPartialFileSuffix = ".part";
