#include "h264_writer.h"

#include "bit_writer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace cardgen {

namespace {

constexpr int kLog2MaxFrameNum = 4;
constexpr int kLog2MaxPocLsb = 8;
constexpr std::uint8_t kNalSps = 0x67;
constexpr std::uint8_t kNalPps = 0x68;
constexpr std::uint8_t kNalIdr = 0x65;
constexpr std::uint8_t kNalRefSlice = 0x41;
constexpr std::uint8_t kNalNonRefSlice = 0x01;
constexpr std::uint32_t kMbTypeI16x16Dc = 3; // I_16x16_2_0_0: DC prediction, no coded residual
constexpr std::uint32_t kMbTypeIPcm = 25;

struct Level {
    int idc;
    int max_frame_mbs;
    int max_mbs_per_second;
};

constexpr Level kLevels[] = {{10, 99, 1485},      {11, 396, 3000},    {12, 396, 6000},    {13, 396, 11880},
                             {20, 396, 11880},    {21, 792, 19800},   {22, 1620, 20250},  {30, 1620, 40500},
                             {31, 3600, 108000},  {32, 5120, 216000}, {40, 8192, 245760}, {42, 8704, 522240},
                             {50, 22080, 589824}, {51, 36864, 983040}};

int level_for(int frame_mbs) {
    for (const Level& level : kLevels) {
        if (frame_mbs <= level.max_frame_mbs && frame_mbs * 30 <= level.max_mbs_per_second) {
            return level.idc;
        }
    }
    return 52;
}

std::uint8_t clamp8(double v) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
}

// coeff_token of a block with no coefficient (TotalCoeff 0, TrailingOnes 0) for the table nC selects.
void put_empty_coeff_token(BitWriter& bits, int nc) {
    if (nc < 2) {
        bits.put_bits(0b1, 1);
    } else if (nc < 4) {
        bits.put_bits(0b11, 2);
    } else if (nc < 8) {
        bits.put_bits(0b1111, 4);
    } else {
        bits.put_bits(0b000011, 6);
    }
}

} // namespace

YuvColour YuvColour::from_rgb(int r, int g, int b) {
    return {clamp8(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0),
            clamp8(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0),
            clamp8(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0)};
}

H264Writer::H264Writer(int width, int height, H264Options options)
    : width_(width), height_(height), mb_width_((width + 15) / 16), mb_height_((height + 15) / 16),
      options_(options) {
    if (width < 16 || height < 16 || width % 2 != 0 || height % 2 != 0 || width > 8192 || height > 8192) {
        throw std::invalid_argument("unsupported picture size " + std::to_string(width) + "x" +
                                    std::to_string(height));
    }
}

std::vector<std::uint8_t> H264Writer::sps() const {
    BitWriter bits;
    bits.put_bits(66, 8);   // profile_idc: Baseline
    bits.put_bits(0xC0, 8); // constraint_set0 and set1: decodable by Baseline and Main decoders
    bits.put_bits(static_cast<std::uint32_t>(level_for(mb_width_ * mb_height_)), 8);
    bits.put_ue(0);                    // seq_parameter_set_id
    bits.put_ue(kLog2MaxFrameNum - 4); // log2_max_frame_num_minus4
    bits.put_ue(0);                    // pic_order_cnt_type 0: non-reference pictures may follow each other
    bits.put_ue(kLog2MaxPocLsb - 4);   // log2_max_pic_order_cnt_lsb_minus4
    bits.put_ue(1);                    // max_num_ref_frames
    bits.put_bit(false);               // gaps_in_frame_num_value_allowed_flag
    bits.put_ue(static_cast<std::uint32_t>(mb_width_ - 1));
    bits.put_ue(static_cast<std::uint32_t>(mb_height_ - 1));
    bits.put_bit(true); // frame_mbs_only_flag
    bits.put_bit(true); // direct_8x8_inference_flag
    const int crop_right = mb_width_ * 16 - width_;
    const int crop_bottom = mb_height_ * 16 - height_;
    const bool crop = crop_right != 0 || crop_bottom != 0;
    bits.put_bit(crop);
    if (crop) {
        // Offsets count in units of two samples for 4:2:0 frame pictures.
        bits.put_ue(0);
        bits.put_ue(static_cast<std::uint32_t>(crop_right / 2));
        bits.put_ue(0);
        bits.put_ue(static_cast<std::uint32_t>(crop_bottom / 2));
    }
    bits.put_bit(false); // vui_parameters_present_flag
    bits.put_trailing_bits();
    return annexb_nal(kNalSps, bits.bytes());
}

std::vector<std::uint8_t> H264Writer::pps() const {
    BitWriter bits;
    bits.put_ue(0);      // pic_parameter_set_id
    bits.put_ue(0);      // seq_parameter_set_id
    bits.put_bit(false); // entropy_coding_mode_flag: CAVLC
    bits.put_bit(false); // bottom_field_pic_order_in_frame_present_flag
    bits.put_ue(0);      // num_slice_groups_minus1
    bits.put_ue(0);      // num_ref_idx_l0_default_active_minus1
    bits.put_ue(0);      // num_ref_idx_l1_default_active_minus1
    bits.put_bit(false); // weighted_pred_flag
    bits.put_bits(0, 2); // weighted_bipred_idc
    bits.put_se(0);      // pic_init_qp_minus26
    bits.put_se(0);      // pic_init_qs_minus26
    bits.put_se(0);      // chroma_qp_index_offset
    bits.put_bit(true);  // deblocking_filter_control_present_flag
    bits.put_bit(false); // constrained_intra_pred_flag
    bits.put_bit(false); // redundant_pic_cnt_present_flag
    bits.put_trailing_bits();
    return annexb_nal(kNalPps, bits.bytes());
}

std::vector<std::uint8_t> H264Writer::idr_slice(YuvColour colour) const {
    BitWriter bits;
    bits.put_ue(0); // first_mb_in_slice
    bits.put_ue(7); // slice_type: I, every slice of the picture
    bits.put_ue(0); // pic_parameter_set_id
    bits.put_bits(0, kLog2MaxFrameNum);
    bits.put_ue(idr_count_ % 65536); // idr_pic_id differs between neighbouring IDR pictures
    bits.put_bits(0, kLog2MaxPocLsb);
    bits.put_bit(false); // no_output_of_prior_pics_flag
    bits.put_bit(false); // long_term_reference_flag
    bits.put_se(0);      // slice_qp_delta
    bits.put_ue(1);      // disable_deblocking_filter_idc: keep the flat colour exact

    // Samples of value 0 were forbidden in I_PCM by early editions of the standard.
    const std::uint8_t y = std::max<std::uint8_t>(colour.y, 1);
    const std::uint8_t cb = std::max<std::uint8_t>(colour.cb, 1);
    const std::uint8_t cr = std::max<std::uint8_t>(colour.cr, 1);
    auto put_pcm = [&] {
        bits.put_ue(kMbTypeIPcm);
        bits.align_zero();
        for (int i = 0; i < 256; ++i) {
            bits.put_bits(y, 8);
        }
        for (int i = 0; i < 64; ++i) {
            bits.put_bits(cb, 8);
        }
        for (int i = 0; i < 64; ++i) {
            bits.put_bits(cr, 8);
        }
    };

    const bool all_pcm = options_.coding == KeyFrameCoding::AllPcm;
    for (int mby = 0; mby < mb_height_; ++mby) {
        for (int mbx = 0; mbx < mb_width_; ++mbx) {
            if (all_pcm || (mbx == 0 && mby == 0)) {
                put_pcm();
                continue;
            }
            bits.put_ue(kMbTypeI16x16Dc);
            bits.put_ue(0); // intra_chroma_pred_mode: DC
            bits.put_se(0); // mb_qp_delta
            // nC of the Intra16x16 DC block: an I_PCM neighbour counts 16, an I_16x16 neighbour
            // without AC residual 0; only the first macroblock is I_PCM.
            const bool left = mbx > 0;
            const bool top = mby > 0;
            const int n_left = left ? ((mbx - 1 == 0 && mby == 0) ? 16 : 0) : 0;
            const int n_top = top ? ((mbx == 0 && mby - 1 == 0) ? 16 : 0) : 0;
            int nc = 0;
            if (left && top) {
                nc = (n_left + n_top + 1) >> 1;
            } else if (left) {
                nc = n_left;
            } else if (top) {
                nc = n_top;
            }
            put_empty_coeff_token(bits, nc);
        }
    }
    bits.put_trailing_bits();
    return annexb_nal(kNalIdr, bits.bytes());
}

void H264Writer::finish(std::vector<std::uint8_t>& au) const {
    if (options_.even_size && au.size() % 2 != 0) {
        au.push_back(0);
    }
}

std::vector<std::uint8_t> H264Writer::key_frame(YuvColour colour) {
    std::vector<std::uint8_t> au = sps();
    const std::vector<std::uint8_t> p = pps();
    au.insert(au.end(), p.begin(), p.end());
    const std::vector<std::uint8_t> slice = idr_slice(colour);
    au.insert(au.end(), slice.begin(), slice.end());
    ++idr_count_;
    have_key_ = true;
    prev_ref_frame_num_ = 0;
    pictures_since_idr_ = 0;
    finish(au);
    return au;
}

std::vector<std::uint8_t> H264Writer::p_skip_frame(bool reference) {
    if (!have_key_) {
        throw std::logic_error("a P picture needs a key frame before it");
    }
    constexpr std::uint32_t max_frame_num = 1u << kLog2MaxFrameNum;
    // Every picture after a reference picture takes its frame_num + 1; consecutive
    // non-reference pictures share that number (allowed with picture order count type 0).
    const std::uint32_t frame_num = (prev_ref_frame_num_ + 1) % max_frame_num;
    ++pictures_since_idr_;
    const std::uint32_t poc_lsb = (2 * pictures_since_idr_) % (1u << kLog2MaxPocLsb);

    BitWriter bits;
    bits.put_ue(0); // first_mb_in_slice
    bits.put_ue(5); // slice_type: P, every slice of the picture
    bits.put_ue(0); // pic_parameter_set_id
    bits.put_bits(frame_num, kLog2MaxFrameNum);
    bits.put_bits(poc_lsb, kLog2MaxPocLsb);
    bits.put_bit(false); // num_ref_idx_active_override_flag
    bits.put_bit(false); // ref_pic_list_modification_flag_l0
    if (reference) {
        bits.put_bit(false); // adaptive_ref_pic_marking_mode_flag: sliding window
    }
    bits.put_se(0);                                                  // slice_qp_delta
    bits.put_ue(1);                                                  // disable_deblocking_filter_idc
    bits.put_ue(static_cast<std::uint32_t>(mb_width_ * mb_height_)); // mb_skip_run: every macroblock
    bits.put_trailing_bits();
    if (reference) {
        prev_ref_frame_num_ = frame_num;
    }
    std::vector<std::uint8_t> au = annexb_nal(reference ? kNalRefSlice : kNalNonRefSlice, bits.bytes());
    finish(au);
    return au;
}

int first_nal_type(const std::vector<std::uint8_t>& au) {
    if (au.size() < 5 || au[0] != 0 || au[1] != 0 || au[2] != 0 || au[3] != 1) {
        return -1;
    }
    return au[4] & 0x1f;
}

} // namespace cardgen
