/*
 * Maps raw type bytes to message types and message types to their log names.
 */
#include "OrvaneKit/Protocol/MessageType.hpp"

namespace orvane {

std::optional<MessageType> messageTypeFromRaw(std::uint8_t raw) {
    // Works because the values run from hello to bye without gaps; a type added after bye needs a
    // new upper bound here.
    if (raw < rawValue(MessageType::hello) || raw > rawValue(MessageType::bye)) {
        return std::nullopt;
    }
    return static_cast<MessageType>(raw);
}

std::string_view describe(MessageType type) {
    switch (type) {
        case MessageType::hello:
            return "hello";
        case MessageType::config:
            return "config";
        case MessageType::video:
            return "video";
        case MessageType::input:
            return "input";
        case MessageType::ping:
            return "ping";
        case MessageType::pong:
            return "pong";
        case MessageType::bye:
            return "bye";
    }
    // Reached only when the value matches no enumerator, as a cast can produce.
    return "unknown";
}

}  // namespace orvane
