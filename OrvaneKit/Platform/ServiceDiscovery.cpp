#include "OrvaneKit/Platform/ServiceDiscovery.hpp"

#include <algorithm>

namespace orvane {

namespace {

// DNS-SD keys compare case-insensitively, and only in ASCII.
bool sameKey(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool isServiceLabelCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string describe(const ServiceEndpoint& endpoint) {
    std::string text = endpoint.name + "." + endpoint.type + "." + endpoint.domain;
    if (!endpoint.interface.empty()) {
        text += " on " + endpoint.interface;
    }
    return text;
}

TxtRecord::TxtRecord(std::initializer_list<Entry> entries) {
    for (const auto& entry : entries) {
        set(entry.key, entry.value);
    }
}

void TxtRecord::set(std::string key, std::string value) {
    for (auto& entry : entries_) {
        if (sameKey(entry.key, key)) {
            entry.value = std::move(value);
            return;
        }
    }
    entries_.push_back({std::move(key), std::move(value)});
}

std::optional<std::string> TxtRecord::value(std::string_view key) const {
    for (const auto& entry : entries_) {
        if (sameKey(entry.key, key)) {
            return entry.value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> TxtRecord::problem() const {
    for (const auto& entry : entries_) {
        if (entry.key.empty()) {
            return "a TXT key is empty";
        }
        const bool printable = std::all_of(entry.key.begin(), entry.key.end(),
                                           [](char c) { return c >= 0x20 && c <= 0x7e && c != '='; });
        if (!printable) {
            return "the TXT key \"" + entry.key + "\" is not printable ASCII without \"=\"";
        }
        if (entry.key.size() + 1 + entry.value.size() > 255) {
            return "the TXT entry \"" + entry.key + "\" is longer than 255 bytes";
        }
    }
    return std::nullopt;
}

void TxtRecord::addReceived(std::string_view text) {
    const auto equals = text.find('=');
    const auto key = text.substr(0, equals);
    if (key.empty() || contains(key)) {
        return;
    }
    const auto value = equals == std::string_view::npos ? std::string_view{} : text.substr(equals + 1);
    entries_.push_back({std::string(key), std::string(value)});
}

bool TxtRecord::contains(std::string_view key) const {
    return value(key).has_value();
}

std::optional<std::string> registrationProblem(const ServiceRegistration& registration) {
    if (registration.name.empty()) {
        return "the service name is empty";
    }
    // "_service._tcp": the service label takes 1 to 15 letters, digits and hyphens (RFC 6335).
    const std::string& type = registration.type;
    const auto dot = type.find('.');
    const bool validType = type.size() > 1 && type[0] == '_' && dot != std::string::npos && dot >= 2 &&
                           dot <= 16 &&
                           std::all_of(type.begin() + 1, type.begin() + static_cast<std::ptrdiff_t>(dot),
                                       isServiceLabelCharacter) &&
                           (type.substr(dot) == "._tcp" || type.substr(dot) == "._udp");
    if (!validType) {
        return "the service type \"" + type + "\" is not of the form _name._tcp";
    }
    return registration.txt.problem();
}

}  // namespace orvane
