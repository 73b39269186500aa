/*
 * Packs one picture as a fixed nine-byte header followed by its data, and unpacks it again without
 * looking inside the data.
 */
#include "OrvaneKit/Protocol/VideoPacket.hpp"

#include "OrvaneKit/Protocol/BigEndian.hpp"
#include "OrvaneKit/Protocol/ByteCopy.hpp"

namespace orvane {

namespace {
constexpr std::size_t headerSize = 9;
}  // namespace

std::vector<std::uint8_t> VideoPacket::encoded() const {
    std::uint8_t header[headerSize];
    bigEndian::write64(header, pts);
    header[8] = keyframe ? 1 : 0;
    return concatenated(header, data);
}

Result<VideoPacket, FrameError> VideoPacket::decode(std::span<const std::uint8_t> payload) {
    // Has to come before the reads below, which take bytes 0 to 8 without a check of their own.
    if (payload.size() < headerSize + 1) {
        return failure(FrameError::malformed());
    }
    // The other seven bits are ignored: a flag byte of 3 reads as a keyframe, 2 does not.
    return VideoPacket{bigEndian::read64(payload.data()), (payload[8] & 1) != 0,
                       copied(payload.subspan(headerSize))};
}

}  // namespace orvane
