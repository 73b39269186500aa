// `extend --address` streaming to viewers at given addresses: several at once, each with a session and
// a virtual display of its own, the figures of each printed and written apart; or, with --mirror, the
// main display as it is. The viewers are monitors of the same program on loopback, without an X server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "tests/integration/EndToEnd/FrontEndProcess.hpp"

namespace orvane::test {
namespace {

// Parsing with exceptions off turns a missing or malformed file into a discarded value. contains()
// is false for it, so the check for "sessions" below fails with a message instead of throwing.
nlohmann::json readJson(const std::filesystem::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

class AddressedViewersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.running()) << "scripts/headless-x start failed";
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Starts `count` monitors that exit once their stream ends; answers their addresses.
    std::vector<std::string> startMonitors(int count) {
        std::vector<std::string> addresses;
        for (int i = 0; i < count; ++i) {
            const std::string name = "viewer" + std::to_string(i);
            monitors.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
                "env", "-u", "DISPLAY", "XDG_CONFIG_HOME=" + (folder / name).string(), ORVANE_CLI_PATH,
                "monitor", "--no-advertise", "--name", name, "--screen", "1280x720", "--exit-after-stream",
                "--duration", "60", "--png", (folder / (name + ".png")).string(), "--summary-json",
                (folder / (name + ".json")).string()}));
            monitorLines.emplace_back();
            EXPECT_TRUE(monitorLines.back().waitFor(*monitors.back(), "listening on port"))
                << monitorLines.back().all();
            addresses.push_back("127.0.0.1:" + listeningPort(monitorLines.back().lines.back()));
        }
        return addresses;
    }

    // Streams to the addresses for two seconds, ending in order; answers the summary it wrote.
    nlohmann::json extend(const std::vector<std::string>& addresses,
                          const std::vector<std::string>& options) {
        std::vector<std::string> argv{"env",
                                      "XDG_CONFIG_HOME=" + (folder / "extend").string(),
                                      "DISPLAY=" + server.name(),
                                      ORVANE_CLI_PATH,
                                      "extend",
                                      "--duration",
                                      "2",
                                      "--summary-json",
                                      (folder / "extend.json").string()};
        argv.insert(argv.end(), options.begin(), options.end());
        for (const auto& address : addresses) {
            argv.push_back("--address");
            argv.push_back(address);
        }
        ChildProcess extender(argv);
        EXPECT_TRUE(lines.waitFor(extender, "session: streaming")) << lines.all();
        // The application's socket it holds is in the test's own runtime folder.
        EXPECT_TRUE(std::filesystem::exists(privateRuntimeFolder.path() + "/orvane-extender.socket"));
        lines.readToEnd(extender);
        const int status = extender.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << lines.all();
        return readJson(folder / "extend.json");
    }

    // Each monitor ended by itself and decoded pictures.
    void expectEveryMonitorDecoded() {
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            monitorLines[i].readToEnd(*monitors[i]);
            EXPECT_EQ(monitors[i]->wait(), 0) << monitorLines[i].all();
            const auto decoded = readJson(folder / ("viewer" + std::to_string(i) + ".json"));
            EXPECT_GT(decoded.value("framesDecoded", 0), 0) << monitorLines[i].all();
        }
    }

    PrivateXServer server;
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orvane-addressed-" + std::to_string(::getpid()));
    std::vector<std::unique_ptr<ChildProcess>> monitors;
    std::vector<Transcript> monitorLines;
    Transcript lines;
};

TEST_F(AddressedViewersTest, ExtendStreamsToEveryAddressOnADisplayOfItsOwn) {
    constexpr int viewers = 2;
    const auto summary = extend(startMonitors(viewers), {});
    EXPECT_EQ(lines.count("] session: streaming"), viewers) << lines.all();
    EXPECT_EQ(lines.count("] summary: captured "), viewers) << lines.all();

    ASSERT_TRUE(summary.contains("sessions")) << summary.dump();
    ASSERT_EQ(summary["sessions"].size(), std::size_t(viewers)) << summary.dump();
    std::set<int> displayLefts;
    for (const auto& session : summary["sessions"]) {
        EXPECT_GT(session.value("framesSent", 0), 0) << session.dump();
        EXPECT_EQ(session["streamedDisplay"].value("width", 0), 1280) << session.dump();
        displayLefts.insert(session["streamedDisplay"].value("x", -1));
    }
    EXPECT_EQ(displayLefts.size(), std::size_t(viewers)) << summary.dump();
    EXPECT_FALSE(displayLefts.contains(0)) << summary.dump();
    expectEveryMonitorDecoded();
}

TEST_F(AddressedViewersTest, MirrorStreamsTheMainDisplayToAnAddress) {
    const auto summary = extend(startMonitors(1), {"--mirror"});
    EXPECT_GT(summary.value("framesSent", 0), 0) << summary.dump();
    // The main display, at the desktop's origin, not a new one beside it.
    EXPECT_EQ(summary["streamedDisplay"].value("x", -1), 0) << summary.dump();
    expectEveryMonitorDecoded();
}

}  // namespace
}  // namespace orvane::test
