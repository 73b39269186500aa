/*
 * Hands out values the test has set and records requests to keep the display awake. Taking an
 * activity adds its reason to a list that only grows, while a separate shared counter rises and
 * falls with the activity objects, so the total taken and the number still held can be told apart.
 */
#include "tests/support/FakeSystem.hpp"

namespace orvane::test {

namespace {

// Counts itself for exactly as long as it exists. It shares ownership of the counter, so it may be
// destroyed after the FakeSystem that made it.
class CountedActivity final : public SystemActivity {
  public:
    explicit CountedActivity(std::shared_ptr<std::atomic<int>> active) : active_(std::move(active)) {
        ++*active_;
    }
    ~CountedActivity() override { --*active_; }

  private:
    std::shared_ptr<std::atomic<int>> active_;
};

}  // namespace

void FakeSystem::setComputerName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void FakeSystem::setHardwareModel(std::string model) {
    std::lock_guard lock(mutex_);
    model_ = std::move(model);
}

void FakeSystem::setMainScreen(std::optional<ScreenInfo> screen) {
    std::lock_guard lock(mutex_);
    screen_ = screen;
}

std::string FakeSystem::computerName() const {
    std::lock_guard lock(mutex_);
    return name_;
}

std::string FakeSystem::hardwareModel() const {
    std::lock_guard lock(mutex_);
    return model_;
}

std::optional<ScreenInfo> FakeSystem::mainScreen() const {
    std::lock_guard lock(mutex_);
    return screen_;
}

std::unique_ptr<SystemActivity> FakeSystem::keepDisplayAwake(const std::string& reason) {
    {
        std::lock_guard lock(mutex_);
        reasons_.push_back(reason);
    }
    return std::make_unique<CountedActivity>(active_);
}

int FakeSystem::activitiesTaken() const {
    std::lock_guard lock(mutex_);
    // Reasons are never removed, so their number is the count of activities taken, including those
    // already let go.
    return static_cast<int>(reasons_.size());
}

std::vector<std::string> FakeSystem::activityReasons() const {
    std::lock_guard lock(mutex_);
    return reasons_;
}

}  // namespace orvane::test
