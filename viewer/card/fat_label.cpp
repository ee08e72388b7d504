/*
 * Reads and writes the label of a FAT32 volume through a file descriptor, and reads the serial
 * number a boot sector records. A label is planned first: its UTF-8 text is checked for characters
 * FAT forbids, then encoded through iconv in the first code page of kLabelCodePages whose bytes
 * fit in 11. write_fat_label parses the boot sector, finds or makes the volume entry in the root
 * folder's first cluster, writes the label there, in the boot sector and in its backup, then
 * syncs. read_fat_label reads the same places and prefers the root folder's entry.
 */
#include "fat_label.h"

#include "volume_io.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <iconv.h>
#include <unistd.h>

namespace card {

namespace {

constexpr std::size_t kLabelBytes = 11;
// What the boot sector holds when the volume has no label: 11 bytes, blank-padded, so it compares
// directly with a raw label field.
constexpr char kNoName[] = "NO NAME    ";
// Characters a FAT label may not hold, besides control characters.
constexpr std::string_view kForbidden = "*?.,;:/\\|+=<>[]\"";

// Owns one iconv descriptor; iconv_open reports failure as (iconv_t)-1, which ok() checks and the
// destructor skips.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter() {
        if (ok())
            ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    std::optional<std::string> run(std::string_view in) {
        // Each UTF-8 input byte yields at most one code point, four bytes in UTF-32; output that
        // still does not fit makes iconv fail, and run then returns nullopt like any other
        // failure.
        std::string out(in.size() * 4 + 16, '\0');
        char* src = const_cast<char*>(in.data());
        std::size_t src_left = in.size();
        char* dst = out.data();
        std::size_t dst_left = out.size();
        if (::iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1))
            return std::nullopt;
        // A call with null input flushes any shift state into the output; without it a stateful
        // encoding could end early.
        if (::iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<std::size_t>(-1))
            return std::nullopt;
        // dst_left is the unused tail, so this keeps only the converted bytes.
        out.resize(out.size() - dst_left);
        return out;
    }

private:
    iconv_t cd_;
};

// For example, 850 gives "CP850", the name iconv_open is given.
std::string code_page_name(int code_page) {
    return "CP" + std::to_string(code_page);
}

// The code points of valid UTF-8; nullopt for anything else.
std::optional<std::u32string> code_points(std::string_view utf8) {
    Converter c("UTF-32LE", "UTF-8");
    if (!c.ok())
        return std::nullopt;
    const auto bytes = c.run(utf8);
    if (!bytes)
        return std::nullopt;
    std::u32string out;
    // Builds each code point from four little-endian bytes, last byte first: 41 00 00 00 gives
    // 0x41.
    for (std::size_t i = 0; i + 4 <= bytes->size(); i += 4) {
        std::uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | static_cast<unsigned char>((*bytes)[i + static_cast<std::size_t>(k)]);
        out.push_back(static_cast<char32_t>(v));
    }
    return out;
}

// Where a FAT32 volume keeps its label.
struct Layout {
    std::uint64_t backup_boot = 0; // byte offset, 0 when there is none
    std::uint64_t root = 0;        // byte offset of the root folder's first cluster
    std::size_t cluster = 0;       // bytes
};

// Fills boot with sector 0 for the caller; write_fat_label later copies its state byte (65) to the
// backup.
std::optional<Layout> fat32_layout(int fd, std::array<unsigned char, 512>& boot, std::string* error) {
    if (!read_at(fd, 0, boot.data(), boot.size(), error))
        return std::nullopt;
    const unsigned bytes_per_sector = le16(&boot[11]);
    const unsigned sectors_per_cluster = boot[13];
    const unsigned reserved = le16(&boot[14]);
    const unsigned fats = boot[16];
    const unsigned root_entries = le16(&boot[17]);
    const unsigned fat16_size = le16(&boot[22]);
    const std::uint32_t fat_size = le32(&boot[36]);
    const std::uint32_t root_cluster = le32(&boot[44]);
    const unsigned backup = le16(&boot[50]);
    const bool sane = boot[510] == 0x55 && boot[511] == 0xAA && bytes_per_sector >= 512 &&
                      (bytes_per_sector & (bytes_per_sector - 1)) == 0 && sectors_per_cluster > 0 &&
                      reserved > 0 && fats > 0 && root_cluster >= 2;
    // FAT32 has no fixed root folder and no 16-bit FAT size; the extended boot signature 0x29 at
    // 66 marks the label field at 71 as present.
    if (!sane || root_entries != 0 || fat16_size != 0 || boot[66] != 0x29) {
        if (error)
            *error = "the volume is not FAT32";
        return std::nullopt;
    }
    Layout l;
    // A backup sector outside the reserved area is ignored, and backup_boot stays 0.
    if (backup > 0 && backup < reserved)
        l.backup_boot = static_cast<std::uint64_t>(backup) * bytes_per_sector;
    const std::uint64_t first_data = reserved + static_cast<std::uint64_t>(fats) * fat_size;
    // Example: 32 reserved sectors, 2 FATs of 1000 sectors, root cluster 2, 8 sectors per cluster,
    // 512-byte sectors: first_data 2032, root at 2032 * 512 = 1040384.
    l.root =
        (first_data + static_cast<std::uint64_t>(root_cluster - 2) * sectors_per_cluster) * bytes_per_sector;
    l.cluster = static_cast<std::size_t>(sectors_per_cluster) * bytes_per_sector;
    return l;
}

// In use (not 0x00 free, not 0xE5 deleted), not a long-name part (0x0F), volume-ID bit set,
// directory bit clear.
bool is_volume_entry(const unsigned char* e) {
    return e[0] != 0x00 && e[0] != 0xE5 && e[11] != 0x0F && (e[11] & 0x08) && !(e[11] & 0x10);
}

} // namespace

bool FatLabel::ascii() const {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::optional<std::string> encode_code_page(std::string_view utf8, int code_page) {
    Converter c(code_page_name(code_page).c_str(), "UTF-8");
    if (!c.ok())
        return std::nullopt;
    return c.run(utf8);
}

std::optional<std::string> decode_code_page(std::string_view bytes, int code_page) {
    Converter c("UTF-8", code_page_name(code_page).c_str());
    if (!c.ok())
        return std::nullopt;
    return c.run(bytes);
}

std::optional<FatLabel> plan_fat_label(std::string_view utf8, std::string* why) {
    auto refuse = [&](const std::string& reason) -> std::optional<FatLabel> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const std::optional<std::u32string> chars = code_points(utf8);
    if (!chars)
        return refuse("The label is not valid text.");
    // Only ASCII is checked here; other characters are judged by whether a code page can encode
    // them.
    for (char32_t c : *chars) {
        if (c < 0x20 || c == 0x7F)
            return refuse("A volume label cannot hold control characters.");
        if (c < 0x80 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos)
            return refuse(std::string("A volume label cannot hold the character ") + static_cast<char>(c) +
                          " (nor any of " + std::string(kForbidden) + ").");
    }
    // Code pages are tried in order; one that lacks a character or needs more than 11 bytes is
    // skipped. An empty text encodes to no bytes and fits the first code page that opens.
    for (int code_page : kLabelCodePages) {
        std::optional<std::string> bytes = encode_code_page(utf8, code_page);
        if (!bytes || bytes->size() > kLabelBytes)
            continue;
        FatLabel label;
        label.text = std::string(utf8);
        label.code_page = code_page;
        label.bytes = std::move(*bytes);
        return label;
    }
    return refuse("No code page a FAT volume label can use holds all of its characters within 11 "
                  "bytes. Choose a shorter label or other letters.");
}

bool write_fat_label(int fd, std::string_view bytes, std::string* error) {
    if (bytes.size() > kLabelBytes) {
        if (error)
            *error = "the label is longer than 11 bytes";
        return false;
    }
    std::array<unsigned char, 512> boot{};
    const std::optional<Layout> layout = fat32_layout(fd, boot, error);
    if (!layout)
        return false;
    std::string padded(bytes);
    padded.resize(kLabelBytes, ' ');
    // An empty label leaves the boot sector with the no-name text; the root entry is removed
    // below.
    const std::string boot_label = bytes.empty() ? std::string(kNoName) : padded;

    // The root folder's volume entry: the one there is, else the first free slot.
    std::vector<unsigned char> root(layout->cluster);
    if (!read_at(fd, layout->root, root.data(), root.size(), error))
        return false;
    std::optional<std::size_t> slot;
    std::optional<std::size_t> free_slot;
    // Steps through 32-byte entries of the first root cluster only: stops at a volume entry, notes
    // the first free or deleted slot, and stops at 0x00, which ends the folder.
    for (std::size_t at = 0; at + 32 <= root.size(); at += 32) {
        const unsigned char* e = &root[at];
        if (is_volume_entry(e)) {
            slot = at;
            break;
        }
        if ((e[0] == 0x00 || e[0] == 0xE5) && !free_slot)
            free_slot = at;
        if (e[0] == 0x00)
            break;
    }
    // Without a volume entry, only a nonempty label needs a slot; removing an absent label writes
    // no entry.
    if (!slot && !bytes.empty()) {
        if (!free_slot) {
            if (error)
                *error = "the root folder has no room for the label";
            return false;
        }
        slot = free_slot;
    }
    if (slot) {
        unsigned char entry[32] = {};
        if (bytes.empty()) {
            // Removal keeps the entry's other bytes and only marks it deleted.
            std::memcpy(entry, &root[*slot], 32);
            entry[0] = 0xE5; // no label: the entry goes
        } else {
            // The label takes the name field; the rest of the entry stays zero, and 0x08 makes it
            // the volume entry.
            std::memcpy(entry, padded.data(), kLabelBytes);
            // A first byte of 0xE5 would read as a deleted entry; FAT keeps it as 0x05.
            if (entry[0] == 0xE5)
                entry[0] = 0x05;
            entry[11] = 0x08;
        }
        if (!write_at(fd, layout->root + *slot, entry, sizeof entry, error))
            return false;
    }
    // The boot sector's label field is the 11 bytes from offset 71.
    if (!write_at(fd, 71, boot_label.data(), kLabelBytes, error))
        return false;
    // The backup also takes the primary's state flags: fsck.fat clears the dirty flag on the primary
    // alone after it copied the primary (flag set) to the backup, and a backup that differs is an
    // error at the next check.
    if (layout->backup_boot != 0 &&
        (!write_at(fd, layout->backup_boot + 71, boot_label.data(), kLabelBytes, error) ||
         !write_at(fd, layout->backup_boot + 65, &boot[65], 1, error)))
        return false;
    // Success is reported only after the writes are synced to the device.
    if (::fsync(fd) != 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    return true;
}

std::optional<std::string> read_fat_label(int fd, std::string* error) {
    std::array<unsigned char, 512> boot{};
    const std::optional<Layout> layout = fat32_layout(fd, boot, error);
    if (!layout)
        return std::nullopt;
    std::vector<unsigned char> root(layout->cluster);
    if (!read_at(fd, layout->root, root.data(), root.size(), error))
        return std::nullopt;
    // The boot sector's label is the fallback when the root folder has no volume entry.
    std::string label(reinterpret_cast<const char*>(&boot[71]), kLabelBytes);
    for (std::size_t at = 0; at + 32 <= root.size() && root[at] != 0x00; at += 32) {
        if (is_volume_entry(&root[at])) {
            label.assign(reinterpret_cast<const char*>(&root[at]), kLabelBytes);
            if (static_cast<unsigned char>(label[0]) == 0x05)
                label[0] = static_cast<char>(0xE5);
            break;
        }
    }
    // Compared before trimming, since kNoName carries its blank padding.
    if (label == kNoName)
        return std::string();
    while (!label.empty() && label.back() == ' ')
        label.pop_back();
    return label;
}

namespace {

// Example: stored bytes 4D 3C 2B 1A become "1A2B3C4D".
std::string hex_bytes(const unsigned char* p, std::size_t n) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Most significant byte first: the serial is stored little-endian.
    for (std::size_t i = n; i-- > 0;) {
        out.push_back(kDigits[p[i] >> 4]);
        out.push_back(kDigits[p[i] & 0x0F]);
    }
    return out;
}

// Splits eight hex digits into two groups of four: "1A2B-3C4D".
std::string dashed_serial(const unsigned char* p) {
    const std::string hex = hex_bytes(p, 4);
    return hex.substr(0, 4) + "-" + hex.substr(4);
}

} // namespace

std::string volume_serial_of_boot_sector(const unsigned char* b, std::size_t size) {
    if (size < 512)
        return {};
    // NTFS and exFAT are told by the name at offset 3 and have their serials at fixed offsets; the
    // rest is read as FAT.
    const std::string_view oem(reinterpret_cast<const char*>(b) + 3, 8);
    if (oem == "NTFS    ")
        return hex_bytes(b + 0x48, 8);
    if (oem == "EXFAT   ")
        return dashed_serial(b + 0x64);
    // A FAT sector size must be one of these four values, or no serial is reported.
    const unsigned sector = le16(b + 0x0B);
    if (b[510] != 0x55 || b[511] != 0xAA ||
        (sector != 512 && sector != 1024 && sector != 2048 && sector != 4096))
        return {};
    // A FAT32 boot sector has no 16-bit FAT size; its extended fields sit behind the 32-bit one.
    // Read as blkid reads it (and with it the disk service's IdUUID): a FAT32 serial whatever the
    // extended boot signature says, a FAT12/16 one only behind that signature.
    if (le16(b + 0x16) == 0)
        return dashed_serial(b + 0x43);
    // The FAT12/16 serial at 0x27 counts only behind signature 0x29 or 0x28 at 0x26.
    if (b[0x26] != 0x29 && b[0x26] != 0x28)
        return {};
    return dashed_serial(b + 0x27);
}

std::optional<std::string> read_volume_serial(int fd, std::string* error) {
    std::array<unsigned char, 512> boot{};
    if (!read_at(fd, 0, boot.data(), boot.size(), error))
        return std::nullopt;
    return volume_serial_of_boot_sector(boot.data(), boot.size());
}

} // namespace card
