/*
 * Encodes NV12 pictures to H.264 through libavcodec, set up for low delay. create() opens the
 * encoder asked for, or libx264 when that fails, and puts it in a core shared with an encode
 * thread, which drives it picture by picture. Each picture is wrapped without a copy, sent to the
 * encoder and entered in the encoder state; the packets that come out are then matched to the
 * entries waiting there. Finishing flushes the encoder first and then ends what still waits.
 */
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Compressor.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "OrvaneKit/Platform/H264RateLimits.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegHandles.hpp"
#include "OrvaneKit/Platform/NALU.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Platform/SliceThreads.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace orvane {

namespace {

// Both the choice when no name is given and the fallback when a named encoder does not open.
constexpr const char* defaultEncoder = "libx264";

struct DictionaryFree {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

// True when the start-code data holds a sequence parameter set.
bool hasSequenceParameterSet(const std::uint8_t* data, std::size_t size) {
    // Looks for the three-byte start code, which also finds the four-byte one a position later: in
    // 00 00 00 01 67 the match is at i = 1 and the header is data[4]. Writing the bound as i + 3 <
    // size keeps data shorter than four bytes from wrapping round.
    for (std::size_t i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
            NALU::typeOfHeader(data[i + 3]) == NALU::Type::sps) {
            return true;
        }
    }
    return false;
}

// The list ends with AV_PIX_FMT_NONE. A codec that publishes no list counts as taking nothing.
bool takesPixelFormat(const AVCodec* codec, AVPixelFormat format) {
    if (codec->pix_fmts == nullptr) {
        return false;
    }
    for (const AVPixelFormat* each = codec->pix_fmts; *each != AV_PIX_FMT_NONE; ++each) {
        if (*each == format) {
            return true;
        }
    }
    return false;
}

// The library options for one encoder: the generic latency settings live on the context, these are
// each encoder's own names for "no delay" and "IDR when forced". Options an encoder does not know stay
// unused, which is harmless.
void setEncoderOptions(const std::string& name, const FFmpegH264Compressor::Tuning& tuning,
                       AVDictionary** options) {
    if (name == defaultEncoder) {
        av_dict_set(options, "preset", tuning.preset.c_str(), 0);
        av_dict_set(options, "tune", "zerolatency", 0);
        av_dict_set(options, "profile", "high", 0);
        av_dict_set(options, "forced-idr", "1", 0);
        // Adaptive quantisation at a strength too weak to move any quantiser: x264 applies the
        // quantiser offsets a refinement picture asks for only while it is on.
        av_dict_set(options, "aq-mode", "1", 0);
        av_dict_set(options, "aq-strength", "0.01", 0);
        if (!tuning.x264Params.empty()) {
            av_dict_set(options, "x264-params", tuning.x264Params.c_str(), 0);
        }
    } else if (name == "h264_nvenc") {
        av_dict_set(options, "preset", "p1", 0);
        av_dict_set(options, "tune", "ull", 0);
        av_dict_set(options, "profile", "high", 0);
        av_dict_set(options, "zerolatency", "1", 0);
        av_dict_set(options, "delay", "0", 0);
        av_dict_set(options, "forced-idr", "1", 0);
    } else if (name == "h264_qsv") {
        av_dict_set(options, "preset", "veryfast", 0);
        av_dict_set(options, "profile", "high", 0);
        // One picture in work at a time: less throughput, but no picture waits for a later one.
        av_dict_set(options, "async_depth", "1", 0);
        av_dict_set(options, "forced_idr", "1", 0);
    } else if (name == "h264_vaapi") {
        av_dict_set(options, "profile", "high", 0);
        av_dict_set(options, "rc_mode", "VBR", 0);
        av_dict_set(options, "async_depth", "1", 0);
    }
}

// Asks for the finer quantiser of a refinement over the whole picture, as a region of interest (libx264
// takes it as a quantiser offset of every macroblock; encoders without regions of interest ignore it).
bool askFinerQuantiser(AVFrame& frame) {
    // Needs the frame's width and height already set. The side data belongs to the frame and goes
    // with its next unref. A negative offset asks for better quality: a drop of 6 steps would be
    // written as -6/51.
    AVFrameSideData* data =
        av_frame_new_side_data(&frame, AV_FRAME_DATA_REGIONS_OF_INTEREST, sizeof(AVRegionOfInterest));
    if (data == nullptr) {
        return false;
    }
    auto* region = reinterpret_cast<AVRegionOfInterest*>(data->data);
    // The library steps through the regions by this size, so it must be set even for a single one.
    region->self_size = sizeof(AVRegionOfInterest);
    region->top = 0;
    region->left = 0;
    region->bottom = frame.height;
    region->right = frame.width;
    // In units of the whole range, 51 steps.
    region->qoffset = AVRational{-H264RateLimits::refinementQuantiserDrop, 51};
    return true;
}

}  // namespace

// Owned jointly by the compressor and its encode thread. Calls from outside read only the fields
// that stay fixed after creation, so they need no lock.
struct FFmpegH264Compressor::Core final : H264EncodeThread::Worker {
    explicit Core(const H264CompressorSettings& settings) : state(settings) {}

    // Fixed after creation.
    ffmpeg::CodecContextPtr context;
    // Null for encoders that read NV12 from ordinary memory; encode() uses that to decide whether
    // to upload.
    ffmpeg::BufferPtr hardwareFrames;  // for encoders that take only their own surfaces
    std::string encoderName;
    std::vector<std::uint8_t> extradata;  // out-of-band parameter sets, start-code layout, if any

    // Touched only by the output thread.
    H264EncoderState state;
    // Counts pictures in the context's time base of one frame. The caller's own timestamp goes to
    // the encoder state instead.
    std::int64_t nextFramePts = 0;
    // Reused for every picture. A failed allocation is caught in openEncoder(), so encode() can
    // use them unchecked.
    ffmpeg::FramePtr frame{av_frame_alloc()};
    ffmpeg::FramePtr hardwareFrame{av_frame_alloc()};
    ffmpeg::PacketPtr packet{av_packet_alloc()};

    void encode(H264EncodeThread::Picture& job) override;
    void drain() override;
    // Ends the waiting pictures without asking the encoder for its remaining packets, which
    // drain() does first.
    void discard() override { state.endAll(false); }
    void receivePackets();
};

namespace {

// Opens one encoder for the settings, or answers the library's error code.
int openEncoder(const AVCodec* codec, const H264CompressorSettings& settings,
                const FFmpegH264Compressor::Tuning& tuning, int threads, FFmpegH264Compressor::Core& core) {
    // The core gets its context only at the very end, so a failed attempt leaves it null, and
    // create() goes by that to try the default encoder.
    ffmpeg::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context || !core.frame || !core.hardwareFrame || !core.packet) {
        return AVERROR(ENOMEM);
    }
    const H264RateLimits limits = H264RateLimits::of(settings);
    const int fps = limits.framesPerSecond;
    context->width = core.state.codedWidth;
    context->height = core.state.codedHeight;
    context->time_base = AVRational{1, fps};
    context->framerate = AVRational{fps, 1};
    context->pix_fmt = AV_PIX_FMT_NV12;
    // These fields label the samples as limited-range BT.709 for the decoder; they convert
    // nothing, so the pictures must already be in that form.
    context->color_range = AVCOL_RANGE_MPEG;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->profile = FF_PROFILE_H264_HIGH;
    // B pictures refer to later ones, so the encoder would have to hold pictures back.
    context->max_b_frames = 0;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->gop_size = limits.keyFrameInterval;
    context->bit_rate = limits.averageBitRate;
    context->rc_max_rate = limits.maxBitRate;
    context->rc_buffer_size = static_cast<int>(limits.bufferSizeBits);
    context->thread_count = threads;
    // Slice threads share out one picture, while frame threads would add a picture of delay for
    // each further thread.
    context->thread_type = FF_THREAD_SLICE;

    ffmpeg::BufferPtr hardwareFrames;
    // An encoder without NV12 input is served only if it takes VAAPI surfaces; each picture is
    // then uploaded to one.
    if (!takesPixelFormat(codec, AV_PIX_FMT_NV12)) {
        if (!takesPixelFormat(codec, AV_PIX_FMT_VAAPI)) {
            return AVERROR(ENOSYS);
        }
        AVBufferRef* device = nullptr;
        if (int status = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
            status < 0) {
            return status;
        }
        // Drops this reference to the device at the end of the block; the frames context holds one
        // of its own.
        ffmpeg::BufferPtr deviceOwner(device);
        hardwareFrames.reset(av_hwframe_ctx_alloc(device));
        if (!hardwareFrames) {
            return AVERROR(ENOMEM);
        }
        auto* frames = reinterpret_cast<AVHWFramesContext*>(hardwareFrames->data);
        // The surfaces live in device memory but hold NV12, so the upload in encode() needs no
        // change of pixel format.
        frames->format = AV_PIX_FMT_VAAPI;
        frames->sw_format = AV_PIX_FMT_NV12;
        frames->width = core.state.codedWidth;
        frames->height = core.state.codedHeight;
        frames->initial_pool_size = 4;
        if (int status = av_hwframe_ctx_init(hardwareFrames.get()); status < 0) {
            return status;
        }
        context->pix_fmt = AV_PIX_FMT_VAAPI;
        // The encoder gets its own reference, as the first one moves into the core for encode() to
        // draw surfaces from.
        context->hw_frames_ctx = av_buffer_ref(hardwareFrames.get());
    }

    AVDictionary* rawOptions = nullptr;
    setEncoderOptions(codec->name, tuning, &rawOptions);
    std::unique_ptr<AVDictionary, DictionaryFree> options(rawOptions);
    // avcodec_open2 frees the dictionary it is given and puts one with the unused options in its
    // place. Ownership is therefore let go before the call and taken back after it, on failure
    // too.
    AVDictionary* passed = options.release();
    const int status = [&] {
        // The inner function limits the life of this object to the opening call.
        ThreadNameWhileOpening named("orvane.h264work");
        return avcodec_open2(context.get(), codec, &passed);
    }();
    options.reset(passed);
    if (status < 0) {
        return status;
    }
    // Kept for receivePackets(), which puts these sets in front of keyframes that arrive without
    // them.
    if (context->extradata != nullptr && context->extradata_size > 0) {
        core.extradata.assign(context->extradata, context->extradata + context->extradata_size);
    }
    core.context = std::move(context);
    core.hardwareFrames = std::move(hardwareFrames);
    core.encoderName = codec->name;
    return 0;
}

}  // namespace

std::unique_ptr<FFmpegH264Compressor> FFmpegH264Compressor::create(const H264CompressorSettings& settings,
                                                                   const Tuning& tuning) {
    ffmpeg::quietLibraryLog();
    // NV12 has one chroma sample pair for each block of 2 by 2 pixels, so anything smaller has no
    // full block.
    if (settings.width < 2 || settings.height < 2) {
        return nullptr;
    }
    auto core = std::make_shared<Core>(settings);
    // Zero or a negative count means the default for the size and frame rate.
    const int threads = settings.threadCount > 0
                            ? settings.threadCount
                            : defaultThreadCount(settings.width, settings.height, settings.framesPerSecond);

    const std::string wanted = settings.encoderName.empty() ? defaultEncoder : settings.encoderName;
    // A failure here is logged and not returned. Asking for libx264 skips this part, so it is not
    // tried twice.
    if (wanted != defaultEncoder) {
        const AVCodec* codec = avcodec_find_encoder_by_name(wanted.c_str());
        int status = AVERROR_ENCODER_NOT_FOUND;
        // A name can belong to an encoder of another format; that one counts as not found.
        if (codec != nullptr && codec->id == AV_CODEC_ID_H264) {
            status = openEncoder(codec, settings, tuning, threads, *core);
        }
        if (status < 0) {
            kitLog(LogLevel::defaultLevel, "video encoder %s could not be opened (%s); using %s",
                   wanted.c_str(), ffmpeg::errorText(status).c_str(), defaultEncoder);
        }
    }
    // Still null when no other encoder was named or the named one failed. A failure of the default
    // encoder is final.
    if (!core->context) {
        const AVCodec* codec = avcodec_find_encoder_by_name(defaultEncoder);
        const int status = codec != nullptr ? openEncoder(codec, settings, tuning, threads, *core)
                                            : AVERROR_ENCODER_NOT_FOUND;
        if (status < 0) {
            kitLog(LogLevel::error, "video encoder %s could not be opened for %dx%d: %s", defaultEncoder,
                   settings.width, settings.height, ffmpeg::errorText(status).c_str());
            return nullptr;
        }
    }
    kitLog(LogLevel::info, "video encoder %s for %dx%d, %d threads", core->encoderName.c_str(),
           settings.width, settings.height, core->context->thread_count);

    return std::unique_ptr<FFmpegH264Compressor>(new FFmpegH264Compressor(std::move(core)));
}

// thread_ is built from core_, so core_ has to stay declared before it in the class.
FFmpegH264Compressor::FFmpegH264Compressor(std::shared_ptr<Core> core)
    : core_(std::move(core)), thread_(core_, "orvane.h264enc") {}

FFmpegH264Compressor::~FFmpegH264Compressor() = default;

void FFmpegH264Compressor::encode(std::shared_ptr<const PixelBuffer> picture, std::int64_t pts,
                                  H264PictureOptions options, H264Output output) {
    // What changed is of no use to libavcodec, which takes no hints of it.
    options.changed.clear();
    // Hands the picture over to the encode thread; the result comes through output.
    thread_.encode({std::move(picture), pts, std::move(options), std::move(output)});
}

void FFmpegH264Compressor::finish() {
    thread_.finish();
}

const std::string& FFmpegH264Compressor::encoderName() const {
    return core_->encoderName;
}

int FFmpegH264Compressor::threadCount() const {
    return core_->context->thread_count;
}

int FFmpegH264Compressor::defaultThreadCount(int width, int height, int framesPerSecond) {
    return sliceThreadsFor(width, height, framesPerSecond);
}

void FFmpegH264Compressor::Core::encode(H264EncodeThread::Picture& job) {
    const PixelBuffer& picture = *job.picture;
    // Checked before the frame is touched. Each way out of this method that sends nothing answers
    // the job itself, so the caller is not left waiting.
    if (!state.fits(picture)) {
        job.answer(failure(H264CompressorError::wrongPictureSize));
        return;
    }
    // Also resets the fields to their defaults, so a forced picture type or a finer quantiser does
    // not carry over to the next picture.
    av_frame_unref(frame.get());
    frame->format = AV_PIX_FMT_NV12;
    frame->width = state.codedWidth;
    frame->height = state.codedHeight;
    // AVFrame has no const pointers. The read-only flag on the buffer below tells the library not
    // to write to the picture.
    frame->data[0] = const_cast<std::uint8_t*>(picture.luma());
    frame->linesize[0] = picture.lumaStride();
    frame->data[1] = const_cast<std::uint8_t*>(picture.chroma());
    frame->linesize[1] = picture.chromaStride();
    // The frame refers to the pooled picture itself; the reference is dropped once the encoder has
    // read it, which returns the picture to its pool.
    auto* keeper = new std::shared_ptr<const PixelBuffer>(job.picture);
    // Strides times rows of both planes: strides of 1920 with 1080 luma and 540 chroma rows give
    // 2073600 + 1036800 = 3110400 bytes. The cast comes first so that the product is not formed in
    // int.
    const std::size_t bytes = static_cast<std::size_t>(picture.lumaStride()) * picture.height() +
                              static_cast<std::size_t>(picture.chromaStride()) * picture.chromaHeight();
    frame->buf[0] = av_buffer_create(
        frame->data[0], bytes,
        [](void* opaque, std::uint8_t*) { delete static_cast<std::shared_ptr<const PixelBuffer>*>(opaque); },
        keeper, AV_BUFFER_FLAG_READONLY);
    if (frame->buf[0] == nullptr) {
        // The library does not call the free function when it fails to make the buffer, so the
        // reference is deleted by hand.
        delete keeper;
        job.answer(failure(H264CompressorError::encodeFailed));
        return;
    }
    // The encoder's timestamps rise by one per picture, even if the caller's repeat or jump.
    frame->pts = nextFramePts++;
    frame->pict_type = job.options.forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (job.options.refinement && !askFinerQuantiser(*frame)) {
        // Frees the keeper as well, through the buffer's free function.
        av_frame_unref(frame.get());
        job.answer(failure(H264CompressorError::encodeFailed));
        return;
    }

    AVFrame* sent = frame.get();
    if (hardwareFrames) {
        av_frame_unref(hardwareFrame.get());
        // The transfer moves only pixels; the timestamp, picture type and region of interest come
        // over with av_frame_copy_props, without which a forced keyframe would be lost.
        if (av_hwframe_get_buffer(hardwareFrames.get(), hardwareFrame.get(), 0) < 0 ||
            av_hwframe_transfer_data(hardwareFrame.get(), frame.get(), 0) < 0 ||
            av_frame_copy_props(hardwareFrame.get(), frame.get()) < 0) {
            av_frame_unref(frame.get());
            job.answer(failure(H264CompressorError::encodeFailed));
            return;
        }
        // The pixels are on the surface now, so the source picture can go before the encoding
        // starts.
        av_frame_unref(frame.get());
        sent = hardwareFrame.get();
    }
    const int status = avcodec_send_frame(context.get(), sent);
    // The encoder holds its own reference for as long as it reads the picture.
    av_frame_unref(sent);
    if (status < 0) {
        job.answer(failure(H264CompressorError::encodeFailed));
        return;
    }
    // Entered only once the encoder has taken the picture, as a refused one would leave an entry
    // for the next packet to answer. It must also come before receivePackets(), which drops
    // packets that find nothing waiting.
    state.entered(job.pts, std::move(job.output));
    receivePackets();
}

void FFmpegH264Compressor::Core::receivePackets() {
    // Stops at any non-zero status: more input needed, end of the stream and a real error alike.
    // Pictures without a packet yet stay waiting for a later call.
    while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
        if (!state.waiting()) {
            av_packet_unref(packet.get());
            continue;
        }
        H264Sample sample;
        sample.keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        const std::size_t size = static_cast<std::size_t>(std::max(packet->size, 0));
        if (sample.keyframe && !extradata.empty() && !hasSequenceParameterSet(packet->data, size)) {
            sample.data = extradata;  // an encoder that keeps its parameter sets out of band
        }
        // Appended after the parameter sets, if any: 30 bytes of them and a packet of 1000 make a
        // sample of 1030.
        sample.data.insert(sample.data.end(), packet->data, packet->data + size);
        av_packet_unref(packet.get());
        state.deliver(std::move(sample));
    }
}

void FFmpegH264Compressor::Core::drain() {
    // A null frame tells the encoder that no more pictures follow, so it gives out what it still
    // holds. It takes no new pictures after that.
    if (avcodec_send_frame(context.get(), nullptr) == 0) {
        receivePackets();
    }
    // Comes after the flush, so that only pictures for which no packet came are ended here.
    state.endAll(true);
}

H264CompressorFactory ffmpegH264CompressorFactory() {
    return [](const H264CompressorSettings& settings) -> std::unique_ptr<H264Compressor> {
        // Uses the default tuning. A null result means that not even the default encoder opened,
        // or that the size was too small.
        return FFmpegH264Compressor::create(settings);
    };
}

}  // namespace orvane
