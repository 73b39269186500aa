// The hello of a test viewer, for tests of any framework.
#pragma once

#include <string>

#include "OrvaneKit/Protocol/ViewerHello.hpp"

namespace orvane::test {

// An iPad's hello: 2732 × 2048 pixels at scale 2.
inline ViewerHello helloFrom(const std::string& deviceID) {
    ViewerHello hello;
    hello.protocolVersion = 1;
    hello.deviceID = deviceID;
    hello.name = "iPad";
    hello.model = "iPad13,8";
    hello.pixelWidth = 2732;
    hello.pixelHeight = 2048;
    hello.scale = 2;
    hello.codecs = {"h264"};
    return hello;
}

}  // namespace orvane::test
