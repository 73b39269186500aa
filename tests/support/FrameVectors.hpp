// The framing test vectors of tests/vectors/frames.json, which the browser page's framing test reads
// too: both ends of the browser link are checked against the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

struct FrameVectors {
    using Bytes = std::vector<std::uint8_t>;

    struct Frame {
        std::string name;
        std::uint8_t type = 0;
        Bytes payload;
        Bytes bytes;  // the whole frame on the wire
    };
    struct Expected {
        std::uint8_t type = 0;
        Bytes payload;
    };
    struct Error {
        std::string kind;  // "malformed", "oversize" or "unknownType"
        std::int64_t value = 0;
    };
    // Chunks given to a reader in turn, each followed by reading until it waits or fails.
    struct Stream {
        std::string name;
        std::vector<Bytes> chunks;
        std::vector<Expected> frames;
        std::optional<Error> error;  // none: the reader waits for more
        std::int64_t buffered = 0;   // bytes received and not returned in frames, at the end
    };
    // A WebSocket message, which must hold exactly one frame.
    struct Message {
        std::string name;
        Bytes bytes;
        bool oneFrame = false;
    };

    std::int64_t maxFrameBytes = 0;
    std::vector<Frame> frames;
    std::vector<Stream> streams;
    std::vector<Message> messages;
};

// Read once from the source tree; a missing or broken file fails the test that asks.
const FrameVectors& frameVectors();

}  // namespace orvane::test
