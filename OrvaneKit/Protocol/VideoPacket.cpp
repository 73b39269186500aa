#include "OrvaneKit/Protocol/VideoPacket.hpp"

#include "OrvaneKit/Protocol/BigEndian.hpp"

namespace orvane {

namespace {
constexpr std::size_t headerSize = 9;
}  // namespace

std::vector<std::uint8_t> VideoPacket::encoded() const {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(data.size() + headerSize);
    bigEndian::append64(bytes, pts);
    bytes.push_back(keyframe ? 1 : 0);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

Result<VideoPacket, FrameError> VideoPacket::decode(std::span<const std::uint8_t> payload) {
    if (payload.size() < headerSize + 1) {
        return failure(FrameError::malformed());
    }
    return VideoPacket{bigEndian::read64(payload.data()), (payload[8] & 1) != 0,
                       std::vector<std::uint8_t>(payload.begin() + headerSize, payload.end())};
}

}  // namespace orvane
