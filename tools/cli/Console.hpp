// What the front end prints: whole lines on standard output, each with the seconds since the program
// started, flushed at once so that a script or test reading the output sees every line as it happens.
// Safe from any thread.
#pragma once

#include <string>

namespace orvane::cli {

void say(const std::string& line);
// A complaint on standard error, prefixed with the program and command name.
void complain(const std::string& command, const std::string& line);

// "12.3" with one decimal, whatever the locale.
std::string fixed(double value, int decimals = 1);

}  // namespace orvane::cli
