// What a viewer needs to set up its decoder: the JSON payload of a `config` frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane {

struct StreamConfig {
    std::string codec;  // "h264"
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> sps;  // one NAL unit, no start code or length prefix
    std::vector<std::uint8_t> pps;

    // Compact JSON; sps and pps as standard padded Base64. None when it cannot be written.
    std::optional<std::vector<std::uint8_t>> encoded() const;
    // None unless the payload is a JSON object with all five keys of their exact types and sps and pps
    // are canonical Base64; other keys are ignored.
    static std::optional<StreamConfig> decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

}  // namespace orvane
