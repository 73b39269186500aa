/*
 * Keeps the casts running in this process by display number, under one mutex that also guards the
 * counter for output names. Building a session first clears the record of outputs whose owner
 * process is dead. The map holds weak pointers, so it never keeps a cast running by itself.
 */
#include "OrvaneKit/Platform/Linux/KWin/KWinScreencastSession.hpp"

#include <unistd.h>

#include <cstdlib>

namespace orvane::kwin {

std::string socketPath(const std::string& socket) {
    std::string name = socket;
    if (name.empty()) {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        // An empty variable counts as unset, so name.front() below has a character to look at.
        name = display && *display ? display : "wayland-0";
    }
    if (name.front() == '/') {
        return name;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::string(runtime ? runtime : "") + "/" + name;
}

// socket_ must stay declared before record_, which is built from socketPath(socket_).
KWinScreencastSession::KWinScreencastSession(std::string socket, std::string recordFolder)
    : socket_(std::move(socket)),
      record_(recordFolder.empty() ? wlroots::OutputRecord::defaultFolder() : std::move(recordFolder),
              socketPath(socket_)) {
    // Entries of copies that ended: KWin removed their outputs with their connections.
    record_.update([](std::vector<wlroots::OwnedOutput>& entries) {
        return std::erase_if(entries, [](const wlroots::OwnedOutput& e) {
                   return !wlroots::processAlive(e.ownerPid);
               }) > 0;
    });
}

std::string KWinScreencastSession::newOutputName() {
    std::lock_guard lock(mutex_);
    // In process 4242 the names run Orvane-4242-1, Orvane-4242-2; removing a display gives no
    // number back.
    return "Orvane-" + std::to_string(::getpid()) + "-" + std::to_string(++made_);
}

void KWinScreencastSession::add(DisplayID display, std::weak_ptr<KWinScreencast> cast) {
    std::lock_guard lock(mutex_);
    casts_[display] = std::move(cast);
}

void KWinScreencastSession::remove(DisplayID display) {
    std::lock_guard lock(mutex_);
    casts_.erase(display);
}

std::shared_ptr<KWinScreencast> KWinScreencastSession::virtualOutput(DisplayID display) const {
    std::lock_guard lock(mutex_);
    const auto found = casts_.find(display);
    // Null for an unknown display and also for a cast already destroyed.
    return found == casts_.end() ? nullptr : found->second.lock();
}

}  // namespace orvane::kwin
