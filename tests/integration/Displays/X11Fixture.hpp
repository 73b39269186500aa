// A test on the X server named by $DISPLAY (scripts/headless-x run gives each test program a private
// one): the X11 display platform opened on it, a runtime with a main queue the test runs, and a check
// that the test leaves the server's configuration as it found it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/X11/X11Backend.hpp"
#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"
#include "tests/integration/Displays/XrandrReport.hpp"

namespace orvane::test {

// Reconfiguration calls as they arrive, for waiting on them.
class CallbackRecorder {
  public:
    using Call = std::pair<DisplayID, std::uint32_t>;

    void record(DisplayID display, std::uint32_t flags) {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(display, flags);
        changed_.notify_all();
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // Waits until a call for the display has every bit of `flags` (and not the begin flag, unless asked).
    bool waitFor(DisplayID display, std::uint32_t flags,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& [id, f] : calls_) {
                const bool begin = (flags & DisplayChange::beginConfiguration) != 0;
                if (id == display && (f & flags) == flags &&
                    (begin || !(f & DisplayChange::beginConfiguration))) {
                    return true;
                }
            }
            return false;
        });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

class X11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X server: run it through scripts/headless-x run";
        }
        std::string whyNot;
        auto opened = x11::openDisplayPlatform("", whyNot);
        ASSERT_TRUE(opened) << whyNot;
        platform = *opened;
        before = xrandrConfiguration();
    }

    void TearDown() override {
        if (platform.services) {
            EXPECT_EQ(xrandrConfiguration(), before)
                << "the configuration differs from the one before the test";
        }
    }

    // Polls the condition for up to the timeout (the server's changes arrive asynchronously).
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::shared_ptr<HeadlessMainQueue> mainQueue = std::make_shared<HeadlessMainQueue>();
    SystemRuntime runtime{mainQueue};
    DisplayPlatform platform;
    std::string before;
};

}  // namespace orvane::test
