/*
 * Takes and releases the server grab, with the process-wide gate held around it.
 */
#include "OrvaneKit/Platform/Linux/XClient/XResources.hpp"

#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"

namespace orvane::xclient {

ServerGrab::ServerGrab(XClientConnection& connection)
    : connection_(connection), gate_(XClientConnection::grabGate()) {
    if (!connection_.isLost()) {
        XGrabServer(connection_.display());
    }
}

ServerGrab::~ServerGrab() {
    // gate_ is released after this body, so XSync makes sure the server has handled the ungrab
    // first.
    if (!connection_.isLost()) {
        XUngrabServer(connection_.display());
        XSync(connection_.display(), False);
    }
}

}  // namespace orvane::xclient
