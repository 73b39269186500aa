// The type byte of a frame: which payload follows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane {

enum class MessageType : std::uint8_t {
    hello = 1,   // viewer -> extending side, first message of a connection: JSON ViewerHello
    config = 2,  // extending side -> viewer: JSON StreamConfig
    video = 3,   // extending side -> viewer: binary VideoPacket
    input = 4,   // viewer -> extending side: binary InputEvent
    ping = 5,    // 8-byte clock value; both sides answer a ping they receive
    pong = 6,    // the ping's payload echoed
    bye = 7,     // end reason in UTF-8
};

// The type of a raw byte; none for 0 and 8-255.
std::optional<MessageType> messageTypeFromRaw(std::uint8_t raw);

constexpr std::uint8_t rawValue(MessageType type) {
    return static_cast<std::uint8_t>(type);
}

// "hello", "config", ...: for logs and test messages.
std::string_view describe(MessageType type);

}  // namespace orvane
