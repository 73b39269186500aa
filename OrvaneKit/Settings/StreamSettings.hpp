// The tunable numbers that steer streaming, time-outs, reconnection and AirPlay. Engines take a copy
// when they are created, so a change applies to the next connection. The record holds values only:
// each consumer applies its own bounds where it uses a field.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "OrvaneKit/Settings/UserDefaults.hpp"

namespace orvane {

struct StreamSettings {
    // The user-defaults key of the stored record (a data value holding its JSON text).
    static constexpr std::string_view defaultsKey = "Orvane.StreamSettings";

    std::int64_t framesPerSecond = 60;
    double bitrateMbps = 20.0;
    double keyframeIntervalSeconds = 2.0;
    double pingIntervalSeconds = 2.0;
    double linkTimeoutSeconds = 8.0;
    double connectTimeoutSeconds = 10.0;
    double displayReadyTimeoutSeconds = 5.0;
    double displayReadyPollSeconds = 0.1;
    std::int64_t maxPendingFrames = 3;
    std::int64_t captureQueueDepth = 4;
    bool reconnectAutomatically = true;
    double reconnectRetrySeconds = 3.0;
    double airPlayTimeoutSeconds = 15.0;

    friend bool operator==(const StreamSettings&, const StreamSettings&) = default;

    // The stored record, or the defaults when there is none or it is not a JSON object; never fails.
    static StreamSettings load(const UserDefaults& from);
    // Stores the record under defaultsKey; stores nothing when it cannot be encoded, so the previous
    // value stays.
    void save(UserDefaults& to) const;

    // Compact JSON text with the 13 field names as keys, in declaration order; none when a float is
    // not finite.
    std::optional<std::vector<std::uint8_t>> encode() const;
    // None unless the bytes are a JSON object. Each field whose key is absent or holds a value of
    // another type (a string, null, a fraction for an integer field) takes its default; unknown keys
    // are ignored and no range is checked.
    static std::optional<StreamSettings> decode(std::span<const std::uint8_t> bytes);
    static StreamSettings fromJson(const nlohmann::json& object);
};

}  // namespace orvane
