// The pure side of the card format: the facts the options dialog shows, the label rule, keeping
// the recorder's configuration across the format and leaving the card ready for the recorder, and
// FAT32 formatting of the volume's device with dosfstools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "volume_service.h"

namespace plat {
struct Drive;
}

namespace card {

// The FAT32 volumes from D to Z in letter order, as the format and check pages list them.
std::vector<plat::Drive> list_fat32_drives();

// The cluster size every format asks for.
inline constexpr unsigned kFormatClusterBytes = 32768;
// The label the options dialog proposes.
inline constexpr const char* kDefaultLabel = "TARSEL";

struct VolumeFacts {
    std::string file_system;
    std::uint64_t cluster_bytes = 0;
    std::optional<std::uint64_t> total_bytes; // nullopt when the size cannot be read
};

// Cluster and total size of the volume mounted at root (statvfs); the file-system name comes from
// the drive table.
VolumeFacts read_volume_facts(const std::filesystem::path& root, std::string file_system);

// "59.5 GB" (binary gigabytes, one decimal).
std::string capacity_text(std::uint64_t total_bytes);
// "32 KB".
std::string cluster_text(std::uint64_t cluster_bytes);
// Whether a volume counts as larger than 32 GB (binary gigabytes, strictly more).
bool over_32_gb(std::uint64_t total_bytes);

// The label handed to the formatter: at most 9 characters; from the first character above U+00FF
// at most 5 characters remain.
std::u16string format_label(std::u16string_view text);

// The card's "setup/setup.ini" as it is before the format; nullopt when there is none or it cannot
// be read. The whole file is kept, however long.
std::optional<std::string> save_configuration(const std::filesystem::path& root);

// Deletes every file and folder below folder, then folder itself (which fails harmlessly for a
// mount point). Links are removed, never followed. False when something could not be deleted.
bool delete_tree(const std::filesystem::path& folder);

// Deletes everything below root and keeps root itself (a card's mount folder).
bool clear_folder(const std::filesystem::path& root);

// Leaves a formatted card ready for the recorder: the folders "blackbox" and "setup", and
// "setup/setup.ini" with the saved bytes, or the default body when nothing (or an empty file) was
// saved.
bool restore_card(const std::filesystem::path& root, const std::optional<std::string>& saved,
                  std::string_view default_body, std::string* error);

struct FormatRequest {
    std::filesystem::path device; // block device, or an image file standing for one
    std::string label;            // UTF-8, already cut by format_label; see plan_fat_label
    bool quick = true;
    unsigned cluster_bytes = kFormatClusterBytes;
    bool mounted = false; // a real volume: unmounted around the format and mounted again
    // Whether the volume is to be unmounted first; a card without a folder (no file system the system
    // mounts) has nothing to release, and is only mounted afterwards.
    bool release = true;
};

// Arguments of mkfs.fat for a request (the program path first).
std::vector<std::string> mkfs_arguments(const std::filesystem::path& mkfs, const FormatRequest& request,
                                        bool block_device);

// The line of a tool's output that names its error: the last one that is neither blank, nor the
// tool's version banner, nor a warning; "" when there is none.
std::string tool_error_line(const std::vector<std::string>& lines);

// The end of a format: the reason when it failed (with the re-mount's when that failed too), or,
// after a format that succeeded, the label's or the re-mount's failure. False with the reason in
// error unless everything succeeded.
struct FormatOutcome {
    bool formatted = false;
    std::string format_error;
    bool labelled = true;
    std::string label_error;
    bool mounted = true;
    std::string mount_error;
};
bool report_format_outcome(const FormatOutcome& outcome, std::string* error);
// Whether a reason report_format_outcome gave is that of a card that was formatted all the same
// (its label or its re-mount failed): what was on it is gone.
bool formatted_despite(std::string_view reason);
// Whether such a reason is that of a card that was formatted but is not mounted again.
bool formatted_but_not_mounted(std::string_view reason);

// What formats a volume. The dosfstools implementation is the real one; tests may replace it.
class VolumeFormatter {
public:
    virtual ~VolumeFormatter() = default;
    // Formats synchronously as FAT32 with the request's label, reporting percentages through
    // progress. False with a plain reason on failure; a label no code page carries is refused
    // before anything is touched.
    virtual bool Format(const FormatRequest& request, const std::function<void(int)>& progress,
                        std::string* error) = 0;
    // Sets the volume label of a formatted volume.
    virtual bool SetLabel(const FormatRequest& request, std::string* error) = 0;
    // The volume's label read back in the code page the request's label is written in; nullopt
    // when it cannot be read.
    virtual std::optional<std::string> ReadLabel(const FormatRequest&) { return std::nullopt; }
    // After a Format that failed: what had been written to the card before the failure, in words
    // that follow "Before the failure, " ("" when nothing was).
    virtual std::string WrittenBeforeFailure() const { return {}; }
};

// mkfs.fat and fatlabel from dosfstools on a device the user can write; a mounted volume is
// released through the service first and mounted again afterwards. A label beyond ASCII is
// written in its code page by this program (dosfstools 4.2 refuses such labels).
class FatToolFormatter : public VolumeFormatter {
public:
    explicit FatToolFormatter(std::shared_ptr<VolumeService> service = nullptr);
    bool Format(const FormatRequest& request, const std::function<void(int)>& progress,
                std::string* error) override;
    bool SetLabel(const FormatRequest& request, std::string* error) override;
    std::optional<std::string> ReadLabel(const FormatRequest& request) override;
    std::string WrittenBeforeFailure() const override { return written_; }

private:
    std::shared_ptr<VolumeService> service_;
    std::string written_;
};

} // namespace card
