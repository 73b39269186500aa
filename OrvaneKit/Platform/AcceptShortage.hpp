// What a listener does when accepting fails for want of descriptors or memory (EMFILE, ENFILE,
// ENOBUFS, ENOMEM): the shortage passes, so it waits acceptShortageDelay and accepts again rather than
// spinning on the error, and says so once per spell.
#pragma once

#include <cerrno>
#include <chrono>
#include <string>

#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane {

inline constexpr std::chrono::milliseconds acceptShortageDelay{100};

inline bool isAcceptShortage(int errnoValue) {
    return errnoValue == EMFILE || errnoValue == ENFILE || errnoValue == ENOBUFS || errnoValue == ENOMEM;
}

// One line when a spell of shortage starts, none while it lasts; touched by one accept loop at a time.
class AcceptShortageLog {
  public:
    explicit AcceptShortageLog(std::string who) : who_(std::move(who)) {}

    void shortage(const std::string& error) {
        if (!inSpell_) {
            inSpell_ = true;
            kitLog(LogLevel::error, "%s: cannot accept for now (%s): trying again every %lld ms",
                   who_.c_str(), error.c_str(), static_cast<long long>(acceptShortageDelay.count()));
        }
    }
    void accepted() {
        if (inSpell_) {
            inSpell_ = false;
            kitLog(LogLevel::defaultLevel, "%s: accepting again", who_.c_str());
        }
    }

  private:
    const std::string who_;
    bool inSpell_ = false;
};

}  // namespace orvane
