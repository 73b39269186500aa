/*
 * Consumes one PipeWire video node and passes its pictures to a sink. connect() starts a thread
 * loop and offers a format; after that the callbacks run on the loop's thread: one records the
 * agreed size and asks for buffers, one drains the buffers and hands on the newest picture, one
 * records how the stream ended. The sink, the picture held for a later sink and the end handler
 * are shared with the caller's threads under sinkMutex.
 */
#include "OrvaneKit/Platform/Linux/PipeWire/PipeWireStream.hpp"

#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::pipewire {

struct PipeWireStream::Loop {
    pw_thread_loop* thread = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    // Linked by address into the stream's listener list, and the callbacks get the Loop's own
    // address, so a Loop must stay where it was made.
    spa_hook listener{};
    // Held while the sink runs, which is how setSink() can promise that the old sink is done. A
    // sink must therefore not call setSink() or setEndHandler(): the mutex is not recursive.
    std::mutex sinkMutex;
    Sink sink;
    // The newest picture that came while no sink was set, rows packed (under sinkMutex): Mutter sends
    // a picture only when the monitor changed, so a new monitor's only picture would be lost between
    // the stream's start and its capture's start.
    std::vector<std::uint8_t> held;
    int heldWidth = 0;
    int heldHeight = 0;
    EndHandler onEnd;  // under sinkMutex
    std::atomic<int> width{0};
    std::atomic<int> height{0};
    std::atomic<bool> haveFormat{false};
    std::atomic<bool> broken{false};  // set under sinkMutex
    bool failed = false;              // how it broke: written once, before `broken`
    std::string why;

    // The thread stops first, so that no callback runs while its objects go; the rest is undone in
    // reverse order of creation. The null checks let a connect() that failed halfway clean up
    // through here.
    ~Loop() {
        if (thread) {
            pw_thread_loop_stop(thread);
        }
        if (stream) {
            pw_stream_destroy(stream);
        }
        if (core) {
            pw_core_disconnect(core);
        }
        if (context) {
            pw_context_destroy(context);
        }
        if (thread) {
            pw_thread_loop_destroy(thread);
        }
    }
};

namespace {

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto& loop = *static_cast<PipeWireStream::Loop*>(data);
    if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) {
        return;
    }
    const bool failed = state == PW_STREAM_STATE_ERROR;
    kitLog(failed ? LogLevel::error : LogLevel::info, "PipeWire stream %s%s%s",
           pw_stream_state_as_string(state), error ? ": " : "", error ? error : "");
    PipeWireStream::EndHandler onEnd;
    {
        std::lock_guard lock(loop.sinkMutex);
        // An error may be followed by a disconnection: the first of them is the one kept and
        // reported.
        if (loop.broken) {
            return;
        }
        loop.failed = failed;
        loop.why = error ? error : "";
        // Set after `failed` and `why`, which do not change again, so whoever sees `broken` may
        // read both without the lock.
        loop.broken = true;
        // Moved out and called after the lock is released, so the handler may itself call
        // setSink() without a deadlock.
        onEnd = std::move(loop.onEnd);
    }
    if (onEnd) {
        onEnd(failed, loop.why);
    }
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto& loop = *static_cast<PipeWireStream::Loop*>(data);
    // A null param means the format was cleared, not that a new one was agreed on.
    if (id != SPA_PARAM_Format || !param) {
        return;
    }
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) {
        return;
    }
    loop.width = static_cast<int>(info.size.width);
    loop.height = static_cast<int>(info.size.height);
    loop.haveFormat = true;
    kitLog(LogLevel::info, "PipeWire stream agreed on %ux%u %s", info.size.width, info.size.height,
           spa_debug_type_find_short_name(spa_type_video_format, info.format));

    // Plain memory the compositor fills (this headless compositor has no DMA buffers), and the
    // damage of each picture where the compositor gives it.
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[2];
    // Four buffers are preferred, anything from 2 to 8 accepted. The data types are a bit mask,
    // one bit for each kind of memory that will do.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    // Asks for room for 16 damage rectangles but settles for as little as one. Both params point
    // into `buffer`, which has to live until the update call below.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * 16, sizeof(spa_meta_region) * 1,
                                 sizeof(spa_meta_region) * 16)));
    pw_stream_update_params(loop.stream, params, 2);
}

void onProcess(void* data) {
    auto& loop = *static_cast<PipeWireStream::Loop*>(data);
    pw_buffer* newest = nullptr;
    // Only the newest picture matters: hand older ones straight back. Each buffer's damage is counted
    // against the one before it, so the newest changed where any of them did.
    const int width = loop.width, height = loop.height;
    pixels::ChangedRegion region(width, height);
    bool changed = false;
    while (pw_buffer* b = pw_stream_dequeue_buffer(loop.stream)) {
        if (newest) {
            // Each dequeued buffer has to be queued again, or the stream runs out of buffers to
            // fill.
            pw_stream_queue_buffer(loop.stream, newest);
        }
        newest = b;
        // addDamage() stands on the left so that it runs for each buffer; the other way round,
        // `||` would skip it after the first change and lose the later rectangles.
        changed = PipeWireStream::addDamage(*b->buffer, region) || changed;
    }
    if (!newest) {
        return;
    }
    spa_buffer* buffer = newest->buffer;
    spa_data& plane = buffer->datas[0];
    if (changed && plane.data && plane.chunk && plane.chunk->size > 0 && plane.chunk->stride > 0 &&
        width > 0 && height > 0) {
        const auto* pixels = static_cast<const std::uint8_t*>(plane.data) + plane.chunk->offset;
        std::lock_guard lock(loop.sinkMutex);
        if (loop.sink) {
            loop.sink(pixels, plane.chunk->stride, width, height, region);
        } else {
            // Four bytes a pixel. The source's stride may be longer than the row, so the copy goes
            // row by row and drops the padding: a width of 1366 is packed into rows of 5464 bytes.
            const auto row = static_cast<std::size_t>(width) * 4;
            loop.held.resize(row * static_cast<std::size_t>(height));
            for (int y = 0; y < height; ++y) {
                std::memcpy(loop.held.data() + row * static_cast<std::size_t>(y),
                            pixels + static_cast<std::ptrdiff_t>(y) * plane.chunk->stride, row);
            }
            loop.heldWidth = width;
            loop.heldHeight = height;
        }
    }
    // From here the memory may be filled again, so a sink must be finished with the pixels when it
    // returns.
    pw_stream_queue_buffer(loop.stream, newest);
}

// The events left null are skipped by PipeWire. The table is static because the listener keeps a
// pointer to it rather than a copy.
const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    return events;
}();

}  // namespace

// Each early return drops `stream`, and with it whatever part of the Loop was already built.
std::unique_ptr<PipeWireStream> PipeWireStream::connect(std::uint32_t node, int width, int height,
                                                        double refreshRate, std::string& whyNot) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

    std::unique_ptr<PipeWireStream> stream(new PipeWireStream);
    stream->loop_ = std::make_unique<Loop>();
    Loop& loop = *stream->loop_;
    loop.thread = pw_thread_loop_new("orvane.pipewire", nullptr);
    if (!loop.thread) {
        whyNot = "cannot make a PipeWire thread loop";
        return nullptr;
    }
    loop.context = pw_context_new(pw_thread_loop_get_loop(loop.thread), nullptr, 0);
    if (!loop.context || pw_thread_loop_start(loop.thread) < 0) {
        whyNot = "cannot start a PipeWire context";
        return nullptr;
    }
    // The thread is already running, so the core and the stream may be touched from here only with
    // its lock held.
    pw_thread_loop_lock(loop.thread);
    loop.core = pw_context_connect(loop.context, nullptr, 0);
    if (!loop.core) {
        // Unlocked before returning, because the return destroys the Loop, and stopping the thread
        // with its lock held would deadlock.
        pw_thread_loop_unlock(loop.thread);
        whyNot = "cannot connect to the PipeWire daemon";
        return nullptr;
    }
    loop.stream = pw_stream_new(loop.core, "orvane-capture",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                  "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    // Listening starts before pw_stream_connect(), so that no state or format event is missed.
    pw_stream_add_listener(loop.stream, &loop.listener, &streamEvents, &loop);

    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // No size asked for: whatever the compositor's output has.
    const bool anySize = width <= 0 || height <= 0;
    // Without a size, 1920x1080 is just the preferred value of a range from 1x1 to 16384x16384;
    // with one, the size is fixed and the node has to match it.
    const spa_rectangle size =
        anySize ? SPA_RECTANGLE(1920, 1080)
                : SPA_RECTANGLE(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    const spa_rectangle smallest = SPA_RECTANGLE(1, 1);
    const spa_rectangle largest = SPA_RECTANGLE(16384, 16384);
    // Rounds to the nearest whole rate: 59.94 becomes 60.44 and is cut to 60. A rate of zero or
    // less also gives 60.
    const auto hz = static_cast<std::uint32_t>(refreshRate > 0 ? refreshRate + 0.5 : 60);
    const spa_fraction none = SPA_FRACTION(0, 1);
    const spa_fraction most = SPA_FRACTION(hz, 1);
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    // The first value of an enum choice is its default, so BGRx is listed twice and the count of 3
    // includes it. BGRA has the same layout, with alpha in the fourth byte.
    spa_pod_builder_add(
        &b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA), 0);
    if (anySize) {
        spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size,
                            SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest), 0);
    } else {
        spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
    }
    // A frame rate of 0/1 stands for a variable rate, pictures coming when there is something new;
    // the maximum rate is what bounds them.
    spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&none),
                        SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&most, &none, &most), 0);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame))};
    // MAP_BUFFERS makes PipeWire map file-descriptor memory, so that onProcess() finds a pointer
    // in the plane. PW_STREAM_FLAG_RT_PROCESS is left out, which keeps onProcess() on the loop's
    // thread, where it may wait for a mutex.
    const int r = pw_stream_connect(
        loop.stream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_thread_loop_unlock(loop.thread);
    // Catches only an immediate refusal; a failure that comes later arrives through
    // onStateChanged().
    if (r < 0) {
        whyNot = "cannot connect to PipeWire node " + std::to_string(node);
        return nullptr;
    }
    return stream;
}

// Defaulted here and not in the header, since destroying the unique_ptr needs the complete Loop.
PipeWireStream::~PipeWireStream() = default;

void PipeWireStream::setSink(Sink sink) {
    std::lock_guard lock(loop_->sinkMutex);
    loop_->sink = std::move(sink);
    if (loop_->sink && !loop_->held.empty()) {
        // The picture that came first goes to the first sink, whole.
        pixels::ChangedRegion whole(loop_->heldWidth, loop_->heldHeight);
        whole.addWhole();
        // Still under the lock, so a newer picture cannot reach the sink before this one.
        loop_->sink(loop_->held.data(), loop_->heldWidth * 4, loop_->heldWidth, loop_->heldHeight, whole);
        // Swapping with an empty vector gives the memory back, which clear() would not: a
        // 1920x1080 picture takes 8,294,400 bytes.
        std::vector<std::uint8_t>().swap(loop_->held);
    }
}

void PipeWireStream::setEndHandler(EndHandler handler) {
    {
        std::lock_guard lock(loop_->sinkMutex);
        // Checked under the lock that onStateChanged() takes to set it: either that callback finds
        // the handler stored, or the end is seen here and told at once on the caller's thread.
        if (!loop_->broken) {
            loop_->onEnd = std::move(handler);
            return;
        }
    }
    if (handler) {
        handler(loop_->failed, loop_->why);
    }
}

bool PipeWireStream::addDamage(const spa_buffer& buffer, pixels::ChangedRegion& changed) {
    const spa_meta* meta = spa_buffer_find_meta(&buffer, SPA_META_VideoDamage);
    // No damage, or no room for a rectangle of it: nothing says what stayed the same.
    if (!meta || meta->size < sizeof(spa_meta_region)) {
        changed.addWhole();
        return true;
    }
    // The rectangles end at the first empty one; an empty first one means no change.
    const auto* regions = static_cast<const spa_meta_region*>(meta->data);
    const std::size_t room = meta->size / sizeof(spa_meta_region);
    std::size_t count = 0;
    for (; count < room && spa_meta_region_is_valid(&regions[count]); ++count) {
        const spa_region& box = regions[count].region;
        // Damage sizes are unsigned; one above the int range would turn negative in the cast, so
        // they are capped at 2^30.
        const auto side = [](std::uint32_t value) {
            return static_cast<int>(std::min<std::uint32_t>(value, 1u << 30));
        };
        changed.add({box.position.x, box.position.y, side(box.size.width), side(box.size.height)});
    }
    return count > 0;
}

bool PipeWireStream::negotiated(int& width, int& height) const {
    width = loop_->width;
    height = loop_->height;
    return loop_->haveFormat;
}

bool PipeWireStream::broken() const {
    return loop_->broken;
}

}  // namespace orvane::pipewire
