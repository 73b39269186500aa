/*
 * Turns a command's arguments into named options, reads their values and lays out the help text.
 * parseCommand is the way in for a whole command: it runs parseOptions against the command's
 * option table and deals with complaints and --help itself, so its caller goes on only when it
 * gets options back. secondsOption then reads single values out of that result. Nothing here ends
 * the process; the caller passes on the exit status it was given.
 */
#include "tools/cli/CommandLine.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <sstream>

#include "tools/cli/Console.hpp"

namespace orvane::cli {

// back() needs a non-empty list, which holds because parseOptions creates an entry only by pushing
// a value into it.
std::optional<std::string> ParsedOptions::value(std::string_view name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? std::nullopt : std::optional<std::string>(it->second.back());
}

std::vector<std::string> ParsedOptions::values(std::string_view name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

Result<ParsedOptions, std::string> parseOptions(const std::vector<std::string>& arguments,
                                                const std::vector<OptionSpec>& specs) {
    ParsedOptions parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string word = arguments[i] == "-h" ? "--help" : arguments[i];
        if (word.rfind("--", 0) != 0 || word.size() == 2) {
            return failure("unexpected argument \"" + word + "\"");
        }
        std::string name = word.substr(2);
        std::optional<std::string> inlineValue;
        // Splits at the first '=' only, so --connect=a=b gives the name connect and the value a=b.
        // The value is copied before resize() cuts it off the name.
        if (const auto equals = name.find('='); equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        const auto spec =
            std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == name; });
        if (spec == specs.end()) {
            return failure("unknown option --" + name);
        }
        if (spec->valueName.empty()) {
            if (inlineValue) {
                return failure("--" + name + " takes no value");
            }
            parsed.flags_.insert(name);
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= arguments.size()) {
                return failure("--" + name + " needs a value (" + spec->valueName + ")");
            }
            // The next word is taken as it stands, even one that starts with dashes.
            inlineValue = arguments[++i];
        }
        parsed.values_[name].push_back(*inlineValue);
    }
    return parsed;
}

std::string usageText(std::string_view synopsis, std::string_view description,
                      const std::vector<OptionSpec>& specs) {
    std::ostringstream text;
    text << "usage: " << synopsis << "\n\n" << description << "\n\noptions:\n";
    for (const auto& spec : specs) {
        std::string left = "  --" + spec.name + (spec.valueName.empty() ? "" : " " + spec.valueName);
        text << left;
        // Help starts in column 26: "  --duration SECONDS" is 20 wide and gets 6 spaces, while "
        // --browse-seconds SECONDS" fills all 26 and sends its help to the next line.
        if (left.size() < 26) {
            text << std::string(26 - left.size(), ' ');
        } else {
            text << "\n" << std::string(26, ' ');
        }
        text << spec.help << "\n";
    }
    return text.str();
}

std::optional<double> parseSeconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", and it stops without an error at the first foreign
    // character, so "5s" is caught by comparing the end pointer.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<ParsedOptions> parseCommand(const Command& command, const std::vector<std::string>& arguments,
                                          int& exitStatus) {
    auto parsed = parseOptions(arguments, command.options);
    if (!parsed) {
        complain(command.name, parsed.error() + " (see --help)");
        exitStatus = exitUsage;
        return std::nullopt;
    }
    if (parsed->has("help")) {
        std::cout << usageText(command.synopsis, command.description, command.options);
        exitStatus = exitOK;
        return std::nullopt;
    }
    return std::move(parsed).value();
}

std::optional<double> secondsOption(const Command& command, const ParsedOptions& parsed,
                                    std::string_view name, double fallback) {
    const auto text = parsed.value(name);
    // The fallback skips the check, so it may be 0 where a typed 0 is refused.
    if (!text) {
        return fallback;
    }
    const auto value = parseSeconds(*text);
    if (!value) {
        complain(command.name,
                 "--" + std::string(name) + " takes a number of seconds above 0, not \"" + *text + "\"");
    }
    return value;
}

}  // namespace orvane::cli
