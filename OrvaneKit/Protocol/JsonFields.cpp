/*
 * Parses JSON objects, reads single values with strict type checks and writes documents as compact
 * text, answering none for input that does not fit. The plain and the ordered document types share
 * one set of templates. The functions chain: parseObject gives the document, member looks up a
 * key, and a reader checks the value, answering none for the null that stands for an absent key.
 */
#include "OrvaneKit/Protocol/JsonFields.hpp"

#include <cmath>
#include <limits>

namespace orvane::json {

namespace {

// nlohmann reads an integer literal outside both 64-bit ranges as a double. Below -2^63 that double
// can round to exactly -2^63, which asInt64 would then take for a valid integer. Moving it one step
// further down keeps such a literal out of the integer range; a float field sees one unit in the last
// place of difference.
template <typename Json>
class StrictDomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
  public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    using Base::Base;

    // The literal -9223372036854775809 arrives here as exactly -2^63 and leaves as
    // -9223372036854777856, which asInt64 rejects. The lexeme tells it apart from
    // -9223372036854775808.0, a whole number in range, which stays unchanged.
    bool number_float(double value, const std::string& lexeme) {
        constexpr double lowest = -9223372036854775808.0;
        if (value == lowest && lexeme.find_first_of(".eE") == std::string::npos) {
            value = std::nextafter(lowest, -std::numeric_limits<double>::infinity());
        }
        return Base::number_float(value, lexeme);
    }
};

template <typename Json>
std::optional<Json> parseObjectAs(std::span<const std::uint8_t> bytes) {
    Json document;
    StrictDomParser<Json> parser(document, /*allow_exceptions=*/false);
    // sax_parse is a template over the parser's type, so it calls the number_float above although
    // the base's is not virtual. A syntax error, or text after the value, makes it return false.
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &parser) || !document.is_object()) {
        return std::nullopt;
    }
    return document;
}

// Descends into arrays and objects and stops at the first NaN or infinity; values that are not
// floats pass.
template <typename Json>
bool allNumbersFinite(const Json& value) {
    if (value.is_number_float()) {
        return std::isfinite(value.template get<double>());
    }
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (!allNumbersFinite(element)) {
                return false;
            }
        }
    }
    return true;
}

template <typename Json>
std::optional<std::string> writeCompactAs(const Json& document) {
    // nlohmann writes a non-finite number as null, which would read back as a different value.
    if (!allNumbersFinite(document)) {
        return std::nullopt;
    }
    try {
        return document.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // text that is not valid UTF-8
    }
}

}  // namespace

std::optional<nlohmann::json> parseObject(std::span<const std::uint8_t> bytes) {
    return parseObjectAs<nlohmann::json>(bytes);
}

std::optional<nlohmann::json> parseObject(std::string_view text) {
    return parseObject(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<nlohmann::ordered_json> parseOrderedObject(std::string_view text) {
    return parseObjectAs<nlohmann::ordered_json>(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::int64_t> asInt64(const nlohmann::json& value) {
    // nlohmann counts unsigned values as integers too, so they are left to the next branch, where
    // 18446744073709551615 fails instead of wrapping to -1.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // -2^63 is exactly representable; 2^63 is the first double above the range.
        constexpr double lowest = -9223372036854775808.0;
        // The range is checked before the cast, which is undefined for a double outside the target
        // type. 2.5 fails because trunc gives 2; 2.0 passes.
        if (!std::isfinite(number) || std::trunc(number) != number || number < lowest || number >= -lowest) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// Integers beyond 2^53 in magnitude may be rounded to a neighbouring double.
std::optional<double> asDouble(const nlohmann::json& value) {
    if (!value.is_number()) {
        return std::nullopt;
    }
    return value.get<double>();
}

std::optional<bool> asBool(const nlohmann::json& value) {
    if (!value.is_boolean()) {
        return std::nullopt;
    }
    return value.get<bool>();
}

std::optional<std::string> asString(const nlohmann::json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    return value.get<std::string>();
}

// One element that is not a string fails the whole array; an empty array gives an empty vector,
// not none.
std::optional<std::vector<std::string>> asStringArray(const nlohmann::json& value) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> strings;
    strings.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) {
            return std::nullopt;
        }
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

// The result refers into `object`, which must outlive it, so a temporary must not be passed if the
// reference is kept. The shared null is static and stays valid between calls.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json null;
    if (!object.is_object()) {
        return null;
    }
    const auto it = object.find(key);
    return it == object.end() ? null : *it;
}

std::optional<std::string> writeCompact(const nlohmann::json& document) {
    return writeCompactAs(document);
}

std::optional<std::string> writeOrderedCompact(const nlohmann::ordered_json& document) {
    return writeCompactAs(document);
}

std::optional<std::vector<std::uint8_t>> writeCompactBytes(const nlohmann::json& document) {
    const auto text = writeCompact(document);
    if (!text) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

}  // namespace orvane::json
