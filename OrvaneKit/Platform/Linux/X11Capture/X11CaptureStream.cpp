#include "OrvaneKit/Platform/Linux/X11Capture/X11CaptureStream.hpp"

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "OrvaneKit/Platform/FramePacer.hpp"
#include "OrvaneKit/Platform/Linux/Pixels/ChangedRegion.hpp"
#include "OrvaneKit/Platform/Linux/Pixels/PixelConverter.hpp"
#include "OrvaneKit/Platform/Linux/X11Capture/CursorOverlay.hpp"
#include "OrvaneKit/Platform/Linux/X11Capture/ScreenGrabber.hpp"
#include "OrvaneKit/Platform/Linux/X11Capture/X11CaptureSource.hpp"
#include "OrvaneKit/Platform/Linux/XClient/RandrReader.hpp"
#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"
#include "OrvaneKit/Platform/Linux/XClient/XResources.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Runtime/Clock.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::x11capture {

namespace {

constexpr int largestSide = 16384;
// Grabs that fail in a row (the server refusing the display's rectangle) before the stream gives up.
constexpr int failedGrabLimit = 50;

// Casting cuts off any fraction. run() compares a new area with the old one after this same
// conversion, so a change below one pixel that gives the same whole numbers does not rebuild the
// grabber.
RootArea areaOf(const Rect& bounds) {
    return {static_cast<int>(bounds.minX()), static_cast<int>(bounds.minY()),
            static_cast<int>(bounds.width()), static_cast<int>(bounds.height())};
}

// A root rectangle in the coordinates of the display at `area`, cut to the display.
pixels::PixelRect localTo(const RootArea& area, const RootArea& rect) {
    const int left = std::max(rect.x, area.x);
    const int top = std::max(rect.y, area.y);
    const int right = std::min(rect.x + rect.width, area.x + area.width);
    const int bottom = std::min(rect.y + rect.height, area.y + area.height);
    if (left >= right || top >= bottom) {
        return {};
    }
    return {left - area.x, top - area.y, right - left, bottom - top};
}

XRectangle rectangleOf(const RootArea& area) {
    return {static_cast<short>(area.x), static_cast<short>(area.y), static_cast<unsigned short>(area.width),
            static_cast<unsigned short>(area.height)};
}

pixels::PixelRect boundingBox(const pixels::PixelRect& a, const pixels::PixelRect& b) {
    if (a.empty()) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    const int left = std::min(a.x, b.x);
    const int top = std::min(a.y, b.y);
    return {left, top, std::max(a.right(), b.right()) - left, std::max(a.bottom(), b.bottom()) - top};
}

CaptureSourceError lostError() {
    return {CaptureSourceError::Code::connectionLost, "the connection to the X server was lost"};
}

CaptureSourceError refusedError() {
    return {CaptureSourceError::Code::notAllowed, "the X server does not let this client read the screen"};
}

CaptureSourceError goneError(std::uint32_t displayID) {
    return {CaptureSourceError::Code::displayGone,
            "display " + std::to_string(displayID) + " is no longer shown by the X server"};
}

}  // namespace

// What a running stream holds on the server and in memory, released in reverse order of making.
struct X11CaptureStream::Resources {
    ~Resources() {
        if (connection && !connection->isLost()) {
            if (region != None) {
                XFixesDestroyRegion(connection->display(), region);
            }
            if (areaRegion != None) {
                XFixesDestroyRegion(connection->display(), areaRegion);
            }
            if (damage != None) {
                XDamageDestroy(connection->display(), damage);
            }
            XSync(connection->display(), False);
        }
        grabber.reset();
        connection.reset();
        if (wakeFd >= 0) {
            close(wakeFd);
        }
    }

    std::unique_ptr<XClientConnection> connection;
    int damageEvents = 0;
    int fixesEvents = 0;
    int randrEvents = 0;
    Damage damage = None;
    XserverRegion region = None;      // the damage taken, as the server hands it over
    XserverRegion areaRegion = None;  // the display's rectangle on the root, the part of the damage we take
    std::unique_ptr<ScreenGrabber> grabber;
    // In root window coordinates. Its size is the one the grabber was created for, so the two must
    // change together.
    RootArea area;
    CursorOverlay cursor;
    pixels::PixelConverter converter;
    std::shared_ptr<PixelBufferPool> pool;
    int wakeFd = -1;
};

// Answers nothing when the configuration is acceptable. Each side may be 1 to 16384: 16384x1
// passes, while 0x1080 and 16385x1080 are refused with the size in the message.
std::optional<std::string> X11CaptureStream::checkConfiguration(
    const CaptureStreamConfiguration& configuration) {
    if (configuration.pixelFormat != pixelFormat420v) {
        return "only the 420v pixel format can be captured";
    }
    if (configuration.width <= 0 || configuration.height <= 0 || configuration.width > largestSide ||
        configuration.height > largestSide) {
        return "a picture size of " + std::to_string(configuration.width) + "x" +
               std::to_string(configuration.height) + " cannot be captured";
    }
    return std::nullopt;
}

X11CaptureStream::X11CaptureStream(std::string displayName, CaptureDisplay display,
                                   CaptureStreamConfiguration configuration,
                                   std::weak_ptr<CaptureStreamDelegate> delegate,
                                   std::shared_ptr<Queue> sampleQueue)
    : displayName_(std::move(displayName)),
      display_(display),
      configuration_(configuration),
      delegate_(std::move(delegate)),
      sampleQueue_(std::move(sampleQueue)) {}

X11CaptureStream::~X11CaptureStream() {
    stop();
}

Result<void, CaptureSourceError> X11CaptureStream::start() {
    const auto fail = [](std::string message) {
        return failure(CaptureSourceError{CaptureSourceError::Code::startFailed, std::move(message)});
    };
    if (started_.exchange(true)) {
        return fail("a stream starts only once");
    }
    auto resources = std::make_unique<Resources>();
    std::string whyNot;
    resources->connection = XClientConnection::open(displayName_, whyNot);
    if (!resources->connection) {
        return fail(whyNot);
    }
    XClientConnection& connection = *resources->connection;
    Display* display = connection.display();
    // Asked first: a server that keeps this client from the screen hides the extensions from it too.
    if (!ScreenGrabber::mayRead(connection)) {
        return failure(refusedError());
    }
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    const auto randr = xclient::queryRandr(connection);
    if (!XDamageQueryExtension(display, &resources->damageEvents, &errorBase) ||
        !XFixesQueryExtension(display, &resources->fixesEvents, &errorBase) ||
        !XFixesQueryVersion(display, &major, &minor) || major < 2 || !randr) {
        return fail("the X server lacks DAMAGE, XFIXES 2 or RANDR");
    }
    resources->randrEvents = randr->eventBase;
    const auto outputs = capturableDisplays(connection);
    if (!outputs) {
        return fail("the X server's RandR outputs could not be read");
    }
    const auto found = std::find_if(outputs->begin(), outputs->end(), [&](const CaptureDisplay& d) {
        return d.displayID == display_.displayID;
    });
    if (found == outputs->end()) {
        return failure(goneError(display_.displayID));
    }
    resources->area = areaOf(found->bounds);
    resources->grabber =
        ScreenGrabber::create(connection, resources->area.width, resources->area.height, whyNot);
    if (!resources->grabber) {
        return fail(whyNot);
    }
    resources->pool = PixelBufferPool::create(
        configuration_.width, configuration_.height,
        static_cast<std::size_t>(std::max<std::int64_t>(configuration_.queueDepth, 1)));
    {
        XClientConnection::ErrorTrap trap(connection);
        // Reported as the rectangles each drawing adds to the damage: the reports say where it lies, so
        // that drawing on other displays wakes no one but their own captures.
        resources->damage = XDamageCreate(display, connection.root(), XDamageReportDeltaRectangles);
        resources->region = XFixesCreateRegion(display, nullptr, 0);
        XRectangle area = rectangleOf(resources->area);
        resources->areaRegion = XFixesCreateRegion(display, &area, 1);
        XFixesSelectCursorInput(display, connection.root(), XFixesDisplayCursorNotifyMask);
        XRRSelectInput(display, connection.root(),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        if (trap.sync() != 0) {
            return fail("the X server refused to report screen changes");
        }
    }
    resources->cursor.refreshImage(connection);
    resources->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (resources->wakeFd < 0) {
        return fail("no event descriptor for the capture thread");
    }
    kitLog(LogLevel::info, "capture of display %u: %dx%d at %d,%d into %dx%d pictures, %s",
           display_.displayID, resources->area.width, resources->area.height, resources->area.x,
           resources->area.y, configuration_.width, configuration_.height,
           resources->grabber->usesSharedMemory() ? "shared memory" : "plain GetImage");
    resources_ = std::move(resources);
    thread_ = std::thread([this] { run(); });
    return {};
}

// May be called repeatedly: with no joinable thread (never started, already joined or detached) it
// only sets the flag. The flag is set before the wake-up, so the woken loop finds it.
void X11CaptureStream::stop() {
    stopping_.store(true);
    if (!thread_.joinable()) {
        return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // called from our own stop report; the thread touches nothing after it
        return;
    }
    const std::uint64_t one = 1;
    // The result can be ignored: the loop never sleeps past its next pointer poll, so a lost
    // wake-up only delays the end.
    [[maybe_unused]] const auto written = write(resources_->wakeFd, &one, sizeof one);
    thread_.join();
    // Only after the join, as run() works through references into this object.
    resources_.reset();
}

// Runs on the capture thread. Every caller in run() returns at once afterwards, and must, because
// the connection that run() refers to may have been destroyed here.
void X11CaptureStream::report(CaptureSourceError error) {
    if (resources_->connection->isLost()) {
        // Xlib leaves a broken connection usable only by the thread that met the break: release it
        // here, on the capture thread, not later on the thread that stops the stream.
        resources_->grabber.reset();
        resources_->connection.reset();
    }
    if (stopping_.load()) {
        return;  // stopped on purpose: nothing to report
    }
    // Called on the capture thread, not on the sample queue, so a delegate that calls stop() from
    // here takes the detach branch. If the delegate no longer exists, the stream ends silently.
    if (auto delegate = delegate_.lock()) {
        delegate->captureStreamDidStop(this, error);
    }
}

void X11CaptureStream::run() {
    pthread_setname_np(pthread_self(), "orvane.x11grab");
    Resources& r = *resources_;
    XClientConnection& connection = *r.connection;
    Display* display = connection.display();
    const auto interval =
        static_cast<std::uint64_t>(std::max<std::int64_t>(configuration_.minimumFrameInterval.count(), 0));
    const std::uint64_t pointerInterval = std::max<std::uint64_t>(interval, 1'000'000);

    // What the kept picture lacks: everything at first, then what XDamage reports on the display.
    pixels::ChangedRegion pending(r.area.width, r.area.height);
    pending.addWhole();
    // The cursor is drawn into the kept picture; where it is drawn must be grabbed again before it is
    // drawn anew (elsewhere, in another shape, or over pixels grabbed since), or it would smear.
    pixels::PixelRect drawnCursor;
    bool cursorChanged = false;  // moved or changed shape over the display
    // The server holds damage on our display not yet taken; `damageHint` bounds where it was reported.
    bool damaged = false;
    pixels::PixelRect damageHint;
    // Damage elsewhere is left with the server, where it reports nothing more, but it is cleared now
    // and then (along with ours) so that the region the server keeps stays simple.
    constexpr std::uint64_t clearingInterval = 1'000'000'000;
    std::uint64_t clearedAt = monotonicNanos();
    bool geometryStale = false;
    bool havePointer = false;
    int pointerX = 0;
    int pointerY = 0;
    FramePacer pacer(interval);
    std::uint64_t nextPointerPoll = 0;
    std::uint64_t retryAt = 0;
    int failedGrabs = 0;

    const auto cursorTouchesArea = [&] { return r.cursor.covered().intersects(r.area); };
    // Takes the damage on our display so far into `pending` (the server reports what is drawn there
    // afterwards) and answers the part of the display it has grabbed already: where the reports placed
    // the damage (`hint`) is grabbed in the same write as the damage is taken, so the server does both
    // back to back. A paint that came between them otherwise would be grabbed before its damage was
    // taken: the next picture would be the same again, and the paint before it, which the grab
    // overwrote, never sent.
    const auto takeDamage = [&](const pixels::PixelRect& hint, std::uint64_t now) {
        const bool clearing = now - clearedAt >= clearingInterval;
        clearedAt = clearing ? now : clearedAt;
        XDamageSubtract(display, r.damage, clearing ? None : r.areaRegion, r.region);
        pixels::PixelRect grabbed;
        if (!hint.empty() && r.grabber->grab(r.area.x, r.area.y, hint)) {
            grabbed = hint;
            // The grab replaced whatever of the drawn cursor lay in it.
            if (grabbed.intersects(drawnCursor)) {
                pending.add(drawnCursor);
            }
        }
        int count = 0;
        const xclient::XPtr<XRectangle> rectangles(XFixesFetchRegion(display, r.region, &count));
        for (int i = 0; rectangles && i < count; ++i) {
            const XRectangle& box = rectangles.get()[i];
            pending.add({box.x - r.area.x, box.y - r.area.y, box.width, box.height});
        }
        return grabbed;
    };

    while (!stopping_.load()) {
        // Events Xlib has already read are not seen by poll: take them first.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == r.damageEvents + XDamageNotify) {
                const XRectangle& box = reinterpret_cast<const XDamageNotifyEvent&>(event).area;
                const pixels::PixelRect ours = localTo(r.area, {box.x, box.y, box.width, box.height});
                damaged = damaged || !ours.empty();
                damageHint = boundingBox(damageHint, ours);
            } else if (event.type == r.fixesEvents + XFixesCursorNotify) {
                r.cursor.refreshImage(connection);
                cursorChanged = cursorChanged || (havePointer && cursorTouchesArea());
            } else if (event.type == r.randrEvents + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&event);
                geometryStale = true;
            } else if (event.type == r.randrEvents + RRNotify) {
                geometryStale = true;
            }
        }
        if (connection.isLost()) {
            return report(lostError());
        }
        if (geometryStale) {
            geometryStale = false;
            const auto outputs = capturableDisplays(connection);
            if (connection.isLost()) {
                return report(lostError());
            }
            if (outputs) {
                const auto found =
                    std::find_if(outputs->begin(), outputs->end(),
                                 [&](const CaptureDisplay& d) { return d.displayID == display_.displayID; });
                if (found == outputs->end()) {
                    return report(goneError(display_.displayID));
                }
                const RootArea area = areaOf(found->bounds);
                if (!(area == r.area)) {
                    std::string whyNot;
                    r.grabber.reset();
                    r.grabber = ScreenGrabber::create(connection, area.width, area.height, whyNot);
                    if (!r.grabber) {
                        return report({CaptureSourceError::Code::displayGone, whyNot});
                    }
                    r.area = area;
                    XRectangle box = rectangleOf(area);
                    XFixesSetRegion(display, r.areaRegion, &box, 1);
                    // What was reported there before is gone with the old place: the damage left there
                    // would keep the new place from being reported.
                    XDamageSubtract(display, r.damage, r.areaRegion, None);
                    pending = pixels::ChangedRegion(area.width, area.height);
                    pending.addWhole();
                    drawnCursor = {};
                    damageHint = {};
                }
            }
        }

        std::uint64_t now = monotonicNanos();
        if (now >= nextPointerPoll) {
            nextPointerPoll = now + pointerInterval;
            Window rootReturn = None;
            Window child = None;
            int x = 0;
            int y = 0;
            int windowX = 0;
            int windowY = 0;
            unsigned mask = 0;
            if (XQueryPointer(display, connection.root(), &rootReturn, &child, &x, &y, &windowX, &windowY,
                              &mask)) {
                if (!havePointer || x != pointerX || y != pointerY) {
                    const bool before = havePointer && cursorTouchesArea();
                    r.cursor.setPosition(x, y);
                    pointerX = x;
                    pointerY = y;
                    havePointer = true;
                    cursorChanged = cursorChanged || before || cursorTouchesArea();
                }
            }
        }

        const bool changed = damaged || !pending.empty() || cursorChanged;
        if (changed && pacer.nextAllowed(now) <= now && now >= retryAt) {
            auto picture = r.pool->acquire();
            pixels::PixelRect grabbedWithDamage;
            if (picture && damaged) {
                damaged = false;
                grabbedWithDamage = takeDamage(damageHint, now);
                damageHint = {};
                if (pending.empty() && !cursorChanged) {
                    continue;  // the damage lay on other displays
                }
            }
            const pixels::PixelRect cursorNow = configuration_.showsCursor && havePointer
                                                    ? localTo(r.area, r.cursor.covered())
                                                    : pixels::PixelRect{};
            const bool redrawCursor =
                cursorChanged || !(cursorNow == drawnCursor) || pending.intersects(drawnCursor);
            if (picture && redrawCursor) {
                pending.add(drawnCursor);
                pending.add(cursorNow);
            }
            if (!picture) {
                retryAt = now + std::max<std::uint64_t>(interval / 4, 1'000'000);
            } else if (std::all_of(pending.rects().begin(), pending.rects().end(),
                                   [&](const pixels::PixelRect& part) {
                                       return grabbedWithDamage.contains(part) ||
                                              r.grabber->grab(r.area.x, r.area.y, part);
                                   })) {
                pacer.admit(now);
                cursorChanged = false;
                failedGrabs = 0;
                if (redrawCursor) {
                    if (!cursorNow.empty()) {
                        r.cursor.draw(r.grabber->pixels(), r.grabber->stride(), r.area);
                    }
                    drawnCursor = cursorNow;
                }
                r.converter.convertChanges(r.grabber->pixels(), r.grabber->stride(), r.area.width,
                                           r.area.height, pending, *picture);
                CapturedPicture captured{std::move(picture),
                                         pending.inPicture(configuration_.width, configuration_.height), now};
                pending.clear();
                sampleQueue_->post([delegate = delegate_, captured = std::move(captured)] {
                    if (auto receiver = delegate.lock()) {
                        receiver->captureStreamDidCapture(captured);
                    }
                });
            } else if (connection.isLost()) {
                return report(lostError());
            } else if (r.grabber->refused()) {
                return report(refusedError());
            } else if (++failedGrabs >= failedGrabLimit) {
                return report(
                    {CaptureSourceError::Code::displayGone,
                     "display " + std::to_string(display_.displayID) + " can no longer be grabbed"});
            } else {
                // The rectangle left the screen, most likely in the middle of a reconfiguration: look
                // again, and try once more a frame interval later.
                geometryStale = true;
                retryAt = now + std::max<std::uint64_t>(interval, 10'000'000);
                continue;
            }
        }

        // Sleep until an event, the next pointer poll, or the moment a waiting change may be grabbed.
        now = monotonicNanos();
        std::uint64_t wake = nextPointerPoll;
        if (damaged || !pending.empty() || cursorChanged) {
            wake = std::min(wake, std::max({pacer.nextAllowed(now), retryAt, now}));
        }
        XFlush(display);
        if (XPending(display) > 0) {
            continue;
        }
        const std::uint64_t wait = wake > now ? wake - now : 0;
        timespec timeout{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
        pollfd fds[2] = {{connection.fd(), POLLIN, 0}, {r.wakeFd, POLLIN, 0}};
        const int ready = ppoll(fds, 2, &timeout, nullptr);
        if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0) {
            XSync(display, False);  // lets Xlib notice the broken connection
        }
    }
}

}  // namespace orvane::x11capture
