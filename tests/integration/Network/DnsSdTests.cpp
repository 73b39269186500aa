// DNS-SD on Avahi inside the private network of scripts/private-net: this binary runs in host 1; host 2
// runs avahi-publish, avahi-browse, or this very binary as a peer (`--serve NAME`), which publishes a
// listener with `peerRecord` and echoes whatever it receives.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiServiceDiscovery.hpp"
#include "tests/integration/Network/ChildProcess.hpp"
#include "tests/integration/Network/NetworkTestSupport.hpp"
#include "tests/support/AvahiBrowseOutput.hpp"
#include "tests/support/CapturedLog.hpp"

namespace orvane::test {
namespace {

const std::string serviceType = "_orvane._tcp";

// Values with spaces, "=", non-ASCII text and nothing at all.
const TxtRecord peerRecord = {{"name", "Grüße aus Köln"},  {"px", "2880x1800"}, {"eq", "a=b=c"},
                              {"spaces", " two  spaces "}, {"id", "Ä-1 ☃"},     {"empty", ""}};

// The link leads to the running binary, so the peer in host 2 is started from the same file,
// whatever path the test was called by.
std::string selfPath() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

// Turns a record into sorted "key=value" strings to compare with what avahi-browse prints,
// whatever the order there. The entry "eq" becomes "eq=a=b=c", and "empty" becomes "empty=".
std::vector<std::string> txtStrings(const TxtRecord& record) {
    std::vector<std::string> strings;
    for (const auto& entry : record.entries()) {
        strings.push_back(entry.key + "=" + entry.value);
    }
    std::sort(strings.begin(), strings.end());
    return strings;
}

// Callbacks arrive on the main queue of `net` and fill inboxes, which the tests examine through
// waitUntil. Browsing pushes whole result sets into `sets`; listed and unlisted look at the newest
// one only.
class DnsSdTest : public ::testing::Test {
  protected:
    // This runs after the locals of the test body are gone, so a connection or listener that is
    // still counted here has been kept alive by something else.
    void TearDown() override {
        browser.reset();
        EXPECT_TRUE(net.drain());
    }

    void browse() {
        // The callback owns a share of the inbox, so a result delivered late still has somewhere
        // to go.
        browser = discovery->browse(
            serviceType, net.mainQueue(),
            [sets = sets](const std::vector<BrowseResult>& results) { sets->push(results); });
    }

    // Compares the name alone and takes the first match; type, domain and interface play no part.
    static std::optional<BrowseResult> find(const std::vector<BrowseResult>& results,
                                            const std::string& name) {
        for (const auto& result : results) {
            if (result.endpoint.name == name) {
                return result;
            }
        }
        return std::nullopt;
    }
    // Before the first result set arrives this is empty, the same as a set without services.
    std::vector<BrowseResult> latest() const {
        const auto all = sets->values();
        return all.empty() ? std::vector<BrowseResult>{} : all.back();
    }
    // Waits until the latest result set lists the service (and answers it) or no longer lists it.
    std::optional<BrowseResult> listed(const std::string& name) {
        // The wait may run out, so its result is not used: the second look returns the service, or
        // nothing if it never showed up.
        net.waitUntil([&] { return find(latest(), name).has_value(); });
        return find(latest(), name);
    }
    // Also true while no result set has arrived at all, so it says something only after listed has
    // found the name.
    bool unlisted(const std::string& name) {
        return net.waitUntil([&] { return !find(latest(), name); });
    }

    Result<ResolvedService, NetworkError> resolve(const ServiceEndpoint& endpoint) {
        // Declared before the handle and therefore destroyed after it, because the callback writes
        // into this variable by reference.
        std::optional<Result<ResolvedService, NetworkError>> outcome;
        auto handle = discovery->resolve(endpoint, net.mainQueue(), [&](auto result) { outcome = result; });
        if (!net.waitUntil([&] { return outcome.has_value(); })) {
            // Running out of time is turned into an ordinary failure, so callers handle one kind
            // of error.
            return failure(NetworkError{"no answer"});
        }
        return *outcome;
    }

    std::unique_ptr<DiscoveryHandle> publish(ServiceRegistration registration,
                                             std::shared_ptr<Inbox<PublicationState>> states) {
        // A refused registration comes back in the result itself; later successes and failures go
        // through the state callback.
        auto published = discovery->publish(std::move(registration), net.mainQueue(),
                                            [states](const PublicationState& state) { states->push(state); });
        EXPECT_TRUE(published);
        return published ? std::move(published).value() : nullptr;
    }

    RealRuntime net;
    // The order of these members matters: the transport is built from `net` and `discovery`, and
    // on destruction the browser goes first and `net` last.
    std::shared_ptr<ServiceDiscovery> discovery = makeAvahiServiceDiscovery();
    std::shared_ptr<Transport> transport = makeAsioTransport(net.runtime(), discovery);
    std::shared_ptr<Inbox<std::vector<BrowseResult>>> sets =
        std::make_shared<Inbox<std::vector<BrowseResult>>>();
    std::unique_ptr<DiscoveryHandle> browser;
};

TEST_F(DnsSdTest, AServiceOnAnotherHostIsBrowsedWithItsRecordResolvedAndConnectedTo) {
    const std::string name = "Viewer Ü №1";
    ChildProcess peer(ChildProcess::inHost(2, {selfPath(), "--serve", name}));
    // The peer also prints its publication state into the same stream, so lines are skipped until
    // one starts with "port ". From "port 40123" the part after five characters gives 40123.
    const auto portLine = peer.lineWhere([](const std::string& line) { return line.rfind("port ", 0) == 0; });
    ASSERT_TRUE(portLine);
    const auto port = static_cast<std::uint16_t>(std::stoi(portLine->substr(5)));

    browse();
    const auto found = listed(name);
    ASSERT_TRUE(found);
    // The interface is that of host 1, where the browsing takes place, not that of the host
    // offering the service.
    EXPECT_EQ(found->endpoint,
              (ServiceEndpoint{name, serviceType, "local", networkVariable("ORVANE_NET_HOST1_IF")}));
    EXPECT_EQ(found->txt, peerRecord);

    const auto resolved = resolve(found->endpoint);
    ASSERT_TRUE(resolved) << resolved.error().message;
    // Exactly one address is expected, so an additional one fails the test as well.
    EXPECT_EQ(resolved->addresses, std::vector{networkVariable("ORVANE_NET_HOST2_ADDRESS")});
    EXPECT_EQ(resolved->port, port);
    EXPECT_EQ(resolved->hostName, networkVariable("ORVANE_NET_HOST2_HOSTNAME") + ".local");
    EXPECT_EQ(resolved->txt, peerRecord);

    // Connect to the endpoint itself, as a session does, and see messages come back whole, in order.
    auto connection = transport->makeConnection(found->endpoint);
    auto states = std::make_shared<Inbox<ConnectionState>>();
    connection->setStateHandler([states](const ConnectionState& state) { states->push(state); });
    connection->start(net.serial("orvane.session"));
    // Waits for any state, not just for ready: a failed connection then shows its error text below
    // instead of a timeout.
    ASSERT_TRUE(net.waitUntil([&] { return states->size() > 0; }));
    ASSERT_EQ(states->values().front(), ConnectionState::ready()) << states->values().front().error;
    EXPECT_EQ(connection->remoteEndpointText(),
              networkVariable("ORVANE_NET_HOST2_ADDRESS") + ":" + std::to_string(port));
    Connection::Bytes sent;
    // The middle message is larger than the 65536 bytes one receive may return, so it has to come
    // back in several pieces; the small ones around it show whether the order holds.
    for (const std::size_t size : {1, 100000, 17}) {
        Connection::Bytes message(size);
        for (std::size_t i = 0; i < size; ++i) {
            // The start value depends on the size, which makes mixed-up messages visible: the one
            // of 17 bytes begins 17, 24, 31, the one of 100000 bytes begins 160, 167, 174 after
            // the cast to a byte.
            message[i] = static_cast<std::uint8_t>(i * 7 + size);
        }
        sent.insert(sent.end(), message.begin(), message.end());
        connection->send(std::move(message), nullptr);
    }
    auto echoed = std::make_shared<Inbox<Received>>();
    receiveAll(connection, 65536, echoed);
    // Chunks need not match the messages sent, so the joined bytes are compared. Waiting for "at
    // least" and then testing for equality also catches surplus bytes that have arrived by then.
    ASSERT_TRUE(net.waitUntil([&] { return joined(echoed->values()).size() >= sent.size(); }));
    EXPECT_EQ(joined(echoed->values()), sent);

    // The peer withdraws its service when it stops: gone from the next result set.
    peer.stop();
    EXPECT_TRUE(unlisted(name));
}

TEST_F(DnsSdTest, OurListenersServiceIsListedByAvahiBrowseWithOurRecordAndPort) {
    // Quotes, a space and a non-ASCII letter have to survive the text format of avahi-browse and
    // its parser.
    const std::string name = "Monitor \"Ü\" 2";
    // Port 0 leaves the choice to the system; the port actually bound is read from the listener
    // further down and compared with the published one.
    auto made = transport->makeListener({"", 0, ServiceRegistration{name, serviceType, "", 0, peerRecord}});
    ASSERT_TRUE(made) << made.error().message;
    auto listener = std::move(made).value();
    auto published = std::make_shared<Inbox<PublicationState>>();
    listener->setPublicationHandler([published](const PublicationState& state) { published->push(state); });
    listener->start(net.serial("orvane.viewer.server"));
    // The service has to be registered before the tool starts, since with -t avahi-browse exits
    // after listing what it finds and would miss a later arrival.
    ASSERT_TRUE(net.waitUntil([&] { return published->size() > 0; }));
    EXPECT_EQ(published->values().front(), PublicationState::registered(name));

    // The options ask for resolved entries (-r) in a form meant for parsing (-p), ending after the
    // list (-t), which lets readToEnd return.
    ChildProcess avahiBrowse(ChildProcess::inHost(2, {"avahi-browse", "-r", "-p", "-t", serviceType}));
    const auto output = avahiBrowse.readToEnd();
    std::optional<AvahiResolvedLine> ours;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Other lines are passed over: those the parser rejects and those of other services. If
        // ours appears more than once, the last one counts.
        if (auto parsed = parseAvahiResolvedLine(line); parsed && parsed->name == name) {
            ours = parsed;
        }
    }
    ASSERT_TRUE(ours) << output;
    EXPECT_EQ(ours->address, networkVariable("ORVANE_NET_HOST1_ADDRESS"));
    EXPECT_EQ(ours->port, listener->port());
    // txtStrings sorts its side too, so the order of the strings on the wire does not matter.
    std::sort(ours->txt.begin(), ours->txt.end());
    EXPECT_EQ(ours->txt, txtStrings(peerRecord));

    // Our own browser sees it too (a local service), and sees it go with the listener.
    browse();
    const auto local = listed(name);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->txt, peerRecord);
    listener->cancel();
    EXPECT_TRUE(unlisted(name));
}

TEST_F(DnsSdTest, AServicePublishedByAvahiPublishIsFoundWithItsRecord) {
    // Here browsing begins before the service exists, the reverse of the first test, so the
    // service must arrive as an update.
    browse();
    ChildProcess tool(ChildProcess::inHost(
        2, {"avahi-publish", "-s", "Tool Svc", serviceType, "4321", "k=v w", "u=Grüße", "x==y", "flag"}));
    const auto found = listed("Tool Svc");
    ASSERT_TRUE(found);
    // Each string is split at its first "=": "x==y" gives the key "x" with the value "=y", and
    // "flag", which has none, gets an empty value.
    EXPECT_EQ(found->txt, (TxtRecord{{"k", "v w"}, {"u", "Grüße"}, {"x", "=y"}, {"flag", ""}}));
    const auto resolved = resolve(found->endpoint);
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(resolved->port, 4321);
    EXPECT_EQ(resolved->addresses, std::vector{networkVariable("ORVANE_NET_HOST2_ADDRESS")});
    tool.stop();
    EXPECT_TRUE(unlisted("Tool Svc"));
}

TEST_F(DnsSdTest, ATakenNameIsPublishedUnderTheNextAlternative) {
    // Taken on the other host: our daemon's probe is answered by the owner. A responder multicasts a
    // record at most once a second, so the probe must not follow its announcement too closely.
    ChildProcess tool(ChildProcess::inHost(2, {"avahi-publish", "-s", "Shared Name", serviceType, "4000"}));
    // Waits until the owner really holds the name; otherwise either side could win it and the
    // expected names would not be fixed.
    ASSERT_TRUE(
        tool.lineWhere([](const std::string& line) { return line.find("Established") != line.npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto remote = std::make_shared<Inbox<PublicationState>>();
    auto second = publish({"Shared Name", serviceType, "", 4001, {}}, remote);
    ASSERT_TRUE(net.waitUntil([&] { return remote->size() > 0; }));
    EXPECT_EQ(remote->values().back(), PublicationState::registered("Shared Name #2"));
    browse();
    // Both must be visible side by side: the alternative name must not push out the original.
    EXPECT_TRUE(listed("Shared Name"));
    EXPECT_TRUE(listed("Shared Name #2"));

    // Taken on this host: the daemon refuses it at once.
    auto first = std::make_shared<Inbox<PublicationState>>();
    auto again = std::make_shared<Inbox<PublicationState>>();
    auto one = publish({"Twice", serviceType, "", 4002, {}}, first);
    // The first registration must be complete before the second is made, so that it is certain
    // which of the two has to give way.
    ASSERT_TRUE(net.waitUntil([&] { return first->size() > 0; }));
    auto two = publish({"Twice", serviceType, "", 4003, {}}, again);
    ASSERT_TRUE(net.waitUntil([&] { return again->size() > 0; }));
    EXPECT_EQ(first->values().back(), PublicationState::registered("Twice"));
    EXPECT_EQ(again->values().back(), PublicationState::registered("Twice #2"));
}

TEST_F(DnsSdTest, BadRegistrationsAndServicesThatAreNotThereFailWithAText) {
    // A malformed type is refused by the call itself, so no state callback is needed here.
    auto refused = discovery->publish({"Viewer", "orvane", "", 1, {}}, net.mainQueue(), nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the service type \"orvane\" is not of the form _name._tcp");

    // A name longer than a DNS label is cut to 63 bytes, never inside a UTF-8 sequence.
    std::string longName;
    // Each "é" takes two bytes, 80 in all. A cut at 63 would split the 32nd letter, so 31 whole
    // letters remain, which are the 62 bytes expected below.
    for (int i = 0; i < 40; ++i) {
        longName += "é";
    }
    auto states = std::make_shared<Inbox<PublicationState>>();
    auto published = publish({longName, serviceType, "", 4100, {}}, states);
    ASSERT_TRUE(net.waitUntil([&] { return states->size() > 0; }));
    EXPECT_EQ(states->values().back(), PublicationState::registered(longName.substr(0, 62)));

    const ServiceEndpoint nobody{"Nobody Here", serviceType, "local", networkVariable("ORVANE_NET_HOST1_IF")};
    auto connection = transport->makeConnection(nobody);
    auto connectionStates = std::make_shared<Inbox<ConnectionState>>();
    connection->setStateHandler(
        [connectionStates](const ConnectionState& state) { connectionStates->push(state); });
    connection->start(net.serial("orvane.session"));
    ASSERT_TRUE(net.waitUntil([&] { return connectionStates->size() > 0; }));
    // The first state must already be the failure: the connection may not report ready before the
    // name is resolved.
    const auto failed = connectionStates->values().front();
    EXPECT_EQ(failed.kind, ConnectionState::Kind::failed);
    // Only the beginning of the text is compared; the reason after the colon is left open and
    // printed if the test fails.
    EXPECT_EQ(failed.error.rfind("could not resolve Nobody Here: ", 0), 0u) << failed.error;
}

// Kills the network's avahi-daemon and starts another: it runs last, alone in a network of its own.
class DaemonRestartTest : public DnsSdTest {};

TEST_F(DaemonRestartTest, AnOutageIsLoggedOnceAndPublishingAndBrowsingComeBack) {
    // Created before the discovery is used, so that it captures the log lines of both outages
    // counted at the end.
    CapturedLog log;
    auto published = std::make_shared<Inbox<PublicationState>>();
    auto handle = publish({"Comeback", serviceType, "", 5000, {{"k", "v"}}}, published);
    browse();
    // The service must have been seen once, or its disappearance after the daemon's end would
    // prove nothing.
    ASSERT_TRUE(listed("Comeback"));

    pid_t daemon = 0;
    std::ifstream(networkVariable("ORVANE_NET_DIR") + "/h1/avahi.pid") >> daemon;
    // A missing or unreadable file leaves no positive number. The test must stop then, because
    // kill with 0 would signal its own process group.
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    // Signal 0 delivers nothing and only asks whether the process exists, so the call starts to
    // fail once the daemon is gone.
    ASSERT_TRUE(net.waitUntil([&] { return ::kill(daemon, 0) != 0; }));
    EXPECT_TRUE(unlisted("Comeback"));

    // One made while the daemon is missing waits for it as well.
    auto late = makeAvahiServiceDiscovery();
    auto lateSets = std::make_shared<Inbox<std::vector<BrowseResult>>>();
    auto lateBrowser =
        late->browse(serviceType, net.mainQueue(), [lateSets](auto& results) { lateSets->push(results); });
    std::optional<Result<ResolvedService, NetworkError>> missing;
    // Unlike browsing, a lookup is not held back until the daemon returns: it has to answer with a
    // failure now.
    auto lookup = late->resolve({"Comeback", serviceType, "local", ""}, net.mainQueue(),
                                [&](auto result) { missing = result; });
    ASSERT_TRUE(net.waitUntil([&] { return missing.has_value(); }));
    ASSERT_FALSE(*missing);
    EXPECT_EQ(missing->error().message, "avahi-daemon is not running");

    // Started without inHost, because the test itself already runs in host 1. The destructor ends
    // this daemon when the test body is left, also after a failed assertion.
    ChildProcess restarted({"avahi-daemon", "--no-chroot", "--no-rlimits", "--no-proc-title", "-f",
                            networkVariable("ORVANE_NET_HOST1_AVAHI_CONF")});
    ASSERT_TRUE(restarted.lineWhere(
        [](const std::string& line) { return line.find("startup complete") != line.npos; }));
    // The browser from before the outage finds the service again without a new call to browse or
    // publish.
    ASSERT_TRUE(listed("Comeback"));
    EXPECT_EQ(find(latest(), "Comeback")->txt, (TxtRecord{{"k", "v"}}));
    // The same handle reports its registration a second time after the restart, so the inbox holds
    // two equal states.
    ASSERT_TRUE(net.waitUntil([&] { return published->size() >= 2; }));
    EXPECT_EQ(published->values(), (std::vector{PublicationState::registered("Comeback"),
                                                PublicationState::registered("Comeback")}));
    // The browser made during the outage has to start working too, though it never saw the first
    // daemon.
    ASSERT_TRUE(net.waitUntil([&] {
        const auto all = lateSets->values();
        return !all.empty() && find(all.back(), "Comeback");
    }));

    std::vector<LogLine> errors;
    for (const auto& line : log.lines()) {
        if (line.level == LogLevel::error) {
            errors.push_back(line);
        }
    }
    // There are two discovery objects and one error for each: the fixture's lost its daemon, while
    // `late` found none from the start. Repeated attempts to reach the daemon must not add more.
    EXPECT_EQ(errors,
              (std::vector<LogLine>{{LogLevel::error, "avahi-daemon went away; DNS-SD waits for it"},
                                    {LogLevel::error, "avahi-daemon is not running; DNS-SD waits for it"}}));
    // One message for each of the two discovery objects.
    EXPECT_EQ(log.matching("avahi-daemon is back").size(), 2u);
}

// The peer of the first test, run in host 2: publishes a listener and echoes what it receives until
// it is told to stop.
std::atomic<bool> stopRequested{false};

// Sends back what one receive delivers and then arms the next, which keeps a single receive
// pending at a time. The callback holds the connection weakly, so the loop ends when its owner
// lets go.
void echo(const std::shared_ptr<Connection>& connection) {
    std::weak_ptr<Connection> weak = connection;
    connection->receive(1, 262144, [weak](auto content, bool isComplete, auto error) {
        auto strong = weak.lock();
        if (!strong) {
            return;
        }
        // Content can arrive together with the end of the stream, so it is sent back before the
        // end is looked at.
        if (content) {
            strong->send(std::move(*content), nullptr);
        }
        if (!isComplete && !error) {
            echo(strong);
        }
    });
}

int serve(const std::string& name) {
    ::signal(SIGTERM, [](int) { stopRequested = true; });
    RealRuntime net;
    auto discovery = makeAvahiServiceDiscovery();
    auto transport = makeAsioTransport(net.runtime(), discovery);
    auto made = transport->makeListener({"", 0, ServiceRegistration{name, serviceType, "", 0, peerRecord}});
    // The text goes to standard error, which ChildProcess reads through the same pipe; the exit
    // then closes the pipe, and a waiting lineWhere returns without a port.
    if (!made) {
        std::cerr << made.error().message << "\n";
        return 1;
    }
    auto listener = made.value();
    auto queue = net.serial("orvane.viewer.server");
    std::vector<std::shared_ptr<Connection>> connections;  // touched on the main queue only
    listener->setNewConnectionHandler([&](std::shared_ptr<Connection> connection) {
        connection->start(queue);
        echo(connection);
        // This list is what keeps the connection alive, since echo holds only a weak pointer to
        // it.
        connections.push_back(std::move(connection));
    });
    listener->setPublicationHandler([](const PublicationState& state) {
        std::cout << (state.kind == PublicationState::Kind::registered ? "registered " + state.name
                                                                       : "failed " + state.error)
                  << std::endl;
    });
    listener->start(queue);
    // The flush in endl matters: standard output is a pipe here, and without it the line could
    // stay in the buffer while the test waits for it.
    std::cout << "port " << listener->port() << std::endl;
    while (!stopRequested) {
        // A single wait gives up after a while, so it is repeated until SIGTERM has set the flag.
        net.waitUntil([] { return stopRequested.load(); });
    }
    // Lets work already queued run before the listener, the connections and the discovery are
    // destroyed on return.
    net.flush(queue);
    return 0;
}

}  // namespace
}  // namespace orvane::test

int main(int argc, char** argv) {
    // Peer mode is recognised before GoogleTest sees the arguments, and only with exactly one name
    // after the option; anything else runs the tests.
    if (argc == 3 && std::string(argv[1]) == "--serve") {
        return orvane::test::serve(argv[2]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
