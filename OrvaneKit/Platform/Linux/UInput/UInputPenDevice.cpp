/*
 * Creates a virtual pen through the kernel's uinput interface and takes it away again. Opening
 * declares the event types, keys and axes on the descriptor first and creates the device last,
 * because uinput takes no further capabilities once the device exists. The finished object owns
 * the descriptor and shares it with its writer, so the destructor lets the writer finish before it
 * destroys the device and closes the descriptor.
 */
#include "OrvaneKit/Platform/Linux/UInput/UInputPenDevice.hpp"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::uinput {

namespace {

// Vendor and product of our virtual devices, the same numbers our virtual displays carry.
constexpr __u16 vendor = 0x4B52;
constexpr __u16 product = 0x4F56;

bool setUp(int fd) {
    // The code is enabled and then given its range; the first refused ioctl ends the chain, which
    // leaves its errno for the message in open.
    const auto axis = [fd](__u16 code, int minimum, int maximum, int resolution) {
        uinput_abs_setup setup{};
        setup.code = code;
        setup.absinfo.minimum = minimum;
        setup.absinfo.maximum = maximum;
        setup.absinfo.resolution = resolution;
        return ioctl(fd, UI_SET_ABSBIT, code) == 0 && ioctl(fd, UI_ABS_SETUP, &setup) == 0;
    };
    if (ioctl(fd, UI_SET_EVBIT, EV_SYN) != 0 || ioctl(fd, UI_SET_EVBIT, EV_KEY) != 0 ||
        ioctl(fd, UI_SET_EVBIT, EV_ABS) != 0 || ioctl(fd, UI_SET_KEYBIT, BTN_TOOL_PEN) != 0 ||
        ioctl(fd, UI_SET_KEYBIT, BTN_TOUCH) != 0 || ioctl(fd, UI_SET_KEYBIT, BTN_STYLUS) != 0 ||
        ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT) != 0) {
        return false;
    }
    // Tilt in degrees: 57 units per radian.
    if (!axis(ABS_X, 0, PenEventWriter::positionMax, 0) || !axis(ABS_Y, 0, PenEventWriter::positionMax, 0) ||
        !axis(ABS_PRESSURE, 0, PenEventWriter::pressureMax, 0) ||
        !axis(ABS_TILT_X, -PenEventWriter::tiltMax, PenEventWriter::tiltMax, 57) ||
        !axis(ABS_TILT_Y, -PenEventWriter::tiltMax, PenEventWriter::tiltMax, 57)) {
        return false;
    }
    uinput_setup device{};
    device.id.bustype = BUS_VIRTUAL;
    device.id.vendor = vendor;
    device.id.product = product;
    // The struct starts zeroed and the copy stops one byte short of the field, so the name stays
    // terminated.
    std::strncpy(device.name, "Orvane viewer pen", UINPUT_MAX_NAME_SIZE - 1);
    return ioctl(fd, UI_DEV_SETUP, &device) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
}

}  // namespace

std::unique_ptr<UInputPenDevice> UInputPenDevice::open(const std::string& path, std::string& whyNot) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        whyNot = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!setUp(fd)) {
        // Built before close, which may overwrite errno.
        whyNot = path + " refused the pen device: " + std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<UInputPenDevice>(new UInputPenDevice(fd));
}

UInputPenDevice::~UInputPenDevice() {
    // Must come first: the writer sends through fd_, which has to be open and still stand for a
    // device.
    writer_.leaveRange();
    ioctl(fd_, UI_DEV_DESTROY);
    close(fd_);
}

}  // namespace orvane::uinput
