// The latency painter as a Wayland client (orvane-latency paint-wayland).
#pragma once

#include "tests/bench/Latency/Painting.hpp"

namespace orvane::latency {

int paintWayland(const Arguments& arguments);

}  // namespace orvane::latency
