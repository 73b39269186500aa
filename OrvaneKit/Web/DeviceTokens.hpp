// The browsers that paired: each got a random token, of which only the SHA-256 is kept, with the
// device id and name the browser gave, in a 0600 JSON file. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class DeviceTokens {
  public:
    using Hash = std::function<std::string(std::string_view bytes)>;
    using RandomSource = std::function<std::vector<std::uint8_t>(std::size_t count)>;

    struct Entry {
        std::string deviceID;
        std::string tokenHash;
        // What the browser called itself when it paired; may be empty.
        std::string name;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Loads the file; a missing or unreadable one counts as empty.
    DeviceTokens(std::filesystem::path file, Hash hash, RandomSource random);

    // A new token for the device (replacing its earlier ones) and its hash stored. The token is
    // returned once and kept nowhere.
    std::string issue(const std::string& deviceID, const std::string& name = {});
    // The device the token was issued to.
    std::optional<std::string> deviceFor(std::string_view token) const;
    // Revokes every token of the device; whether there was one.
    bool forget(const std::string& deviceID);
    std::vector<Entry> entries() const;

  private:
    void store();

    const std::filesystem::path file_;
    const Hash hash_;
    const RandomSource random_;
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

}  // namespace orvane
