#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "OrvaneKit/Platform/NALU.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Platform/UsableCores.hpp"

extern "C" {
#include <libavutil/mem.h>
}

namespace orvane {

namespace {

// An avcC decoder configuration record holding one SPS and one PPS, with 4-byte NAL lengths.
std::vector<std::uint8_t> avcDecoderConfiguration(std::span<const std::uint8_t> sps,
                                                  std::span<const std::uint8_t> pps) {
    std::vector<std::uint8_t> record{1, sps[1], sps[2], sps[3], 0xFC | 3, 0xE0 | 1};
    auto appendUnit = [&record](std::span<const std::uint8_t> unit) {
        record.push_back(static_cast<std::uint8_t>(unit.size() >> 8));
        record.push_back(static_cast<std::uint8_t>(unit.size()));
        record.insert(record.end(), unit.begin(), unit.end());
    };
    appendUnit(sps);
    record.push_back(1);
    appendUnit(pps);
    return record;
}

// Whether the two units read as a valid sequence and picture parameter set, the picture set referring
// to the sequence set. The decoder itself takes unreadable ones without complaint (and then shows
// nothing), so they go through the library's strict syntax reader first: a metadata filter with no
// changes to make, which fails on any syntax element out of its range.
bool parameterSetsParse(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps) {
    const AVBitStreamFilter* reader = av_bsf_get_by_name("h264_metadata");
    AVBSFContext* raw = nullptr;
    if (reader == nullptr || av_bsf_alloc(reader, &raw) < 0) {
        return false;
    }
    ffmpeg::BitstreamFilterPtr filter(raw);
    filter->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
    filter->par_in->codec_id = AV_CODEC_ID_H264;
    ffmpeg::PacketPtr packet(av_packet_alloc());
    const std::size_t size = 2 * sizeof(std::uint32_t) + sps.size() + pps.size();
    if (av_bsf_init(filter.get()) < 0 || !packet || av_new_packet(packet.get(), static_cast<int>(size)) < 0) {
        return false;
    }
    std::uint8_t* out = packet->data;
    for (std::span<const std::uint8_t> unit : {sps, pps}) {
        out = std::copy(NALU::startCode.begin(), NALU::startCode.end(), out);
        out = std::copy(unit.begin(), unit.end(), out);
    }
    return av_bsf_send_packet(filter.get(), packet.get()) >= 0 &&
           av_bsf_receive_packet(filter.get(), packet.get()) >= 0;
}

}  // namespace

int FFmpegH264Decompressor::sliceCount(std::span<const std::uint8_t> accessUnit) {
    const auto units = NALU::splitAVCC(accessUnit, NALU::streamLengthSize);
    if (!units) {
        return 0;
    }
    return static_cast<int>(std::count_if(units->begin(), units->end(), [](const NALU::Bytes& unit) {
        const auto type = NALU::type(unit);
        return type == NALU::Type::slice || type == NALU::Type::idr;
    }));
}

std::unique_ptr<FFmpegH264Decompressor> FFmpegH264Decompressor::create(std::span<const std::uint8_t> sps,
                                                                       std::span<const std::uint8_t> pps,
                                                                       int threadCount) {
    ffmpeg::quietLibraryLog();
    if (sps.size() < 4 || NALU::type(sps) != NALU::Type::sps || NALU::type(pps) != NALU::Type::pps ||
        sps.size() > 0xFFFF || pps.size() > 0xFFFF || !parameterSetsParse(sps, pps)) {
        return nullptr;
    }
    std::unique_ptr<FFmpegH264Decompressor> decompressor(new FFmpegH264Decompressor());
    decompressor->configuration_ = avcDecoderConfiguration(sps, pps);
    decompressor->frame_.reset(av_frame_alloc());
    decompressor->packet_.reset(av_packet_alloc());
    // Without a count asked for, one thread until the first picture shows how many slices the sender
    // makes (see `decode`).
    decompressor->threadsSettled_ = threadCount > 0;
    decompressor->context_ = decompressor->openContext(std::max(threadCount, 1));
    if (!decompressor->context_ || !decompressor->frame_ || !decompressor->packet_) {
        return nullptr;
    }
    return decompressor;
}

ffmpeg::CodecContextPtr FFmpegH264Decompressor::openContext(int threads) const {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) {
        return nullptr;
    }
    ffmpeg::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return nullptr;
    }
    context->extradata =
        static_cast<std::uint8_t*>(av_mallocz(configuration_.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context->extradata == nullptr) {
        return nullptr;
    }
    std::memcpy(context->extradata, configuration_.data(), configuration_.size());
    context->extradata_size = static_cast<int>(configuration_.size());
    // The engine refuses larger pictures before they get here; this keeps the library to the same bound
    // for whatever might slip past it.
    context->max_pixels = H264Decompressor::maxPictureSide * H264Decompressor::maxPictureSide;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;  // a picture with missing references is not shown
    // Slice threads decode the slices of one picture side by side and hand it out from that packet's
    // decode; picture threads would hold pictures back.
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = threads;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return nullptr;
    }
    return context;
}

void FFmpegH264Decompressor::matchThreadsToSlices(std::span<const std::uint8_t> accessUnit) {
    const int slices = sliceCount(accessUnit);
    if (slices == 0) {
        return;  // no picture in this one: wait for the next
    }
    threadsSettled_ = true;
    const int threads = std::min(slices, usableCores());
    if (threads == context_->thread_count) {
        return;
    }
    // Nothing has been decoded yet, so a new context loses no reference picture.
    if (ffmpeg::CodecContextPtr reopened = openContext(threads)) {
        context_ = std::move(reopened);
    }
}

FFmpegH264Decompressor::~FFmpegH264Decompressor() = default;

Result<void, H264DecompressorError> FFmpegH264Decompressor::decode(std::span<const std::uint8_t> accessUnit,
                                                                   const H264PictureHandler& picture) {
    std::lock_guard lock(mutex_);
    if (accessUnit.empty() ||
        accessUnit.size() > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        return failure(H264DecompressorError::badData);
    }
    if (!threadsSettled_) {
        matchThreadsToSlices(accessUnit);
    }
    // A packet that does not own its data is copied (once, into a padded buffer) by the library.
    av_packet_unref(packet_.get());
    packet_->data = const_cast<std::uint8_t*>(accessUnit.data());
    packet_->size = static_cast<int>(accessUnit.size());
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) {
        return failure(H264DecompressorError::badData);
    }
    bool shown = false;
    bool outOfBuffers = false;
    while (avcodec_receive_frame(context_.get(), frame_.get()) == 0) {
        const bool damaged = frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0;
        std::shared_ptr<const PixelBuffer> converted = damaged ? nullptr : toNV12(*frame_);
        av_frame_unref(frame_.get());
        if (!converted) {
            outOfBuffers = outOfBuffers || !damaged;
            continue;
        }
        shown = true;
        if (picture) {
            picture(std::move(converted));
        }
    }
    if (!shown) {
        return failure(outOfBuffers ? H264DecompressorError::outOfBuffers : H264DecompressorError::noPicture);
    }
    return {};
}

std::shared_ptr<const PixelBuffer> FFmpegH264Decompressor::toNV12(const AVFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0) {
        return nullptr;
    }
    if (!pool_ || pool_->width() != frame.width || pool_->height() != frame.height) {
        pool_ = PixelBufferPool::create(frame.width, frame.height, poolCapacity);
    }
    std::shared_ptr<PixelBuffer> buffer = pool_->acquire();
    if (!buffer) {
        return nullptr;
    }
    scale_.reset(sws_getCachedContext(scale_.release(), frame.width, frame.height,
                                      static_cast<AVPixelFormat>(frame.format), frame.width, frame.height,
                                      AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr));
    if (!scale_) {
        return nullptr;
    }
    std::uint8_t* planes[4] = {buffer->luma(), buffer->chroma(), nullptr, nullptr};
    const int strides[4] = {buffer->lumaStride(), buffer->chromaStride(), 0, 0};
    if (sws_scale(scale_.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) !=
        frame.height) {
        return nullptr;
    }
    return buffer;
}

H264DecompressorFactory ffmpegH264DecompressorFactory() {
    return [](std::span<const std::uint8_t> sps,
              std::span<const std::uint8_t> pps) -> std::unique_ptr<H264Decompressor> {
        return FFmpegH264Decompressor::create(sps, pps);
    };
}

}  // namespace orvane
