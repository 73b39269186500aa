/*
 * Lists sway's active outputs as capture displays and turns one of them into a stream of converted
 * pictures. ScreencopyCaptureSource answers the queries and builds a ScreencopyStream, which does
 * no Wayland work until start() connects, binds its globals and launches the capture thread. From
 * then on run() owns the connection's objects: each pass asks for a frame, lets the listener
 * callbacks fill a FrameState, copies into a reused shared-memory buffer, converts that and posts
 * the result to the sample queue. The atomic stopping_ is the signal from stop() to the thread,
 * which is joined before the resources go, unless stop() runs on that thread itself.
 */
#include "OrvaneKit/Platform/Linux/Wlroots/ScreencopyCaptureSource.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wlr-screencopy-unstable-v1-client-protocol.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "OrvaneKit/Platform/FramePacer.hpp"
#include "OrvaneKit/Platform/Linux/Pixels/ChangedRegion.hpp"
#include "OrvaneKit/Platform/Linux/Pixels/PixelConverter.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/SwayDisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/WaylandClient.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Runtime/Clock.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::wlroots {

namespace {

// Both the copy_with_damage request and the damage event arrived in version 2 of the protocol, so
// an older manager cannot serve this stream.
constexpr std::uint32_t damageVersion = 2;
// The longest single wait handed to dispatch in the capture loop, so that stopping_ is looked at
// again between slices even when the compositor is silent.
constexpr std::chrono::milliseconds dispatchSlice{100};

// One wl_shm buffer, remade when the compositor asks for another size or format.
struct ShmBuffer {
    wl_buffer* buffer = nullptr;
    // MAP_FAILED rather than null marks "no mapping", because that is what mmap returns on
    // failure; release() relies on it to decide whether to unmap.
    void* pixels = MAP_FAILED;
    std::size_t size = 0;
    std::uint32_t width = 0, height = 0, stride = 0, format = 0;

    // May be called repeatedly: each handle goes back to its empty value, so the call from
    // ~Resources and the later one from the destructor do not free twice.
    void release() {
        if (buffer) {
            wl_buffer_destroy(buffer);
            buffer = nullptr;
        }
        if (pixels != MAP_FAILED) {
            ::munmap(pixels, size);
            pixels = MAP_FAILED;
        }
    }
    ~ShmBuffer() { release(); }

    // Gives a buffer of exactly this shape, keeping the present one when all four values match, so
    // an unchanged output costs no new mapping per frame. After a failure buffer is null, so the
    // next call cannot mistake the stale width and height for a match.
    bool make(wl_shm* shm, std::uint32_t w, std::uint32_t h, std::uint32_t s, std::uint32_t f) {
        if (buffer && w == width && h == height && s == stride && f == format) {
            return true;
        }
        // Must come before size is overwritten, since munmap needs the length of the old mapping.
        release();
        // Rows are counted by stride, padding included: 1080 rows of 7680 bytes take 8294400
        // bytes. Widening the stride first keeps the product out of 32-bit arithmetic.
        size = std::size_t{s} * h;
        const int fd = ::memfd_create("orvane-screencopy", MFD_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            return false;
        }
        pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (pixels == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
        buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(w),
                                           static_cast<std::int32_t>(h), static_cast<std::int32_t>(s), f);
        // The pool and the descriptor are only needed to create the buffer. The wl_buffer keeps
        // the pool's memory alive in the compositor, and our mapping outlives the closed
        // descriptor.
        wl_shm_pool_destroy(pool);
        ::close(fd);
        width = w;
        height = h;
        stride = s;
        format = f;
        return true;
    }
};

// What one frame told us.
struct FrameState {
    bool haveShm = false;
    std::uint32_t format = 0, width = 0, height = 0, stride = 0;
    // Sent from protocol version 3 on, once every buffer type has been announced; with version 2
    // it stays false.
    bool bufferDone = false;
    bool yInvert = false;
    bool ready = false;
    bool failed = false;
    std::vector<pixels::PixelRect> damage;  // in the buffer's rows as the compositor wrote them
};

// Other formats are passed over without an error here; haveShm then stays false, which run() turns
// into unsupportedConfiguration when the version 3 description ends.
void frameBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
                 std::uint32_t height, std::uint32_t stride) {
    auto& state = *static_cast<FrameState*>(data);
    // The converter reads 32-bit pixels with blue in the lowest byte: (A|X)RGB8888.
    if (format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888) {
        state.haveShm = true;
        state.format = format;
        state.width = width;
        state.height = height;
        state.stride = stride;
    }
}
void frameFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
    static_cast<FrameState*>(data)->yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
// The three ignored values are the compositor's presentation time; run() stamps the picture with
// monotonicNanos() instead.
void frameReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
    static_cast<FrameState*>(data)->ready = true;
}
void frameFailed(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<FrameState*>(data)->failed = true;
}
void frameDamage(void* data, zwlr_screencopy_frame_v1*, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                 std::uint32_t height) {
    // Caps each value at 1073741824 before the cast, so that a huge unsigned number does not turn
    // into a negative int.
    const auto side = [](std::uint32_t value) {
        return static_cast<int>(std::min<std::uint32_t>(value, 1 << 30));
    };
    static_cast<FrameState*>(data)->damage.push_back({side(x), side(y), side(width), side(height)});
}
// Does nothing, as only shared-memory copies are used, but has to exist: libwayland aborts when an
// event arrives for a null handler.
void frameDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void frameBufferDone(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<FrameState*>(data)->bufferDone = true;
}

// Filled by position, so the order must stay that of the events in the protocol.
const zwlr_screencopy_frame_v1_listener frameListener{frameBuffer, frameFlags,  frameReady,     frameFailed,
                                                      frameDamage, frameDmabuf, frameBufferDone};

CaptureSourceError goneError(const std::string& name) {
    return {CaptureSourceError::Code::displayGone, "output " + name + " is gone"};
}

}  // namespace

ScreencopyCaptureSource::ScreencopyCaptureSource(std::shared_ptr<SwaySession> session, std::string socket)
    : session_(std::move(session)), socket_(std::move(socket)) {}

bool ScreencopyCaptureSource::available(std::string& whyNot) const {
    auto client = WaylandClient::connect(socket_, whyNot);
    if (!client) {
        return false;
    }
    std::uint32_t version = 0;
    auto* manager = static_cast<zwlr_screencopy_manager_v1*>(
        client->bind(&zwlr_screencopy_manager_v1_interface, 3, &version));
    if (!manager) {
        whyNot = "the compositor offers no wlr-screencopy";
        return false;
    }
    // Proxies have to be destroyed while their connection still exists; client closes it only at
    // the end of this scope.
    zwlr_screencopy_manager_v1_destroy(manager);
    if (version < damageVersion) {
        whyNot = "the compositor's wlr-screencopy is version 1, without damage";
        return false;
    }
    return true;
}

Result<std::vector<CaptureDisplay>, CaptureSourceError> ScreencopyCaptureSource::displays() {
    const auto outputs = session_->outputs();
    // No outputs at all counts as a failed query, whereas outputs that are all inactive give a
    // successful empty list.
    if (outputs.empty()) {
        return failure(CaptureSourceError{CaptureSourceError::Code::queryFailed, "sway lists no outputs"});
    }
    std::vector<CaptureDisplay> result;
    for (const auto& output : outputs) {
        if (output.active) {
            result.push_back({outputDisplayID(output.name), output.rect});
        }
    }
    return result;
}

Result<std::shared_ptr<CaptureStream>, CaptureSourceError> ScreencopyCaptureSource::makeStream(
    const CaptureDisplay& display, const CaptureStreamConfiguration& configuration,
    std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue) {
    if (configuration.width < 2 || configuration.height < 2 || configuration.pixelFormat != pixelFormat420v) {
        return failure(CaptureSourceError{CaptureSourceError::Code::unsupportedConfiguration,
                                          "pictures must be NV12 ('420v') of at least 2x2 pixels"});
    }
    // Looks the display up afresh, since it may have gone after displays() was called. The stream
    // is given the output's name, by which it finds the wl_output on its own connection.
    for (const auto& output : session_->outputs()) {
        if (output.active && outputDisplayID(output.name) == display.displayID) {
            return std::shared_ptr<CaptureStream>(std::make_shared<ScreencopyStream>(
                socket_, output.name, display, configuration, std::move(delegate), std::move(sampleQueue)));
        }
    }
    return failure(
        CaptureSourceError{CaptureSourceError::Code::displayGone,
                           "display " + std::to_string(display.displayID) + " is not an active output"});
}

// What the capture thread works with. The client is declared first and so destroyed last, after
// the destructor body has let go of the objects that live on its connection.
struct ScreencopyStream::Resources {
    std::unique_ptr<WaylandClient> client;
    wl_shm* shm = nullptr;
    zwlr_screencopy_manager_v1* manager = nullptr;
    wl_output* output = nullptr;
    std::uint32_t version = 0;
    ShmBuffer buffer;
    std::shared_ptr<PixelBufferPool> pool;
    pixels::PixelConverter converter;
    // Scratch rows for copies that arrive upside down, kept between frames to reuse the
    // allocation.
    std::vector<std::uint8_t> flipped;

    ~Resources() {
        buffer.release();
        if (manager) {
            zwlr_screencopy_manager_v1_destroy(manager);
        }
        if (shm) {
            wl_shm_destroy(shm);
        }
    }
};

ScreencopyStream::ScreencopyStream(std::string socket, std::string outputName, CaptureDisplay display,
                                   CaptureStreamConfiguration configuration,
                                   std::weak_ptr<CaptureStreamDelegate> delegate,
                                   std::shared_ptr<Queue> sampleQueue)
    : socket_(std::move(socket)),
      outputName_(std::move(outputName)),
      display_(display),
      configuration_(configuration),
      delegate_(std::move(delegate)),
      sampleQueue_(std::move(sampleQueue)) {}

// Without the join in stop(), destroying a thread that is still joinable would terminate the
// process.
ScreencopyStream::~ScreencopyStream() {
    stop();
}

// Sets everything up on the caller's thread, so these failures are returned, while later ones
// reach the delegate through report(). Everything stays in the local r until it is complete, so an
// early return frees it.
Result<void, CaptureSourceError> ScreencopyStream::start() {
    const auto fail = [](std::string message) {
        return failure(CaptureSourceError{CaptureSourceError::Code::startFailed, std::move(message)});
    };
    // Exchange tests and sets in one step, so only one of two simultaneous calls goes on. A failed
    // start also uses the stream up.
    if (started_.exchange(true)) {
        return fail("a stream starts only once");
    }
    auto r = std::make_unique<Resources>();
    std::string whyNot;
    r->client = WaylandClient::connect(socket_, whyNot);
    if (!r->client) {
        return fail(whyNot);
    }
    r->shm = static_cast<wl_shm*>(r->client->bind(&wl_shm_interface, 1));
    r->manager = static_cast<zwlr_screencopy_manager_v1*>(
        r->client->bind(&zwlr_screencopy_manager_v1_interface, 3, &r->version));
    if (!r->shm || !r->manager || r->version < damageVersion) {
        return fail("the compositor offers no wlr-screencopy with damage");
    }
    r->output = r->client->output(outputName_);
    if (!r->output) {
        return failure(goneError(outputName_));
    }
    r->pool = PixelBufferPool::create(
        configuration_.width, configuration_.height,
        static_cast<std::size_t>(std::max<std::int64_t>(configuration_.queueDepth, 1)));
    kitLog(LogLevel::info, "capture of output %s (display %u) through wlr-screencopy %u into %dx%d pictures",
           outputName_.c_str(), display_.displayID, r->version, configuration_.width, configuration_.height);
    // Has to be in place before the thread starts, because run() dereferences it at once.
    resources_ = std::move(r);
    thread_ = std::thread([this] { run(); });
    return {};
}

// The flag is set before the wake, so that the thread finds it when its dispatch returns;
// resources_ is freed only after the join.
void ScreencopyStream::stop() {
    stopping_ = true;
    if (!thread_.joinable()) {
        return;
    }
    // Reached when the delegate calls stop() from captureStreamDidStop, which report() invokes on
    // the capture thread. A thread cannot join itself, so it is detached, and resources_ is left
    // in place because run() has not returned yet.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    resources_->client->wake();
    thread_.join();
    resources_.reset();
}

// Called on the capture thread, not on the sample queue. Once stop has been asked for, errors are
// dropped, as the end is then expected.
void ScreencopyStream::report(CaptureSourceError error) {
    if (stopping_) {
        return;
    }
    if (auto delegate = delegate_.lock()) {
        delegate->captureStreamDidStop(this, error);
    }
}

void ScreencopyStream::run() {
    // Linux refuses thread names longer than 15 characters; this one has 14.
    pthread_setname_np(pthread_self(), "orvane.wlrcopy");
    Resources& r = *resources_;
    FramePacer pacer(
        static_cast<std::uint64_t>(std::max<std::int64_t>(configuration_.minimumFrameInterval.count(), 0)));

    while (!stopping_) {
        // At most the frame rate on average: ask for the next copy only when it may be shown.
        const std::uint64_t now = monotonicNanos();
        // Waits by dispatching, so a broken connection is noticed in the meantime. The cast drops
        // fractions, hence the extra millisecond: 5.4 ms left becomes 6 ms, and 0.4 ms becomes 1
        // instead of a busy loop at 0. With 250 ms left, one slice of 100 ms passes and the loop
        // calculates again.
        if (const std::uint64_t allowed = pacer.nextAllowed(now); allowed > now) {
            const auto wait = std::chrono::nanoseconds(allowed - now);
            if (!r.client->dispatch(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                                                 std::chrono::milliseconds(1),
                                             dispatchSlice))) {
                return report({CaptureSourceError::Code::connectionLost,
                               "the Wayland connection broke: " + r.client->failure()});
            }
            continue;
        }

        FrameState state;
        auto* frame = zwlr_screencopy_manager_v1_capture_output(r.manager, configuration_.showsCursor ? 1 : 0,
                                                                r.output);
        // The listener writes to this pass's state on the stack, so the frame must be destroyed on
        // every path before state goes out of scope.
        zwlr_screencopy_frame_v1_add_listener(frame, &frameListener, &state);
        bool copying = false;
        bool lost = false;
        // On an idle output this can go on indefinitely, slice after slice, until there is damage,
        // a failure or a stop.
        while (!stopping_ && !state.ready && !state.failed) {
            if (!r.client->dispatch(dispatchSlice)) {
                lost = true;
                break;
            }
            // Version 3 may announce several buffer types, so the copy waits for the closing
            // event; version 2 has no such event, and the shared-memory description is enough.
            const bool described = r.version >= 3 ? state.bufferDone : state.haveShm;
            if (!copying && described) {
                if (!state.haveShm ||
                    !r.buffer.make(r.shm, state.width, state.height, state.stride, state.format)) {
                    zwlr_screencopy_frame_v1_destroy(frame);
                    return report({CaptureSourceError::Code::unsupportedConfiguration,
                                   "output " + outputName_ + " offers no 32-bit shared-memory copy"});
                }
                // With damage: the compositor answers once the output changed since the last copy.
                zwlr_screencopy_frame_v1_copy_with_damage(frame, r.buffer.buffer);
                // A frame object accepts a single copy request; a second would be a protocol error
                // that ends the connection.
                copying = true;
            }
        }
        zwlr_screencopy_frame_v1_destroy(frame);
        const std::uint64_t captured = monotonicNanos();  // the copy is in the buffer now
        if (lost) {
            return report({CaptureSourceError::Code::connectionLost,
                           "the Wayland connection broke: " + r.client->failure()});
        }
        if (stopping_) {
            break;
        }
        if (state.failed) {
            // A frame fails when its output went away (or is being reconfigured): look once more.
            r.client->roundtrip();
            if (!r.client->output(outputName_)) {
                return report(goneError(outputName_));
            }
            // Gives a reconfiguration a moment, so that a frame that keeps failing does not spin
            // this loop.
            r.client->dispatch(std::chrono::milliseconds(10));
            continue;
        }

        std::shared_ptr<PixelBuffer> picture;
        // With a queueDepth of 2 and both pictures still in use, this waits for one to come back.
        // The copied pixels stay untouched meanwhile, as the next copy is requested only in the
        // next pass. A null picture afterwards means stop was asked for.
        while (!stopping_ && !(picture = r.pool->acquire())) {
            r.client->dispatch(std::chrono::milliseconds(2));  // every buffer is still out: wait for one
        }
        if (!picture) {
            break;
        }
        // What changed, in the rows as they are converted: the compositor's damage since the last copy,
        // the whole picture where it sent none.
        pixels::ChangedRegion changed(static_cast<int>(r.buffer.width), static_cast<int>(r.buffer.height));
        for (pixels::PixelRect box : state.damage) {
            if (state.yInvert) {
                // Mirrors the box to match the flipped rows: in a buffer 1080 high, rows 100 to
                // 149 have a bottom of 150 and move to y = 930, covering 930 to 979.
                box.y = static_cast<int>(r.buffer.height) - box.bottom();
            }
            changed.add(box);
        }
        const auto* pixels = static_cast<const std::uint8_t*>(r.buffer.pixels);
        if (state.yInvert) {
            r.flipped.resize(r.buffer.size);
            // The last row is copied first, with its padding, so the flipped picture keeps the
            // same stride.
            for (std::uint32_t y = 0; y < r.buffer.height; ++y) {
                std::memcpy(r.flipped.data() + std::size_t{y} * r.buffer.stride,
                            pixels + std::size_t{r.buffer.height - 1 - y} * r.buffer.stride, r.buffer.stride);
            }
            pixels = r.flipped.data();
        }
        r.converter.convert(pixels, static_cast<int>(r.buffer.stride), static_cast<int>(r.buffer.width),
                            static_cast<int>(r.buffer.height), *picture);
        // Counted only for a picture that is about to be posted; failed frames do not use up the
        // pacer's allowance.
        pacer.admit(monotonicNanos());
        CapturedPicture delivery{std::move(picture),
                                 changed.inPicture(configuration_.width, configuration_.height), captured};
        // The task holds the weak delegate and the picture but not the stream, so it can still run
        // after the stream is gone, and does nothing if the receiver is gone too.
        sampleQueue_->post([delegate = delegate_, delivery = std::move(delivery)] {
            if (auto receiver = delegate.lock()) {
                receiver->captureStreamDidCapture(delivery);
            }
        });
    }
}

}  // namespace orvane::wlroots
