/*
 * Carries a decoder setup as a JSON object and reads it back, with the two binary parameter sets
 * travelling as Base64 text. Both directions spell out the same five keys, so a key changed in one
 * must change in the other.
 */
#include "OrvaneKit/Protocol/StreamConfig.hpp"

#include "OrvaneKit/Protocol/JsonFields.hpp"
#include "OrvaneKit/Runtime/Base64.hpp"

namespace orvane {

namespace {

// A value that is not a string and a string that does not decode both give none, so decode() needs
// one check for either case.
std::optional<std::vector<std::uint8_t>> asBase64Bytes(const nlohmann::json& value) {
    const auto text = json::asString(value);
    return text ? base64Decode(*text) : std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> StreamConfig::encoded() const {
    const nlohmann::json document = {
        {"codec", codec},           {"width", width},           {"height", height},
        {"sps", base64Encode(sps)}, {"pps", base64Encode(pps)},
    };
    return json::writeCompactBytes(document);
}

std::optional<StreamConfig> StreamConfig::decode(std::span<const std::uint8_t> payload) {
    const auto document = json::parseObject(payload);
    if (!document) {
        return std::nullopt;
    }
    auto codec = json::asString(json::member(*document, "codec"));
    auto width = json::asInt64(json::member(*document, "width"));
    auto height = json::asInt64(json::member(*document, "height"));
    auto sps = asBase64Bytes(json::member(*document, "sps"));
    auto pps = asBase64Bytes(json::member(*document, "pps"));
    // Tests that each field was read, not what it holds: a width of 0 is not refused here.
    if (!codec || !width || !height || !sps || !pps) {
        return std::nullopt;
    }
    return StreamConfig{std::move(*codec), *width, *height, std::move(*sps), std::move(*pps)};
}

}  // namespace orvane
