/*
 * Drives a ViewerModel through whole connections in virtual time: a fake peer connects, its
 * encoded frames pass through the model's server and decoder, and the tests read the outcome from
 * the observable values, the in-memory surface and the count of running activities. The first
 * tests need no model and check the hello that describes this computer. Work moves only when the
 * runtime is told to run, so a test calls runUntilIdle or advance after a step before it looks at
 * the result. One test wraps the runtime to hold back main-queue jobs and so force a late report.
 */
#include "OrvaneKit/Monitor/ViewerModel.hpp"

#include <gtest/gtest.h>

#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Runtime/Uuid.hpp"
#include "OrvaneKit/Settings/MemoryUserDefaults.hpp"
#include "tests/support/FakeSystem.hpp"
#include "tests/support/InMemoryVideoSurface.hpp"
#include "tests/support/SequenceParameterSets.hpp"
#include "tests/support/VirtualRuntime.hpp"
#include "tests/unit/Monitor/FakeListener.hpp"

namespace orvane {
namespace {

using test::FakeConnection;
using test::FakeListeningTransport;
using test::FakeSystem;
using test::InMemoryVideoSurface;
using test::VirtualRuntime;
using Bytes = std::vector<std::uint8_t>;

// A decompressor that turns each packet into a 16 x 8 picture whose luma is the packet's first byte.
class LumaDecompressor final : public H264Decompressor {
  public:
    // Calls the handler before it returns, once for each packet, even an empty one, which gives
    // luma 0. A test can therefore tell which packet is on the surface: one that starts with 0x90
    // leaves a picture whose luma is 0x90.
    Result<void, H264DecompressorError> decode(std::span<const std::uint8_t> unit,
                                               const H264PictureHandler& picture) override {
        auto made = std::make_shared<PixelBuffer>(16, 8);
        // 128 is the neutral value for both chroma planes, so pictures differ in luma alone.
        made->fill(unit.empty() ? 0 : unit[0], 128, 128);
        picture(made);
        return {};
    }
};

// The parameter set is built for the same 16 x 8 as the config's own size and the pictures of
// LumaDecompressor, so all three agree.
const StreamConfig config{"h264", 16, 8, test::sequenceParameterSet(16, 8), {0x68, 0xCE}};

TEST(CurrentDeviceHelloTest, DescribesThisComputerAndItsScreen) {
    struct Case {
        std::string name;
        std::optional<ScreenInfo> mainScreen;
        std::optional<ScreenInfo> given;
        std::int64_t width;
        std::int64_t height;
        double scale;
    };
    // The size in the hello is in pixels: points times scale, so 1512 x 982 at 2.0 gives 3024 x
    // 1964. A given screen replaces the main one entirely, scale included: 1280 x 800 at 1.5 gives
    // 1920 x 1200. Fractions are cut, not rounded, so 1366.7 becomes 1366. With no screen the size
    // is 1920 x 1080 at 1.0.
    const std::vector<Case> cases{
        {"no screen at all", std::nullopt, std::nullopt, 1920, 1080, 1.0},
        {"a Retina main screen", ScreenInfo{{1512, 982}, 2.0}, std::nullopt, 3024, 1964, 2.0},
        {"a given screen wins", ScreenInfo{{1512, 982}, 2.0}, ScreenInfo{{1280, 800}, 1.5}, 1920, 1200, 1.5},
        {"fractions truncate", ScreenInfo{{1366.7, 768.9}, 1.0}, std::nullopt, 1366, 768, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system("Studio", "Standard PC (Q35 + ICH9, 2009)", c.mainScreen);
        // New defaults for each case hold no device ID, so the hello has to make one, and that one
        // must be UUID text.
        MemoryUserDefaults defaults;
        const ViewerHello hello = ViewerModel::currentDeviceHello(system, defaults, c.given);
        EXPECT_EQ(hello.protocolVersion, 1);
        EXPECT_EQ(hello.name, "Studio");
        EXPECT_EQ(hello.model, "Standard PC (Q35 + ICH9, 2009)");
        EXPECT_EQ(hello.pixelWidth, c.width);
        EXPECT_EQ(hello.pixelHeight, c.height);
        EXPECT_EQ(hello.scale, c.scale);
        EXPECT_FALSE(hello.pencil);
        EXPECT_FALSE(hello.hover);
        EXPECT_EQ(hello.codecs, std::vector<std::string>{"h264"});
        EXPECT_TRUE(isUuidText(hello.deviceID));
    }
}

// An empty name and an empty model each fall back to the same fixed text, so the hello never
// carries an empty one here.
TEST(CurrentDeviceHelloTest, NamesItselfMacWithoutANameOrModel) {
    FakeSystem system("", "", std::nullopt);
    MemoryUserDefaults defaults;
    const ViewerHello hello = ViewerModel::currentDeviceHello(system, defaults);
    EXPECT_EQ(hello.name, "Linux computer");
    EXPECT_EQ(hello.model, "Linux computer");
}

// The first hello writes the ID it made to the defaults, and the second reads it back, so a
// computer keeps its identity from one run to the next.
TEST(CurrentDeviceHelloTest, TheDeviceIDIsStoredOnceAndKept) {
    FakeSystem system;
    MemoryUserDefaults defaults;
    const std::string first = ViewerModel::currentDeviceHello(system, defaults).deviceID;
    EXPECT_EQ(defaults.string("Orvane.deviceID"), first);
    EXPECT_EQ(ViewerModel::currentDeviceHello(system, defaults).deviceID, first);

    // A stored ID is returned as it stands, even when it is not UUID text, and is not written
    // over. Checking its form on reading would give an existing installation a new identity.
    defaults.setString("Orvane.deviceID", "installed-long-ago");
    EXPECT_EQ(ViewerModel::storedDeviceID(defaults), "installed-long-ago");
    EXPECT_EQ(defaults.string("Orvane.deviceID"), "installed-long-ago");
}

// The test's runtime, with a main queue that holds its jobs while told to, as a busy main thread does.
class HeldMainRuntime final : public Runtime {
  public:
    // Wraps the runtime's main queue. Only plain posts are held; timers and isCurrent go straight
    // to the inner queue, so timed work still runs while the queue is held.
    class HeldQueue final : public MainQueue {
      public:
        explicit HeldQueue(std::shared_ptr<MainQueue> inner) : inner_(std::move(inner)) {}
        const std::string& label() const override { return inner_->label(); }
        void post(Job job) override {
            if (held) {
                waiting_.push_back(std::move(job));
            } else {
                inner_->post(std::move(job));
            }
        }
        TimerHandle postAfter(Duration delay, Job job) override {
            return inner_->postAfter(delay, std::move(job));
        }
        TimerHandle postRepeating(Duration interval, Job job) override {
            return inner_->postRepeating(interval, std::move(job));
        }
        bool isCurrent() const override { return inner_->isCurrent(); }
        // Passes on the waiting jobs in the order they were posted. The flag is cleared first, so
        // a job posted from now on goes directly to the inner queue instead of being held with
        // nobody to release it.
        void release() {
            held = false;
            // exchange empties the list before the loop, so a second release posts nothing twice.
            for (auto& job : std::exchange(waiting_, {})) {
                inner_->post(std::move(job));
            }
        }
        bool held = false;

      private:
        std::shared_ptr<MainQueue> inner_;
        std::vector<Job> waiting_;
    };

    // held_ and main_ point to the same queue. mainQueue returns a reference to a shared_ptr of
    // the base type, so such a pointer has to be a member; it is initialised from held_, which
    // must therefore stay declared before it.
    explicit HeldMainRuntime(VirtualRuntime& inner)
        : inner_(inner), held_(std::make_shared<HeldQueue>(inner.mainQueue())), main_(held_) {}
    const Clock& clock() const override { return inner_.clock(); }
    const std::shared_ptr<MainQueue>& mainQueue() const override { return main_; }
    std::shared_ptr<Queue> makeSerialQueue(std::string label) override {
        return inner_.makeSerialQueue(std::move(label));
    }
    const std::shared_ptr<Queue>& workers() const override { return inner_.workers(); }
    HeldQueue& main() { return *held_; }

  private:
    VirtualRuntime& inner_;
    std::shared_ptr<HeldQueue> held_;
    std::shared_ptr<MainQueue> main_;
};

class ViewerModelTest : public ::testing::Test {
  protected:
    // Creates a model that is not started yet. The optional runtime must outlive the model, since
    // the platform takes it as a plain pointer; a test that passes its own declares it before the
    // model.
    std::shared_ptr<ViewerModel> makeModel(std::optional<ViewerHello> hello = std::nullopt,
                                           StreamSettings settings = {}, Runtime* on = nullptr) {
        ViewerModel::Platform platform{on ? on : &runtime,
                                       transport,
                                       system,
                                       defaults,
                                       surface,
                                       [](std::span<const std::uint8_t>, std::span<const std::uint8_t>) {
                                           return std::make_unique<LumaDecompressor>();
                                       }};
        auto made = ViewerModel::create(platform, settings, true, std::move(hello));
        subscriptions.push_back(made->statusText.observe([this, raw = made.get()](ChangePhase phase) {
            if (phase == ChangePhase::didChange) {
                statuses.push_back(raw->statusText.get());
            }
        }));
        return made;
    }

    std::shared_ptr<FakeConnection> connectAndStream(const std::string& host = "10.0.0.2") {
        auto connection = transport->lastListener()->connect(host, 51000);
        runtime.runUntilIdle();
        // The config goes before the video, because the decoder needs the parameter sets before it
        // can take a packet.
        connection->deliver(FrameCodec::encode(MessageType::config, *config.encoded()));
        connection->deliver(
            FrameCodec::encode(MessageType::video, VideoPacket{7, true, {0x90, 1, 2}}.encoded()));
        runtime.runUntilIdle();
        return connection;
    }

    // The payload is the text's bytes without a terminator. The reason is a string_view so that it
    // may contain a NUL.
    void bye(FakeConnection& connection, std::string_view reason) {
        connection.deliver(FrameCodec::encode(MessageType::bye, Bytes(reason.begin(), reason.end())));
        runtime.runUntilIdle();
    }

    // Declared first and so destroyed last: the other members and the models may still refer to
    // it.
    VirtualRuntime runtime;
    std::shared_ptr<FakeListeningTransport> transport = std::make_shared<FakeListeningTransport>();
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<InMemoryVideoSurface> surface = std::make_shared<InMemoryVideoSurface>();
    std::vector<std::string> statuses;
    std::vector<Subscription> subscriptions;
};

TEST_F(ViewerModelTest, ATypicalRunFromStartToBye) {
    auto model = makeModel();
    EXPECT_EQ(model->statusText.get(), "Starting\u2026");
    EXPECT_EQ(model->deviceName(), "Test Computer");
    EXPECT_EQ(transport->listeners().size(), 0u);  // not listening before start
    model->start();
    runtime.runUntilIdle();
    ASSERT_EQ(transport->listeners().size(), 1u);
    EXPECT_EQ(transport->lastListener()->options().service->txt.value("px"), "3024x1964");

    auto connection = connectAndStream();
    EXPECT_EQ(model->macName.get(), "10.0.0.2:51000");
    EXPECT_TRUE(model->isStreaming.get());
    EXPECT_EQ(model->decoder()->decodedFrameCount(), 1);
    ASSERT_TRUE(surface->picture());
    EXPECT_EQ(surface->picture()->luma()[0], 0x90);
    EXPECT_EQ(system->activeActivities(), 1);
    EXPECT_EQ(system->activityReasons(), std::vector<std::string>{"Showing another computer's display"});

    bye(*connection, "disconnected");
    EXPECT_EQ(model->lastEndReason.get(), "The computer ended the connection: disconnected");
    EXPECT_FALSE(model->isStreaming.get());
    EXPECT_FALSE(surface->picture());  // the picture is cleared
    EXPECT_EQ(system->activeActivities(), 0);
    // The list starts with the change made by start, since the observer was added when the status
    // already had its first value. The bye brings back the same text as before the connection.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Waiting for a computer to connect", "Connecting\u2026",
                                                  "Waiting for a computer to connect"}));
}

TEST_F(ViewerModelTest, EndReasonsForByesAndLostLinks) {
    struct Case {
        std::string name;
        std::function<void(FakeConnection&)> end;
        std::string reason;
    };
    // One model goes through all the cases, so each also shows that the server accepts a peer
    // after the end before it. Control characters in a reason come out as visible escapes. The
    // length 14 is given because a plain literal would end at the NUL. A long reason is cut to
    // 1024 bytes: 1021 letters and the three UTF-8 bytes of the ellipsis.
    const std::vector<Case> cases{
        {"bye with a reason", [this](FakeConnection& c) { bye(c, "capture failed: display gone"); },
         "The computer ended the connection: capture failed: display gone"},
        {"bye without one", [this](FakeConnection& c) { bye(c, ""); }, "The computer ended the connection: "},
        {"bye with escapes and a NUL",
         [this](FakeConnection& c) { bye(c, std::string_view("\x1b]0;owned\x07 a\0b", 14)); },
         "The computer ended the connection: \\x1b]0;owned\\x07 a\\x00b"},
        {"bye of 60 KiB", [this](FakeConnection& c) { bye(c, std::string(60 * 1024, 'x')); },
         "The computer ended the connection: " + std::string(1021, 'x') + "\u2026"},
        {"lost link", [](FakeConnection& c) { c.fail("Connection reset by peer"); },
         "Connection lost (link lost)"},
        {"silence", [this](FakeConnection&) { runtime.advance(20.0); }, "Connection lost (timeout)"},
    };
    auto model = makeModel();
    model->start();
    runtime.runUntilIdle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = connectAndStream();
        EXPECT_EQ(model->lastEndReason.get(), "");  // a new connection clears the last reason
        c.end(*connection);
        runtime.runUntilIdle();
        EXPECT_EQ(model->lastEndReason.get(), c.reason);
        EXPECT_EQ(model->statusText.get(), "Waiting for a computer to connect");
        EXPECT_FALSE(model->isStreaming.get());
    }
}

// A second computer that takes over names itself, counted, while the stream goes on.
TEST_F(ViewerModelTest, ATakeoverNamesTheComputerThatStreamsNow) {
    auto model = makeModel();
    model->start();
    runtime.runUntilIdle();
    auto first = connectAndStream("10.0.0.2");
    EXPECT_EQ(model->takeovers.get(), 0);
    // The second peer takes over when its first frame arrives, not when it connects.
    auto second = connectAndStream("10.0.0.3");
    EXPECT_TRUE(first->isCancelled());
    EXPECT_EQ(model->macName.get(), "10.0.0.3:51000");
    EXPECT_EQ(model->takeovers.get(), 1);
    EXPECT_TRUE(model->isStreaming.get());
    // The count runs on across the takeover: one picture from each computer.
    EXPECT_EQ(model->decoder()->decodedFrameCount(), 2);
}

TEST_F(ViewerModelTest, ANewConnectionClearsTheReasonAndNamesTheMac) {
    auto model = makeModel();
    model->start();
    runtime.runUntilIdle();
    bye(*connectAndStream("10.0.0.2"), "disconnected");
    ASSERT_FALSE(model->lastEndReason.get().empty());
    // Only connects and sends nothing, so the name and the status change while the stream has not
    // begun.
    transport->lastListener()->connect("10.0.0.9", 52000);
    runtime.runUntilIdle();
    EXPECT_EQ(model->lastEndReason.get(), "");
    EXPECT_EQ(model->macName.get(), "10.0.0.9:52000");
    EXPECT_EQ(model->statusText.get(), "Connecting\u2026");
    EXPECT_FALSE(model->isStreaming.get());  // not before a config
}

// A main queue that runs the listener's "waiting" only after the first stream's config has reached
// the decoder (a main thread still busy opening the window) leaves that stream playing.
TEST_F(ViewerModelTest, ALateWaitingReportKeepsTheStreamThatCameAfterIt) {
    HeldMainRuntime busy(runtime);
    auto model = makeModel(std::nullopt, {}, &busy);
    // Held before start, so the listener's report that it is waiting is the first thing to be kept
    // back. The reports of the connection queue up behind it and keep their order.
    busy.main().held = true;
    model->start();
    runtime.runUntilIdle();
    auto connection = connectAndStream();
    busy.main().release();
    runtime.runUntilIdle();
    // No second config is sent. Luma 0x91 instead of 0x90 shows that this packet was decoded after
    // the late report had run, with the config received before it.
    connection->deliver(FrameCodec::encode(MessageType::video, VideoPacket{8, false, {0x91}}.encoded()));
    runtime.runUntilIdle();
    EXPECT_EQ(model->decoder()->decodedFrameCount(), 2);
    ASSERT_TRUE(surface->picture());
    EXPECT_EQ(surface->picture()->luma()[0], 0x91);
    EXPECT_TRUE(model->isStreaming.get());
}

// Stopping the server differs from a bye: the stream ends, but the last picture stays on the
// surface, the activity goes on and no end reason is set.
TEST_F(ViewerModelTest, StoppingWhileStreamingKeepsThePictureAndTheAwakeActivity) {
    auto model = makeModel();
    model->start();
    runtime.runUntilIdle();
    connectAndStream();
    model->server()->stop();
    runtime.runUntilIdle();
    EXPECT_EQ(model->statusText.get(), "Stopped");
    EXPECT_FALSE(model->isStreaming.get());
    EXPECT_TRUE(surface->picture());
    EXPECT_EQ(system->activeActivities(), 1);
    EXPECT_EQ(model->lastEndReason.get(), "");
}

TEST_F(ViewerModelTest, AFailedStartLeavesTheStatusAtStarting) {
    auto model = makeModel();
    // Only the next makeListener fails, so the resume below gets a listener. The failure does not
    // reach the status text.
    transport->failNextListener("Address in use");
    model->start();
    runtime.runUntilIdle();
    EXPECT_EQ(model->statusText.get(), "Starting\u2026");
    model->resume();  // a later resume brings the listener
    runtime.runUntilIdle();
    EXPECT_EQ(model->statusText.get(), "Waiting for a computer to connect");
}

// A given hello replaces the one made from the system in three places: the device name, the
// service record and the frame sent to each peer.
TEST_F(ViewerModelTest, AGivenHelloIsSentAndPublished) {
    ViewerHello hello = ViewerModel::currentDeviceHello(*system, *defaults);
    hello.name = "Wall Screen";
    auto model = makeModel(hello);
    model->start();
    runtime.runUntilIdle();
    EXPECT_EQ(model->deviceName(), "Wall Screen");
    EXPECT_EQ(transport->lastListener()->options().service->name, "Wall Screen");
    auto connection = transport->lastListener()->connect();
    runtime.runUntilIdle();
    const auto frames = connection->sentFrames(MessageType::hello);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(ViewerHello::decode(frames[0].payload), hello);
}

TEST_F(ViewerModelTest, AReleasedModelIgnoresLateReports) {
    auto model = makeModel();
    model->start();
    runtime.runUntilIdle();
    auto connection = transport->lastListener()->connect();
    // The connect above is still queued when the model goes, so the reports about it arrive late
    // as well as those for the frames below. The server keeps running and must not need the model
    // for them.
    auto server = model->server();  // the server outlives the model here
    model.reset();
    runtime.runUntilIdle();
    connection->deliver(FrameCodec::encode(MessageType::config, *config.encoded()));
    bye(*connection, "disconnected");
    // The config would have started an activity had the model still been there, and nobody would
    // be left to end it.
    EXPECT_EQ(system->activeActivities(), 0);
}

}  // namespace
}  // namespace orvane
