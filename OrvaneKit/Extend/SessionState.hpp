// Where a viewer session stands: connecting, building its pipeline, streaming, or ended for a reason.
#pragma once

#include <optional>
#include <string>

namespace orvane {

// Why a session ended, with the detail some causes carry (an error's text). Its text form is the
// session's end reason: what the log, the `ended` state and the closing bye say.
struct SessionEnd {
    enum class Cause {
        viewerLeft,            // "viewer left": a bye arrived
        viewerClosed,          // "viewer closed": the viewer closed the connection, or a receive failed
        connectTimeout,        // "connect timeout"
        linkTimeout,           // "link timeout"
        protocolError,         // "protocol error"
        disconnected,          // "disconnected": stop() was called
        closed,                // "closed": the connection was cancelled while the session ran
        connectionFailed,      // "connection failed: " + detail
        startFailed,           // "start failed: " + detail
        captureStopped,        // "capture stopped: " + detail
        captureRestartFailed,  // "capture restart failed: " + detail
    };

    Cause cause = Cause::disconnected;
    std::string detail;
    // The platform refused to let the screen be read (a capture permission turned down): the reconnect
    // rules back off for the viewer as for a declined Screen Recording permission. Not part of the text.
    bool notAllowed = false;

    // Whether the viewer is told the reason in a bye: not when it left or closed the link itself.
    bool sendsBye() const { return cause != Cause::viewerLeft && cause != Cause::viewerClosed; }

    friend bool operator==(const SessionEnd&, const SessionEnd&) = default;
};

// The end reason: "viewer left", "start failed: creationFailed", ...
std::string describe(const SessionEnd& end);

struct SessionState {
    enum class Kind { connecting, creatingDisplay, streaming, ended };

    Kind kind = Kind::connecting;
    std::string reason;  // only for `ended`

    static SessionState connecting() { return {Kind::connecting, {}}; }
    static SessionState creatingDisplay() { return {Kind::creatingDisplay, {}}; }
    static SessionState streaming() { return {Kind::streaming, {}}; }
    static SessionState ended(std::string reason) { return {Kind::ended, std::move(reason)}; }

    bool isEnded() const { return kind == Kind::ended; }
    // The reason when ended, otherwise none.
    std::optional<std::string> endReason() const;

    friend bool operator==(const SessionState&, const SessionState&) = default;
};

// The case name ("connecting", "creatingDisplay", "streaming"); for an end, the name and the quoted
// reason in parentheses: ended("viewer left").
std::string describe(const SessionState& state);

}  // namespace orvane
