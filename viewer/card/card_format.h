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

#include "card_identity.h"
#include "card_lock.h"
#include "fat_label.h"
#include "volume_service.h"

namespace plat {
struct Drive;
}

namespace card {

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

// The card's "setup/setup.ini" as it is before the format. The whole file is kept, however long.
struct SavedSettings {
    std::optional<std::string> bytes; // nullopt when there are none to keep (or no error below)
    std::string error;                // not empty: the file is there but could not be read
    bool unreadable() const { return !error.empty(); }
};
// Reads root's settings file; a root that is empty (a card without a mounted file system) has none.
SavedSettings save_configuration(const std::filesystem::path& root);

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
    bool mounted = false;             // a real volume: released for the format and mounted afterwards
    bool was_mounted = true;          // mounted before: released first (a card without a folder is not)
    std::uint32_t hidden_sectors = 0; // the partition's start, for a file system made elsewhere
    // The card the user was asked about: the format compares it with the card it holds before its
    // first write, and writes nothing to another. None: whatever card is there.
    std::optional<CardIdentity> card;
    // The new file system's volume serial; none for one of the tool's choosing.
    std::optional<std::uint32_t> volume_serial;
};

// The file system's layout as mkfs.fat is asked for it on every route, whoever runs the tool: FAT32,
// 512-byte sectors, the request's cluster size and its volume serial.
std::vector<std::string> mkfs_layout_arguments(const FormatRequest& request);

// Arguments of mkfs.fat for a request (the program path first).
// A full format makes the same file system and blanks the data area afterwards (no bad-block
// scan: mkfs.fat's -c cannot run on a card held for the format).
std::vector<std::string> mkfs_arguments(const std::filesystem::path& mkfs, const FormatRequest& request);

// The line of a tool's output that names its error: the last one that is neither blank, nor the
// tool's version banner, nor a warning; "" when there is none.
std::string tool_error_line(const std::vector<std::string>& lines);

// What a format had put on the card before it failed.
enum class CardWrite {
    nothing,          // the card is as it was
    signatures_wiped, // the disk service had wiped its file-system signatures
    partly_written,   // part of the new file system had been written
};

// The whole end of a format, as data: the job and the dialog decide from it, and a wrapper passes
// it on whole. Sentences are made from it only for the user.
struct FormatResult {
    bool formatted = false; // the new file system is on the card
    std::string format_error;
    CardWrite written = CardWrite::nothing; // when not formatted
    bool labelled = true;
    std::string label_error;
    // The card was to be mounted afterwards and could not be; false also when nothing was to be
    // mounted (a test drive, a card left without a file system).
    bool mount_failed = false;
    std::string mount_error;
    // The folder the card was mounted on afterwards, where the service said; empty otherwise.
    std::filesystem::path mounted_at;
    bool was_mounted = true; // the card had been mounted before the format
    // Something else held the card (another format, a check, a mount): nothing was written. Refused
    // at the card's lock, the card was not touched; refused at its exclusive opening afterwards
    // (another program, a mount), the card released for the format is mounted again.
    bool in_use = false;
    // Another card than the one asked about was found in the hold: nothing was written, the card is
    // left as it was (not mounted again); format_error says which.
    bool another_card = false;
    // What the hold proved before it ended: the volume serial of the new file system, read through it.
    std::optional<std::string> written_serial;
    // Not empty: the card mounted afterwards is not the one the hold wrote (why); nothing on it is to
    // be cleared or written.
    std::string mounted_other;

    bool ok() const { return formatted && labelled && !mount_failed; }
    // The reason in plain words (with the re-mount's when that failed too); "" when ok.
    std::string reason() const;
};

// The opening both formatters share: result made ready, the device and the label checked, ready
// asked (a tool or the service there; false with its reason), the card's lock taken into lock (the
// caller keeps it to its end), and the card released through service when release says it is
// mounted. The lock comes first: a card another format or check keeps stays as it is, mounted
// where it was. The label to write, or nullopt with the reason in result (in_use for the lock)
// when nothing on the card was touched.
std::optional<FatLabel> open_format(const FormatRequest& request, bool release, VolumeService* service,
                                    const std::function<bool(std::string*)>& ready, CardLock& lock,
                                    FormatResult& result);

// The ending both formatters share, once the card was mounted again (folder) or could not be:
// result's mount_failed and mounted_at, and mounted_other when the card mounted is not the card
// formatted or cannot be told to be. serial_now reads the mounted card's serial (nullopt with the
// reason).
void close_format(const std::optional<std::filesystem::path>& folder, const FormatRequest& request,
                  const std::function<std::optional<std::string>(std::string*)>& serial_now,
                  FormatResult& result);

// The folder a format makes its image in: given, or one of the user's cache folder; nullopt with
// the reason when there is none of the user's own.
std::optional<std::filesystem::path> format_work_folder(const std::filesystem::path& given,
                                                        std::string* error);

// The new file system made on an image of size bytes in work_folder (or the cache folder) and
// written through device, which the caller holds for the format. Fills result's format_error and
// written; true when the whole file system is on the card.
bool write_file_system_through_image(int device, std::uint64_t size, const std::filesystem::path& work_folder,
                                     const FormatRequest& request, const FatLabel& label,
                                     const std::function<void(int)>& progress, FormatResult& result);

// What formats a volume. The dosfstools implementation is the real one; tests may replace it.
class VolumeFormatter {
public:
    virtual ~VolumeFormatter() = default;
    // Formats synchronously as FAT32 with the request's label, reporting percentages through
    // progress. A label no code page carries is refused before anything is touched.
    virtual FormatResult Format(const FormatRequest& request, const std::function<void(int)>& progress) = 0;
    // Sets the volume label of a formatted volume.
    virtual bool SetLabel(const FormatRequest& request, std::string* error) = 0;
    // The volume's label read back in the code page the request's label is written in; nullopt
    // when it cannot be read.
    virtual std::optional<std::string> ReadLabel(const FormatRequest&) { return std::nullopt; }
    // Mounts the file system of a card that nothing mounted, so that its files (its settings) can
    // be read before the format; the folder it is on and whether this mounted it (a card someone
    // else mounted meanwhile is theirs), or nullopt with the reason.
    virtual std::optional<CardMount> MountCard(const FormatRequest& request, std::string* error);
    // Releases a card MountCard mounted, when the format does not go on; false with the reason.
    virtual bool ReleaseCard(const FormatRequest& request, std::string* error);
    // The volume serial of the card now in the device (see volume_serial_of_boot_sector; "" when it
    // records none), read from the device itself; nullopt with the reason when it cannot be read.
    virtual std::optional<std::string> CardSerial(const FormatRequest& request, std::string* error);
    // The card's first sector as compared (comparable_head), where its serial does not tell it;
    // nullopt with the reason when it cannot be read.
    virtual std::optional<std::string> CardHead(const FormatRequest& request, std::string* error);
};

// mkfs.fat and fatlabel from dosfstools on a device the user can write; a mounted volume is
// released through the service first and mounted again afterwards. The card is held for this
// format alone from the release to the last write and its flush; the hold ends before the service
// is told to look at the card again and mount it (a mount claims the device exclusively): a block device gets
// the file system mkfs.fat made on an image of its size (mkfs.fat cannot open a device someone holds),
// written through the held device; an image file gets it from mkfs.fat while it is locked. A label beyond
// ASCII is written in its code page by this program (dosfstools 4.2 refuses such labels).
class FatToolFormatter : public VolumeFormatter {
public:
    // work_folder: where a block device's image is made; empty for the user's cache folder.
    explicit FatToolFormatter(std::shared_ptr<VolumeService> service = nullptr,
                              std::filesystem::path work_folder = {});
    FormatResult Format(const FormatRequest& request, const std::function<void(int)>& progress) override;
    bool SetLabel(const FormatRequest& request, std::string* error) override;
    std::optional<std::string> ReadLabel(const FormatRequest& request) override;
    std::optional<CardMount> MountCard(const FormatRequest& request, std::string* error) override;
    bool ReleaseCard(const FormatRequest& request, std::string* error) override;

private:
    // The writing, from taking the hold to the flush; the hold has ended when this returns, with
    // what it proved: the serial of the file system it wrote, read through it (nullopt when nothing
    // was written). Fills result's formatted, format_error, written, in_use, another_card, labelled
    // and label_error.
    std::optional<std::string> WriteThroughHold(const std::filesystem::path& mkfs,
                                                const FormatRequest& request, const FatLabel& label,
                                                bool block, const CardLock& lock,
                                                const std::function<void(int)>& progress,
                                                FormatResult& result);

    std::shared_ptr<VolumeService> service_;
    std::filesystem::path work_folder_;
};

} // namespace card
