/*
 * Turns one DNS-SD TXT record into a receiver that can be offered, or into nothing. The "features"
 * value is split at commas, each piece is read as a hexadecimal number, and a bit of the first
 * number decides. The code keeps no state, so the result depends on the arguments alone.
 */
#include "OrvaneKit/AirPlay/AirPlayReceiver.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <vector>

namespace orvane {

namespace {

std::string_view trimmed(std::string_view text) {
    // The cast matters because isspace is undefined for negative values, which non-ASCII bytes can
    // be where char is signed.
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// One features word: "0x" prefixes (any case, anywhere) removed, the rest read as hexadecimal; a word
// that does not read counts as 0.
std::uint64_t featuresWord(std::string_view part) {
    std::string digits;
    const std::string_view word = trimmed(part);
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (i + 1 < word.size() && word[i] == '0' && (word[i + 1] == 'x' || word[i + 1] == 'X')) {
            ++i;
            continue;
        }
        digits += word[i];
    }
    std::uint64_t value = 0;
    // The end check rejects a word read only in part, such as "12G", and more than 64 bits of
    // value is an error; both give 0, so no feature bit is set.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return 0;
    }
    return value;
}

}  // namespace

std::optional<AirPlayReceiver> AirPlayReceiver::parse(std::string_view name, const TxtMap& txt,
                                                      std::string_view thisComputer) {
    if (name == thisComputer) {
        return std::nullopt;
    }
    const auto features = txt.find("features");
    if (features == txt.end()) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> words;
    std::string_view rest = features->second;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view part = rest.substr(0, comma);
        // Empty pieces are skipped, so in ",0x80" the first word is 0x80.
        if (!part.empty()) {
            words.push_back(featuresWord(part));
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    // "0x4A7FFFF7,0xE" passes, as the low byte F7 has 0x80 set; "0x77" does not.
    if (words.empty() || (words.front() & screenMirroringFeature) == 0) {
        return std::nullopt;
    }
    const auto field = [&txt](const char* key) {
        const auto found = txt.find(key);
        return found == txt.end() ? std::string() : found->second;
    };
    return AirPlayReceiver{std::string(name), field("model"), field("deviceid")};
}

}  // namespace orvane
