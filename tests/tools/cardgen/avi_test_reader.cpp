/*
 * Parses a recording's AVI bytes the way the tests need them: parse_avi checks the RIFF/AVI
 * header, walks the top-level chunks inside the first 512 bytes to find the movi list, reads an
 * idx1 index when one sits right after that list, and then scans the media chunks from movi_start.
 * The u32, fourcc and payload readers work on the stored bytes and serve both the parser and tests
 * that inspect raw offsets. read_avi and read_text load whole files in binary mode and throw
 * std::runtime_error when a file cannot be opened.
 */
#include "avi_test_reader.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace cardgen_test {

// Little-endian read; the top byte is widened to 32 bits before its shift so a value of 0x80 or
// more cannot overflow a signed int.
std::uint32_t AviFile::u32(std::size_t at) const {
    if (at + 4 > bytes.size()) {
        throw std::out_of_range("read past the end of the file");
    }
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Past the end it returns an empty string instead of throwing, so a short file simply fails every
// id comparison.
std::string AviFile::fourcc(std::size_t at) const {
    if (at + 4 > bytes.size()) {
        return {};
    }
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// Skips the 8-byte chunk header and clamps to the file end, so a cut last chunk yields only the
// bytes that are present.
std::vector<std::uint8_t> AviFile::payload(const ScannedChunk& c) const {
    const std::size_t begin = c.offset + 8;
    const std::size_t end = std::min<std::size_t>(begin + c.size, bytes.size());
    return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

AviFile parse_avi(std::vector<std::uint8_t> bytes) {
    AviFile f;
    f.bytes = std::move(bytes);
    f.riff_ok = f.fourcc(0) == "RIFF" && f.fourcc(8) == "AVI ";
    if (!f.riff_ok) {
        return f;
    }
    // Starting at 512 caps the walk there when no movi list exists; once the list is found,
    // movi_start drops to its data start and the loop ends after stepping over the list.
    std::uint64_t movi_start = 512;
    std::uint64_t offset = 12;
    while (offset < movi_start && offset + 12 <= 512 && offset + 12 <= f.bytes.size()) {
        const std::string id = f.fourcc(offset);
        std::uint64_t size = f.u32(offset + 4);
        // Chunk sizes are rounded up to even here, e.g. 8001 becomes 8002, unlike the media scan
        // below.
        size += size & 1;
        if (id == "LIST" && f.fourcc(offset + 8) == "movi") {
            movi_start = offset + 12;
        }
        // Stepping over a LIST movi at 500 lands at the idx1 offset; with a movi size of 0 it
        // lands at 508, which ends the walk.
        offset += 8 + size;
    }
    f.movi_start = static_cast<std::uint32_t>(movi_start);
    f.walk_end = static_cast<std::uint32_t>(std::min<std::uint64_t>(offset, 0xffffffffu));
    if (offset + 8 <= f.bytes.size() && f.fourcc(offset) == "idx1") {
        f.has_idx1 = true;
        // n is the index size in bytes; each entry takes 16 bytes, and reading stops at n or at
        // the file end, whichever comes first.
        const std::uint32_t n = f.u32(offset + 4);
        for (std::uint64_t at = offset + 8; at + 16 <= offset + 8 + n && at + 16 <= f.bytes.size();
             at += 16) {
            IndexEntry e;
            e.fourcc = f.fourcc(at);
            e.flags = f.bytes[at + 4];
            e.millisecond = f.bytes[at + 5] | f.bytes[at + 6] << 8;
            e.second = f.bytes[at + 7];
            e.offset = f.u32(at + 8);
            e.size = f.u32(at + 12);
            f.index.push_back(e);
        }
    }
    // Media chunks follow each other without pad bytes.
    std::uint64_t pos = movi_start;
    const std::uint64_t movi_end = f.has_idx1 ? offset : f.bytes.size();
    while (pos + 8 <= movi_end) {
        ScannedChunk c;
        c.fourcc = f.fourcc(pos);
        c.offset = static_cast<std::uint32_t>(pos);
        c.size = f.u32(pos + 4);
        c.complete = pos + 8 + c.size <= f.bytes.size();
        f.chunks.push_back(c);
        pos += 8 + static_cast<std::uint64_t>(c.size);
    }
    return f;
}

AviFile read_avi(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return parse_avi(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace cardgen_test
