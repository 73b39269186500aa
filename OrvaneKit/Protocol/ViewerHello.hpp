// The viewer's description of itself and its screen: the JSON payload of a `hello` frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane {

struct ViewerHello {
    std::int64_t protocolVersion = 0;
    std::string deviceID;
    std::string name;
    std::string model;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double scale = 1;  // pixels per point
    bool pencil = false;
    bool hover = false;
    std::vector<std::string> codecs;

    // Pixels divided by max(1, scale), rounded half away from zero. A scale that is NaN counts as 1.
    // A quotient beyond the signed 64-bit range (a faulty viewer's hello) saturates at its limit.
    std::int64_t pointWidth() const;
    std::int64_t pointHeight() const;

    // Compact JSON with exactly the ten keys; none when it cannot be written (a scale that is not
    // finite, text that is not UTF-8), and then the hello is not sent.
    std::optional<std::vector<std::uint8_t>> encoded() const;
    // None unless the payload is a JSON object holding all ten keys with their exact JSON types;
    // other keys are ignored.
    static std::optional<ViewerHello> decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const ViewerHello&, const ViewerHello&) = default;
};

}  // namespace orvane
