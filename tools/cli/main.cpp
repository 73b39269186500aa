// orvane-extender-cli: the headless front end of OrvaneExtender, for machines without a desktop and
// for tests. `monitor` shows another computer's screen here; `extend` streams this one to a viewer;
// `airplay` lists AirPlay receivers.
#include <iostream>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/Linux/Journal/JournalLogSink.hpp"
#include "tools/cli/AirPlayCommand.hpp"
#include "tools/cli/CommandLine.hpp"
#include "tools/cli/Console.hpp"
#include "tools/cli/ExtendCommand.hpp"
#include "tools/cli/MonitorCommand.hpp"
#include "tools/cli/SignalWatcher.hpp"

namespace {

const char* const usage =
    "usage: orvane-extender-cli COMMAND [options]\n"
    "\n"
    "The headless front end of OrvaneExtender.\n"
    "\n"
    "commands:\n"
    "  monitor    advertise this computer as a viewer, show the stream of one that extends to it\n"
    "  extend     list viewers on the local network, or extend this computer's screen to one\n"
    "  airplay    list the AirPlay receivers on the local network\n"
    "\n"
    "`orvane-extender-cli COMMAND --help` describes the options of each; --version prints the version.\n"
    "\n"
    "exit status:\n"
    "  0  the command ended as asked: at the end of --duration, on SIGINT or SIGTERM, after --list\n"
    "  1  it failed: a session ended otherwise (the viewer's bye, a link timeout), a service is missing,\n"
    "     nothing was found to connect to\n"
    "  2  the command line is wrong\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace orvane::cli;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        std::cerr << usage;
        return exitUsage;
    }
    const std::string command = arguments.front();
    arguments.erase(arguments.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << usage;
        return exitOK;
    }
    if (command == "--version") {
        std::cout << "orvane-extender-cli " ORVANE_VERSION "\n";
        return exitOK;
    }
    // Before any thread starts (the log's, the desktop's backends'): every thread inherits the blocked
    // signals, so that none takes SIGINT or SIGTERM from the command's own watcher.
    SignalWatcher::block();
    // The kit's session lines go to the journal where journald runs, else to standard error.
    orvane::linux_backend::useSystemLog();
    if (command == "monitor") {
        return runMonitor(arguments);
    }
    if (command == "extend") {
        return runExtend(arguments);
    }
    if (command == "airplay") {
        return runAirPlay(arguments);
    }
    complain("", "unknown command \"" + command + "\" (monitor, extend or airplay; see --help)");
    return exitUsage;
}
