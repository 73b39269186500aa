// The KWin backend's parts that need no compositor: the names of our virtual outputs and the record of
// them, which a new session clears of the entries whose programs ended.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "OrvaneKit/Platform/Linux/KWin/KWinScreencastSession.hpp"

namespace orvane::test {
namespace {

TEST(KWinScreencastSessionTest, ANewSessionForgetsTheOutputsOfProgramsThatEndedAndNamesItsOwnApart) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("orvane-kwin-record-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    // A process id that no program has any more.
    const pid_t ended = ::fork();
    if (ended == 0) {
        ::_exit(0);
    }
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    {
        const kwin::KWinScreencastSession first("/run/test/wayland-7", folder.string());
        first.record().update([&](std::vector<wlroots::OwnedOutput>& entries) {
            entries.push_back({"Orvane-1-1", ended, 0x4B52, 0x4F56, 1, "gone"});
            entries.push_back({"Orvane-2-1", ::getpid(), 0x4B52, 0x4F56, 2, "here"});
            return true;
        });
    }
    kwin::KWinScreencastSession second("/run/test/wayland-7", folder.string());
    const auto entries = second.record().entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().displayName, "here");
    EXPECT_TRUE(
        kwin::KWinScreencastSession("/run/test/wayland-8", folder.string()).record().entries().empty())
        << "each compositor has a record of its own";

    const std::string a = second.newOutputName(), b = second.newOutputName();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("Orvane-" + std::to_string(::getpid()) + "-", 0), 0u) << a;
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvane::test
