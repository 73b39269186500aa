// A VideoEncoder (the engine's own, splitting parameter sets out and writing 4-byte lengths) on the
// libavcodec compressor whose encode waits for the picture's packet, for benchmarks that measure one
// picture at a time.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "OrvaneKit/Media/VideoEncoder.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Compressor.hpp"

namespace orvane::bench {

class SynchronousEncoder {
  public:
    // The settings' defaults: 60 Hz, 20 Mb/s, a key picture every 2 s at the latest.
    SynchronousEncoder(int width, int height, FFmpegH264Compressor::Tuning tuning, int threads,
                       const StreamSettings& settings = {}) {
        auto made =
            VideoEncoder::create(width, height, settings, [tuning, threads](H264CompressorSettings wanted) {
                wanted.threadCount = threads;
                return FFmpegH264Compressor::create(wanted, tuning);
            });
        if (!made) {
            return;
        }
        encoder_ = made.value();
        encoder_->onConfig = [this](const StreamConfig& config) {
            std::lock_guard lock(mutex_);
            config_ = config;
        };
        encoder_->onPacket = [this](const VideoPacket& packet) {
            std::lock_guard lock(mutex_);
            packet_ = packet;
            done_ = true;
            changed_.notify_all();
        };
    }

    bool ok() const { return encoder_ != nullptr; }

    VideoPacket encode(const std::shared_ptr<const PixelBuffer>& picture, std::uint64_t pts,
                       bool refinement = false) {
        std::unique_lock lock(mutex_);
        done_ = false;
        encoder_->encode(picture, pts, {}, refinement);
        changed_.wait(lock, [this] { return done_; });
        return std::move(packet_);
    }

    StreamConfig config() {
        std::lock_guard lock(mutex_);
        return config_;
    }

  private:
    std::shared_ptr<VideoEncoder> encoder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    VideoPacket packet_;
    StreamConfig config_;
};

}  // namespace orvane::bench
