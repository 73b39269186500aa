// The application's standard user defaults: a per-user store of named values of three kinds (data,
// text, lists of text). A read of another kind than the one stored answers none, as does a read of a
// key that holds nothing. Every store is safe to use from several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

using DefaultsData = std::vector<std::uint8_t>;
using DefaultsValue = std::variant<DefaultsData, std::string, std::vector<std::string>>;

class UserDefaults {
  public:
    virtual ~UserDefaults() = default;

    std::optional<DefaultsData> data(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;

    // Each replaces whatever the key held, of any kind.
    void setData(std::string_view key, std::span<const std::uint8_t> value);
    void setString(std::string_view key, std::string value);
    void setStringArray(std::string_view key, std::vector<std::string> value);
    void remove(std::string_view key);

    // The value under the key, of whatever kind it is stored as; none when the key holds nothing the
    // store can read.
    virtual std::optional<DefaultsValue> value(std::string_view key) const = 0;
    // Replaces the value under the key; none removes it.
    virtual void setValue(std::string_view key, std::optional<DefaultsValue> value) = 0;
};

}  // namespace orvane
