#include "tools/cli/Console.hpp"

#include <chrono>
#include <cstdio>
#include <iomanip>
#include <locale>
#include <mutex>
#include <sstream>

namespace orvane::cli {

namespace {

std::mutex outputMutex;
const auto startTime = std::chrono::steady_clock::now();

}  // namespace

std::string fixed(double value, int decimals) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

void say(const std::string& line) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    std::lock_guard lock(outputMutex);
    std::fprintf(stdout, "[%7s] %s\n", fixed(elapsed, 2).c_str(), line.c_str());
    std::fflush(stdout);
}

void complain(const std::string& command, const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fprintf(stderr, "orvane-extender-cli%s%s: %s\n", command.empty() ? "" : " ", command.c_str(),
                 line.c_str());
    std::fflush(stderr);
}

}  // namespace orvane::cli
