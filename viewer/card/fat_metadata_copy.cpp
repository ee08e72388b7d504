/*
 * Copies what a read-only check of a FAT32 volume reads into a file of the volume's size: reserved
 * sectors and FATs in one range, then every folder's clusters at their own offsets. Folders are
 * found by walking cluster chains through an in-memory FAT, from the root cluster, with a stack of
 * folder start clusters and a seen set that stops loops and shared clusters. All-zero blocks are
 * not written and stay holes, which read as zeros because the target is first extended to full
 * size.
 */
#include "fat_metadata_copy.h"

#include "card_error.h"
#include "volume_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace card {

namespace {

// Copies a range; blocks of zeros stay holes.
bool copy_range(int from, int to, std::uint64_t offset, std::uint64_t size, std::string* error) {
    // Works in 1 MiB blocks; the last block may be shorter.
    std::vector<unsigned char> block(1 << 20);
    while (size > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, block.size()));
        if (!read_at(from, offset, block.data(), n))
            return fail(error, "the card could not be read");
        const bool zeros =
            std::all_of(block.begin(), block.begin() + n, [](unsigned char b) { return b == 0; });
        if (!zeros && !write_at(to, offset, block.data(), n))
            return fail(error, std::string("the copy could not be written: ") + std::strerror(errno));
        offset += n;
        size -= n;
    }
    return true;
}

} // namespace

bool copy_fat_metadata(int from, int to, std::string* error) {
    unsigned char boot[512];
    if (!read_at(from, 0, boot, sizeof boot))
        return fail(error, "the card could not be read");
    const std::uint64_t sector = le16(&boot[11]);
    const std::uint64_t per_cluster = boot[13];
    const std::uint64_t reserved = le16(&boot[14]);
    const std::uint64_t fats = boot[16];
    const std::uint64_t fat_sectors = le32(&boot[36]);
    // The 16-bit total sector count is used when nonzero, else the 32-bit one.
    const std::uint64_t total = le16(&boot[19]) ? le16(&boot[19]) : le32(&boot[32]);
    const std::uint64_t first_data = reserved + fats * fat_sectors;
    // A FAT32 FAT holds at most 2^28 entries; a bigger one is no FAT32 volume.
    if (boot[510] != 0x55 || boot[511] != 0xAA || sector < 512 || per_cluster == 0 || reserved == 0 ||
        fats == 0 || fat_sectors == 0 || fat_sectors * sector > (std::uint64_t(1) << 30) ||
        total <= first_data)
        return fail(error, "the volume is not FAT32");
    // The source's size from seeking to its end; the copy takes that size before anything is
    // written.
    const off_t size = ::lseek(from, 0, SEEK_END);
    if (size <= 0 || ::ftruncate(to, size) != 0)
        return fail(error, std::string("the copy could not be made: ") + std::strerror(errno));
    if (!copy_range(from, to, 0, first_data * sector, error))
        return false;

    std::vector<unsigned char> fat_bytes(fat_sectors * sector);
    if (!read_at(from, reserved * sector, fat_bytes.data(), fat_bytes.size()))
        return fail(error, "the card could not be read");
    const std::uint64_t clusters =
        std::min<std::uint64_t>((total - first_data) / per_cluster + 2, fat_bytes.size() / 4);
    const std::uint64_t cluster_bytes = per_cluster * sector;
    auto offset_of = [&](std::uint64_t c) { return (first_data + (c - 2) * per_cluster) * sector; };

    // Every folder's chain, each cluster once (a damaged card may link folders in a loop).
    std::vector<bool> seen(clusters);
    std::vector<std::uint32_t> folders{le32(&boot[44])};
    std::vector<unsigned char> data(cluster_bytes);
    while (!folders.empty()) {
        std::uint64_t c = folders.back();
        folders.pop_back();
        bool ended = false;
        // Follows one chain until a value below 2, out of range, or already copied.
        while (c >= 2 && c < clusters && !seen[c]) {
            seen[c] = true;
            if (!read_at(from, offset_of(c), data.data(), data.size()))
                return fail(error, "the card could not be read");
            if (!write_at(to, offset_of(c), data.data(), data.size()))
                return fail(error, std::string("the copy could not be written: ") + std::strerror(errno));
            for (std::size_t at = 0; !ended && at + 32 <= data.size(); at += 32) {
                const unsigned char* e = &data[at];
                ended = e[0] == 0x00;
                // "." and ".." entries are skipped: they point at this folder or its parent.
                const bool folder = !ended && e[0] != 0xE5 && e[0] != '.' && e[11] != 0x0F &&
                                    (e[11] & 0x10) && !(e[11] & 0x08);
                if (folder)
                    folders.push_back((le16(&e[20]) << 16) | le16(&e[26]));
            }
            // Only the low 28 bits of a FAT32 entry are the next cluster.
            c = le32(&fat_bytes[c * 4]) & 0x0FFFFFFF;
        }
    }
    return true;
}

} // namespace card
