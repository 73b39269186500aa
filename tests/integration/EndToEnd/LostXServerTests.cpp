// The front end on an X server of the test's own that is stopped under it: each command says so in
// one line naming the server and exits by itself with status 1. The viewer of `extend` is a `monitor`
// of the same program on loopback, without an X server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/integration/EndToEnd/FrontEndProcess.hpp"

namespace orvane::test {
namespace {

class LostXServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.running()) << "scripts/headless-x start failed";
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The program in a private configuration folder, with DISPLAY set or unset.
    std::vector<std::string> cli(std::optional<std::string> display,
                                 std::vector<std::string> arguments) const {
        std::vector<std::string> argv{"env", "-u", "DISPLAY",
                                      "XDG_CONFIG_HOME=" + (folder / "config").string()};
        if (display) {
            argv.push_back("DISPLAY=" + *display);
        }
        argv.push_back(ORVANE_CLI_PATH);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    // It exited by itself with status 1 and named the lost server in one line.
    void expectEndedOnTheLostServer(ChildProcess& program, Transcript& transcript) const {
        transcript.readToEnd(program);
        const int status = program.wait();
        ASSERT_TRUE(WIFEXITED(status)) << transcript.all();
        EXPECT_EQ(WEXITSTATUS(status), 1) << transcript.all();
        EXPECT_EQ(transcript.count("\"" + server.name() + "\""), 1) << transcript.all();
        EXPECT_EQ(transcript.count("lost the connection to the X server \"" + server.name() + "\""), 1)
            << transcript.all();
    }

    PrivateXServer server;
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orvane-lost-x-" + std::to_string(::getpid()));
};

TEST_F(LostXServerTest, MonitorEndsWhenItsXServerGoesAway) {
    ChildProcess monitor(
        cli(server.name(), {"monitor", "--no-advertise", "--png", (folder / "last.png").string()}));
    Transcript transcript;
    ASSERT_TRUE(transcript.waitFor(monitor, "listening on port")) << transcript.all();

    server.stop();
    expectEndedOnTheLostServer(monitor, transcript);
    EXPECT_EQ(transcript.count("summary: "), 1) << transcript.all();
}

TEST_F(LostXServerTest, ExtendEndsTheSessionWithCaptureStoppedWhenItsXServerGoesAway) {
    ChildProcess viewer(cli(std::nullopt, {"monitor", "--no-advertise", "--name", "Lost X Viewer", "--png",
                                           (folder / "viewer.png").string()}));
    Transcript viewerTranscript;
    ASSERT_TRUE(viewerTranscript.waitFor(viewer, "listening on port")) << viewerTranscript.all();
    const std::string listening = viewerTranscript.lines.back();
    const std::string port = listening.substr(listening.find("listening on port ") + 18);

    ChildProcess extender(cli(server.name(), {"extend", "--address", "127.0.0.1:" + port}));
    Transcript transcript;
    ASSERT_TRUE(transcript.waitFor(extender, "session: streaming")) << transcript.all();
    ASSERT_TRUE(viewerTranscript.waitFor(viewer, "streaming: yes")) << viewerTranscript.all();

    server.stop();
    expectEndedOnTheLostServer(extender, transcript);
    EXPECT_EQ(transcript.count("session: ended(\"capture stopped: "), 1) << transcript.all();
    EXPECT_TRUE(
        viewerTranscript.waitFor(viewer, "ended: The computer ended the connection: capture stopped: "))
        << viewerTranscript.all();
}

}  // namespace
}  // namespace orvane::test
