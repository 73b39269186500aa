/*
 * Reads the figures of one process from its /proc folder and formats them as a line of text. A
 * figure that cannot be read keeps its initial 0, so a process already gone gives zeros, not an
 * exception.
 */
#include "tests/integration/EndToEnd/ProcessFigures.hpp"

#include <filesystem>
#include <fstream>

namespace orvane::test {

ProcessFigures figuresOf(pid_t pid) {
    ProcessFigures figures;
    const std::string folder = "/proc/" + std::to_string(pid);
    std::ifstream status(folder + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            figures.residentKiB = std::stol(line.substr(6));
        } else if (line.starts_with("Threads:")) {
            figures.threads = std::stol(line.substr(8));
        }
    }
    std::error_code error;
    // For the calling process itself this also counts the status file and the folder being listed,
    // both open here.
    for (auto it = std::filesystem::directory_iterator(folder + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++figures.descriptors;
    }
    return figures;
}

std::string describe(const ProcessFigures& figures) {
    return "RSS " + std::to_string(figures.residentKiB / 1024) + " MiB, " +
           std::to_string(figures.descriptors) + " descriptors, " + std::to_string(figures.threads) +
           " threads";
}

}  // namespace orvane::test
