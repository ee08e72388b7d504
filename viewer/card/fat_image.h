// A card's new FAT32 file system made by mkfs.fat on a sparse image of the card's size and then
// written onto the card's device. The disk service of Debian 12 (UDisks2 2.9) formats vfat without
// a say in the FAT size or the cluster size; this way the card still gets FAT32 with 32 KB
// clusters, written through a device the service opens for the user.
#pragma once

#include "fat_label.h"
#include "platform/fd/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace card {

// A temporary image file, removed when this goes.
class FatImage {
public:
    FatImage() = default;
    ~FatImage();
    FatImage(FatImage&& other) noexcept;
    FatImage& operator=(FatImage&&) = delete;
    FatImage(const FatImage&) = delete;

    int fd() const { return fd_.get(); }
    // Where the file system's structures end: the reserved sectors, both FATs and the root folder's
    // first cluster. Everything after it is file data, which a quick format leaves alone.
    std::uint64_t metadata_end() const { return metadata_end_; }

private:
    friend std::optional<FatImage> make_fat_image(const std::filesystem::path&, std::uint64_t,
                                                  const FatLabel&, unsigned, std::uint32_t, std::string*,
                                                  std::optional<std::uint32_t>);
    plat::UniqueFd fd_;
    std::filesystem::path path_;
    std::uint64_t metadata_end_ = 0;
};

// A new file in folder for a tool to work on. It has no name where the folder's file system allows
// (the tool reaches it through this process's descriptor, tool_path), so that a program killed
// meanwhile leaves nothing behind; elsewhere it is named "card-XXXXXX.img", for the caller to unlink
// once the tool is done, and such files an earlier run left behind are removed first. No
// descriptor, with errno set, when it cannot be made.
struct ToolFile {
    plat::UniqueFd fd;
    std::filesystem::path name; // empty for a file without a name
    std::filesystem::path tool_path;
};
ToolFile make_tool_file(const std::filesystem::path& folder);

// A FAT32 file system of size bytes with the cluster size, the label (written in its code page
// when it goes beyond ASCII) and the partition's start as its hidden sectors, made in a new sparse
// file inside folder that has no name from the start (mkfs.fat is given this process's descriptor),
// so that nothing is left behind when the program is killed; where the folder's file system has no
// unnamed files, it is unlinked as soon as mkfs.fat is done with it, and images an earlier format
// left behind are removed first. nullopt with the reason.
std::optional<FatImage> make_fat_image(const std::filesystem::path& folder, std::uint64_t size,
                                       const FatLabel& label, unsigned cluster_bytes,
                                       std::uint32_t hidden_sectors, std::string* error,
                                       std::optional<std::uint32_t> volume_serial = std::nullopt);

// Where the structures of the FAT32 file system open on fd (of size bytes) end: reserved sectors,
// both FATs and the root folder's first cluster. nullopt with the reason when it is no FAT32.
std::optional<std::uint64_t> fat32_metadata_end(int fd, std::uint64_t size, std::string* error);

// The start of the partition the block device is, in 512-byte sectors (from sysfs, which every
// user may read); 0 for a whole disk, a file or anything unknown.
std::uint32_t partition_start_sectors(const std::filesystem::path& device);

// Writes the image's file system onto the device open on device (which must be at least as large).
// The boot sector goes last, after a blank one has stood in for it, so that a write that stops
// half-way leaves a card no system takes for a sound FAT volume. A full format also blanks every
// byte after the structures. touched turns true once the device took a first write.
bool write_fat_image(const FatImage& image, int device, bool full, const std::function<void(int)>& progress,
                     bool* touched, std::string* error);

// Blanks size bytes at offset: the device's own zeroing where it has one, else holes in a file,
// else written zeros.
bool zero_range(int fd, std::uint64_t offset, std::uint64_t size, std::string* error);

} // namespace card
