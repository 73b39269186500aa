// The DNS-SD tool's runs as real processes: a canned script stands in for the tool, prints browse and
// lookup lines in pieces and stays running. Its processes are reaped when their runs end and die with
// the process that started them.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "OrvaneKit/AirPlay/DNSSDBrowser.hpp"
#include "OrvaneKit/Platform/Linux/DnsSdTool/DnsSdToolLineSource.hpp"
#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"
#include "tests/integration/Network/ChildProcess.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// The processes this one has started and not reaped, from every thread's list of children.
std::vector<pid_t> children() {
    std::vector<pid_t> pids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        pid_t pid;
        while (list >> pid) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// Gone, or a zombie that nobody has reaped yet: either way it runs no more.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z");
}

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(DnsSdTool, TheBrowserReadsTheToolsLinesAndEndsEveryRunItStarted) {
    auto main = std::make_shared<HeadlessMainQueue>();
    SystemRuntime runtime(main);
    auto source = DnsSdToolLineSource::open(CANNED_DNS_SD);
    ASSERT_NE(source, nullptr);

    std::mutex mutex;
    std::map<std::string, TxtMap> found;
    auto browser = DNSSDBrowser::create(runtime, source, "_airplay._tcp", 1.5, [&](const auto& map) {
        std::lock_guard lock(mutex);
        found = map;
    });
    browser->start();

    const std::map<std::string, TxtMap> expected{
        {"Living  Room",
         {{"deviceid", "AA:BB:CC:DD:EE:FF"},
          {"features", "0x5A7FFFF7,0x1E"},
          {"model", "AppleTV3,2"},
          {"pw", "a b=c\\d"}}},
        {"Caf\uFFFD", {{"features", "0x80"}}},
    };
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return found == expected;
    }));
    // The resolved lookups have ended; the browse and the silent lookup still run until its timeout.
    EXPECT_TRUE(eventually([] { return children().size() == 2; })) << children().size();
    EXPECT_TRUE(eventually([&] { return browser->pending().empty() && children().size() == 1; }));
    browser->stop();
    EXPECT_TRUE(children().empty());
}

TEST(DnsSdTool, ItsProcessesEndWithTheProcessThatStartedThem) {
    test::ChildProcess owner({TOOL_OWNER, CANNED_DNS_SD});
    const auto pidLine = owner.lineWhere([](const std::string& line) { return line.starts_with("pid "); });
    ASSERT_TRUE(pidLine);
    const pid_t tool = std::stoi(pidLine->substr(4));
    ASSERT_TRUE(
        owner.lineWhere([](const std::string& line) { return line.find("Living") != std::string::npos; }));
    EXPECT_FALSE(ended(tool));

    ::kill(owner.pid(), SIGKILL);  // no chance to clean up
    owner.wait();
    EXPECT_TRUE(eventually([&] { return ended(tool); }));
}

TEST(DnsSdTool, NoSourceOrNoRunWhereTheToolCannotRun) {
    EXPECT_EQ(DnsSdToolLineSource::open("/nonexistent/dns-sd"), nullptr);
    EXPECT_EQ(DnsSdToolLineSource::open("/tmp"), nullptr);
    EXPECT_EQ(DnsSdToolLineSource::open(""), nullptr);

    const auto broken =
        std::filesystem::temp_directory_path() / ("orvane-broken-tool-" + std::to_string(::getpid()));
    {
        std::ofstream script(broken);
        script << "#!/nonexistent/interpreter\n";
    }
    std::filesystem::permissions(broken, std::filesystem::perms::owner_all);
    auto source = DnsSdToolLineSource::open(broken.string());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->run({"-B", "_airplay._tcp", "local."}, [](const std::string&) {}), nullptr);
    EXPECT_TRUE(children().empty());
    std::filesystem::remove(broken);
}

}  // namespace
}  // namespace orvane
