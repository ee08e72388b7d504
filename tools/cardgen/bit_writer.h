// Bit-level writer for H.264 raw byte sequence payloads (RBSP) and the NAL wrapping around them.
#pragma once

#include <cstdint>
#include <vector>

namespace cardgen {

class BitWriter {
public:
    // Appends the low `count` bits of `value`, most significant first (count 0..32).
    void put_bits(std::uint32_t value, int count);
    void put_bit(bool bit) { put_bits(bit ? 1u : 0u, 1); }
    // Exp-Golomb codes ue(v) and se(v).
    void put_ue(std::uint32_t value);
    void put_se(std::int32_t value);
    // Pads with zero bits up to the next byte boundary.
    void align_zero();
    // rbsp_trailing_bits(): a one bit, then zero bits up to the byte boundary.
    void put_trailing_bits();
    // The bytes written so far; the writer must be byte aligned.
    const std::vector<std::uint8_t>& bytes() const;

private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t pending_ = 0;
    int bit_count_ = 0;
};

// One NAL unit in Annex-B form: 4-byte start code, header byte, payload with emulation prevention
// bytes inserted wherever two zero bytes would be followed by a byte of 0..3.
std::vector<std::uint8_t> annexb_nal(std::uint8_t header, const std::vector<std::uint8_t>& rbsp);

} // namespace cardgen
