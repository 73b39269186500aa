/*
 * Issues random tokens to paired devices and later maps a presented token back to its device.
 * Entries are read from the file once, at construction; after that the list in memory answers
 * lookups, and each change rewrites the whole file from it. Only hashes are kept, so a lookup
 * hashes the token and compares the results.
 */
#include "OrvaneKit/Web/DeviceTokens.hpp"

#include <nlohmann/json.hpp>

#include "OrvaneKit/Runtime/KitLog.hpp"
#include "OrvaneKit/Web/PrivateFile.hpp"

namespace orvane {

DeviceTokens::DeviceTokens(std::filesystem::path file, Hash hash, RandomSource random)
    : file_(std::move(file)), hash_(std::move(hash)), random_(std::move(random)) {
    const auto content = readPrivateFile(file_);
    if (!content) {
        return;
    }
    // With exceptions turned off, malformed text yields a discarded value, which is not an object,
    // so the list stays empty.
    const auto document = nlohmann::json::parse(*content, nullptr, false);
    if (!document.is_object() || !document.contains("devices") || !document["devices"].is_array()) {
        return;
    }
    for (const auto& each : document["devices"]) {
        // An absent key reads as null and fails the string test, so a malformed entry is skipped
        // while the others still load.
        if (each.is_object() && each.value("device", nlohmann::json()).is_string() &&
            each.value("tokenSHA256", nlohmann::json()).is_string()) {
            const auto name = each.value("name", nlohmann::json());
            entries_.push_back({each["device"].get<std::string>(), each["tokenSHA256"].get<std::string>(),
                                name.is_string() ? name.get<std::string>() : std::string()});
        }
    }
}

std::string DeviceTokens::issue(const std::string& deviceID, const std::string& name) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    // Each byte becomes two hex digits, high half first: 0xAF gives "af", so 32 bytes give 64
    // characters.
    for (std::uint8_t byte : random_(32)) {
        token += digits[byte >> 4];
        token += digits[byte & 0xF];
    }
    std::lock_guard guard(lock_);
    // Dropping the old entries first keeps one per device, so an earlier token stops working.
    std::erase_if(entries_, [&](const Entry& entry) { return entry.deviceID == deviceID; });
    entries_.push_back({deviceID, hash_(token), name});
    store();
    return token;
}

std::optional<std::string> DeviceTokens::deviceFor(std::string_view token) const {
    if (token.empty()) {
        return std::nullopt;
    }
    const std::string hash = hash_(token);
    std::lock_guard guard(lock_);
    for (const auto& entry : entries_) {
        if (entry.tokenHash == hash) {
            return entry.deviceID;
        }
    }
    return std::nullopt;
}

bool DeviceTokens::forget(const std::string& deviceID) {
    std::lock_guard guard(lock_);
    const auto removed =
        std::erase_if(entries_, [&](const Entry& entry) { return entry.deviceID == deviceID; });
    if (removed > 0) {
        store();
    }
    return removed > 0;
}

std::vector<DeviceTokens::Entry> DeviceTokens::entries() const {
    std::lock_guard guard(lock_);
    return entries_;
}

// Callers hold lock_, since this walks entries_. A failed write is only logged: the change stays
// in force in memory, and the next store writes the full list again.
void DeviceTokens::store() {
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& entry : entries_) {
        devices.push_back(
            {{"device", entry.deviceID}, {"tokenSHA256", entry.tokenHash}, {"name", entry.name}});
    }
    if (auto error = writePrivateFile(file_, nlohmann::json{{"devices", devices}}.dump())) {
        kitLog(LogLevel::error, "cannot store the paired browsers: %s", error->c_str());
    }
}

}  // namespace orvane
