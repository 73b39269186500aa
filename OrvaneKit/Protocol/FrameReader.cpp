/*
 * Received bytes collect in buffer_, and offset_ marks where the next frame starts. next() moves
 * offset_ only after copying a frame out, so waiting and failing leave both untouched.
 */
#include "OrvaneKit/Protocol/FrameReader.hpp"

#include <cstring>

#include "OrvaneKit/Protocol/BigEndian.hpp"
#include "OrvaneKit/Protocol/ByteCopy.hpp"

namespace orvane {

void FrameReader::append(std::span<const std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

Result<std::optional<Frame>, FrameError> FrameReader::next() {
    const std::int64_t available = bufferedByteCount();
    if (available < 4) {
        return std::optional<Frame>{};
    }
    const std::uint8_t* start = buffer_.data() + offset_;
    // Held in 64 bits, so adding 4 to the largest length cannot overflow.
    const std::int64_t length = bigEndian::read32(start);
    if (length == 0) {
        return failure(FrameError::malformed());
    }
    // Checked before waiting for the body, so an oversize frame is never awaited.
    if (length > maxFrameBytes_) {
        return failure(FrameError::oversize(length));
    }
    if (available < length + 4) {
        return std::optional<Frame>{};
    }
    const auto type = messageTypeFromRaw(start[4]);
    if (!type) {
        return failure(FrameError::unknownType(start[4]));
    }
    // Copied before the shift below overwrites these bytes; length 1 gives an empty payload.
    Frame frame{*type, copied(std::span(start + 5, static_cast<std::size_t>(length - 1)))};
    offset_ += length + 4;

    const auto size = static_cast<std::int64_t>(buffer_.size());
    // With offset_ 70,000, a size of 100,000 moves 30,000 bytes to the front; a size of 150,000
    // moves nothing.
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
