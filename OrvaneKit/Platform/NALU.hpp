// H.264 NAL units in the two layouts: start codes (00 00 01 or 00 00 00 01 before each unit) and
// length prefixes (each unit preceded by its big-endian length in `lengthSize` bytes, 4 in our stream).
// Results are copies, never views into the input. A length size of 0 or less is refused: the functions
// that answer optionally answer none, and isKeyframe answers false.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvane {

class NALU {
  public:
    using Bytes = std::vector<std::uint8_t>;

    static constexpr std::array<std::uint8_t, 4> startCode{0, 0, 0, 1};
    // The length size of the stream's packets and of the decompressor's access units.
    static constexpr int streamLengthSize = 4;

    // The nal_unit_type values the program looks for.
    struct Type {
        static constexpr std::uint8_t slice = 1;  // a slice of a picture that is not IDR
        static constexpr std::uint8_t idr = 5;    // a slice of an instantaneous decoder refresh picture
        static constexpr std::uint8_t sps = 7;    // sequence parameter set
        static constexpr std::uint8_t pps = 8;    // picture parameter set
    };

    NALU() = delete;

    // The units between start codes, without them. Bytes before the first start code belong to no unit;
    // empty units are skipped. Of the zero bytes before a 00 00 01, only one counts as part of a 4-byte
    // start code: the others stay at the end of the preceding unit.
    static std::vector<Bytes> splitAnnexB(std::span<const std::uint8_t> data);

    // Each unit prefixed with its length in `lengthSize` bytes, most significant first; below 4 bytes
    // the length keeps only its low bytes. Empty data gives empty data.
    static std::optional<Bytes> annexBToAVCC(std::span<const std::uint8_t> data, int lengthSize);

    // None when a length field or a unit runs past the end, or a length reads as negative (possible with
    // 8 or more length bytes). Empty data gives no units; a zero length gives an empty unit.
    static std::optional<std::vector<Bytes>> splitAVCC(std::span<const std::uint8_t> data, int lengthSize);

    // Every unit behind a 4-byte start code; none when the data does not split.
    static std::optional<Bytes> avccToAnnexB(std::span<const std::uint8_t> data, int lengthSize);

    // The nal_unit_type field of a unit whose first byte is `header`: its low 5 bits.
    static constexpr std::uint8_t typeOfHeader(std::uint8_t header) { return header & 0x1F; }
    // The type of the unit's first byte; none for an empty unit.
    static std::optional<std::uint8_t> type(std::span<const std::uint8_t> unit);

    // Appends `unit` to `out` after its length in `lengthSize` bytes (1 or more), most significant
    // first; below 4 bytes the length keeps only its low bytes.
    static void appendAVCC(Bytes& out, std::span<const std::uint8_t> unit, int lengthSize);

    // The unit whose length field starts at `position` in length-prefixed data, moving `position` past
    // it; none (and `position` unchanged) when the field or the unit runs past the end, the length reads
    // as negative or the length size is 0 or less. The unit is a view into `data`.
    static std::optional<std::span<const std::uint8_t>> nextAVCCUnit(std::span<const std::uint8_t> data,
                                                                     std::size_t& position, int lengthSize);

    // Whether any unit is an IDR slice (type 5). Parameter sets alone are not a key picture.
    static bool isKeyframe(std::span<const std::uint8_t> avcc, int lengthSize);
};

}  // namespace orvane
