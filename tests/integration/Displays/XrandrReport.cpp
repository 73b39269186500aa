/*
 * Runs the xrandr tool through a pipe and collects its text, then reduces that text line by line
 * to a shorter report. The reduction picks its rule from how a line begins: three spaces mean a
 * mode, a tab or "Screen" passes unchanged, and any other line is taken as an output. When xrandr
 * yields no text, the report is empty.
 */
#include "tests/integration/Displays/XrandrReport.hpp"

#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

namespace orvane::test {

std::string xrandrOutput(bool props) {
    const char* command = props ? "xrandr --query --props 2>&1" : "xrandr --query 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command, "r"), pclose);
    std::string text;
    if (!pipe) {
        return text;
    }
    char buffer[4096];
    // Zero ends the loop at end of file and on a read error alike, so a failed read still returns
    // what came before it.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
        text.append(buffer, n);
    }
    return text;
}

std::string xrandrConfiguration() {
    std::istringstream in(xrandrOutput(true));
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.starts_with("   ")) {
            // A mode line: keep it only when a rate of it is in use.
            if (line.find('*') == std::string::npos) {
                continue;
            }
            std::istringstream words(line);
            std::string size, rate;
            words >> size;
            while (words >> rate && rate.find('*') == std::string::npos) {
            }
            // The line "   1280x720  60.00*+  50.00" becomes "  mode 1280x720 60.00*+".
            out += "  mode " + size + " " + rate + "\n";
            continue;
        }
        if (!line.starts_with("\t") && !line.starts_with("Screen")) {
            // An output line: drop its connection state.
            std::istringstream words(line);
            std::string word, kept;
            while (words >> word) {
                if (word != "connected" && word != "disconnected" && word != "unknown") {
                    kept += (kept.empty() ? "" : " ") + word;
                }
            }
            line = kept;
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace orvane::test
