#include "h264_pcm.h"

#include <algorithm>

namespace mfttest {

namespace {

// Bits most significant first, with the Exp-Golomb codes of the H.264 syntax.
class bitWriter {
 public:
  void bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; i--) bit((value >> i) & 1);
  }
  void bit(unsigned b) {
    cur_ = uint8_t((cur_ << 1) | (b & 1));
    if (++used_ == 8) {
      out_.push_back(cur_);
      cur_ = 0;
      used_ = 0;
    }
  }
  void ue(uint32_t v) {
    const uint64_t code = uint64_t(v) + 1;
    int len = 0;
    while ((code >> len) > 1) len++;
    bits(0, len);
    bits(uint32_t(code), len + 1);
  }
  void se(int32_t v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }
  bool aligned() const { return used_ == 0; }
  void alignZero() {
    while (!aligned()) bit(0);
  }
  void byte(uint8_t b) { out_.push_back(b); }  // only when aligned
  // rbsp_trailing_bits: a stop bit, then zeros to the byte boundary.
  void trailing() {
    bit(1);
    alignZero();
  }
  std::vector<uint8_t>& data() { return out_; }

 private:
  std::vector<uint8_t> out_;
  uint8_t cur_ = 0;
  int used_ = 0;
};

// A start code, the NAL header and the payload with emulation prevention
// bytes, so that no start code appears inside it.
void appendNAL(std::vector<uint8_t>& out, int refIdc, int type, const std::vector<uint8_t>& rbsp) {
  out.insert(out.end(), {0, 0, 0, 1, uint8_t((refIdc << 5) | type)});
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

}  // namespace

pcmWriter::pcmWriter(int width, int height)
    : w_(width), h_(height), mbW_((width + 15) / 16), mbH_((height + 15) / 16) {}

std::vector<uint8_t> pcmWriter::header() const {
  std::vector<uint8_t> out;
  bitWriter sps;
  sps.bits(66, 8);                               // profile_idc: baseline
  sps.bits(0x40, 8);                             // constraint_set1: constrained baseline
  sps.bits(mbW_ * mbH_ <= 8192 ? 40 : 51, 8);    // level_idc
  sps.ue(0);                                     // seq_parameter_set_id
  sps.ue(0);                                     // log2_max_frame_num_minus4
  sps.ue(2);                                     // pic_order_cnt_type: output order is decoding order
  sps.ue(1);                                     // max_num_ref_frames
  sps.bit(0);                                    // gaps_in_frame_num_value_allowed_flag
  sps.ue(mbW_ - 1);                              // pic_width_in_mbs_minus1
  sps.ue(mbH_ - 1);                              // pic_height_in_map_units_minus1
  sps.bit(1);                                    // frame_mbs_only_flag
  sps.bit(1);                                    // direct_8x8_inference_flag
  const int cropRight = (mbW_ * 16 - w_) / 2, cropBottom = (mbH_ * 16 - h_) / 2;
  sps.bit(cropRight || cropBottom);              // frame_cropping_flag (units of 2 pixels)
  if (cropRight || cropBottom) {
    sps.ue(0);
    sps.ue(cropRight);
    sps.ue(0);
    sps.ue(cropBottom);
  }
  sps.bit(0);  // vui_parameters_present_flag
  sps.trailing();
  appendNAL(out, 3, 7, sps.data());

  bitWriter pps;
  pps.ue(0);     // pic_parameter_set_id
  pps.ue(0);     // seq_parameter_set_id
  pps.bit(0);    // entropy_coding_mode_flag: CAVLC
  pps.bit(0);    // bottom_field_pic_order_in_frame_present_flag
  pps.ue(0);     // num_slice_groups_minus1
  pps.ue(0);     // num_ref_idx_l0_default_active_minus1
  pps.ue(0);     // num_ref_idx_l1_default_active_minus1
  pps.bit(0);    // weighted_pred_flag
  pps.bits(0, 2);  // weighted_bipred_idc
  pps.se(0);     // pic_init_qp_minus26
  pps.se(0);     // pic_init_qs_minus26
  pps.se(0);     // chroma_qp_index_offset
  pps.bit(1);    // deblocking_filter_control_present_flag
  pps.bit(0);    // constrained_intra_pred_flag
  pps.bit(0);    // redundant_pic_cnt_present_flag
  pps.trailing();
  appendNAL(out, 3, 8, pps.data());
  return out;
}

std::vector<uint8_t> pcmWriter::picture(std::span<const uint8_t> nv12, bool key, bool withHeader) {
  if (key) frameNum_ = 0;
  bitWriter s;
  s.ue(0);                 // first_mb_in_slice
  s.ue(7);                 // slice_type: I, every slice of the picture
  s.ue(0);                 // pic_parameter_set_id
  s.bits(frameNum_, 4);    // frame_num
  if (key) s.ue(idrId_++ % 65536);  // idr_pic_id
  if (key) {
    s.bit(0);  // no_output_of_prior_pics_flag
    s.bit(0);  // long_term_reference_flag
  } else {
    s.bit(0);  // adaptive_ref_pic_marking_mode_flag: sliding window
  }
  s.se(0);  // slice_qp_delta
  s.ue(1);  // disable_deblocking_filter_idc: off, the samples are exact

  const uint8_t* y = nv12.data();
  const uint8_t* uv = nv12.data() + size_t(w_) * h_;
  auto luma = [&](int px, int py) { return y[size_t(std::min(py, h_ - 1)) * w_ + std::min(px, w_ - 1)]; };
  auto chroma = [&](int cx, int cy, int c) {
    return uv[size_t(std::min(cy, h_ / 2 - 1)) * w_ + 2 * std::min(cx, w_ / 2 - 1) + c];
  };
  for (int my = 0; my < mbH_; my++)
    for (int mx = 0; mx < mbW_; mx++) {
      s.ue(25);  // mb_type: I_PCM
      s.alignZero();
      for (int j = 0; j < 16; j++)
        for (int i = 0; i < 16; i++) s.byte(luma(mx * 16 + i, my * 16 + j));
      for (int c = 0; c < 2; c++)
        for (int j = 0; j < 8; j++)
          for (int i = 0; i < 8; i++) s.byte(chroma(mx * 8 + i, my * 8 + j, c));
    }
  s.trailing();
  frameNum_ = (frameNum_ + 1) % 16;

  std::vector<uint8_t> out;
  if (key && withHeader) out = header();
  appendNAL(out, 3, key ? 5 : 1, s.data());
  return out;
}

}  // namespace mfttest
