// `orvane-extender-cli extend --web` on a Wayland desktop without an X display (run inside
// scripts/headless-sway run or scripts/headless-mutter run): it opens the desktop's backends as
// `extend` does, says which in its log, and a browser of ours that pairs and says hello gets pictures
// of the virtual display made for it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <variant>

#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/ViewerHello.hpp"
#include "tests/integration/Browser/WebSocketTestClient.hpp"
#include "tests/integration/Network/ChildProcess.hpp"

namespace orvane {
namespace {

using test::ChildProcess;
using test::WebSocketTestClient;

struct Desktop {
    std::string name;
    std::string backendsLine;  // how the command's log names its choice
    std::uint16_t port;        // apart, so that both may run at once
};

class WebExtendOnWayland : public ::testing::TestWithParam<Desktop> {};

bool contains(const std::string& line, const std::string& text) {
    return line.find(text) != std::string::npos;
}

TEST_P(WebExtendOnWayland, ABrowserThatPairsGetsPicturesThroughTheDesktopsBackends) {
    const Desktop& desktop = GetParam();
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "the compositor's scripts run this without an X display";
    const auto folder = std::filesystem::temp_directory_path() / ("orvane-web-" + desktop.name);
    std::filesystem::remove_all(folder);
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    const std::string port = std::to_string(desktop.port);
    ChildProcess cli({ORVANE_CLI_PATH, "extend", "--web", "--web-port", port, "--bind", "127.0.0.1",
                      "--web-host", "127.0.0.1", "--duration", "60"});
    // On a failure, what the command said after the lines read.
    struct SaysOnFailure {
        ChildProcess& cli;
        ~SaysOnFailure() {
            if (::testing::Test::HasFailure()) {
                cli.stop();
                std::cerr << "--- orvane-extender-cli said:\n" << cli.readToEnd();
            }
        }
    } saysOnFailure{cli};

    const auto chosen =
        cli.lineWhere([](const std::string& line) { return contains(line, "desktop backends:"); });
    ASSERT_TRUE(chosen) << "the command said no choice of desktop backends";
    EXPECT_TRUE(contains(*chosen, desktop.backendsLine)) << *chosen;
    const std::string prefix = "browser viewers: open https://127.0.0.1:" + port + "/?code=";
    const auto address = cli.lineWhere([&](const std::string& line) { return contains(line, prefix); });
    ASSERT_TRUE(address) << "the command printed no address";
    const std::string code = address->substr(address->find(prefix) + prefix.size());

    const std::string token =
        test::pairBrowser(desktop.port, code, "7e57-" + desktop.name, "Browser on test");
    ASSERT_EQ(token.size(), 64u);
    WebSocketTestClient browser;
    ASSERT_EQ(browser.open(desktop.port, "/socket?token=" + token), 101);
    const ViewerHello hello{
        1, "7e57-" + desktop.name, "Browser on test", "test", 1280, 800, 1.0, false, false, {"h264"}};
    browser.send(FrameCodec::encode(MessageType::hello, *hello.encoded()));
    // The config first, then pictures. Pings are answered as the page does. Nothing draws on the new
    // display and nothing moves on it: its first picture must come all the same (Mutter sends a picture
    // only when a monitor changes, so the one it sends at the start must not be lost).
    bool config = false;
    bool picture = false;
    std::chrono::steady_clock::time_point configAt;
    for (int message = 0; message < 100 && !picture; ++message) {
        const auto next = browser.next();
        ASSERT_TRUE(std::holds_alternative<WebSocketTestClient::Bytes>(next))
            << "the endpoint closed with " << std::get<int>(next);
        const auto& bytes = std::get<WebSocketTestClient::Bytes>(next);
        ASSERT_GT(bytes.size(), 4u);
        const auto type = static_cast<MessageType>(bytes[4]);
        if (type == MessageType::ping) {
            browser.send(FrameCodec::encode(MessageType::pong, std::span(bytes).subspan(5)));
        }
        if (type == MessageType::config && !config) {
            configAt = std::chrono::steady_clock::now();
        }
        config = config || type == MessageType::config;
        picture = type == MessageType::video;
    }
    if (picture) {
        std::cout << "first picture "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           configAt)
                         .count()
                  << " ms after the config, on a display nothing draws on" << std::endl;
    }
    EXPECT_TRUE(config) << "no stream config came before the pictures";
    EXPECT_TRUE(picture) << "no picture came";
    EXPECT_TRUE(cli.lineWhere([](const std::string& line) { return contains(line, ": streaming"); }));
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Desktops, WebExtendOnWayland,
                         ::testing::Values(Desktop{"Sway", "desktop backends: wlroots, because ", 47471},
                                           Desktop{"Mutter", "desktop backends: GNOME Mutter, because ",
                                                   47472}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvane
