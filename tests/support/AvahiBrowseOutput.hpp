// Reads what `avahi-browse -r -p` prints for resolved services, its escapes undone: "\DDD" is a byte
// in decimal, "\x" is x; TXT strings are quoted, with \" and \\ inside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::test {

struct AvahiResolvedLine {
    std::string interface;
    std::string name;
    std::string type;
    std::string host;
    std::string address;
    std::uint16_t port = 0;
    std::vector<std::string> txt;  // in the order avahi-browse prints them
};

std::string unescapeAvahi(std::string_view text);

// One "=;iface;proto;name;type;domain;host;address;port;txt" line; none for any other line.
std::optional<AvahiResolvedLine> parseAvahiResolvedLine(const std::string& line);

// Every resolved line of the output.
std::vector<AvahiResolvedLine> parseAvahiBrowseOutput(const std::string& output);

}  // namespace orvane::test
