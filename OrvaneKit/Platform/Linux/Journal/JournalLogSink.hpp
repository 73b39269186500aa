// Kit messages in the systemd journal, filed under the kit's subsystem and category.
#pragma once

#include <memory>

#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::linux_backend {

// The journal when its socket is there (a system running journald), else standard error.
std::shared_ptr<LogSink> makeSystemLogSink();

// Installs makeSystemLogSink() as the kit's sink; tools and the application call this at start.
void useSystemLog();

}  // namespace orvane::linux_backend
