// `extend` whose standard output is a pipe that its reader closes early (`extend ... | head -5`): it
// ends as on SIGTERM, with a bye the viewer sees, its virtual display removed and status 0, instead of
// dying of SIGPIPE. The viewer is a `monitor` of the same program on loopback.
#include <gtest/gtest.h>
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
    EXPECT_TRUE(viewerTranscript.waitFor(viewer, "ended: The Mac ended the connection: disconnected"))
        << viewerTranscript.all();
    EXPECT_EQ(virtualDisplayModes(server.name()), 0);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvane::test
