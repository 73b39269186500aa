// Strict readers of single JSON values, shared by the payload decoders and the stored records, and a
// parser that answers none instead of throwing.
//   integer fields: JSON integers in the signed 64-bit range, and numbers with no fractional part
//                   (2.0 reads as 2, 2.5 fails)
//   float fields:   any JSON number, integers included
//   no conversions between strings, booleans, numbers and null.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::json {

// The document if the bytes are one valid JSON value (UTF-8) of type object; none otherwise. An
// integer literal below the signed 64-bit range stays out of it for asInt64.
std::optional<nlohmann::json> parseObject(std::span<const std::uint8_t> bytes);
std::optional<nlohmann::json> parseObject(std::string_view text);

std::optional<std::int64_t> asInt64(const nlohmann::json& value);
std::optional<double> asDouble(const nlohmann::json& value);
std::optional<bool> asBool(const nlohmann::json& value);
std::optional<std::string> asString(const nlohmann::json& value);
std::optional<std::vector<std::string>> asStringArray(const nlohmann::json& value);

// The member of an object under `key`, or null when absent (or when `object` is not an object).
const nlohmann::json& member(const nlohmann::json& object, std::string_view key);

// Compact text of a document, or none when it cannot be written (a number that is not finite,
// text that is not valid UTF-8).
std::optional<std::string> writeCompact(const nlohmann::json& document);
// The same for documents that keep their members in the order they were read or made (stored records
// that a person reads).
std::optional<nlohmann::ordered_json> parseOrderedObject(std::string_view text);
std::optional<std::string> writeOrderedCompact(const nlohmann::ordered_json& document);
// The same text as bytes, the form payloads travel in.
std::optional<std::vector<std::uint8_t>> writeCompactBytes(const nlohmann::json& document);

}  // namespace orvane::json
