// A virtual pen tablet made through /dev/uinput, which carries the proximity, pressure and tilt of a
// viewer's stylus to the display server as a real tablet's would. It is removed when destroyed.
#pragma once

#include <memory>
#include <string>

#include "OrvaneKit/Platform/Linux/UInput/PenEventWriter.hpp"

namespace orvane::uinput {

class UInputPenDevice {
  public:
    // None, with the reason, when the device node cannot be opened for writing or refuses the set-up.
    static std::unique_ptr<UInputPenDevice> open(const std::string& path, std::string& whyNot);
    ~UInputPenDevice();
    UInputPenDevice(const UInputPenDevice&) = delete;
    UInputPenDevice& operator=(const UInputPenDevice&) = delete;

    PenEventWriter& writer() { return writer_; }

  private:
    explicit UInputPenDevice(int fd) : fd_(fd), writer_(fd) {}

    int fd_;
    PenEventWriter writer_;
};

}  // namespace orvane::uinput
