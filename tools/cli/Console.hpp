// What the front end prints: whole lines on standard output, each with the seconds since the program
// started, flushed at once so that a script or test reading the output sees every line as it happens.
// Safe from any thread.
#pragma once

#include <functional>
#include <string>

namespace orvane::cli {

void say(const std::string& line);
// Called once, on the thread of the say() that failed, when standard output can no longer be written
// (its reader went away: `... | head -5`). Empty: nobody is told.
void onOutputLost(std::function<void()> handler);
// A complaint on standard error, prefixed with the program and command name.
void complain(const std::string& command, const std::string& line);

// "12.3" with one decimal, whatever the locale.
std::string fixed(double value, int decimals = 1);

}  // namespace orvane::cli
