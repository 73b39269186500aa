// The command line of orvane-extender-cli: options of the form --name, --name VALUE or --name=VALUE,
// their help text, and the readers of their values.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Runtime/Result.hpp"

namespace orvane::cli {

struct OptionSpec {
    std::string name;       // without the dashes
    std::string valueName;  // empty for a flag
    std::string help;
};

class ParsedOptions {
  public:
    bool has(std::string_view name) const {
        return flags_.contains(std::string(name)) || value(name).has_value();
    }
    // The last value given to the option.
    std::optional<std::string> value(std::string_view name) const;
    // Every value given to the option, in the order given.
    std::vector<std::string> values(std::string_view name) const;

  private:
    friend Result<ParsedOptions, std::string> parseOptions(const std::vector<std::string>&,
                                                           const std::vector<OptionSpec>&);
    std::set<std::string> flags_;
    std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

// Fails with a message for an unknown option, a missing value, a value given to a flag, or a word
// that is not an option. "-h" is read as "--help".
Result<ParsedOptions, std::string> parseOptions(const std::vector<std::string>& arguments,
                                                const std::vector<OptionSpec>& specs);

// "usage: ...", the description, and one line per option.
std::string usageText(std::string_view synopsis, std::string_view description,
                      const std::vector<OptionSpec>& specs);

// A number of seconds: a finite decimal number greater than zero, read the same in every locale.
std::optional<double> parseSeconds(std::string_view text);

// One command of the program, for parsing and its --help.
struct Command {
    std::string name;
    std::string synopsis;
    std::string description;
    std::vector<OptionSpec> options;
};

// The command's options; none when the program is to end at once with `exitStatus`: after printing
// the usage for --help, or a complaint about the command line.
std::optional<ParsedOptions> parseCommand(const Command& command, const std::vector<std::string>& arguments,
                                          int& exitStatus);

// The seconds of the option, `fallback` when it is absent; none, after a complaint, when it is not a
// number of seconds.
std::optional<double> secondsOption(const Command& command, const ParsedOptions& parsed,
                                    std::string_view name, double fallback);

// Exit statuses.
inline constexpr int exitOK = 0;
inline constexpr int exitFailure = 1;  // a service is missing, nothing to connect to, a session failed
inline constexpr int exitUsage = 2;    // the command line is wrong

}  // namespace orvane::cli
