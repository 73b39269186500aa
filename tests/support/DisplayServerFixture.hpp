// A display server on in-memory services in virtual time: a fake DNS-SD browser the test fills, real
// viewer sessions over fake connections on in-memory session services (a display
// configuration with its Screen Recording switch, a fake capture source and compressor), and in-memory
// user defaults.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/Extend/DisplayServer.hpp"
#include "OrvaneKit/Protocol/ViewerHello.hpp"
#include "OrvaneKit/Settings/MemoryUserDefaults.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/FakeConnection.hpp"
#include "tests/support/FakeServiceDiscovery.hpp"
#include "tests/support/FakeSessionPlatform.hpp"
#include "tests/support/ViewerHellos.hpp"
#include "tests/support/VirtualRuntime.hpp"

namespace orvane::test {

// The reason a session ends with when the capture framework refuses for a declined permission.
inline const std::string declinedTCCs = "The user declined TCCs for application, window, display capture";

inline BrowseResult advert(const std::string& name, const std::string& id) {
    return {{name, "_orvane._tcp", "local", "orv0"}, TxtRecord{{"id", id}, {"px", "2732x2048"}}};
}

inline DiscoveredViewer viewerFor(const std::string& name, const std::string& id) {
    return DiscoveredViewer::fromBrowseResult(advert(name, id)).value();
}

class DisplayServerFixture : public ::testing::Test {
  public:
    DisplayServerPlatform serverPlatform() {
        DisplayServerPlatform made;
        made.sessions = fake.platform(transport);
        made.discovery = discovery;
        made.defaults = defaults;
        return made;
    }

    void makeServer() { server = DisplayServer::create(runtime, serverPlatform(), settings); }

    // A browse result set, delivered as the browser does and handled on the main queue.
    void list(const std::vector<BrowseResult>& results) {
        discovery->deliver("_orvane._tcp", results);
        runtime.runUntilIdle();
    }

    static std::shared_ptr<FakeConnection> connectionOf(const std::shared_ptr<ViewerSession>& session) {
        return std::dynamic_pointer_cast<FakeConnection>(session->connection());
    }

    // The session's link comes up.
    void ready(const std::shared_ptr<ViewerSession>& session) {
        connectionOf(session)->becomeReady();
        runtime.runUntilIdle();
    }

    // The session's link comes up and its viewer says hello; the pipeline is built.
    void bringUp(const std::shared_ptr<ViewerSession>& session, const ViewerHello& hello = helloFrom("pad")) {
        ready(session);
        connectionOf(session)->deliver(Frame{MessageType::hello, hello.encoded().value()});
        runtime.runUntilIdle();
    }

    // The viewer says bye on a link that is up: the session ends with "viewer left".
    void viewerLeaves(const std::shared_ptr<ViewerSession>& session) {
        connectionOf(session)->deliver(Frame{MessageType::bye, {}});
        runtime.runUntilIdle();
    }

    std::shared_ptr<ViewerSession> onlySession() const {
        const auto& list = server->sessions.get();
        return list.size() == 1 ? list.front() : nullptr;
    }

    VirtualRuntime runtime;
    CapturedLog log;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    FakeSessionPlatform fake;
    std::shared_ptr<InMemoryDisplayConfiguration> displays = fake.displays;
    std::shared_ptr<FakeCaptureSource> streams = fake.streams;
    std::shared_ptr<FakeServiceDiscovery> discovery = FakeServiceDiscovery::make();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    StreamSettings settings;
    std::shared_ptr<DisplayServer> server;
};

}  // namespace orvane::test
