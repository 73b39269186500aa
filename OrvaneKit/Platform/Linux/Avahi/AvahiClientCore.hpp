// The Avahi client of one ServiceDiscovery and its threaded poll. The client follows the daemon: it
// is made with AVAHI_CLIENT_NO_FAIL, so it waits while avahi-daemon is missing, and is made anew when
// the daemon goes away; each outage is logged once. Browsers, publications and resolutions take part
// as AvahiParticipants, which the core tells when the client is running and when it is lost.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "OrvaneKit/Platform/Linux/Avahi/AvahiHandles.hpp"

namespace orvane::avahi {

// Called on the poll thread, or on the thread that attaches it, always with the poll locked.
class AvahiParticipant {
  public:
    virtual ~AvahiParticipant() = default;
    // The client is running: make the Avahi objects (again).
    virtual void clientRunning(AvahiClient* client) = 0;
    // The client is about to be freed: let go of every Avahi object made with it.
    virtual void clientLost() = 0;
    // The daemon re-registers its host name (after a conflict): withdrawn entries are added again
    // at the next clientRunning().
    virtual void serverRegistering() {}
    // Lets go of every Avahi object for good: the participant is being detached.
    virtual void release() = 0;
};

class AvahiClientCore {
  public:
    // Starts the poll thread and the client; fails only when no thread or poll can be had.
    static std::shared_ptr<AvahiClientCore> make();
    // Stops the poll thread and frees the client. Never call it on the poll thread.
    ~AvahiClientCore();

    AvahiClientCore(const AvahiClientCore&) = delete;
    AvahiClientCore& operator=(const AvahiClientCore&) = delete;

    // Runs `job` with the poll locked. Not from the poll thread (its callbacks hold the lock already).
    template <class Job>
    void locked(Job&& job) {
        std::lock_guard lock(*this);
        job();
    }
    void lock() { avahi_threaded_poll_lock(poll_.get()); }
    void unlock() { avahi_threaded_poll_unlock(poll_.get()); }

    // With the poll locked: joins the participant, telling it at once if the client is running.
    void attach(AvahiParticipant* participant);
    // With the poll locked: releases the participant and forgets it.
    void detach(AvahiParticipant* participant);

    // With the poll locked: the client while it is running, else null.
    AvahiClient* runningClient() const { return running_ ? client_.get() : nullptr; }
    const AvahiPoll* poll() const { return avahi_threaded_poll_get(poll_.get()); }

  private:
    AvahiClientCore() = default;

    static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata);
    static void retryCallback(AvahiTimeout* timeout, void* userdata);
    void clientState(AvahiClient* client, AvahiClientState state);
    void createClient();
    void scheduleRetry();
    void loseClient();
    void outage(const std::string& message);

    ThreadedPollPtr poll_;
    ClientPtr client_;
    bool running_ = false;
    bool ranSinceCreated_ = false;
    bool inOutage_ = false;  // an outage has been logged and the client has not run since
    Timeout retry_;
    std::set<AvahiParticipant*> participants_;
};

}  // namespace orvane::avahi
