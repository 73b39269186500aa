// Cuts frames out of a received byte stream that arrives in pieces of any size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "OrvaneKit/Protocol/Frame.hpp"
#include "OrvaneKit/Protocol/FrameError.hpp"
#include "OrvaneKit/Protocol/OrvaneConstants.hpp"
#include "OrvaneKit/Runtime/Result.hpp"

namespace orvane {

// A plain value without locking, used on its owner's serial queue. Consumed bytes are discarded only
// once more than 64 KiB of them have piled up and they make up more than half of the buffer, so the
// buffer is not shifted after every frame and the copying stays proportional to the data received.
class FrameReader {
  public:
    explicit FrameReader(std::int64_t maxFrameBytes = OrvaneConstants::maxFrameBytes)
        : maxFrameBytes_(maxFrameBytes) {}

    void append(std::span<const std::uint8_t> bytes);

    // The next complete frame, or none while the buffered bytes do not hold one yet. Fails with
    // malformed for a length field of 0 and oversize for one above maxFrameBytes as soon as the four
    // length bytes are there, and with unknownType once the whole frame is. A failure changes nothing,
    // so calling again reports it again. The payload is a copy of its own.
    Result<std::optional<Frame>, FrameError> next();

    // Bytes received but not yet returned in frames.
    std::int64_t bufferedByteCount() const { return static_cast<std::int64_t>(buffer_.size()) - offset_; }
    std::int64_t maxFrameBytes() const { return maxFrameBytes_; }

    // Bytes received and not yet discarded, and the index in them of the first unconsumed byte.
    std::span<const std::uint8_t> buffer() const { return buffer_; }
    std::int64_t offset() const { return offset_; }

  private:
    static constexpr std::int64_t compactionThreshold = 65'536;
    // Payloads from this size on are handed out in the buffer's storage, not copied.
    static constexpr std::uint32_t moveOutBytes = 1'048'576;

    std::vector<std::uint8_t> buffer_;
    std::int64_t offset_ = 0;
    std::int64_t maxFrameBytes_;
};

}  // namespace orvane
