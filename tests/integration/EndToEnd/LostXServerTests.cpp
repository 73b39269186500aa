// The front end on an X server of the test's own that is stopped under it: each command says so in
// one line naming the server and exits by itself with status 1. The viewer of `extend` is a `monitor`
// of the same program on loopback, without an X server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/integration/Network/ChildProcess.hpp"

namespace orvane::test {
namespace {

// A headless X server started for one test and stopped by its process id, also when the test fails.
class PrivateXServer {
  public:
    PrivateXServer() {
        ChildProcess start({ORVANE_SOURCE_DIR "/scripts/headless-x", "start"});
        const auto line =
            start.lineWhere([](const std::string& line) { return line.starts_with("DISPLAY="); });
        if (line) {
            name_ = line->substr(8, line->find(' ') - 8);
            pid_ = std::stoi(line->substr(line->find("PID=") + 4));
        }
    }
    ~PrivateXServer() { stop(); }

    const std::string& name() const { return name_; }
    bool running() const { return pid_ > 0; }
    void stop() {
        if (pid_ > 0) {
            ChildProcess({ORVANE_SOURCE_DIR "/scripts/headless-x", "stop", std::to_string(pid_)}).wait();
            pid_ = 0;
        }
    }

  private:
    std::string name_;
    int pid_ = 0;
};

// Output lines of a program, kept as they are read.
struct Transcript {
    std::vector<std::string> lines;

    // Reads up to the first line that contains `text`; false when none comes.
    bool waitFor(ChildProcess& program, const std::string& text) {
        return program
            .lineWhere([&](const std::string& line) {
                lines.push_back(line);
                return line.find(text) != std::string::npos;
            })
            .has_value();
    }
    void readToEnd(ChildProcess& program) {
        std::string rest = program.readToEnd();
        for (std::size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1)) {
            lines.push_back(rest.substr(0, end));
        }
    }
    long count(const std::string& text) const {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    std::string all() const {
        std::string text;
        for (const auto& line : lines) {
            text += line + "\n";
        }
        return text;
    }
};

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
    EXPECT_TRUE(viewerTranscript.waitFor(viewer, "ended: The Mac ended the connection: capture stopped: "))
        << viewerTranscript.all();
}

}  // namespace
}  // namespace orvane::test
