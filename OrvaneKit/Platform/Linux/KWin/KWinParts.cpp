/*
 * Builds the default factories of a KWin session, one for display services and one for the event
 * poster; both open on the socket of the session they are given.
 */
#include "OrvaneKit/Platform/Linux/KWin/KWinBackends.hpp"
#include "OrvaneKit/Platform/Linux/KWin/KWinDisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/KWin/KWinFakeInputPoster.hpp"
#include "OrvaneKit/Platform/Linux/KWin/KWinScreencastSession.hpp"

namespace orvane::kwin {

KWinParts defaultKWinParts() {
    KWinParts parts;
    parts.displayServices = [](std::shared_ptr<KWinScreencastSession> session,
                               std::string& whyNot) -> std::shared_ptr<DisplayServices> {
        return openDisplayServices(session->socket(), session->record(), whyNot);
    };
    parts.eventPoster = [](std::shared_ptr<KWinScreencastSession> session,
                           const std::string& uinputPath) -> std::shared_ptr<EventPoster> {
        // Without KWin's grant the poster would only say why: no input then.
        auto poster = makeFakeInputPoster(nullptr, session->socket(), uinputPath);
        return poster->isTrusted() ? poster : nullptr;
    };
    return parts;
}

}  // namespace orvane::kwin
