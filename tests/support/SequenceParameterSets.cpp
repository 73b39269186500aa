/*
 * Builds an H.264 sequence parameter set unit for a given picture size. A bit writer packs the
 * fields most significant bit first, in the order the standard fixes, and escapes the payload as
 * each byte completes. The header byte and the caller's trailing bytes are added around the
 * finished payload, outside that escaping.
 */
#include "tests/support/SequenceParameterSets.hpp"

#include <bit>

namespace orvane::test {

namespace {

class BitWriter {
  public:
    void bits(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            bit(static_cast<int>((value >> i) & 1));
        }
    }
    void bit(int value) {
        current_ = static_cast<std::uint8_t>((current_ << 1) | value);
        if (++used_ == 8) {
            flush();
        }
    }
    // Writes value + 1 in binary, preceded by one zero fewer than its digits: 3 becomes 4, binary
    // 100, so 00100 is written.
    void unsignedGolomb(std::uint64_t value) {
        const int length = std::bit_width(value + 1);
        bits(0, length - 1);
        bits(value + 1, length);
    }
    // The stop bit, then zeros to the byte's end; emulation prevention where the payload needs it.
    std::vector<std::uint8_t> finish() {
        bit(1);
        while (used_ != 0) {
            bit(0);
        }
        return std::move(bytes_);
    }

  private:
    void flush() {
        // After two zero bytes, a byte of 0 to 3 could be read as a start code or an escape, so 00
        // 00 01 goes out as 00 00 03 01.
        if (zeros_ >= 2 && current_ <= 3) {
            bytes_.push_back(3);
            zeros_ = 0;
        }
        bytes_.push_back(current_);
        zeros_ = current_ == 0 ? zeros_ + 1 : 0;
        current_ = 0;
        used_ = 0;
    }

    std::vector<std::uint8_t> bytes_;
    std::uint8_t current_ = 0;
    int used_ = 0;
    int zeros_ = 0;
};

}  // namespace

std::vector<std::uint8_t> sequenceParameterSet(std::uint32_t width, std::uint32_t height,
                                               std::vector<std::uint8_t> trailing) {
    // Rounds up to whole macroblocks, in 64 bits so that adding 15 cannot wrap. Both sizes must be
    // nonzero, because one is subtracted from each count below.
    const std::uint64_t widthInMacroblocks = (std::uint64_t{width} + 15) / 16;
    const std::uint64_t heightInMacroblocks = (std::uint64_t{height} + 15) / 16;
    BitWriter writer;
    writer.bits(66, 8);        // Baseline
    writer.bits(0xC0, 8);      // constraint set 0 and 1
    writer.bits(40, 8);        // level 4.0
    writer.unsignedGolomb(0);  // seq_parameter_set_id
    writer.unsignedGolomb(0);  // log2_max_frame_num_minus4
    writer.unsignedGolomb(2);  // pic_order_cnt_type
    writer.unsignedGolomb(1);  // max_num_ref_frames
    writer.bit(0);
    writer.unsignedGolomb(widthInMacroblocks - 1);
    writer.unsignedGolomb(heightInMacroblocks - 1);
    writer.bit(1);  // frame_mbs_only
    writer.bit(1);  // direct_8x8_inference
    const std::uint64_t cropRight = (widthInMacroblocks * 16 - width) / 2;
    // Crop offsets count in steps of two pixels: height 1080 takes 68 macroblocks or 1088 rows,
    // and the 8 spare rows give 4.
    const std::uint64_t cropBottom = (heightInMacroblocks * 16 - height) / 2;
    writer.bit(cropRight != 0 || cropBottom != 0 ? 1 : 0);
    if (cropRight != 0 || cropBottom != 0) {
        // The offsets go left, right, top, bottom; the picture sits at the top left, so left and
        // top are zero.
        writer.unsignedGolomb(0);
        writer.unsignedGolomb(cropRight);
        writer.unsignedGolomb(0);
        writer.unsignedGolomb(cropBottom);
    }
    writer.bit(0);  // no VUI
    std::vector<std::uint8_t> unit{0x67};
    const std::vector<std::uint8_t> payload = writer.finish();
    unit.insert(unit.end(), payload.begin(), payload.end());
    unit.insert(unit.end(), trailing.begin(), trailing.end());
    return unit;
}

}  // namespace orvane::test
