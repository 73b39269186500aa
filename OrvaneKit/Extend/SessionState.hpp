// Where a viewer session stands: connecting, building its pipeline, streaming, or ended for a reason.
#pragma once

#include <optional>
#include <string>

namespace orvane {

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
