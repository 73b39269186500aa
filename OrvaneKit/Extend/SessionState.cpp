#include "OrvaneKit/Extend/SessionState.hpp"

namespace orvane {

std::optional<std::string> SessionState::endReason() const {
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
