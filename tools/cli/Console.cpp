/*
 * Prints timed lines to standard output and complaints to standard error, one at a time under a
 * single mutex. The first failed write marks the output as lost for good: later lines are dropped,
 * and the registered handler is taken out and called once.
 */
#include "tools/cli/Console.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <locale>
#include <mutex>
#include <sstream>

namespace orvane::cli {

namespace {

std::mutex outputMutex;
const auto startTime = std::chrono::steady_clock::now();
// Under outputMutex.
std::function<void()> outputLostHandler;
bool outputLost = false;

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
    std::function<void()> lost;
    {
        std::lock_guard lock(outputMutex);
        if (outputLost) {
            return;
        }
        const bool written = std::fprintf(stdout, "[%7s] %s\n", fixed(elapsed, 2).c_str(), line.c_str()) >= 0;
        // Flushes even after a failed fprintf; with buffered output a write error may show up only
        // here.
        if (std::fflush(stdout) == 0 && written) {
            return;
        }
        outputLost = true;
        lost = std::move(outputLostHandler);
    }
    // Called after the lock is released, so that the handler may itself say or complain.
    if (lost) {
        lost();
    }
}

void onOutputLost(std::function<void()> handler) {
    {
        std::lock_guard lock(outputMutex);
        if (!outputLost) {
            outputLostHandler = std::move(handler);
            return;
        }
    }
    // The output is already lost, so the handler runs at once on the caller's thread.
    if (handler) {
        handler();
    }
}

void complain(const std::string& command, const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fprintf(stderr, "orvane-extender-cli%s%s: %s\n", command.empty() ? "" : " ", command.c_str(),
                 line.c_str());
    std::fflush(stderr);
}

}  // namespace orvane::cli
