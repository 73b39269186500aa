/*
 * Turns the text avahi-browse prints into structs in three steps. The output is read line by line,
 * each resolved line is cut at its semicolons, and names, types and TXT strings then lose their
 * escapes. Lines of other kinds give nullopt and drop out of the result.
 */
#include "tests/support/AvahiBrowseOutput.hpp"

#include <cctype>
#include <sstream>

namespace orvane::test {

std::string unescapeAvahi(std::string_view text) {
    std::string plain;
    const auto digit = [&](std::size_t at) {
        return std::isdigit(static_cast<unsigned char>(text[at])) != 0;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has nothing to escape, so it is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
        } else if (i + 3 < text.size() && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
            // "\032" becomes byte 32, a space. A UTF-8 letter arrives as several escapes, one byte
            // each: "\195\188" gives the two bytes of "ü".
            plain += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 3))));
            i += 3;
        } else {
            plain += text[++i];
        }
    }
    return plain;
}

std::optional<AvahiResolvedLine> parseAvahiResolvedLine(const std::string& line) {
    if (!line.starts_with("=;")) {
        return std::nullopt;
    }
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Only the first nine semicolons separate fields, so a semicolon inside the TXT part that
    // follows cuts nothing.
    for (int i = 0; i < 9; ++i) {
        const auto end = line.find(';', start);
        if (end == std::string::npos) {
            return std::nullopt;
        }
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    AvahiResolvedLine parsed{fields[1],
                             unescapeAvahi(fields[3]),
                             unescapeAvahi(fields[4]),
                             fields[6],
                             fields[7],
                             static_cast<std::uint16_t>(std::stoi(fields[8])),
                             {}};
    const std::string txt = line.substr(start);
    for (std::size_t i = 0; i < txt.size(); ++i) {
        if (txt[i] != '"') {
            continue;
        }
        std::string raw;
        // A backslash is copied together with the character after it, so \" does not end the
        // string; unescapeAvahi then removes the backslash.
        for (++i; i < txt.size() && txt[i] != '"'; ++i) {
            if (txt[i] == '\\' && i + 1 < txt.size()) {
                raw += txt[i++];
            }
            raw += txt[i];
        }
        parsed.txt.push_back(unescapeAvahi(raw));
    }
    return parsed;
}

std::vector<AvahiResolvedLine> parseAvahiBrowseOutput(const std::string& output) {
    std::vector<AvahiResolvedLine> resolved;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (auto parsed = parseAvahiResolvedLine(line)) {
            resolved.push_back(std::move(*parsed));
        }
    }
    return resolved;
}

}  // namespace orvane::test
