/*
 * Turns the streaming settings into a JSON record and back, and keeps that record as a data value
 * in a user-defaults store. Saving runs encode and hands over the bytes; loading runs decode,
 * which parses them and passes the object to fromJson. Both directions walk the same field list,
 * so a field added there is written and read alike, while one left out would silently keep its
 * default.
 */
#include "OrvaneKit/Settings/StreamSettings.hpp"

#include <cmath>
#include <type_traits>

#include "OrvaneKit/Protocol/JsonFields.hpp"

namespace orvane {

namespace {

// Every field with its stored key, in declaration order: the one list that encoding and decoding share.
template <class Settings, class Visit>
void forEachField(Settings& settings, Visit&& visit) {
    visit("framesPerSecond", settings.framesPerSecond);
    visit("bitrateMbps", settings.bitrateMbps);
    visit("keyframeIntervalSeconds", settings.keyframeIntervalSeconds);
    visit("pingIntervalSeconds", settings.pingIntervalSeconds);
    visit("linkTimeoutSeconds", settings.linkTimeoutSeconds);
    visit("connectTimeoutSeconds", settings.connectTimeoutSeconds);
    visit("displayReadyTimeoutSeconds", settings.displayReadyTimeoutSeconds);
    visit("displayReadyPollSeconds", settings.displayReadyPollSeconds);
    visit("maxPendingFrames", settings.maxPendingFrames);
    visit("captureQueueDepth", settings.captureQueueDepth);
    visit("reconnectAutomatically", settings.reconnectAutomatically);
    visit("reconnectRetrySeconds", settings.reconnectRetrySeconds);
    visit("airPlayTimeoutSeconds", settings.airPlayTimeoutSeconds);
}

// The unnamed second parameter only selects the overload: fromJson passes the field itself, so its
// declared type decides which JSON conversion applies.
std::optional<std::int64_t> read(const nlohmann::json& value, std::int64_t) {
    return json::asInt64(value);
}
std::optional<double> read(const nlohmann::json& value, double) {
    return json::asDouble(value);
}
std::optional<bool> read(const nlohmann::json& value, bool) {
    return json::asBool(value);
}

}  // namespace

StreamSettings StreamSettings::load(const UserDefaults& from) {
    const auto stored = from.data(defaultsKey);
    if (!stored) {
        return StreamSettings();
    }
    // Bytes that do not parse as an object end up the same as no record: all defaults.
    return decode(*stored).value_or(StreamSettings());
}

void StreamSettings::save(UserDefaults& to) const {
    if (const auto bytes = encode()) {
        to.setData(defaultsKey, *bytes);
    }
}

std::optional<std::vector<std::uint8_t>> StreamSettings::encode() const {
    // nlohmann::json keeps object members sorted by name; the stored record keeps the field order.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // One infinite or NaN field spoils the whole record, not just itself: encode then answers none
    // and save leaves the store untouched.
    bool finite = true;
    forEachField(*this, [&](const char* key, const auto& value) {
        if constexpr (std::is_floating_point_v<std::decay_t<decltype(value)>>) {
            finite = finite && std::isfinite(value);
        }
        object[key] = value;
    });
    if (!finite) {
        return std::nullopt;  // the serializer would write null, which reads back as the default
    }
    const std::string text = object.dump();
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::optional<StreamSettings> StreamSettings::decode(std::span<const std::uint8_t> bytes) {
    const auto object = json::parseObject(bytes);
    if (!object) {
        return std::nullopt;
    }
    return fromJson(*object);
}

StreamSettings StreamSettings::fromJson(const nlohmann::json& object) {
    StreamSettings settings;
    forEachField(settings, [&](const char* key, auto& field) {
        // The field still holds its default here, so a failed read simply leaves it. For example,
        // a record with only framesPerSecond 30 gives 30 and keeps bitrateMbps at 20.
        if (const auto value = read(json::member(object, key), field)) {
            field = *value;
        }
    });
    return settings;
}

}  // namespace orvane
