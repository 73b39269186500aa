#include "OrvaneKit/Platform/Linux/Avahi/AvahiClientCore.hpp"

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>

#include <vector>

#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::avahi {

namespace {

// How long to wait before making a client again when the library could not make one at all.
constexpr unsigned retryMillis = 2000;

}  // namespace

std::shared_ptr<AvahiClientCore> AvahiClientCore::make() {
    std::shared_ptr<AvahiClientCore> core(new AvahiClientCore());
    core->poll_.reset(avahi_threaded_poll_new());
    if (!core->poll_) {
        return nullptr;
    }
    // The client is made under the lock, since the thread may already run its watches.
    if (avahi_threaded_poll_start(core->poll_.get()) < 0) {
        return nullptr;
    }
    core->locked([&] { core->createClient(); });
    return core;
}

AvahiClientCore::~AvahiClientCore() {
    avahi_threaded_poll_stop(poll_.get());
    // The thread has ended: nothing else touches the client now.
    for (auto* participant : participants_) {
        participant->release();
    }
    participants_.clear();
    retry_.reset();
    client_.reset();
    poll_.reset();
}

void AvahiClientCore::attach(AvahiParticipant* participant) {
    participants_.insert(participant);
    if (auto* client = runningClient()) {
        participant->clientRunning(client);
    }
}

void AvahiClientCore::detach(AvahiParticipant* participant) {
    if (participants_.erase(participant) > 0) {
        participant->release();
    }
}

void AvahiClientCore::clientCallback(AvahiClient* client, AvahiClientState state, void* userdata) {
    static_cast<AvahiClientCore*>(userdata)->clientState(client, state);
}

void AvahiClientCore::retryCallback(AvahiTimeout*, void* userdata) {
    auto* core = static_cast<AvahiClientCore*>(userdata);
    core->retry_.reset();
    core->createClient();
}

void AvahiClientCore::createClient() {
    ranSinceCreated_ = false;
    int error = 0;
    // The callback runs inside avahi_client_new already: it learns the client from its argument.
    AvahiClient* client =
        avahi_client_new(poll(), AVAHI_CLIENT_NO_FAIL, &AvahiClientCore::clientCallback, this, &error);
    if (client) {
        client_.reset(client);
        return;
    }
    outage("cannot reach avahi-daemon (" + errorText(error) + "); DNS-SD keeps trying");
    scheduleRetry();
}

void AvahiClientCore::scheduleRetry() {
    struct timeval due;
    avahi_elapse_time(&due, retryMillis, 0);
    retry_ = Timeout(poll(), poll()->timeout_new(poll(), &due, &AvahiClientCore::retryCallback, this));
}

void AvahiClientCore::clientState(AvahiClient* client, AvahiClientState state) {
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            running_ = true;
            ranSinceCreated_ = true;
            if (inOutage_) {
                inOutage_ = false;
                kitLog(LogLevel::defaultLevel, "avahi-daemon is back; DNS-SD resumes");
            }
            for (auto* participant : std::vector(participants_.begin(), participants_.end())) {
                participant->clientRunning(client);
            }
            break;
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            running_ = false;
            for (auto* participant : participants_) {
                participant->serverRegistering();
            }
            break;
        case AVAHI_CLIENT_CONNECTING:
            running_ = false;
            outage("avahi-daemon is not running; DNS-SD waits for it");
            break;
        case AVAHI_CLIENT_FAILURE: {
            const int error = avahi_client_errno(client);
            outage(error == AVAHI_ERR_DISCONNECTED
                       ? std::string("avahi-daemon went away; DNS-SD waits for it")
                       : "DNS-SD client failed: " + errorText(error));
            if (client_.get() != client) {
                // Inside avahi_client_new, which frees this client and returns none: createClient()
                // then waits and tries again.
                running_ = false;
                break;
            }
            // Freeing the client from its own callback and making the next one is what the library
            // expects of a NO_FAIL client whose daemon went away. A client that never ran is made
            // again only after a pause, so that a daemon that keeps refusing us costs no spinning.
            const bool hadRun = ranSinceCreated_;
            loseClient();
            if (hadRun) {
                createClient();
            } else {
                scheduleRetry();
            }
            break;
        }
    }
}

void AvahiClientCore::loseClient() {
    running_ = false;
    for (auto* participant : participants_) {
        participant->clientLost();
    }
    client_.reset();
}

void AvahiClientCore::outage(const std::string& message) {
    if (!inOutage_) {
        inOutage_ = true;
        kitLog(LogLevel::error, "%s", message.c_str());
    }
}

}  // namespace orvane::avahi
