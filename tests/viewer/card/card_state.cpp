/*
 * Reads a FAT card or image with plain reads. read_card_state takes the 512-byte boot sector and
 * builds a Volume from its fields. Only when byte 0, the 55AA mark and the layout all pass does it
 * walk the root folder and each folder below it through the cluster chains, hashing every file's
 * bytes into CardState. Volume holds the offsets worked out once from the boot sector, plus the
 * caller's open descriptor that all its reads go through. walk recurses over the folder bytes
 * Volume hands it, and describe and describe_files turn the result into the short text a test
 * prints.
 */
#include "card_state.h"

#include <cstdio>
#include <functional>
#include <set>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace card_test {

namespace {

// Little-endian value of the given number of bytes, up to 4: the last byte is shifted in first, so
// {0x00, 0x02} gives 0x0200, 512.
std::uint32_t le(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// FAT names and labels are padded to a fixed width with blanks or NULs; cutting them from the end
// turns "SETUP   " into "SETUP".
std::string cut_blanks(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// One UTF-16 unit as one, two or three UTF-8 bytes: 0xE9 is below 0x800 and becomes 0xC3 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

// One FAT volume's layout as its boot sector gives it, read by offset through an fd that the
// caller opens and closes.
class Volume {
public:
    Volume(int fd, const unsigned char* boot) : fd_(fd) {
        sector_ = le(boot + 11, 2);
        // Cluster size in bytes is sector size times sectors per cluster: 512 × 64 = 32768.
        cluster_ = sector_ * boot[13];
        const std::uint32_t reserved = le(boot + 14, 2);
        const std::uint32_t fats = boot[16];
        root_entries_ = le(boot + 17, 2);
        std::uint32_t total = le(boot + 19, 2);
        // A volume too big for the 16-bit sector count leaves it 0 and gives the 32-bit count
        // instead.
        if (total == 0)
            total = le(boot + 32, 4);
        fat_sectors_ = le(boot + 22, 2);
        // A 16-bit FAT size of 0 is what marks FAT32 here; its real size is then the 32-bit field.
        fat32_ = fat_sectors_ == 0;
        if (fat32_)
            fat_sectors_ = le(boot + 36, 4);
        fat_offset_ = std::uint64_t(reserved) * sector_;
        // The root area follows the reserved sectors and every FAT copy; on FAT32 this is also
        // where the data area starts.
        root_offset_ = fat_offset_ + std::uint64_t(fats) * fat_sectors_ * sector_;
        const std::uint64_t root_bytes = std::uint64_t(root_entries_) * 32;
        if (sector_ == 0)
            return; // a zeroed boot sector: no volume (sane() says so)
        // FAT12/16 keep a fixed root area of 32-byte entries before the data, rounded up to whole
        // sectors: 512 entries × 32 = 16384 bytes = 32 sectors of 512.
        data_offset_ = root_offset_ + (fat32_ ? 0 : (root_bytes + sector_ - 1) / sector_ * sector_);
        // A blank boot sector (a wiped card) has no sector size.
        const std::uint64_t data_sectors =
            sector_ != 0 && total > data_offset_ / sector_ ? total - data_offset_ / sector_ : 0;
        // Zero sectors per cluster leaves clusters_ at 0, which sane() rejects.
        clusters_ = boot[13] ? std::uint32_t(data_sectors / boot[13]) : 0;
        root_cluster_ = fat32_ ? le(boot + 44, 4) : 0;
        // Below 4085 clusters is FAT12, otherwise FAT16, unless the FAT32 size field was used.
        bits_ = fat32_ ? 32 : clusters_ < 4085 ? 12 : 16;
    }

    // Sector size must be 512 to 4096, and cluster size, FAT size and cluster count must be
    // non-zero; a zeroed boot sector fails, so read_card_state never walks it.
    bool sane() const {
        return (sector_ == 512 || sector_ == 1024 || sector_ == 2048 || sector_ == 4096) && cluster_ &&
               fat_sectors_ && clusters_;
    }
    int bits() const { return bits_; }
    std::uint32_t cluster_bytes() const { return cluster_; }

    // The root folder's bytes (every cluster of its chain, or the fixed FAT16 area).
    std::string root() const {
        // UINT64_MAX lets the chain run to its end, to a repeated cluster or to a number outside
        // the volume.
        if (fat32_)
            return chain(root_cluster_, UINT64_MAX);
        return read(root_offset_, std::uint64_t(root_entries_) * 32);
    }
    std::string chain(std::uint32_t first, std::uint64_t size) const {
        std::string bytes;
        std::set<std::uint32_t> seen;
        // Data clusters are numbered from 2 to clusters_ + 1; free (0), reserved (1) and
        // end-of-chain values fall outside and stop the loop.
        for (std::uint32_t c = first; c >= 2 && c < clusters_ + 2 && bytes.size() < size; c = next(c)) {
            if (!seen.insert(c).second)
                break; // a loop in the chain: outside input never hangs the reader
            // Cluster c lies c - 2 clusters into the data area: with 32 KB clusters, cluster 5
            // starts 98304 bytes after data_offset_.
            bytes += read(data_offset_ + std::uint64_t(c - 2) * cluster_, cluster_);
        }
        // Whole clusters are read, so the last one is trimmed to the size the directory entry
        // records.
        if (bytes.size() > size)
            bytes.resize(size);
        return bytes;
    }

private:
    // A short read keeps only the bytes read and a failed one gives an empty string; walk then
    // sees the file as cut short.
    std::string read(std::uint64_t offset, std::uint64_t size) const {
        std::string bytes(size, '\0');
        const ssize_t n = ::pread(fd_, bytes.data(), size, off_t(offset));
        bytes.resize(n > 0 ? std::size_t(n) : 0);
        return bytes;
    }
    std::uint32_t next(std::uint32_t c) const {
        if (bits_ == 32)
            return entry(fat_offset_ + std::uint64_t(c) * 4, 4) & 0x0fffffff;
        if (bits_ == 16)
            return entry(fat_offset_ + std::uint64_t(c) * 2, 2);
        // FAT12 packs two 12-bit entries into three bytes: cluster 3 reads bytes 4-5 (3 + 3/2)
        // and, being odd, keeps the upper 12 bits.
        const std::uint32_t v = entry(fat_offset_ + c + c / 2, 2);
        return c & 1 ? v >> 4 : v & 0xfff;
    }

    // An unreadable entry ends the chain.
    std::uint32_t entry(std::uint64_t offset, int bytes) const {
        unsigned char e[4] = {};
        // A failed read yields 0, which is below 2 and so ends chain().
        if (::pread(fd_, e, bytes, off_t(offset)) != bytes)
            return 0;
        return le(e, bytes);
    }

    int fd_;
    std::uint32_t sector_ = 0, cluster_ = 0, root_entries_ = 0, fat_sectors_ = 0, clusters_ = 0;
    std::uint32_t root_cluster_ = 0;
    // Byte offsets of the first FAT, the root area and the data area's cluster 2.
    std::uint64_t fat_offset_ = 0, root_offset_ = 0, data_offset_ = 0;
    bool fat32_ = false;
    int bits_ = 0;
};

// Every file below a folder's bytes, with long names where the folder has them.
void walk(const Volume& v, const std::string& folder_bytes, const std::string& prefix, int depth,
          CardState& state) {
    // Long-name pieces gathered for the next short entry; cleared after each entry so stray pieces
    // never name a later file.
    std::u16string long_name;
    for (std::size_t at = 0; at + 32 <= folder_bytes.size(); at += 32) {
        const auto* e = reinterpret_cast<const unsigned char*>(folder_bytes.data() + at);
        // A first byte of 0 ends the folder; 0xE5 marks a deleted entry, whose long-name pieces
        // are dropped.
        if (e[0] == 0)
            return;
        if (e[0] == 0xe5) {
            long_name.clear();
            continue;
        }
        const unsigned attr = e[11];
        if (attr == 0x0f) { // a piece of the long name, last piece first
            std::u16string piece;
            // The 13 UTF-16 units of a long-name entry sit at these offsets; 0 ends the name and
            // 0xFFFF pads after it.
            for (int off : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
                const char16_t ch = char16_t(le(e + off, 2));
                if (ch == 0 || ch == 0xffff)
                    break;
                piece += ch;
            }
            // Prepending undoes the last-piece-first order.
            long_name = piece + long_name;
            continue;
        }
        // A volume label entry: the first one found becomes the label, as 11 raw bytes.
        if (attr & 0x08) {
            if (state.label.empty())
                state.label = cut_blanks(std::string(reinterpret_cast<const char*>(e), 11));
            long_name.clear();
            continue;
        }
        std::string name;
        if (!long_name.empty()) {
            for (char16_t ch : long_name)
                append_utf8(name, ch);
        } else {
            name = cut_blanks(std::string(reinterpret_cast<const char*>(e), 8));
            std::string ext = cut_blanks(std::string(reinterpret_cast<const char*>(e) + 8, 3));
            // Windows NT's case flags: a short name shown in small letters.
            auto lower = [](std::string& s) {
                for (char& c : s)
                    if (c >= 'A' && c <= 'Z')
                        c = char(c - 'A' + 'a');
            };
            if (e[12] & 0x08)
                lower(name);
            if (e[12] & 0x10)
                lower(ext);
            if (!ext.empty())
                name += "." + ext;
        }
        long_name.clear();
        // Each subfolder's own . and .. entries are skipped, or the walk would go back up.
        if (name == "." || name == "..")
            continue;
        // First cluster: low 16 bits at byte 26, high 16 bits at byte 20.
        const std::uint32_t first = le(e + 26, 2) | (le(e + 20, 2) << 16);
        if (attr & 0x10) {
            // Depth stops at 16, so a folder tree that loops ends with an error instead of
            // recursing without end.
            if (depth < 16)
                walk(v, v.chain(first, UINT64_MAX), prefix + name + "/", depth + 1, state);
            else
                state.error = "folders nested too deep";
            continue;
        }
        const std::uint32_t size = le(e + 28, 4);
        const std::string bytes = size ? v.chain(first, size) : std::string();
        // A file whose chain ends early still gets a hash of the bytes that were read, with the
        // error kept in state.
        if (bytes.size() != size)
            state.error = "the file " + prefix + name + " is cut short";
        state.files[prefix + name] = std::hash<std::string>{}(bytes);
    }
}

} // namespace

CardState read_card_state(const std::filesystem::path& device) {
    CardState state;
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.error = "cannot open " + device.string();
        return state;
    }
    unsigned char boot[512] = {};
    if (::pread(fd, boot, sizeof boot, 0) != 512) {
        ::close(fd);
        state.error = "cannot read the boot sector";
        return state;
    }
    state.jump = boot[0];
    state.type_text = std::string(reinterpret_cast<const char*>(boot) + 82, 8);
    // Byte 510 goes high, so a valid mark 55 AA reads as 0x55aa.
    state.signature = boot[510] << 8 | boot[511];
    // Built even for a wiped card; only the checks below decide whether it is walked, else
    // fat_type stays "none".
    const Volume v(fd, boot);
    if ((boot[0] == 0xeb || boot[0] == 0xe9) && state.signature == 0x55aa && v.sane()) {
        state.fat_type = "FAT" + std::to_string(v.bits());
        state.cluster_bytes = v.cluster_bytes();
        walk(v, v.root(), "/", 0, state);
        // With no label entry in the root, the boot sector's label field is used: offset 71 on
        // FAT32, 43 otherwise.
        if (state.label.empty())
            state.label =
                cut_blanks(std::string(reinterpret_cast<const char*>(boot) + (v.bits() == 32 ? 71 : 43), 11));
        if (state.label == "NO NAME")
            state.label.clear();
    }
    ::close(fd);
    return state;
}

std::string describe_files(const CardState& state) {
    if (state.files.empty())
        return "(none)";
    std::string text;
    // Listed in the map's full-path order, shown without folders, each hash cut to its last five
    // decimal digits.
    for (const auto& [name, hash] : state.files)
        text += (text.empty() ? "" : ", ") + std::filesystem::path(name).filename().string() + " #" +
                std::to_string(hash % 100000);
    if (!state.error.empty())
        text += " (" + state.error + ")";
    return text;
}

std::string describe(const CardState& state) {
    char bytes[64];
    // A card that failed the checks is shown by the bytes a wipe clears, e.g. "no file system
    // (byte 0 00, mark 0000)".
    if (state.fat_type == "none") {
        std::snprintf(bytes, sizeof bytes, "no file system (byte 0 %02X, mark %04X)", state.jump,
                      state.signature);
        return bytes;
    }
    // The label's bytes are in an OEM code page: beyond ASCII they are shown in hex.
    std::string label;
    for (unsigned char c : state.label) {
        std::snprintf(bytes, sizeof bytes, "\\x%02X", c);
        // Byte 0xC4 becomes the four characters \xC4.
        label += c < 0x80 ? std::string(1, char(c)) : std::string(bytes);
    }
    // Cluster size in whole KB: 32768 gives "32 KB".
    return state.fat_type + ", " + std::to_string(state.cluster_bytes / 1024) + " KB clusters, label " +
           (label.empty() ? "(none)" : "\"" + label + "\"");
}

} // namespace card_test
