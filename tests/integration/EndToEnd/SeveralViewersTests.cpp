// One extend command streaming to several viewers at once: each gets a session and a virtual display of
// its own, and the figures of each are printed and written apart. The viewers are monitors of the same
// program on loopback, without an X server.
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

TEST(SeveralViewersTest, ExtendStreamsToEveryAddressOnADisplayOfItsOwn) {
    // Declared first and so destroyed last: the X server is stopped only after the extender and
    // the monitors declared below are gone, also when an ASSERT returns early.
    PrivateXServer server;
    ASSERT_TRUE(server.running()) << "scripts/headless-x start failed";
    const auto folder =
        std::filesystem::temp_directory_path() / ("orvane-several-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    constexpr int viewers = 2;

    std::vector<std::unique_ptr<ChildProcess>> monitors;
    std::vector<Transcript> monitorLines(viewers);
    // A viewer's port is known only once its monitor is listening, so the loop below appends one
    // --address pair per viewer and the command starts after it.
    std::vector<std::string> extendArguments{"env",
                                             "XDG_CONFIG_HOME=" + (folder / "extend").string(),
                                             "DISPLAY=" + server.name(),
                                             ORVANE_CLI_PATH,
                                             "extend",
                                             "--duration",
                                             "2",
                                             "--summary-json",
                                             (folder / "extend.json").string()};
    for (int i = 0; i < viewers; ++i) {
        const std::string name = "viewer" + std::to_string(i);
        monitors.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
            "env", "-u", "DISPLAY", "XDG_CONFIG_HOME=" + (folder / name).string(), ORVANE_CLI_PATH, "monitor",
            "--no-advertise", "--name", name, "--screen", "1280x720", "--exit-after-stream", "--duration",
            "60", "--png", (folder / (name + ".png")).string(), "--summary-json",
            (folder / (name + ".json")).string()}));
        ASSERT_TRUE(monitorLines[i].waitFor(*monitors[i], "listening on port")) << monitorLines[i].all();
        // waitFor stops at the matching line, so the last line kept is the one with the port. Use
        // the reference before anything more is read: a growing vector may move its lines.
        const std::string& listening = monitorLines[i].lines.back();
        extendArguments.push_back("--address");
        // The searched text is 18 characters long, so "listening on port 40123" leaves 40123.
        extendArguments.push_back("127.0.0.1:" + listening.substr(listening.find("listening on port ") + 18));
    }

    ChildProcess extender(extendArguments);
    Transcript lines;
    // Reads until the output ends, so the counts below cover the whole run.
    lines.readToEnd(extender);
    const int status = extender.wait();
    ASSERT_TRUE(WIFEXITED(status)) << lines.all();
    EXPECT_EQ(WEXITSTATUS(status), 0) << lines.all();
    EXPECT_EQ(lines.count("] session: streaming"), viewers) << lines.all();
    EXPECT_EQ(lines.count("] summary: captured "), viewers) << lines.all();

    const auto summary = readJson(folder / "extend.json");
    ASSERT_TRUE(summary.contains("sessions")) << summary.dump();
    ASSERT_EQ(summary["sessions"].size(), std::size_t(viewers)) << summary.dump();
    // Left edges go into a set, so displays that share a position collapse into one entry: 1280
    // and 2560 give size 2, while 1280 twice gives 1 and fails. A missing x counts as -1.
    std::set<int> displayLefts;
    for (const auto& session : summary["sessions"]) {
        EXPECT_GT(session.value("framesSent", 0), 0) << session.dump();
        // 1280 is the width each monitor was given with --screen.
        EXPECT_EQ(session["streamedDisplay"].value("width", 0), 1280) << session.dump();
        displayLefts.insert(session["streamedDisplay"].value("x", -1));
    }
    EXPECT_EQ(displayLefts.size(), std::size_t(viewers)) << summary.dump();

    for (int i = 0; i < viewers; ++i) {
        // These lines join those kept while waiting for the port, so a failure below prints the
        // monitor's output from its start.
        monitorLines[i].readToEnd(*monitors[i]);
        EXPECT_EQ(monitors[i]->wait(), 0) << monitorLines[i].all();
        const auto decoded = readJson(folder / ("viewer" + std::to_string(i) + ".json"));
        EXPECT_GT(decoded.value("framesDecoded", 0), 0) << monitorLines[i].all();
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvane::test
