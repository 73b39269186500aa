/*
 * Runs the airplay command: it browses the local network for a limited time and prints the
 * receivers found. Arguments are checked first, so usage errors return before anything is opened.
 * It then picks a source of DNS-SD lines, hands it to an AirPlayManager with the settings and
 * system access, and drives the command loop until time runs out or a signal arrives. The manager
 * is stopped before its receiver list is read and printed.
 */
#include "tools/cli/AirPlayCommand.hpp"

#include <iostream>

#include "OrvaneKit/AirPlay/AirPlayManager.hpp"
#include "OrvaneKit/AirPlay/ServiceDiscoveryLineSource.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiServiceDiscovery.hpp"
#include "OrvaneKit/Platform/Linux/DnsSdTool/DnsSdToolLineSource.hpp"
#include "OrvaneKit/Platform/Linux/System/LinuxSystem.hpp"
#include "OrvaneKit/Settings/FileUserDefaults.hpp"
#include "tools/cli/CommandLine.hpp"
#include "tools/cli/CommandLoop.hpp"
#include "tools/cli/Console.hpp"
#include "tools/cli/ServiceChecks.hpp"

namespace orvane::cli {

namespace {

// parseCommand works from this table, and the option names here must match the strings passed to
// has() and value() below.
const Command command{
    "airplay",
    "orvane-extender-cli airplay --list [options]",
    "Lists the AirPlay receivers on the local network that accept screen mirroring (\"_airplay._tcp\"),\n"
    "through the DNS-SD tool where it is installed, else through avahi-daemon.",
    {
        {"list", "", "browse for receivers and print them"},
        {"seconds", "SECONDS", "how long to browse (default: 3)"},
        {"help", "", "print this text"},
    }};

}  // namespace

int runAirPlay(const std::vector<std::string>& arguments) {
    int status = exitOK;
    auto options = parseCommand(command, arguments, status);
    // No options means that there is nothing left to run, and status then holds the exit code to
    // return.
    if (!options) {
        return status;
    }
    if (!options->has("list")) {
        complain("airplay", "nothing to do: give --list (see --help)");
        return exitUsage;
    }
    double seconds = 3;
    if (auto text = options->value("seconds")) {
        auto parsed = parseSeconds(*text);
        if (!parsed) {
            complain("airplay",
                     "--seconds needs a number of seconds greater than zero, not \"" + *text + "\"");
            return exitUsage;
        }
        seconds = *parsed;
    }
    // One store serves the tool path, the stream settings and the manager, so all three read the
    // same saved values.
    auto defaults = std::make_shared<FileUserDefaults>();
    // Everything that runs on the loop's runtime is made after the loop, so that it goes first.
    CommandLoop loop("airplay");
    // The DNS-SD tool at the path the defaults name, else the same lines made from avahi-daemon's
    // answers.
    std::shared_ptr<LineSource> lines =
        DnsSdToolLineSource::open(defaults->string(DnsSdToolLineSource::pathKey)
                                      .value_or(std::string(DnsSdToolLineSource::defaultPath)));
    // No line source from the tool means falling back to avahi. Its problem check comes first, so
    // that the user gets a reason and a failure code instead of an empty list.
    if (!lines) {
        if (auto problem = avahiProblem()) {
            complain("airplay", *problem);
            return exitFailure;
        }
        lines = std::make_shared<ServiceDiscoveryLineSource>(loop.runtime(), makeAvahiServiceDiscovery());
    }
    AirPlayPlatform platform;
    platform.defaults = defaults;
    platform.lines = lines;
    platform.system = std::make_shared<LinuxSystem>();
    auto manager = AirPlayManager::create(loop.runtime(), platform, StreamSettings::load(*defaults));
    bool interrupted = false;
    // The handler only sets a flag, which the condition given to runUntil reads. An interrupt thus
    // ends the browse early but still goes through stop() and the listing.
    loop.handleSignals([&interrupted](const std::string&) { interrupted = true; });
    manager->start();
    loop.runUntil([&interrupted] { return interrupted; }, seconds);
    manager->stop();
    const auto receivers = manager->receivers.get();
    if (receivers.empty()) {
        say("no AirPlay receivers found");
    }
    for (const AirPlayReceiver& receiver : receivers) {
        // Columns are separated by tabs, and an empty model or device ID is shown as "-" so that
        // no column is left blank.
        std::cout << receiver.name << "\tmodel " << (receiver.model.empty() ? "-" : receiver.model)
                  << "\tdevice " << (receiver.deviceID.empty() ? "-" : receiver.deviceID) << "\n";
    }
    // Finding no receivers is not an error in itself; the exit code comes from the loop alone.
    return loop.status();
}

}  // namespace orvane::cli
