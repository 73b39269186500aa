// The viewer server's DNS-SD publication, inside the private network of scripts/private-net: this
// binary runs in host 1 and publishes; avahi-browse in host 2 reads the record back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "OrvaneKit/Monitor/ViewerServer.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiServiceDiscovery.hpp"
#include "tests/integration/Network/MonitorTestClient.hpp"

namespace orvane::test {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // Building a `std::string` from a null pointer is undefined, so an unset variable becomes an
    // empty string.
    return value ? value : "";
}

// Returns what the command wrote to its standard output. The exit status is not looked at, and a
// pipe that can't be opened gives an empty string, just like a command that prints nothing.
std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, count);
        }
        ::pclose(pipe);
    }
    return output;
}

struct ResolvedLine {
    std::string address;
    std::string port;
    std::vector<std::string> txt;  // in the order avahi-browse prints them
};

// "=;iface;proto;name;type;domain;host;address;port;"k=v" "k=v"" for the service `name`.
std::optional<ResolvedLine> findResolved(const std::string& output, const std::string& name) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Stops after nine fields because the TXT strings behind them may contain semicolons
        // themselves. `start` is then the first character after the ninth semicolon, where the
        // strings begin.
        for (std::size_t end; fields.size() < 9 && (end = line.find(';', start)) != std::string::npos;) {
            fields.push_back(line.substr(start, end - start));
            start = end + 1;
        }
        // Lines that don't start with `=` announce or remove a service without its address. The
        // name is compared as printed, and avahi-browse escapes characters such as blanks, so
        // `name` should need no escaping.
        if (fields.size() < 9 || fields[0] != "=" || fields[3] != name) {
            continue;
        }
        ResolvedLine resolved{fields[7], fields[8], {}};
        // Quoted strings with \" and \\ escaped.
        std::optional<std::string> current;
        // `current` is empty between strings and set inside one, so the blanks between them are
        // skipped. For example `"k=a\"b" "v=1"` gives `k=a"b` and `v=1`. A string is kept at its
        // closing quote, so one that is cut off doesn't appear.
        for (std::size_t i = start; i < line.size(); ++i) {
            const char c = line[i];
            if (!current) {
                if (c == '"') {
                    current.emplace();
                }
            } else if (c == '\\' && i + 1 < line.size()) {
                *current += line[++i];
            } else if (c == '"') {
                resolved.txt.push_back(*current);
                current.reset();
            } else {
                *current += c;
            }
        }
        return resolved;
    }
    return std::nullopt;
}

TEST(ViewerServerDnsSdTest, PublishesTheHelloAsTheRecordTheExtenderReads) {
    // A process id, through which `nsenter` finds the second host's namespaces.
    const std::string host2 = environment("ORVANE_NET_HOST2_PID");
    const std::string address = environment("ORVANE_NET_HOST1_ADDRESS");
    ASSERT_FALSE(host2.empty()) << "run inside scripts/private-net --hosts 2";

    RealRuntime real;
    auto discovery = makeAvahiServiceDiscovery();
    ASSERT_TRUE(discovery);
    auto transport = makeAsioTransport(real.runtime(), discovery);
    const ViewerHello hello{1,
                            "9B2D4C1E-7A35-4E0F-B1C2-3D4E5F607182",
                            "Monitor-h1",
                            "Standard PC (Q35 + ICH9, 2009)",
                            2560,
                            1600,
                            1.5,
                            false,
                            true,
                            {"h264"}};
    // The lambda refers to `hello`, which therefore has to outlive the server.
    auto server =
        ViewerServer::create(real.runtime(), transport, StreamSettings{}, true, [&] { return hello; });
    // Atomic because the callback that sets it need not run on the thread that polls it; 0 means
    // not ready yet.
    std::atomic<std::uint16_t> port{0};
    ASSERT_TRUE(server->start([&](std::uint16_t ready) { port = ready; }).ok());
    ASSERT_TRUE(real.waitUntil([&] { return port.load() != 0; }));

    // Enters the mount and network namespaces of host 2, so the bus socket at this path and the
    // Avahi daemon behind it are that host's and the record has to cross the network. `-r`
    // resolves the service, `-p` prints the fields with semicolons, and `-t` ends the command once
    // the known entries are listed instead of browsing on.
    const std::string browse = "nsenter -t " + host2 +
                               " -m -n -- env DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket "
                               "avahi-browse -r -p -t _orvane._tcp 2>/dev/null";
    std::optional<ResolvedLine> resolved;
    std::string output;
    // Probing takes about a second before the record is visible on the network.
    for (int attempt = 0; attempt < 20 && !resolved; ++attempt) {
        // Each miss is followed by half a second of sleep, so 20 attempts wait for about ten
        // seconds plus the time of the commands.
        output = run(browse);
        resolved = findResolved(output, hello.name);
        if (!resolved) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    ASSERT_TRUE(resolved) << output;
    EXPECT_EQ(resolved->address, address);
    EXPECT_EQ(resolved->port, std::to_string(port.load()));
    // Derived from `hello` above: 2560 and 1600 join as `px=2560x1600`, 1.5 is written as
    // `scale=1.5`, and the leading 1 becomes `v=1`.
    const std::vector<std::string> expected{
        "name=Monitor-h1", "model=Standard PC (Q35 + ICH9, 2009)",    "px=2560x1600", "scale=1.5", "pencil=0",
        "codecs=h264",     "id=9B2D4C1E-7A35-4E0F-B1C2-3D4E5F607182", "v=1"};
    // avahi-browse prints the strings of a record last to first.
    EXPECT_EQ(resolved->txt, std::vector<std::string>(expected.rbegin(), expected.rend()));

    server->stop();
    server.reset();
    // Asked last, when the server has been stopped and the test no longer holds it.
    EXPECT_TRUE(real.drain());
}

}  // namespace
}  // namespace orvane::test
