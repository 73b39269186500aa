// `extend` whose standard output is a pipe that its reader closes early (`extend ... | head -5`): it
// ends as on SIGTERM, with a bye the viewer sees, its virtual display removed and status 0, instead of
// dying of SIGPIPE. The viewer is a `monitor` of the same program on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/integration/EndToEnd/FrontEndProcess.hpp"

namespace orvane::test {
namespace {

TEST(ClosedOutputTest, ExtendWhoseReaderGoesAwayEndsWithItsByeAndRemovesItsDisplay) {
    PrivateXServer server;
    ASSERT_TRUE(server.running()) << "scripts/headless-x start failed";
    const auto folder =
        std::filesystem::temp_directory_path() / ("orvane-closed-output-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string config = "XDG_CONFIG_HOME=" + (folder / "config").string();

    ChildProcess viewer({"env", "-u", "DISPLAY", config, ORVANE_CLI_PATH, "monitor", "--no-advertise",
                         "--png", (folder / "viewer.png").string()});
    Transcript viewerTranscript;
    ASSERT_TRUE(viewerTranscript.waitFor(viewer, "listening on port")) << viewerTranscript.all();
    const std::string port = listeningPort(viewerTranscript.lines.back());

    // head takes the first five lines and goes; the pipeline's status is the front end's.
    const std::string pipeline = "env DISPLAY=" + server.name() + " " + config + " '" ORVANE_CLI_PATH +
                                 "' extend --address 127.0.0.1:" + port +
                                 " --stats-seconds 0.2 2>&3 3>&- | head -5; "
                                 "exit ${PIPESTATUS[0]}";
    ChildProcess extender({"bash", "-c", "exec 3>&1; " + pipeline});
    Transcript transcript;
    transcript.readToEnd(extender);
    const int status = extender.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << transcript.all();
    EXPECT_EQ(WEXITSTATUS(status), 0) << transcript.all();
    EXPECT_EQ(transcript.count("standard output is closed; stopping"), 1) << transcript.all();
    EXPECT_TRUE(viewerTranscript.waitFor(viewer, "ended: The computer ended the connection: disconnected"))
        << viewerTranscript.all();
    EXPECT_EQ(virtualDisplayModes(server.name()), 0);
    std::filesystem::remove_all(folder);
}

// Every thread of the program, also those the desktop's backends start before the command's loop, must
// leave SIGTERM to the command: otherwise the signal kills it on the spot, without its bye.
TEST(ClosedOutputTest, ExtendOnSigtermSaysSoEndsWithItsByeAndRemovesItsDisplay) {
    PrivateXServer server;
    ASSERT_TRUE(server.running()) << "scripts/headless-x start failed";
    const auto folder =
        std::filesystem::temp_directory_path() / ("orvane-sigterm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string config = "XDG_CONFIG_HOME=" + (folder / "config").string();

    ChildProcess viewer({"env", "-u", "DISPLAY", config, ORVANE_CLI_PATH, "monitor", "--no-advertise"});
    Transcript viewerTranscript;
    ASSERT_TRUE(viewerTranscript.waitFor(viewer, "listening on port")) << viewerTranscript.all();
    const std::string port = listeningPort(viewerTranscript.lines.back());

    ChildProcess extender({"env", "DISPLAY=" + server.name(), config, ORVANE_CLI_PATH, "extend", "--address",
                           "127.0.0.1:" + port});
    Transcript transcript;
    ASSERT_TRUE(transcript.waitFor(extender, "streamed display: ")) << transcript.all();
    ::kill(extender.pid(), SIGTERM);
    transcript.readToEnd(extender);
    const int status = extender.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << transcript.all();
    EXPECT_EQ(WEXITSTATUS(status), 0) << transcript.all();
    EXPECT_EQ(transcript.count("stopping on Terminated"), 1) << transcript.all();
    EXPECT_TRUE(viewerTranscript.waitFor(viewer, "ended: The computer ended the connection: disconnected"))
        << viewerTranscript.all();
    EXPECT_EQ(virtualDisplayModes(server.name()), 0);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvane::test
