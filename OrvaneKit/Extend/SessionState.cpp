/*
 * Turns end causes and session states into the text that ViewerSession logs, sends in a bye and
 * keeps as the ended state's reason.
 */
#include "OrvaneKit/Extend/SessionState.hpp"

namespace orvane {

std::string describe(const SessionEnd& end) {
    using Cause = SessionEnd::Cause;
    switch (end.cause) {
        case Cause::viewerLeft:
            return "viewer left";
        case Cause::viewerClosed:
            return "viewer closed";
        case Cause::connectTimeout:
            return "connect timeout";
        case Cause::linkTimeout:
            return "link timeout";
        // A link loss may hand over a detail with this cause too, but the fixed text leaves it
        // out. Only the four causes at the bottom of the switch append theirs.
        case Cause::protocolError:
            return "protocol error";
        case Cause::disconnected:
            return "disconnected";
        case Cause::closed:
            return "closed";
        case Cause::connectionFailed:
            return "connection failed: " + end.detail;
        case Cause::startFailed:
            return "start failed: " + end.detail;
        case Cause::captureStopped:
            return "capture stopped: " + end.detail;
        case Cause::captureRestartFailed:
            return "capture restart failed: " + end.detail;
    }
    // Each enumerator returns above, so this line is reached only by a value outside the enum.
    return end.detail;
}

std::optional<std::string> SessionState::endReason() const {
    // The kind decides, not the text: an ended state with an empty reason still returns a value.
    if (kind != Kind::ended) {
        return std::nullopt;
    }
    return reason;
}

std::string describe(const SessionState& state) {
    switch (state.kind) {
        case SessionState::Kind::connecting:
            return "connecting";
        case SessionState::Kind::creatingDisplay:
            return "creatingDisplay";
        case SessionState::Kind::streaming:
            return "streaming";
        case SessionState::Kind::ended:
            return "ended(\"" + state.reason + "\")";
    }
    return "unknown";
}

}  // namespace orvane
