/*
 * Works out the picture size in pixels that an H.264 sequence parameter set announces. Its fields
 * have no fixed positions, so readSPSPictureSize reads them all in stream order through a
 * BitReader, including those it has no use for. A read past the end or a value out of range sets a
 * flag in the reader that stays set; the loops test it to end early, and the result is refused
 * once, before any size is computed.
 */
#include "OrvaneKit/Media/VideoDecoderSPS.hpp"

#include <algorithm>
#include <array>

#include "OrvaneKit/Platform/NALU.hpp"

namespace orvane {

namespace {

// Reads the payload bits of a NAL unit, skipping each emulation prevention byte (the 03 of 00 00 03).
class BitReader {
  public:
    explicit BitReader(std::span<const std::uint8_t> payload) : data_(payload) {}

    bool failed() const { return failed_; }
    void fail() { failed_ = true; }

    // Bits come highest first. Past the end it returns 0 and marks the reader failed.
    std::uint32_t bit() {
        if (bitInByte_ == 0 && !nextByte()) {
            failed_ = true;
            return 0;
        }
        --bitInByte_;
        return (current_ >> bitInByte_) & 1;
    }

    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            value = (value << 1) | bit();
        }
        return value;
    }

    // ue(v): exp-Golomb; values beyond 32 bits mark the reader failed.
    std::uint64_t unsignedGolomb() {
        // For the bits 00101: two zeros, then the 1 that ends the run, then two more bits with the
        // value 1, giving 4 - 1 + 1 = 4. At most 31 zeros are taken, so the result stays below
        // 2^32.
        int zeros = 0;
        while (!failed_ && bit() == 0) {
            if (++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        return failed_ ? 0 : ((std::uint64_t{1} << zeros) - 1 + bits(zeros));
    }

    // se(v)
    std::int64_t signedGolomb() {
        // Codes 0, 1, 2, 3, 4 stand for 0, 1, -1, 2, -2.
        const std::uint64_t code = unsignedGolomb();
        const auto magnitude = static_cast<std::int64_t>((code + 1) / 2);
        return code % 2 == 1 ? magnitude : -magnitude;
    }

    // ue(v) that must not exceed `largest`.
    std::uint64_t unsignedGolomb(std::uint64_t largest) {
        const std::uint64_t value = unsignedGolomb();
        // An earlier failure is kept. The value is returned even when it is too large, so callers
        // have to go by the flag.
        failed_ = failed_ || value > largest;
        return value;
    }

  private:
    bool nextByte() {
        if (at_ >= data_.size()) {
            return false;
        }
        // The bytes 00 00 03 01 are read as 00 00 01. The count starts again after the skipped
        // byte, so the next one needs two new zero bytes before it.
        if (zeros_ >= 2 && data_[at_] == 3) {
            zeros_ = 0;
            if (++at_ >= data_.size()) {
                return false;
            }
        }
        current_ = data_[at_++];
        zeros_ = current_ == 0 ? zeros_ + 1 : 0;
        bitInByte_ = 8;
        return true;
    }

    std::span<const std::uint8_t> data_;
    std::size_t at_ = 0;
    // Zero bytes delivered in a row up to now.
    int zeros_ = 0;
    std::uint8_t current_ = 0;
    // Bits of current_ not yet read; at 0 the next read loads a byte.
    int bitInByte_ = 0;
    bool failed_ = false;
};

// Profiles whose sequence sets carry the chroma format, bit depths and scaling matrices.
bool hasChromaFields(std::uint32_t profile) {
    constexpr std::array<std::uint32_t, 13> profiles{100, 110, 122, 244, 44,  83, 86,
                                                     118, 128, 138, 139, 134, 135};
    return std::find(profiles.begin(), profiles.end(), profile) != profiles.end();
}

// The values matter only for finding the end: once `next` becomes 0, the remaining entries take no
// bits. A first delta of -8 does that at once, since (8 - 8 + 256) % 256 is 0.
void skipScalingList(BitReader& reader, int size) {
    std::int64_t last = 8;
    std::int64_t next = 8;
    for (int i = 0; i < size && !reader.failed(); ++i) {
        if (next != 0) {
            const std::int64_t delta = reader.signedGolomb();
            if (delta < -128 || delta > 127) {
                reader.fail();
                return;
            }
            // Adding 256 keeps the remainder from going negative: 8 with a delta of -10 gives 254.
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

}  // namespace

std::optional<SPSPictureSize> readSPSPictureSize(std::span<const std::uint8_t> unit) {
    if (NALU::type(unit) != NALU::Type::sps) {
        return std::nullopt;
    }
    BitReader reader(unit.subspan(1));
    const std::uint32_t profile = reader.bits(8);
    reader.bits(16);            // constraint flags, level
    reader.unsignedGolomb(31);  // seq_parameter_set_id
    // 4:2:0, which holds for the profiles that do not carry the field.
    std::uint64_t chromaFormat = 1;
    bool separateColourPlanes = false;
    if (hasChromaFields(profile)) {
        chromaFormat = reader.unsignedGolomb(3);
        if (chromaFormat == 3) {
            separateColourPlanes = reader.bit() == 1;
        }
        reader.unsignedGolomb(6);  // bit depths
        reader.unsignedGolomb(6);
        reader.bit();  // qpprime_y_zero_transform_bypass
        if (reader.bit() == 1) {
            // The first six lists are 4x4 with 16 entries, the others 8x8 with 64; 4:4:4 has four
            // more of the latter.
            for (int i = 0; i < (chromaFormat == 3 ? 12 : 8) && !reader.failed(); ++i) {
                if (reader.bit() == 1) {
                    skipScalingList(reader, i < 6 ? 16 : 64);
                }
            }
        }
    }
    reader.unsignedGolomb(12);  // log2_max_frame_num_minus4
    const std::uint64_t orderType = reader.unsignedGolomb(2);
    if (orderType == 0) {
        reader.unsignedGolomb(12);
    } else if (orderType == 1) {
        reader.bit();
        reader.signedGolomb();
        reader.signedGolomb();
        const std::uint64_t cycle = reader.unsignedGolomb(255);
        for (std::uint64_t i = 0; i < cycle && !reader.failed(); ++i) {
            reader.signedGolomb();
        }
    }
    reader.unsignedGolomb();  // max_num_ref_frames
    reader.bit();             // gaps_in_frame_num_value_allowed
    // Both sizes are stored less one. They are widened to 64 bits first, so neither the addition
    // nor the products below can overflow.
    const auto widthInMacroblocks = static_cast<std::int64_t>(reader.unsignedGolomb()) + 1;
    const auto heightInMapUnits = static_cast<std::int64_t>(reader.unsignedGolomb()) + 1;
    const bool framesOnly = reader.bit() == 1;
    if (!framesOnly) {
        reader.bit();  // mb_adaptive_frame_field
    }
    reader.bit();                        // direct_8x8_inference
    std::array<std::int64_t, 4> crop{};  // left, right, top, bottom
    if (reader.bit() == 1) {
        for (auto& offset : crop) {
            offset = static_cast<std::int64_t>(reader.unsignedGolomb());
        }
    }
    if (reader.failed()) {
        return std::nullopt;
    }
    // Unless all pictures are frames, a map unit covers two rows of macroblocks, so height and
    // vertical cropping both count double.
    const std::int64_t fieldFactor = framesOnly ? 1 : 2;
    // Cropping counts in chroma samples: two luma samples across 4:2:0 and 4:2:2, two down in 4:2:0.
    const bool monochromeCropping = chromaFormat == 0 || separateColourPlanes;
    const std::int64_t cropUnitX = monochromeCropping || chromaFormat == 3 ? 1 : 2;
    const std::int64_t cropUnitY = (monochromeCropping || chromaFormat != 1 ? 1 : 2) * fieldFactor;
    SPSPictureSize size;
    // For 1920x1080 in 4:2:0 frames: 120 macroblocks give 1920, and 68 map units give 1088, less 2
    // * 4 for a bottom crop of 4, which is 1080.
    size.width = widthInMacroblocks * 16 - cropUnitX * (crop[0] + crop[1]);
    size.height = fieldFactor * heightInMapUnits * 16 - cropUnitY * (crop[2] + crop[3]);
    // Crop offsets are not limited when read, so they can exceed the picture; such a set has no
    // usable size.
    if (size.width < 1 || size.height < 1) {
        return std::nullopt;
    }
    return size;
}

}  // namespace orvane
