// A viewer session on in-memory services (FakeSessionPlatform) and a fake connection, in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/Extend/ViewerSession.hpp"
#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/InputEvent.hpp"
#include "OrvaneKit/Protocol/ViewerHello.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/FakeConnection.hpp"
#include "tests/support/FakeSessionPlatform.hpp"
#include "tests/support/VirtualRuntime.hpp"

namespace orvane::test {

// Drives one viewer session in virtual time through fakes that the test holds on to. makeSession
// creates the session and picks up the connection it opened; start, becomeReady and a hello frame
// then bring it to streaming. From there pictures go in through the capture stream, wait in the
// compressor until deliverEncoded, and what the session sends is read back from the connection.
// Settings must be changed before makeSession, which hands them over.
inline ViewerHello ipadHello() {
    ViewerHello hello;
    hello.protocolVersion = 1;
    hello.deviceID = "A1B2C3D4-0000-4000-8000-000000000001";
    hello.name = "iPad";
    hello.model = "iPad13,8";
    hello.pixelWidth = 2732;
    hello.pixelHeight = 2048;
    hello.scale = 2;
    hello.pencil = true;
    hello.hover = true;
    hello.codecs = {"h264"};
    return hello;
}

inline Frame helloFrame(const ViewerHello& hello = ipadHello()) {
    return {MessageType::hello, hello.encoded().value()};
}

inline Frame inputFrame(InputKind kind, float x, float y) {
    InputEvent event;
    event.kind = kind;
    event.x = x;
    event.y = y;
    return {MessageType::input, event.encoded()};
}

inline std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

class ViewerSessionFixture : public ::testing::Test {
  public:
    SessionPlatform platform() { return fake.platform(transport); }

    // A second call replaces the session and its connection but leaves the change counters
    // running, so a test that starts twice counts the changes of both.
    void makeSession() {
        session = ViewerSession::create(runtime, platform(), HostEndpoint{"127.0.0.1", 7000}, settings);
        connection = transport->last();
        // Hooked up before start, so the first state change is already counted.
        session->onChange = [this] {
            ++changes;
            states.push_back(session->state());
        };
        session->onDisplayCreated = [this] { ++displaysCreated; };
    }

    // A started session whose connection is ready.
    void startReady() {
        makeSession();
        session->start();
        connection->becomeReady();
        runtime.runUntilIdle();
    }

    // Runs the queue dry, so the frame's effects can be checked on return. To look at the moment
    // before the session reacts, call the connection directly.
    void deliver(const Frame& frame) {
        connection->deliver(frame);
        runtime.runUntilIdle();
    }

    // Started, hello received, pipeline built.
    void startStreaming(const ViewerHello& hello = ipadHello()) {
        startReady();
        deliver(helloFrame(hello));
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_EQ(session->state(), SessionState::streaming());
    }

    std::shared_ptr<FakeCaptureStream> stream() const { return streams->lastStream(); }

    // One captured picture through the capture, then the compressor's outputs.
    void capturePicture(std::vector<Rect> changed = {}) {
        ASSERT_TRUE(stream()->deliverPicture(128, std::move(changed)));
        runtime.runUntilIdle();
    }
    void deliverEncoded() {
        compressor->deliver();
        runtime.runUntilIdle();
    }

    // Collects the reasons given to the viewer; an empty list means that no bye was sent.
    std::vector<std::string> byes() const {
        std::vector<std::string> reasons;
        for (const auto& frame : connection->sentFrames(MessageType::bye)) {
            reasons.push_back(text(frame.payload));
        }
        return reasons;
    }

    VirtualRuntime runtime;
    CapturedLog log;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    FakeSessionPlatform fake;
    // The pointers from here to the poster are taken out of the fake platform, so it has to be
    // declared before them.
    std::shared_ptr<InMemoryDisplayConfiguration> displays = fake.displays;
    DisplayID mainDisplay = fake.mainDisplay;
    std::shared_ptr<FakeCaptureSource> streams = fake.streams;
    std::shared_ptr<ConfigurationCaptureSource> captureSource = fake.captureSource;
    std::shared_ptr<FakeH264Compressor::Control> compressor = fake.compressor;
    std::shared_ptr<RecordingEventPoster> poster = fake.poster;
    StreamSettings settings;
    // Declared after the runtime and the fakes, so it is destroyed before them.
    std::shared_ptr<ViewerSession> session;
    std::shared_ptr<FakeConnection> connection;
    int changes = 0;
    std::vector<SessionState> states;  // as onChange saw them
    int displaysCreated = 0;
};

}  // namespace orvane::test
