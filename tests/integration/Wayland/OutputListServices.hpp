// Display services for the KWin tests, read from the compositor's wl_output globals (name, position,
// mode, scale) on a connection of each snapshot's own, with the identity of our outputs from the KWin
// session's record. They change nothing and call no callbacks: enough for a session to find its
// display and for the tests to see what KWin shows.
#pragma once

#include <memory>

#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/KWin/KWinScreencastSession.hpp"

namespace orvane::test {

class OutputListServices final : public DisplayServices {
  public:
    explicit OutputListServices(std::shared_ptr<kwin::KWinScreencastSession> session)
        : session_(std::move(session)) {}

    std::string backendName() const override { return "Wayland output list"; }
    DisplaySnapshot snapshot() const override;
    std::unique_ptr<DisplayConfiguration> beginConfiguration() override;
    std::uint64_t addReconfigurationCallback(ReconfigurationCallback) override { return ++tokens_; }
    void removeReconfigurationCallback(std::uint64_t) override {}
    bool screenCaptureAllowed() const override { return true; }

  private:
    std::shared_ptr<kwin::KWinScreencastSession> session_;
    std::uint64_t tokens_ = 0;
};

}  // namespace orvane::test
