// What `xrandr --query --props` reports, read by the xrandr tool itself (a client of its own), reduced to
// what a display configuration leaves behind: the screen line, every output's geometry and properties,
// and the modes in use. Connection states and the lists of unused modes are left out: the dummy driver
// lists an output it has once driven as connected, with its default modes, for good.
#pragma once

#include <string>

namespace orvane::test {

// The whole report of `xrandr --query` (props: with --props).
std::string xrandrOutput(bool props);

// The reduced report, one line per item.
std::string xrandrConfiguration();

}  // namespace orvane::test
