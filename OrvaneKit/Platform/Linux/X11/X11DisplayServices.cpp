/*
 * Answers display snapshots, applies batches of configuration changes and reports changes to
 * callbacks, over two connections to one server. The getters and configurations share one
 * connection under its mutex, while the event thread has the other to itself and can wait on it
 * without that lock. The two sides meet in the shared change count: notify events and Change
 * objects raise it, and fromCache reads the layout again when its snapshot carries another count.
 * Callbacks run through dispatch, from the event thread and from apply. The destructor wakes and
 * joins the thread before the members go away.
 */
#include "OrvaneKit/Platform/Linux/X11/X11DisplayServices.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include "OrvaneKit/Platform/Linux/X11/Edid.hpp"
#include "OrvaneKit/Platform/Linux/X11/RandrConnection.hpp"

namespace orvane::x11 {

namespace {

using SteadyClock = std::chrono::steady_clock;
// A burst of notify events (about six over 20 ms for a new display) is read as one change once the
// server has been quiet this long, or at the latest this long after its first event.
constexpr auto settleQuiet = std::chrono::milliseconds(15);
constexpr auto settleLongest = std::chrono::milliseconds(150);

// Divides pixels by pixels per point: 2560 × 1440 at scale 2 becomes 1280 × 720. The scale must
// not be 0, which describe ensures.
DisplayModeInfo toInfo(const ModeSpec& m, int scale) {
    DisplayModeInfo info;
    info.modeID = m.id;
    info.pixelWidth = m.width;
    info.pixelHeight = m.height;
    info.width = m.width / scale;
    info.height = m.height / scale;
    info.refreshRate = m.refreshRate;
    return info;
}

}  // namespace

// The snapshot as of one count of changes.
struct X11DisplayServices::Cached {
    std::uint64_t changes = 0;
    DisplaySnapshot value;
};

X11DisplayServices::X11DisplayServices() = default;

// Runs `answer` under the lock with the current snapshot, or with null when the server is gone or
// its layout cannot be read. The answer must not keep the pointer, nor call back into fromCache,
// since the mutex is not recursive.
template <class Answer>
auto X11DisplayServices::fromCache(Answer&& answer) const {
    std::lock_guard lock(shared_->mutex);
    RandrConnection& conn = *shared_->connection;
    // Read before the layout: a change counted while it is read makes it stale at once.
    const std::uint64_t changes = shared_->changes.load();
    if (conn.isLost()) {
        cached_.reset();
    } else if (!cached_ || cached_->changes != changes) {
        const auto layout = conn.readLayout();
        // A failed read leaves no cache, so the next call tries again even if the count has not
        // moved.
        cached_ = layout ? std::make_unique<Cached>(Cached{changes, describe(*layout)}) : nullptr;
    }
    return answer(cached_.get());
}

// Reads output properties over the shared connection, so the caller must hold its mutex, as
// fromCache does. Online displays come first, in the layout's order, then the others.
DisplaySnapshot X11DisplayServices::describe(const RandrLayout& layout) const {
    RandrConnection& conn = *shared_->connection;
    DisplaySnapshot snapshot;
    snapshot.main = layout.mainDisplay();
    std::vector<XId> ids = layout.onlineDisplays();
    for (const auto& out : layout.outputs) {
        if (!layout.isOnline(out.id)) {
            ids.push_back(out.id);
        }
    }
    for (XId id : ids) {
        const OutputState& out = *layout.output(id);
        DisplayDescription d;
        d.id = id;
        std::optional<EdidIdentity> identity;
        if (const auto bytes = conn.readBytes(id, conn.edidAtom)) {
            identity = decodeEdid(*bytes);
        }
        if (identity) {
            d.vendor = identity->vendor;
            d.model = identity->product;
            d.serial = identity->serial;
        }
        // The first name that is not empty wins: the property, the EDID's, then the connector's.
        // An EDID name descriptor has room for 13 characters, so the property can carry a longer
        // one.
        const auto name = conn.readText(id, conn.nameAtom);  // ORVANE_NAME
        if (name && !name->empty()) {
            d.name = *name;
        } else if (identity && !identity->name.empty()) {
            d.name = identity->name;
        } else {
            d.name = out.name;
        }
        d.connector = out.name;
        // Counts only as a single value from 1 to 8; when it is missing, a list or 0, the scale is
        // 1, which also keeps toInfo from dividing by zero.
        const auto values = conn.readLongs(id, conn.scaleAtom);
        // The pixels per point our virtual displays run at; anything else is someone else's property.
        const int scale =
            values && values->size() == 1 && (*values)[0] >= 1 && (*values)[0] <= 8 ? int((*values)[0]) : 1;
        const std::string_view outputName = out.name;
        d.builtin =
            outputName.starts_with("eDP") || outputName.starts_with("LVDS") || outputName.starts_with("DSI");
        d.online = layout.isOnline(id);
        // Bounds stay in screen pixels, unlike the mode sizes, which toInfo divides by the scale.
        if (const Box box = layout.outputBox(id); !box.empty()) {
            d.bounds = Rect{{static_cast<double>(box.x), static_cast<double>(box.y)},
                            {static_cast<double>(box.width), static_cast<double>(box.height)}};
        }
        const CrtcState* crtc = layout.activeCrtcOf(id);
        if (const ModeSpec* mode = crtc ? layout.mode(crtc->mode) : nullptr) {
            d.currentMode = toInfo(*mode, scale);
        }
        for (XId modeID : out.modes) {
            if (const ModeSpec* m = layout.mode(modeID)) {
                d.modes.push_back(toInfo(*m, scale));
            }
        }
        d.mirrors = layout.mirrorsDisplay(id);
        snapshot.displays.push_back(std::move(d));
    }
    return snapshot;
}

// What the event thread compares from one settled burst to the next, for each online output.
struct X11DisplayServices::Observed {
    Box box;
    XId mode = 0;
    XId mirrors = 0;
    bool inMirrorSet = false;
    bool main = false;
    // The raw EDID bytes, followed by a newline and the name property when there is one; compared
    // as a whole, not decoded.
    std::string identity;
};

// Records operations and sends nothing until apply. Displays are checked against the cached
// snapshot when an operation is recorded, and again by the planning functions against a fresh
// layout, since the configuration may have changed in between.
class X11DisplayServices::Configuration final : public DisplayConfiguration {
  public:
    explicit Configuration(std::shared_ptr<X11DisplayServices> owner) : owner_(std::move(owner)) {}

    ConfigurationResult configureMirror(DisplayID display, DisplayID mirrorOf) override {
        if (!known(display) || (mirrorOf != nullDisplayID && !known(mirrorOf)) || display == mirrorOf) {
            return ConfigurationResult::unknownDisplay();
        }
        ops_.push_back({mirrorOf ? Op::Kind::mirror : Op::Kind::unmirror, display, mirrorOf});
        return ConfigurationResult::success();
    }

    // Checks the display alone; a mode that its output does not list comes back from apply as
    // planUnknownMode.
    ConfigurationResult configureMode(DisplayID display, const DisplayModeInfo& mode) override {
        if (!known(display)) {
            return ConfigurationResult::unknownDisplay();
        }
        ops_.push_back({Op::Kind::mode, display, static_cast<XId>(mode.modeID)});
        return ConfigurationResult::success();
    }

  protected:
    ConfigurationResult apply(ConfigureOption) override {
        if (ops_.empty()) {
            return ConfigurationResult::success();
        }
        // Each display is announced once, however many operations name it.
        std::vector<std::pair<DisplayID, std::uint32_t>> announced;
        for (const Op& op : ops_) {
            if (std::none_of(announced.begin(), announced.end(),
                             [&](auto& a) { return a.first == op.display; })) {
                announced.emplace_back(op.display, DisplayChange::beginConfiguration);
            }
        }
        // Must come before the Change below takes the shared mutex: a callback may ask for a
        // snapshot, which locks the same mutex.
        owner_->dispatch(announced);

        // Counts a change on every way out, failures included, so the next snapshot is read
        // afresh.
        SharedRandrConnection::Change change(*owner_->connection());
        RandrConnection& conn = change.connection();
        // Keeps other clients from changing the configuration between the read of `before` and the
        // last step.
        ServerGrab grab(conn.client());
        const auto before = conn.readLayout();
        if (!before) {
            return ConfigurationResult::failed();
        }
        RandrLayout after = *before;
        std::vector<std::pair<XId, XId>> modesToAdd;
        // The operations run in order on one copy, so each sees the result of those before it. The
        // first error ends the batch before a request to change anything has been sent.
        for (const Op& op : ops_) {
            std::int32_t err = 0;
            switch (op.kind) {
                case Op::Kind::mirror:
                    err = planMirror(after, op.display, op.other, modesToAdd);
                    break;
                case Op::Kind::unmirror:
                    err = planUnmirror(after, op.display);
                    break;
                case Op::Kind::mode:
                    err = planMode(after, op.display, op.other);
                    break;
            }
            if (err != 0) {
                return ConfigurationResult::platformError(err);
            }
        }
        if (conn.isLost()) {
            return ConfigurationResult::failed();
        }
        auto trap = conn.trap();
        for (auto [output, mode] : modesToAdd) {
            XRRAddOutputMode(conn.display(), output, mode);
        }
        // Adding a mode has no reply, so an error shows up only after a sync. The layout waits for
        // it because an output cannot run a mode it does not list.
        int err = trap.sync();
        if (err == 0) {
            err = conn.applyLayout(*before, after);
        }
        // Takes the added modes off again once applyLayout has put back what it could. The result
        // of the second sync is dropped, so `err` still tells the first cause.
        if (err != 0 && !conn.isLost()) {
            for (auto [output, mode] : modesToAdd) {
                XRRDeleteOutputMode(conn.display(), output, mode);
            }
            trap.sync();
        }
        return ConfigurationResult::platformError(err);
    }

  private:
    struct Op {
        enum class Kind { mirror, unmirror, mode };
        Kind kind;
        XId display;
        // The display to mirror for `mirror`, the mode id for `mode`, the null display for
        // `unmirror`.
        XId other;
    };

    // Without a snapshot no display is known. Takes the shared mutex, so it must not be called
    // while a Change is alive.
    bool known(DisplayID display) const {
        return owner_->fromCache([&](const Cached* c) { return c && c->value.find(display); });
    }

    std::shared_ptr<X11DisplayServices> owner_;
    std::vector<Op> ops_;
};

std::shared_ptr<X11DisplayServices> X11DisplayServices::open(const std::string& displayName,
                                                             std::string& whyNot) {
    auto queries = RandrConnection::open(displayName, whyNot);
    if (!queries) {
        return nullptr;
    }
    // Takes the first connection's name, so that both reach the same display.
    auto events = RandrConnection::open(queries->name(), whyNot);
    if (!events) {
        return nullptr;
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        whyNot = "no eventfd for the event thread";
        return nullptr;
    }
    std::shared_ptr<X11DisplayServices> services(new X11DisplayServices());
    services->shared_ = std::make_shared<SharedRandrConnection>(std::move(queries));
    services->wakeFd_ = wake;
    {
        auto trap = events->trap();
        // Selected before the thread starts: a change made before its first look at the layout
        // waits in the queue as an event instead of being missed.
        XRRSelectInput(events->display(), events->root(),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask |
                           RROutputPropertyNotifyMask);
    }
    // The thread ends in the destructor, before any member it uses goes away.
    X11DisplayServices* self = services.get();
    // The thread owns its connection but holds a plain pointer to the services; a shared_ptr would
    // keep them alive and the destructor would never run.
    services->eventThread_ =
        std::thread([self, conn = std::move(events)]() mutable { self->watchEvents(std::move(conn)); });
    return services;
}

X11DisplayServices::~X11DisplayServices() {
    if (eventThread_.joinable()) {
        // Makes the eventfd readable, which ends the thread at its next poll; a dispatch under way
        // finishes first.
        const std::uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
        eventThread_.join();
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

std::string X11DisplayServices::backendName() const {
    return "X11 RandR on " + shared_->connection->name();
}

DisplaySnapshot X11DisplayServices::snapshot() const {
    return fromCache([](const Cached* c) { return c ? c->value : DisplaySnapshot{}; });
}

std::unique_ptr<DisplayConfiguration> X11DisplayServices::beginConfiguration() {
    return std::make_unique<Configuration>(shared_from_this());
}

std::uint64_t X11DisplayServices::addReconfigurationCallback(ReconfigurationCallback callback) {
    std::lock_guard lock(callbacksMutex_);
    const std::uint64_t token = nextToken_++;
    // Held by shared_ptr so that the copy dispatch works from keeps the function alive if it is
    // removed during its own call.
    callbacks_.emplace(token, std::make_shared<ReconfigurationCallback>(std::move(callback)));
    return token;
}

void X11DisplayServices::removeReconfigurationCallback(std::uint64_t token) {
    {
        // Released before the wait below: dispatch takes dispatchMutex_ first and callbacksMutex_
        // inside it, so holding them the other way round could deadlock.
        std::lock_guard lock(callbacksMutex_);
        callbacks_.erase(token);
    }
    std::lock_guard wait(dispatchMutex_);  // a call under way on another thread ends first
}

void X11DisplayServices::dispatch(const std::vector<std::pair<DisplayID, std::uint32_t>>& changes) {
    if (changes.empty()) {
        return;
    }
    // Held through all the calls, so rounds from the event thread and from apply do not
    // interleave.
    std::lock_guard running(dispatchMutex_);
    std::vector<std::pair<std::uint64_t, std::shared_ptr<ReconfigurationCallback>>> list;
    {
        std::lock_guard lock(callbacksMutex_);
        // Works from a copy, so callbacks may add or remove others meanwhile; one added during a
        // round is first called in the next.
        list.assign(callbacks_.begin(), callbacks_.end());
    }
    for (const auto& [display, flags] : changes) {
        for (const auto& [token, callback] : list) {
            bool registered = false;
            {
                // Looked up again before each call, so a callback that an earlier one removed is
                // skipped. The lock ends before the call, which may itself add or remove
                // callbacks.
                std::lock_guard lock(callbacksMutex_);
                registered = callbacks_.count(token) != 0;
            }
            if (registered) {
                (*callback)(display, flags);
            }
        }
    }
}

bool X11DisplayServices::screenCaptureAllowed() const {
    std::lock_guard lock(shared_->mutex);
    RandrConnection& conn = *shared_->connection;
    if (conn.isLost()) {
        return false;
    }
    // Without a trap, a refused request would reach Xlib's default error handler, which ends the
    // process. One pixel of the root window is enough to learn whether reading works.
    auto trap = conn.trap();
    const xclient::XImagePtr image(XGetImage(conn.display(), conn.root(), 0, 0, 1, 1, AllPlanes, ZPixmap));
    return image != nullptr && trap.sync() == 0;
}

void X11DisplayServices::watchEvents(std::unique_ptr<RandrConnection> events) {
    pthread_setname_np(pthread_self(), "orvane.x11evts");  // at most 15 characters
    // Once the thread ends (a lost server above all) nothing tells the getters of a change: their
    // snapshot is stale from then on, so that they meet the break themselves.
    struct StaleAtEnd {
        SharedRandrConnection& shared;
        ~StaleAtEnd() { shared.changed(); }
    } staleAtEnd{*shared_};
    Display* d = events->display();
    const int base = events->randrEventBase();

    const auto observe = [&] {
        std::map<XId, Observed> seen;
        const auto l = events->readLayout({.edid = true});
        if (!l) {
            return seen;
        }
        const XId main = l->mainDisplay();
        for (XId id : l->onlineDisplays()) {
            Observed o;
            o.box = l->outputBox(id);
            // Relies on each online display having an active CRTC.
            o.mode = l->activeCrtcOf(id)->mode;
            o.mirrors = l->mirrorsDisplay(id);
            o.inMirrorSet = l->isInMirrorSet(id);
            o.main = id == main;
            if (const auto edid = l->edid.find(id); edid != l->edid.end()) {
                o.identity.assign(edid->second.begin(), edid->second.end());
            }
            if (auto name = events->readText(id, events->nameAtom)) {
                o.identity += '\n' + *name;
            }
            seen.emplace(id, std::move(o));
        }
        return seen;
    };
    const auto compare = [](const std::map<XId, Observed>& was, const std::map<XId, Observed>& now) {
        std::set<XId> ids;
        for (const auto& entry : was) {
            ids.insert(entry.first);
        }
        for (const auto& entry : now) {
            ids.insert(entry.first);
        }
        std::vector<std::pair<DisplayID, std::uint32_t>> changes;
        for (XId id : ids) {
            const auto p = was.find(id);
            const auto c = now.find(id);
            std::uint32_t flags = 0;
            // Added and removed stand alone, while the flags below combine: a display going from
            // 1920 × 1080 at (1920, 0) to 1280 × 720 at (2560, 0) gets both moved and setMode.
            if (p == was.end()) {
                flags = DisplayChange::added;
            } else if (c == now.end()) {
                flags = DisplayChange::removed;
            } else {
                const Observed& a = p->second;
                const Observed& b = c->second;
                if (a.box.x != b.box.x || a.box.y != b.box.y) {
                    flags |= DisplayChange::moved;
                }
                // The size is compared as well, because a quarter turn swaps width and height
                // under the same mode.
                if (a.mode != b.mode || a.box.width != b.box.width || a.box.height != b.box.height) {
                    flags |= DisplayChange::setMode;
                }
                if (a.mirrors != b.mirrors || a.inMirrorSet != b.inMirrorSet) {
                    flags |= b.inMirrorSet ? DisplayChange::mirror : DisplayChange::unMirror;
                }
                // Set on a change in either direction, so the display that stops being main is
                // reported as well as the new one.
                if (a.main != b.main) {
                    flags |= DisplayChange::setMain;
                }
                if (a.identity != b.identity) {
                    flags |= DisplayChange::identity;
                }
            }
            if (flags != 0) {
                changes.emplace_back(id, flags);
            }
        }
        return changes;
    };

    // The baseline: displays that are already online are not reported as added.
    auto previous = observe();
    bool unsettled = false;
    SteadyClock::time_point first, last;
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // A lost server ends the thread here, which closes the connection that met the break.
    for (;;) {
        // Drained before poll, because reading replies in observe can already have moved events
        // into Xlib's queue, where the socket no longer shows them.
        while (!events->isLost() && XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == base + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&event);
            }
            if (event.type == base + RRScreenChangeNotify || event.type == base + RRNotify) {
                shared_->changed();  // the getters' snapshot is stale from now on
                last = SteadyClock::now();
                if (!unsettled) {
                    first = last;
                    unsettled = true;
                }
            }
        }
        if (events->isLost()) {
            return;
        }
        int timeoutMs = -1;
        if (unsettled) {
            const auto now = SteadyClock::now();
            // With events from 0 to 20 ms the burst is due at 35 ms; if they keep coming every 10
            // ms, it is read at 150 ms.
            const auto due = std::min(last + settleQuiet, first + settleLongest);
            if (now >= due) {
                auto current = observe();
                if (events->isLost()) {
                    return;  // not the server's layout: what was read before the break
                }
                const auto changes = compare(previous, current);
                previous = std::move(current);
                unsettled = false;
                dispatch(changes);
                // Goes back to drain the queue first, since observe may have pulled in new events.
                continue;
            }
            // Rounded up: with 0.4 ms left, a timeout of 0 would spin until the burst is due.
            timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
        }
        const int ready = poll(fds, 2, timeoutMs);
        // A signal merely starts another turn of the loop; other poll errors end the thread.
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return;
        }
    }
}

}  // namespace orvane::x11
