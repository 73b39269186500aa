// A System of fixed values for tests: name, model and main screen are what the test sets, and the
// display-awake activities are counted as they are taken and let go.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/System.hpp"

namespace orvane::test {

class FakeSystem final : public System {
  public:
    FakeSystem() = default;
    FakeSystem(std::string name, std::string model, std::optional<ScreenInfo> screen)
        : name_(std::move(name)), model_(std::move(model)), screen_(screen) {}

    void setComputerName(std::string name);
    void setHardwareModel(std::string model);
    void setMainScreen(std::optional<ScreenInfo> screen);

    std::string computerName() const override;
    std::string hardwareModel() const override;
    std::optional<ScreenInfo> mainScreen() const override;
    std::unique_ptr<SystemActivity> keepDisplayAwake(const std::string& reason) override;

    // Activities taken and not yet let go; all taken so far; the reasons given, in order.
    int activeActivities() const { return *active_; }
    int activitiesTaken() const;
    std::vector<std::string> activityReasons() const;

  private:
    mutable std::mutex mutex_;
    std::string name_ = "Test Computer";
    std::string model_ = "Test Model 1,1";
    std::optional<ScreenInfo> screen_ = ScreenInfo{{1512, 982}, 2.0};
    std::vector<std::string> reasons_;
    std::shared_ptr<std::atomic<int>> active_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace orvane::test
