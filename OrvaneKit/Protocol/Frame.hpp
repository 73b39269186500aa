// One message on the wire: its type and its payload bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "OrvaneKit/Protocol/MessageType.hpp"

namespace orvane {

struct Frame {
    MessageType type = MessageType::hello;
    std::vector<std::uint8_t> payload;

    friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace orvane
