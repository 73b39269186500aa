// What the frame reader and the payload decoders fail with.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

struct FrameError {
    enum class Kind : std::uint8_t {
        unknownType,  // a complete frame carries a type byte outside 1-7; `typeByte` holds it
        oversize,     // the length field exceeds the reader's limit; `announcedLength` holds it
        malformed,    // the length field is 0, or a payload does not decode
    };

    Kind kind = Kind::malformed;
    std::uint8_t typeByte = 0;
    std::int64_t announcedLength = 0;

    static FrameError unknownType(std::uint8_t type) { return {Kind::unknownType, type, 0}; }
    static FrameError oversize(std::int64_t length) { return {Kind::oversize, 0, length}; }
    static FrameError malformed() { return {Kind::malformed, 0, 0}; }

    friend bool operator==(const FrameError&, const FrameError&) = default;
};

// "unknownType(8)", "oversize(67108865)", "malformed": for logs and test messages.
std::string describe(const FrameError& error);

}  // namespace orvane
