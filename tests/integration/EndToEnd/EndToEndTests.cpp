// Both roles of the system at once, in the private network of scripts/private-net with a headless X
// server of scripts/headless-x: this test is the monitor (a ViewerModel on the real transport, DNS-SD
// and decoder) in host 1, and orvane-extender-cli extends to it from host 2, drawing the moving test
// picture on its virtual display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "OrvaneKit/Monitor/ViewerModel.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiServiceDiscovery.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/Linux/System/LinuxSystem.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Settings/MemoryUserDefaults.hpp"
#include "tests/integration/EndToEnd/FrontEndProcess.hpp"
#include "tests/integration/Network/NetworkTestSupport.hpp"
#include "tests/support/InMemoryVideoSurface.hpp"
#include "tools/support/TestPattern.hpp"

namespace orvane::test {
namespace {

const std::string monitorName = "End-to-End Monitor";

// Runs the main queue until the predicate holds, for up to `limit`.
bool waitFor(RealRuntime& real, const std::function<bool()>& predicate, std::chrono::seconds limit) {
    return real.mainQueue()->runUntil(predicate, limit);
}

TEST(EndToEndTest, TheMonitorShowsTheExtendersTestPictureUntilItSaysBye) {
    ASSERT_NE(std::getenv("ORVANE_NET_HOST2_PID"), nullptr) << "run inside scripts/private-net --hosts 2";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/headless-x run";

    RealRuntime real;
    auto discovery = makeAvahiServiceDiscovery();
    ASSERT_TRUE(discovery);
    auto system = std::make_shared<LinuxSystem>();
    auto defaults = std::make_shared<MemoryUserDefaults>();
    auto surface = std::make_shared<InMemoryVideoSurface>();
    // A small screen keeps the virtual display, and so the test, light.
    ViewerHello hello = ViewerModel::currentDeviceHello(*system, *defaults, ScreenInfo{{1280, 720}, 1.0});
    hello.name = monitorName;
    auto model = ViewerModel::create({&real.runtime(), makeAsioTransport(real.runtime(), discovery), system,
                                      defaults, surface, ffmpegH264DecompressorFactory()},
                                     StreamSettings{}, true, hello);

    std::vector<std::string> statuses{model->statusText.get()};
    bool streamed = false;
    auto statusWatch = model->statusText.observe([&](ChangePhase phase) {
        if (phase == ChangePhase::didChange) {
            statuses.push_back(model->statusText.get());
        }
    });
    auto streamingWatch = model->isStreaming.observe([&](ChangePhase phase) {
        streamed = streamed || (phase == ChangePhase::didChange && model->isStreaming.get());
    });
    model->start();
    ASSERT_TRUE(waitFor(
        real, [&] { return model->statusText.get() == ViewerModel::waitingText; }, std::chrono::seconds(15)));

    const auto config = std::filesystem::temp_directory_path() / ("orvane-e2e-" + std::to_string(::getpid()));
    ChildProcess extender(
        ChildProcess::inHost(2, {"env", "XDG_CONFIG_HOME=" + config.string(), ORVANE_CLI_PATH, "extend",
                                 "--connect", monitorName, "--duration", "4", "--test-pattern"}));

    ASSERT_TRUE(waitFor(
        real, [&] { return streamed; }, std::chrono::seconds(60)))
        << extender.readToEnd();
    // Pictures keep coming while it streams; one of them must show the whole test picture.
    std::optional<std::string> lastProblem = "no picture";
    const bool seen = waitFor(
        real,
        [&] {
            const auto picture = surface->picture();
            if (!picture) {
                return false;
            }
            const auto rgb = surface->renderRGB(picture->width(), picture->height());
            lastProblem = tools::TestPattern::mismatch(rgb, picture->width(), picture->height());
            return !lastProblem.has_value();
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(seen) << *lastProblem;
    EXPECT_GT(model->decoder()->decodedFrameCount(), 0);

    ASSERT_TRUE(waitFor(
        real, [&] { return !model->lastEndReason.get().empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(model->lastEndReason.get(), "The computer ended the connection: disconnected");
    EXPECT_TRUE(waitFor(
        real, [&] { return statuses.size() >= 4; }, std::chrono::seconds(15)));
    EXPECT_EQ(statuses, (std::vector<std::string>{"Starting\u2026", "Waiting for a computer to connect",
                                                  "Connecting\u2026", "Waiting for a computer to connect"}));
    EXPECT_FALSE(model->isStreaming.get());
    EXPECT_FALSE(surface->picture());

    const std::string output = extender.readToEnd();
    EXPECT_EQ(extender.wait(), 0) << output;
    EXPECT_NE(output.find("session: ended(\"disconnected\")"), std::string::npos) << output;

    model->server()->stop();
    statusWatch.reset();
    streamingWatch.reset();
    model.reset();
    std::filesystem::remove_all(config);
    EXPECT_TRUE(real.drain());
}

}  // namespace
}  // namespace orvane::test
