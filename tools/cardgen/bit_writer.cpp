/*
 * Packs H.264 syntax elements into bytes and wraps a finished payload as an Annex-B NAL unit.
 * BitWriter collects bits most significant first in `pending_` and moves each completed byte into
 * `bytes_`; the Exp-Golomb writers and the alignment helpers all feed through put_bits. A payload
 * must end byte aligned, normally through put_trailing_bits, before bytes() hands it out.
 * annexb_nal then takes those bytes and inserts emulation prevention bytes.
 */
#include "bit_writer.h"

#include <stdexcept>

namespace cardgen {

void BitWriter::put_bits(std::uint32_t value, int count) {
    if (count < 0 || count > 32) {
        throw std::invalid_argument("bit count out of range");
    }
    // Bits go out from bit count-1 down to 0, so 0b101 with count 3 is written as 1, 0, 1.
    for (int i = count - 1; i >= 0; --i) {
        pending_ = (pending_ << 1) | ((value >> i) & 1u);
        if (++bit_count_ == 8) {
            bytes_.push_back(static_cast<std::uint8_t>(pending_));
            pending_ = 0;
            bit_count_ = 0;
        }
    }
}

void BitWriter::put_ue(std::uint32_t value) {
    // ue(v) writes `length` zero bits and then value+1 in length+1 bits. For value 3, code is 4
    // (100b), length is 2, and the output is 00100. The 64-bit code keeps value 0xFFFFFFFF from
    // wrapping.
    const std::uint64_t code = static_cast<std::uint64_t>(value) + 1;
    int length = 0;
    while ((code >> (length + 1)) != 0) {
        ++length;
    }
    put_bits(0, length);
    // code has length + 1 significant bits; write them in two parts to stay within 32.
    if (length + 1 > 32) {
        put_bits(static_cast<std::uint32_t>(code >> 32), length + 1 - 32);
        put_bits(static_cast<std::uint32_t>(code), 32);
    } else {
        put_bits(static_cast<std::uint32_t>(code), length + 1);
    }
}

void BitWriter::put_se(std::int32_t value) {
    const std::int64_t v = value;
    // Positive values map to odd codes and the others to even codes: 1 becomes 1, -1 becomes 2, 2
    // becomes 3 and -2 becomes 4. The 64-bit product keeps INT32_MIN from overflowing.
    put_ue(static_cast<std::uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

void BitWriter::align_zero() {
    if (bit_count_ != 0) {
        put_bits(0, 8 - bit_count_);
    }
}

void BitWriter::put_trailing_bits() {
    put_bit(true);
    align_zero();
}

const std::vector<std::uint8_t>& BitWriter::bytes() const {
    if (bit_count_ != 0) {
        throw std::logic_error("bit writer is not byte aligned");
    }
    return bytes_;
}

std::vector<std::uint8_t> annexb_nal(std::uint8_t header, const std::vector<std::uint8_t>& rbsp) {
    std::vector<std::uint8_t> out{0, 0, 0, 1, header};
    out.reserve(out.size() + rbsp.size() + rbsp.size() / 64 + 2);
    int zeros = 0;
    for (const std::uint8_t b : rbsp) {
        // After two zero bytes, any byte of 0..3 gets a 03 in front of it. 00 00 01 becomes 00 00
        // 03 01. The zero run restarts after the inserted byte.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    // A payload may not end in a zero byte; trailing bits guarantee that for our payloads,
    // but keep the stream valid for any input.
    if (!rbsp.empty() && rbsp.back() == 0) {
        out.push_back(3);
    }
    return out;
}

} // namespace cardgen
