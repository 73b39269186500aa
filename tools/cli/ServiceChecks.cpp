#include "tools/cli/ServiceChecks.hpp"

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <cstdlib>

#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"

namespace orvane::cli {

std::optional<std::string> xDisplayProblem() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        return "no X display: DISPLAY is not set (start an X server, or run ./run demo for a private one)";
    }
    std::string whyNot;
    if (!xclient::XClientConnection::open(name, whyNot)) {
        return std::string("cannot open the X display \"") + name + "\": is its X server running?";
    }
    return std::nullopt;
}

std::optional<std::string> desktopProblem(const DesktopBackends& desktop) {
    return desktop.name.empty() ? xDisplayProblem() : std::nullopt;
}

std::optional<std::string> avahiProblem() {
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (!poll) {
        return "cannot start the Avahi client library";
    }
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL the call fails at once when the daemon is absent, so the poll
    // never has to run: the null client and `error` are the answer.
    AvahiClient* client =
        avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
    std::optional<std::string> problem;
    if (client) {
        // The client is attached to the poll, so it must go before the poll does.
        avahi_client_free(client);
    } else {
        problem = std::string("avahi-daemon cannot be reached (") + avahi_strerror(error) +
                  "): DNS-SD needs it running on the system bus";
    }
    avahi_simple_poll_free(poll);
    return problem;
}

}  // namespace orvane::cli
