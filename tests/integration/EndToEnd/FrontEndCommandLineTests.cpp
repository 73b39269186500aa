// What orvane-extender-cli says and how it exits for a bad command line and for missing services.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "tests/integration/EndToEnd/FrontEndProcess.hpp"

namespace orvane::test {
namespace {

// One row of the table: a command line, and the exit status and text it must produce. The text is
// searched for as a substring, so a row need not quote the whole output.
struct Case {
    std::vector<std::string> environment;  // passed to env(1) before the program
    std::vector<std::string> arguments;
    int exitStatus;
    std::string saying;
};

TEST(FrontEndCommandLineTest, ExplainsBadCommandLinesAndMissingServices) {
    // No system bus at all, so avahi-daemon cannot be there either.
    const std::string noBus = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system_bus_socket";
    const std::vector<Case> cases{
        {{}, {}, 2, "usage: orvane-extender-cli COMMAND"},
        {{}, {"--help"}, 0, "commands:"},
        {{}, {"--help"}, 0, "  1  it failed: a session ended otherwise (the viewer's bye, a link timeout)"},
        {{}, {"present"}, 2, "unknown command \"present\""},
        {{}, {"monitor", "--help"}, 0, "--no-advertise"},
        {{}, {"extend", "-h"}, 0, "--connect VIEWER"},
        {{}, {"monitor", "--frobnicate"}, 2, "unknown option --frobnicate (see --help)"},
        {{}, {"monitor", "stray"}, 2, "unexpected argument \"stray\""},
        {{}, {"monitor", "--duration", "0"}, 2, "--duration takes a number of seconds above 0, not \"0\""},
        {{}, {"monitor", "--duration=1,5"}, 2, "not \"1,5\""},
        {{}, {"monitor", "--png"}, 2, "--png needs a value (PATH)"},
        {{}, {"monitor", "--exit-after-stream=yes"}, 2, "--exit-after-stream takes no value"},
        {{}, {"monitor", "--name="}, 2, "--name takes a name that is not empty"},
        {{}, {"extend", "--address", "nowhere"}, 2, "--address takes HOST:PORT"},
        {{}, {"extend", "--address", "10.0.0.1:70000"}, 2, "--address takes HOST:PORT"},
        {{}, {"extend", "--list", "--connect", "Studio"}, 2, "one at a time"},
        {{"-u", "DISPLAY"}, {"extend", "--connect", "Studio"}, 1, "DISPLAY is not set"},
        {{"DISPLAY=:4093"}, {"extend", "--address", "127.0.0.1:9"}, 1, "cannot open the X display \":4093\""},
        {{noBus}, {"monitor"}, 1, "avahi-daemon cannot be reached"},
        {{noBus}, {"monitor"}, 1, "--no-advertise"},
        {{noBus}, {"extend", "--list"}, 1, "avahi-daemon cannot be reached"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{"env"};
        argv.insert(argv.end(), c.environment.begin(), c.environment.end());
        argv.push_back(ORVANE_CLI_PATH);
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(::testing::PrintToString(argv));
        ChildProcess program(argv);
        const std::string output = program.readToEnd();
        const int status = program.wait();
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), c.exitStatus) << output;
        EXPECT_NE(output.find(c.saying), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace orvane::test
