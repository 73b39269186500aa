/*
 * Turns NV12 pictures into H.264 samples by calling libx264 directly. The create function fills in
 * the library's parameters, opens the encoder and keeps it in a Core, which the compressor then
 * hands to its encode thread; encode and finish merely forward to that thread. For each picture
 * Core builds x264's input, adds hints about unchanged macroblocks or finer quantiser offsets,
 * registers the output with state and passes the library's answer to deliver. The registration
 * must come before the library call, because a sample or a failure of that call reaches the caller
 * through state.
 */
#include "OrvaneKit/Platform/Linux/X264/X264H264Compressor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "OrvaneKit/Platform/H264RateLimits.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Platform/SliceThreads.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

extern "C" {
#include <x264.h>
}

namespace orvane {

namespace {

constexpr int macroblock = 16;

void logFromLibrary(void*, int level, const char* format, va_list arguments) {
    // x264's levels grow with detail, error being below warning, info and debug, so anything
    // greater is dropped.
    if (level > X264_LOG_ERROR) {
        return;
    }
    char text[512];
    std::vsnprintf(text, sizeof(text), format, arguments);
    // x264 ends its messages with a newline, so the text is cut at the first one; without one,
    // strcspn gives the length and the terminator is merely written again.
    text[std::strcspn(text, "\n")] = 0;
    kitLog(LogLevel::error, "x264: %s", text);
}

// Applies "name=value:name=value"; false at the first the library refuses.
bool applyParams(x264_param_t& param, const std::string& list) {
    std::size_t start = 0;
    while (start < list.size()) {
        // With no further colon find gives npos, which min turns into the end of the list:
        // "8x8dct=1" gives end 8, then start 9, and the loop stops.
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string pair = list.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) {
            continue;
        }
        const std::size_t equals = pair.find('=');
        const std::string name = pair.substr(0, equals);
        // A name without a value counts as switched on, and only the first equals sign splits, so
        // a value may contain more of them.
        const std::string value = equals == std::string::npos ? "1" : pair.substr(equals + 1);
        if (x264_param_parse(&param, name.c_str(), value.c_str()) != 0) {
            kitLog(LogLevel::error, "x264 does not take %s=%s", name.c_str(), value.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

struct X264H264Compressor::Core final : H264EncodeThread::Worker {
    explicit Core(const H264CompressorSettings& settings) : state(settings) {}

    // Fixed after creation.
    x264_t* encoder = nullptr;
    int threads = 0;
    bool useChanges = true;

    // Touched only by the output thread.
    H264EncoderState state;
    // Counts pictures in ticks of one frame, the time base create sets. The caller's own pts never
    // reaches the library; it goes to state with the output.
    std::int64_t nextFramePts = 0;
    // Until a picture has been encoded, and after one that was not, the next is analysed whole: what
    // changed is only known against the picture before it.
    bool nextWhole = true;

    ~Core() override {
        // Null when create gave up before or while opening the encoder; there is then nothing to
        // close.
        if (encoder != nullptr) {
            x264_encoder_close(encoder);
        }
    }

    void encode(H264EncodeThread::Picture& job) override;
    void drain() override;
    void discard() override { state.endAll(false); }
    // Hands on what one call of the library answered: the next picture's sample, if it made one.
    void deliver(int frameSize, const x264_nal_t* units, const x264_picture_t& out);
};

std::vector<std::uint8_t> X264H264Compressor::constantMacroblocks(const std::vector<Rect>& changed, int width,
                                                                  int height) {
    // Rounds up so that a partly filled macroblock at the edge has a flag too: 1920 x 1080 gives
    // 120 columns and 68 rows. A negative size counts as 0 and ends in the empty answer below.
    const int columns = (std::max(width, 0) + macroblock - 1) / macroblock;
    const int rows = (std::max(height, 0) + macroblock - 1) / macroblock;
    if (changed.empty() || columns == 0 || rows == 0) {
        return {};
    }
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(columns) * rows, X264_MBINFO_CONSTANT);
    // Counts the macroblocks still constant, so that the end needs no second pass over the flags.
    std::size_t left = flags.size();
    for (const Rect& rect : changed) {
        if (!std::isfinite(rect.minX()) || !std::isfinite(rect.minY()) || !std::isfinite(rect.maxX()) ||
            !std::isfinite(rect.maxY())) {
            return {};
        }
        // Every pixel the rectangle touches, even in part; a rectangle of no area touches none.
        const double x0 = std::clamp(std::floor(std::min(rect.minX(), rect.maxX())), 0.0, double(width));
        // The far edge is exclusive and the clamp keeps every index inside the flags. A rectangle
        // wholly outside the picture collapses to nothing and is skipped below.
        const double x1 = std::clamp(std::ceil(std::max(rect.minX(), rect.maxX())), 0.0, double(width));
        const double y0 = std::clamp(std::floor(std::min(rect.minY(), rect.maxY())), 0.0, double(height));
        const double y1 = std::clamp(std::ceil(std::max(rect.minY(), rect.maxY())), 0.0, double(height));
        if (x1 <= x0 || y1 <= y0) {
            continue;
        }
        const int firstColumn = int(x0) / macroblock;
        // Subtracting 1 keeps an edge on a macroblock boundary out of the next one: x from 10 to
        // 32 covers columns 0 and 1, while x up to 33 reaches column 2.
        const int lastColumn = (int(x1) - 1) / macroblock;
        for (int row = int(y0) / macroblock; row <= (int(y1) - 1) / macroblock; ++row) {
            std::uint8_t* flag = flags.data() + static_cast<std::size_t>(row) * columns;
            for (int column = firstColumn; column <= lastColumn; ++column) {
                // A constant flag is 1 and a cleared one 0, so a macroblock under several
                // overlapping rectangles is subtracted just once.
                left -= flag[column];
                flag[column] = 0;
            }
        }
    }
    if (left == 0) {
        return {};
    }
    return flags;
}

std::unique_ptr<X264H264Compressor> X264H264Compressor::create(const H264CompressorSettings& settings,
                                                               const Tuning& tuning) {
    if (settings.width < 2 || settings.height < 2) {
        return nullptr;
    }
    auto core = std::make_shared<Core>(settings);
    core->threads = settings.threadCount > 0
                        ? settings.threadCount
                        : sliceThreadsFor(settings.width, settings.height, settings.framesPerSecond);
    core->useChanges = tuning.useChanges;

    x264_param_t param;
    // Has to come first: it fills the whole structure, and would overwrite anything set before it.
    // The zerolatency tune turns off lookahead and B-frames, so that x264 does not hold pictures
    // back.
    if (x264_param_default_preset(&param, tuning.preset.c_str(), "zerolatency") != 0) {
        kitLog(LogLevel::error, "x264 has no preset %s", tuning.preset.c_str());
        return nullptr;
    }
    const H264RateLimits limits = H264RateLimits::of(settings);
    param.pf_log = logFromLibrary;
    param.i_log_level = X264_LOG_ERROR;
    param.i_csp = X264_CSP_NV12;
    param.i_width = core->state.codedWidth;
    param.i_height = core->state.codedHeight;
    param.i_fps_num = static_cast<std::uint32_t>(limits.framesPerSecond);
    param.i_fps_den = 1;
    param.i_timebase_num = 1;
    // One tick is one frame, which matches nextFramePts going up by 1 per picture. With variable
    // frame rate input off, rate control goes by the frame rate and not by the timestamps.
    param.i_timebase_den = static_cast<std::uint32_t>(limits.framesPerSecond);
    param.b_vfr_input = 0;
    param.i_bframe = 0;
    param.i_keyint_max = limits.keyFrameInterval;
    param.rc.i_rc_method = X264_RC_ABR;
    // x264 takes rates and the buffer size in thousands of bits: 2,500,000 bits per second become
    // 2500.
    param.rc.i_bitrate = static_cast<int>(limits.averageBitRate / 1000);
    param.rc.i_vbv_max_bitrate = static_cast<int>(limits.maxBitRate / 1000);
    param.rc.i_vbv_buffer_size = static_cast<int>(limits.bufferSizeBits / 1000);
    param.i_threads = core->threads;
    // The threads share out the slices of one picture instead of working on several pictures at
    // once, which would delay the output by some frames.
    param.b_sliced_threads = 1;
    param.b_repeat_headers = 1;  // parameter sets in band, before every key picture
    param.b_annexb = 1;
    param.vui.b_fullrange = 0;
    param.vui.i_colorprim = 1;  // BT.709 primaries, transfer and matrix
    param.vui.i_transfer = 1;
    param.vui.i_colmatrix = 1;
    // x264 reads the flags that Core::encode attaches to a picture only when this is on.
    param.analyse.b_mb_info = tuning.useChanges ? 1 : 0;
    // Adaptive quantisation at a strength too weak to move any quantiser: x264 applies the quantiser
    // offsets a refinement picture asks for only while it is on.
    param.rc.i_aq_mode = X264_AQ_VARIANCE;
    param.rc.f_aq_strength = 0.01F;
    // The tuning's options come after the settings above and so can override them; the profile
    // comes last, so that it constrains the final values.
    if (!applyParams(param, tuning.x264Params) || x264_param_apply_profile(&param, "high") != 0) {
        return nullptr;
    }
    {
        // x264 starts its worker threads inside the open call, and on Linux a new thread takes
        // over its creator's name. The braces end the naming right after the call.
        ThreadNameWhileOpening named("orvane.h264work");
        core->encoder = x264_encoder_open(&param);
    }
    if (core->encoder == nullptr) {
        kitLog(LogLevel::error, "video encoder libx264 (itself) could not be opened for %dx%d",
               settings.width, settings.height);
        return nullptr;
    }
    // The line the libavcodec compressor writes for the same library, word for word.
    kitLog(LogLevel::info, "video encoder libx264 for %dx%d, %d threads", settings.width, settings.height,
           core->threads);
    return std::unique_ptr<X264H264Compressor>(new X264H264Compressor(std::move(core)));
}

// thread_ is built from the member core_, since the parameter has been moved from by then. This
// relies on core_ being declared before thread_, an order that also destroys thread_ first.
X264H264Compressor::X264H264Compressor(std::shared_ptr<Core> core)
    : core_(std::move(core)), thread_(core_, "orvane.h264enc") {}

X264H264Compressor::~X264H264Compressor() = default;

void X264H264Compressor::encode(std::shared_ptr<const PixelBuffer> picture, std::int64_t pts,
                                H264PictureOptions options, H264Output output) {
    thread_.encode({std::move(picture), pts, std::move(options), std::move(output)});
}

void X264H264Compressor::finish() {
    thread_.finish();
}

int X264H264Compressor::threadCount() const {
    // Set before the encode thread exists and not changed afterwards, so it can be read without a
    // lock.
    return core_->threads;
}

void X264H264Compressor::Core::encode(H264EncodeThread::Picture& job) {
    const PixelBuffer& picture = *job.picture;
    if (!state.fits(picture)) {
        // The next picture's changes are relative to this one, which the encoder never saw: hints
        // built from them would keep stale macroblocks.
        nextWhole = true;
        job.answer(failure(H264CompressorError::wrongPictureSize));
        return;
    }
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    // x264's structure has no const planes, but the library only copies the pixels into a frame of
    // its own during the encode call.
    in.img.plane[0] = const_cast<std::uint8_t*>(picture.luma());
    in.img.i_stride[0] = picture.lumaStride();
    in.img.plane[1] = const_cast<std::uint8_t*>(picture.chroma());
    in.img.i_stride[1] = picture.chromaStride();
    in.i_pts = nextFramePts++;
    in.i_type = job.options.forceKeyframe ? X264_TYPE_IDR : X264_TYPE_AUTO;
    // Key pictures and the first stay whole, and so does a refinement: a constant macroblock would keep
    // the coarser copy the viewer has.
    const bool whole = std::exchange(nextWhole, false) || job.options.forceKeyframe || job.options.refinement;
    if (useChanges && !whole) {
        std::vector<std::uint8_t> flags =
            constantMacroblocks(job.options.changed, state.codedWidth, state.codedHeight);
        if (!flags.empty()) {
            // The library keeps the flags until it is done with the picture and frees them itself.
            auto* copy = static_cast<std::uint8_t*>(std::malloc(flags.size()));
            if (copy != nullptr) {
                std::memcpy(copy, flags.data(), flags.size());
                in.prop.mb_info = copy;
                in.prop.mb_info_free = std::free;
            }
        }
    }
    if (job.options.refinement) {
        // The finer quantiser over every macroblock; the library frees the offsets with the picture.
        const std::size_t count = static_cast<std::size_t>((state.codedWidth + macroblock - 1) / macroblock) *
                                  ((state.codedHeight + macroblock - 1) / macroblock);
        auto* offsets = static_cast<float*>(std::malloc(count * sizeof(float)));
        if (offsets == nullptr) {
            job.answer(failure(H264CompressorError::encodeFailed));
            return;
        }
        std::fill_n(offsets, count, -float(H264RateLimits::refinementQuantiserDrop));
        in.prop.quant_offsets = offsets;
        in.prop.quant_offsets_free = std::free;
    }
    // From here on the output belongs to state, so a failure is answered by failLast and no longer
    // through job.
    state.entered(job.pts, std::move(job.output));
    x264_nal_t* units = nullptr;
    int count = 0;
    x264_picture_t out;
    const int size = x264_encoder_encode(encoder, &units, &count, &in, &out);
    if (size < 0) {
        // The encoder has no usable copy of this picture to compare with, so the next one cannot
        // rely on its list of changes.
        nextWhole = true;
        state.failLast();
        return;
    }
    deliver(size, units, out);
}

void X264H264Compressor::Core::deliver(int frameSize, const x264_nal_t* units, const x264_picture_t& out) {
    // A size of 0 means that the library made no output in this call; the picture's output then
    // stays waiting in state.
    if (frameSize <= 0 || units == nullptr || !state.waiting()) {
        return;
    }
    H264Sample sample;
    sample.keyframe = out.b_keyframe != 0;
    // The library lays the units out one after the other from the first one's payload.
    sample.data.assign(units[0].p_payload, units[0].p_payload + frameSize);
    state.deliver(std::move(sample));
}

void X264H264Compressor::Core::drain() {
    while (x264_encoder_delayed_frames(encoder) > 0) {
        x264_nal_t* units = nullptr;
        int count = 0;
        x264_picture_t out;
        // A null picture asks for one that the library still holds, so the loop runs until none is
        // left.
        const int size = x264_encoder_encode(encoder, &units, &count, nullptr, &out);
        if (size < 0) {
            break;
        }
        deliver(size, units, out);
    }
    // Also reached when a flush call failed, so that outputs still waiting are ended then too.
    state.endAll(true);
}

H264CompressorFactory x264H264CompressorFactory() {
    return [](const H264CompressorSettings& settings) -> std::unique_ptr<H264Compressor> {
        // A null result from create passes through to the factory's caller.
        return X264H264Compressor::create(settings);
    };
}

}  // namespace orvane
