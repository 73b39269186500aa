// AirPlay receivers on a real network: this binary runs in host 1 of scripts/private-net and reads
// browse and lookup lines rendered from Avahi; host 2 publishes services with avahi-publish or runs a
// real AirPlay receiver (uxplay).
#include <gtest/gtest.h>
#include <unistd.h>

#include <list>
#include <mutex>

#include "OrvaneKit/AirPlay/AirPlayManager.hpp"
#include "OrvaneKit/AirPlay/DNSSDBrowser.hpp"
#include "OrvaneKit/AirPlay/ServiceDiscoveryLineSource.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiServiceDiscovery.hpp"
#include "OrvaneKit/Platform/Linux/System/LinuxSystem.hpp"
#include "tests/integration/Network/ChildProcess.hpp"
#include "tests/integration/Network/NetworkTestSupport.hpp"
#include "tests/support/AvahiBrowseOutput.hpp"

namespace orvane::test {
namespace {

using Found = std::map<std::string, TxtMap>;

// The TXT strings as the receiver browser keeps them: key and value split at the first "=", strings
// without one left out.
TxtMap txtMap(const std::vector<std::string>& strings) {
    TxtMap map;
    for (const auto& text : strings) {
        if (const auto equals = text.find('='); equals != std::string::npos) {
            map.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    return map;
}

class AirPlayDnsSdTest : public ::testing::Test {
  protected:
    // A receiver browser for the type over lines rendered from this host's Avahi daemon.
    std::shared_ptr<DNSSDBrowser> browse(const std::string& type) {
        auto browser = DNSSDBrowser::create(net.runtime(), lines, type, 5.0, [this](const Found& map) {
            std::lock_guard lock(mutex);
            found = map;
        });
        browser->start();
        return browser;
    }
    Found current() {
        std::lock_guard lock(mutex);
        return found;
    }
    bool waitFor(const std::function<bool()>& predicate, std::chrono::seconds limit = patience) {
        return net.mainQueue()->runUntil(predicate, limit);
    }

    RealRuntime net;
    std::shared_ptr<ServiceDiscovery> discovery = makeAvahiServiceDiscovery();
    std::shared_ptr<LineSource> lines =
        std::make_shared<ServiceDiscoveryLineSource>(net.runtime(), discovery);
    std::mutex mutex;
    Found found;
};

TEST_F(AirPlayDnsSdTest, RenderedLinesGiveWhatAvahiBrowseReports) {
    const std::string type = "_orvtxt._tcp";
    const std::vector<std::pair<std::string, std::vector<std::string>>> services = {
        {"Living  Room TV", {"features=0x5A7FFEE6,0x0", "model=AppleTV3,2", "deviceid=AA:BB:CC:DD:EE:FF"}},
        {"Küche Süd", {"pw=a b  c", "eq=x=y=z", "path=C:\\dir\\", "empty="}},
        {"Café \\ Ünï", {"k= lead and trail ", "ü=ß"}},
    };
    std::list<ChildProcess> publishers;
    for (const auto& [name, txt] : services) {
        std::vector<std::string> command{"avahi-publish", "-s", name, type, "4000"};
        command.insert(command.end(), txt.begin(), txt.end());
        publishers.emplace_back(ChildProcess::inHost(2, command));
    }
    const auto browser = browse(type);
    ASSERT_TRUE(waitFor([&] { return current().size() == services.size(); })) << current().size();

    ChildProcess avahiBrowse({"avahi-browse", "-r", "-p", "-t", type});
    const auto output = avahiBrowse.readToEnd();
    Found reported;
    for (const auto& line : parseAvahiBrowseOutput(output)) {
        reported[line.name] = txtMap(line.txt);
    }
    ASSERT_EQ(reported.size(), services.size()) << output;
    EXPECT_EQ(current(), reported);
    // And both are what was published.
    for (const auto& [name, txt] : services) {
        EXPECT_EQ(current()[name], txtMap(txt)) << name;
    }

    publishers.erase(publishers.begin());  // ended by its pid
    EXPECT_TRUE(waitFor([&] { return !current().contains(services[0].first); }));
    browser->stop();
}

TEST_F(AirPlayDnsSdTest, AReceiverIsListedWithItsIdentityAndGoesWhenItStops) {
    LinuxSystem system;
    const std::string thisComputer = system.computerName();
    ASSERT_FALSE(thisComputer.empty());
    const std::string name = "Orvane Test TV";
    ChildProcess receiver(ChildProcess::inHost(2, {"uxplay", "-n", name, "-nh", "-vs", "0", "-as", "0"}));
    // One more receiver, named as this computer is: never offered.
    ChildProcess namesake(
        ChildProcess::inHost(2, {"uxplay", "-n", thisComputer, "-nh", "-vs", "0", "-as", "0", "-m"}));

    AirPlayPlatform platform;
    platform.lines = lines;
    platform.system = std::make_shared<LinuxSystem>();
    auto manager = AirPlayManager::create(net.runtime(), platform, StreamSettings{});
    manager->start();
    const auto browser = browse("_airplay._tcp");

    const auto listed = [&] {
        const auto& receivers = manager->receivers.get();
        const auto found =
            std::find_if(receivers.begin(), receivers.end(), [&](const auto& r) { return r.name == name; });
        return found == receivers.end() ? std::nullopt : std::optional<AirPlayReceiver>(*found);
    };
    ASSERT_TRUE(
        waitFor([&] { return listed() && current().contains(name) && current().contains(thisComputer); }));
    EXPECT_EQ(listed()->model, "AppleTV3,2");
    EXPECT_EQ(listed()->deviceID.size(), 17u) << listed()->deviceID;  // a MAC address
    const auto features = current()[name].at("features");
    EXPECT_NE(std::stoull(features.substr(0, features.find(',')), nullptr, 16) &
                  AirPlayReceiver::screenMirroringFeature,
              0u)
        << features;
    // The namesake is there for the browser, not for the manager.
    EXPECT_EQ(manager->receivers.get().size(), 1u);
#ifdef ORVANE_CLI
    // The front end lists the same receiver, and not the namesake.
    ChildProcess cli({ORVANE_CLI, "airplay", "--list", "--seconds", "3"});
    const std::string printed = cli.readToEnd();
    EXPECT_EQ(cli.wait(), 0);
    EXPECT_NE(printed.find(name + "\tmodel AppleTV3,2\tdevice "), std::string::npos) << printed;
    EXPECT_EQ(printed.find(thisComputer + "\t"), std::string::npos) << printed;
#endif

    receiver.stop();  // SIGTERM, by its pid
    EXPECT_TRUE(waitFor([&] { return !listed(); }, std::chrono::seconds(5)));
    manager->stop();
    browser->stop();
}

}  // namespace
}  // namespace orvane::test
