// Who claimed an output: the process id and the boot id of the machine it ran on, as written on every
// output a virtual display takes, so that a later process can tell leftovers of a dead one from displays
// that a live process (another test, the demo, the application) still uses.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::x11 {

struct OwnerTag {
    pid_t pid = 0;
    std::string bootID;

    // "pid=<decimal> boot=<boot id>".
    std::string text() const;
    static std::optional<OwnerTag> parse(std::string_view text);
    // This process on this boot.
    static OwnerTag current();

    // True while the process runs on this boot (a process of another user counts as alive).
    bool alive() const;
    bool isCurrentProcess() const;
};

}  // namespace orvane::x11
