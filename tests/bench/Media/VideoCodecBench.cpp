// Per picture: wall time from handing a picture to the encoder until its packet is out (the latency
// the pipeline sees), the CPU time of the whole process over the same span (all encoder threads), the
// packet size, and the luma PSNR of the decoded result; and the same for decoding one packet to an
// NV12 picture.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "OrvaneKit/Media/VideoEncoder.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Compressor.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"

using namespace orvane;

namespace {

constexpr int pictureCount = 60;  // one second at 60 Hz, starting with a key picture

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// A desktop in motion: a grey background with a gradient, lines of "text", and a window that moves
// a few pixels each picture.
std::vector<std::shared_ptr<PixelBuffer>> desktop(int width, int height) {
    std::vector<std::shared_ptr<PixelBuffer>> pictures;
    for (int index = 0; index < pictureCount; ++index) {
        auto picture = std::make_shared<PixelBuffer>(width, height);
        const int left = width / 8 + index * 6;
        const int top = height / 6 + index * 3;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = picture->luma() + static_cast<std::size_t>(y) * picture->lumaStride();
            for (int x = 0; x < width; ++x) {
                const bool window = x >= left && x < left + width / 2 && y >= top && y < top + height / 2;
                const bool text = window && (y - top) % 24 < 12 && ((x * 7 + y * 3) % 11 < 4);
                row[x] = text     ? 30
                         : window ? 230
                                  : static_cast<std::uint8_t>(60 + (x + y) * 80 / (width + height));
            }
        }
        for (int y = 0; y < picture->chromaHeight(); ++y) {
            std::uint8_t* row = picture->chroma() + static_cast<std::size_t>(y) * picture->chromaStride();
            for (int x = 0; x < picture->chromaWidth(); ++x) {
                row[2 * x] = static_cast<std::uint8_t>(120 + (x * 16 / picture->chromaWidth()));
                row[2 * x + 1] = static_cast<std::uint8_t>(136 - (y * 16 / picture->chromaHeight()));
            }
        }
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

// A VideoEncoder (the engine's own, splitting parameter sets out and writing 4-byte lengths) whose
// encode waits for the picture's packet.
class SynchronousEncoder {
  public:
    SynchronousEncoder(int width, int height, FFmpegH264Compressor::Tuning tuning, int threads) {
        StreamSettings settings;  // 60 Hz, 20 Mb/s, a key picture every 2 s at the latest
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

    VideoPacket encode(const std::shared_ptr<const PixelBuffer>& picture, std::uint64_t pts) {
        std::unique_lock lock(mutex_);
        done_ = false;
        encoder_->encode(picture, pts);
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

FFmpegH264Compressor::Tuning tuning(int which) {
    return which == 0 ? FFmpegH264Compressor::Tuning{} : FFmpegH264Compressor::Tuning{"superfast", ""};
}

double psnr(const PixelBuffer& a, const PixelBuffer& b) {
    double squares = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const double d = double(a.luma()[y * a.lumaStride() + x]) - b.luma()[y * b.lumaStride() + x];
            squares += d * d;
        }
    }
    const double mean = squares / (double(a.width()) * a.height());
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

// Arguments: width, height, speed settings (0: ultrafast with the 8x8 transform, 1: superfast), threads
// (0: the backend's choice).
void encodeBench(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(3));
    const auto pictures = desktop(width, height);
    SynchronousEncoder encoder(width, height, tuning(static_cast<int>(state.range(2))), threads);
    if (!encoder.ok()) {
        state.SkipWithError("no encoder");
        return;
    }
    state.SetLabel(std::string(state.range(2) == 0 ? "ultrafast+8x8dct" : "superfast") + ", " +
                   std::to_string(threads > 0 ? threads : FFmpegH264Compressor::defaultThreadCount()) +
                   " threads");

    // One second of pictures first, kept for the quality figure.
    std::vector<VideoPacket> firstSecond;
    for (int index = 0; index < pictureCount; ++index) {
        firstSecond.push_back(encoder.encode(pictures[index], index));
    }
    double quality = 0;
    const StreamConfig config = encoder.config();
    auto decompressor = FFmpegH264Decompressor::create(config.sps, config.pps);
    for (int index = 0; decompressor && index < pictureCount; ++index) {
        (void)decompressor->decode(firstSecond[index].data, [&](std::shared_ptr<const PixelBuffer> picture) {
            quality += psnr(*picture, *pictures[index]) / pictureCount;
        });
    }

    std::size_t bytes = 0;
    std::uint64_t pts = pictureCount;
    const double cpuBefore = processSeconds();
    for (auto _ : state) {
        bytes += encoder.encode(pictures[pts % pictureCount], pts).data.size();
        ++pts;
    }
    const double cpu = processSeconds() - cpuBefore;
    const double count = static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_picture"] = cpu * 1000 / count;
    state.counters["kB_per_picture"] = static_cast<double>(bytes) / 1000 / count;
    state.counters["psnr_dB"] = quality;
}

void decodeBench(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto pictures = desktop(width, height);
    SynchronousEncoder encoder(width, height, FFmpegH264Compressor::Tuning{}, 0);
    std::vector<VideoPacket> packets;
    for (int index = 0; encoder.ok() && index < pictureCount; ++index) {
        packets.push_back(encoder.encode(pictures[index], index));
    }
    const StreamConfig config = encoder.config();
    auto decompressor = FFmpegH264Decompressor::create(config.sps, config.pps);
    if (!decompressor) {
        state.SkipWithError("no decompressor");
        return;
    }
    std::size_t index = 0;
    std::size_t shown = 0;
    const double cpuBefore = processSeconds();
    for (auto _ : state) {
        // Whole seconds in order, each starting at its key picture, so every difference has its reference.
        (void)decompressor->decode(packets[index].data, [&](std::shared_ptr<const PixelBuffer>) { ++shown; });
        index = (index + 1) % packets.size();
    }
    const double cpu = processSeconds() - cpuBefore;
    state.counters["cpu_ms_per_picture"] = cpu * 1000 / static_cast<double>(state.iterations());
    state.counters["shown"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(encodeBench)
    ->ArgNames({"width", "height", "speed", "threads"})
    ->ArgsProduct({{1920}, {1080}, {0, 1}, {0, 8}})
    ->ArgsProduct({{3840}, {2160}, {0, 1}, {0, 8, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(decodeBench)
    ->ArgNames({"width", "height"})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
