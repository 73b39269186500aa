#include "OrvaneKit/Protocol/FrameReader.hpp"

#include <cstring>

#include "OrvaneKit/Protocol/ByteCopy.hpp"
#include "OrvaneKit/Protocol/FrameHeader.hpp"

namespace orvane {

void FrameReader::append(std::span<const std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

Result<std::optional<Frame>, FrameError> FrameReader::next() {
    const std::int64_t available = bufferedByteCount();
    if (available < static_cast<std::int64_t>(FrameHeader::lengthFieldSize)) {
        return std::optional<Frame>{};
    }
    const std::uint8_t* start = buffer_.data() + offset_;
    const std::uint32_t length = FrameHeader::readLength(start);
    if (length == 0) {
        return failure(FrameError::malformed());
    }
    if (length > maxFrameBytes_) {
        return failure(FrameError::oversize(length));
    }
    const std::int64_t frameBytes = FrameHeader::frameByteCountOfLength(length);
    if (available < frameBytes) {
        return std::optional<Frame>{};
    }
    const std::uint8_t raw = FrameHeader::readType(start);
    const auto type = messageTypeFromRaw(raw);
    if (!type) {
        return failure(FrameError::unknownType(raw));
    }
    if (length - 1 >= moveOutBytes) {
        // A large payload leaves in the buffer's own storage rather than as a copy beside it: what
        // follows the frame (at most what one read brought) moves to a new buffer instead.
        std::vector<std::uint8_t> rest(buffer_.begin() + offset_ + frameBytes, buffer_.end());
        std::memmove(buffer_.data(), start + FrameHeader::size, length - 1);
        buffer_.resize(length - 1);
        Frame frame{*type, std::move(buffer_)};
        buffer_ = std::move(rest);
        offset_ = 0;
        return std::optional<Frame>{std::move(frame)};
    }
    Frame frame{*type, copied(std::span(start + FrameHeader::size, length - 1))};
    offset_ += frameBytes;

    const auto size = static_cast<std::int64_t>(buffer_.size());
    if (offset_ > compactionThreshold && size < 2 * offset_) {
        // Shifting in place keeps the capacity, so the buffer settles at its working size and later
        // appends do not reallocate.
        std::memmove(buffer_.data(), buffer_.data() + offset_, static_cast<std::size_t>(size - offset_));
        buffer_.resize(static_cast<std::size_t>(size - offset_));
        offset_ = 0;
    }
    return std::optional<Frame>{std::move(frame)};
}

}  // namespace orvane
