/*
 * Builds the typed reads and writes on the two virtual calls, value and setValue, so a concrete
 * store implements only those. Reads fetch the value of whatever kind and then filter it by type;
 * writes wrap their argument in the variant.
 */
#include "OrvaneKit/Settings/UserDefaults.hpp"

#include <utility>

namespace orvane {

namespace {
// Takes the optional by value so that the matching alternative can be moved out rather than
// copied; a stored string asked for as data gives none.
template <class T>
std::optional<T> ofKind(std::optional<DefaultsValue> stored) {
    if (!stored) {
        return std::nullopt;
    }
    if (auto* typed = std::get_if<T>(&*stored)) {
        return std::move(*typed);
    }
    return std::nullopt;
}
}  // namespace

std::optional<DefaultsData> UserDefaults::data(std::string_view key) const {
    return ofKind<DefaultsData>(value(key));
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    return ofKind<std::string>(value(key));
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const {
    return ofKind<std::vector<std::string>>(value(key));
}

void UserDefaults::setData(std::string_view key, std::span<const std::uint8_t> value) {
    // Builds the byte vector inside the variant straight from the span's range.
    setValue(key, DefaultsValue(std::in_place_type<DefaultsData>, value.begin(), value.end()));
}

void UserDefaults::setString(std::string_view key, std::string value) {
    setValue(key, DefaultsValue(std::move(value)));
}

void UserDefaults::setStringArray(std::string_view key, std::vector<std::string> value) {
    setValue(key, DefaultsValue(std::move(value)));
}

void UserDefaults::remove(std::string_view key) {
    setValue(key, std::nullopt);
}

}  // namespace orvane
