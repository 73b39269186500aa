// Per picture: the wall time from handing a picture to the encoder until its packet is out (the
// latency the pipeline sees), the CPU time of the whole process over the same span (all encoder threads), the
// packet size, and the luma PSNR of the decoded result; and the same for decoding one packet to an
// NV12 picture.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "OrvaneKit/Media/VideoEncoder.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Compressor.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "tests/bench/Media/SynchronousEncoder.hpp"

using namespace orvane;
using orvane::bench::SynchronousEncoder;

namespace {

constexpr int pictureCount = 60;  // one second at 60 Hz, starting with a key picture

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// The NV12 video-range luma of an sRGB grey.
std::uint8_t lumaOf(int grey) {
    return static_cast<std::uint8_t>(16 + grey * 219 / 255);
}

void fillChroma(PixelBuffer& picture, bool tinted) {
    for (int y = 0; y < picture.chromaHeight(); ++y) {
        std::uint8_t* row = picture.chroma() + static_cast<std::size_t>(y) * picture.chromaStride();
        for (int x = 0; x < picture.chromaWidth(); ++x) {
            row[2 * x] = tinted ? static_cast<std::uint8_t>(120 + (x * 16 / picture.chromaWidth())) : 128;
            row[2 * x + 1] =
                tinted ? static_cast<std::uint8_t>(136 - (y * 16 / picture.chromaHeight())) : 128;
        }
    }
}

// A desktop in motion: a grey background with a gradient, lines of "text", and a window that moves
// a few pixels each picture.
std::shared_ptr<PixelBuffer> desktopPicture(int width, int height, int index) {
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
    fillChroma(*picture, true);
    return picture;
}

// What the glass-to-glass painter shows: grey noise in 4-pixel blocks over the whole area, moved
// right and down by (5, 3) pixels each picture, under a row of large black and white blocks that
// spell the picture's number.
std::shared_ptr<PixelBuffer> movingNoisePicture(int width, int height, int index) {
    constexpr int period = 512;
    static const std::vector<std::uint8_t> tile = [] {
        std::vector<std::uint8_t> noise(std::size_t(period) * period);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> grey(40, 215);
        for (int y = 0; y < period; y += 4) {
            for (int x = 0; x < period; x += 4) {
                const std::uint8_t luma = lumaOf(grey(random));
                for (int dy = 0; dy < 4; ++dy) {
                    std::fill_n(noise.begin() + std::ptrdiff_t(y + dy) * period + x, 4, luma);
                }
            }
        }
        return noise;
    }();
    auto picture = std::make_shared<PixelBuffer>(width, height);
    const int shiftX = (index * 5) % period;
    const int shiftY = (index * 3) % period;
    const int block = std::max(height / 12, 8);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture->luma() + static_cast<std::size_t>(y) * picture->lumaStride();
        const std::uint8_t* source = tile.data() + std::size_t((y + period - shiftY) % period) * period;
        for (int x = 0; x < width; ++x) {
            row[x] = source[(x + period - shiftX) % period];
        }
        if (y >= block && y < 2 * block) {
            for (int bit = 0; bit < 16 && (bit + 1) * block <= width; ++bit) {
                std::fill_n(row + bit * block, block, (index >> bit) & 1 ? lumaOf(255) : lumaOf(0));
            }
        }
    }
    fillChroma(*picture, false);
    return picture;
}

enum class Content { desktop, movingNoise };

std::vector<std::shared_ptr<PixelBuffer>> pictures(Content content, int width, int height) {
    std::vector<std::shared_ptr<PixelBuffer>> made;
    for (int index = 0; index < pictureCount; ++index) {
        made.push_back(content == Content::desktop ? desktopPicture(width, height, index)
                                                   : movingNoisePicture(width, height, index));
    }
    return made;
}

// The x264 speed settings compared; all but plain ultrafast keep the stream High profile without
// B-frames (plain ultrafast writes Constrained Baseline: there for what the 8x8 transform costs).
struct NamedTuning {
    const char* name;
    FFmpegH264Compressor::Tuning tuning;
};
const NamedTuning tunings[] = {
    {"ultrafast+8x8dct", FFmpegH264Compressor::Tuning{}},
    {"superfast", {"superfast", ""}},
    {"ultrafast+jvt-cqm", {"ultrafast", "cqm=jvt"}},
    {"ultrafast+8x8dct+1-lookahead-thread", {"ultrafast", "8x8dct=1:lookahead-threads=1"}},
    {"ultrafast, baseline", {"ultrafast", ""}},
};

// Waits until the next 60 Hz slot, as pictures from the capture arrive, so that the encoder's threads
// go idle between pictures as they do in a session; or not at all.
class Pacer {
  public:
    explicit Pacer(bool paced) : paced_(paced) { clock_gettime(CLOCK_MONOTONIC, &next_); }
    void wait() {
        if (!paced_) {
            return;
        }
        next_.tv_nsec += 1'000'000'000 / 60;
        if (next_.tv_nsec >= 1'000'000'000) {
            next_.tv_nsec -= 1'000'000'000;
            ++next_.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next_, nullptr);
    }

  private:
    bool paced_;
    timespec next_{};
};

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

// Arguments: content (0: desktop, 1: moving noise), width, height, speed settings (an index into
// `tunings`), threads (0: the backend's choice), paced (1: one picture per 60 Hz slot; 2: the same,
// each picture first copied into one of three buffers by this thread, as the capture's conversion
// writes a picture on a thread of its own right before the encoder reads it; the copy counts in the
// CPU figure, not in the latency).
void encodeBench(benchmark::State& state) {
    const auto content = static_cast<Content>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    const int height = static_cast<int>(state.range(2));
    const NamedTuning& named = tunings[state.range(3)];
    const int threads = static_cast<int>(state.range(4));
    const auto source = pictures(content, width, height);
    SynchronousEncoder encoder(width, height, named.tuning, threads);
    if (!encoder.ok()) {
        state.SkipWithError("no encoder");
        return;
    }
    state.SetLabel(
        std::string(named.name) + ", " +
        std::to_string(threads > 0 ? threads : FFmpegH264Compressor::defaultThreadCount(width, height)) +
        " threads");

    // One second of pictures first, kept for the quality figure.
    std::vector<VideoPacket> firstSecond;
    for (int index = 0; index < pictureCount; ++index) {
        firstSecond.push_back(encoder.encode(source[index], index));
    }
    double quality = 0;
    const StreamConfig config = encoder.config();
    auto decompressor = FFmpegH264Decompressor::create(config.sps, config.pps);
    for (int index = 0; decompressor && index < pictureCount; ++index) {
        (void)decompressor->decode(firstSecond[index].data, [&](std::shared_ptr<const PixelBuffer> picture) {
            quality += psnr(*picture, *source[index]) / pictureCount;
        });
    }

    std::size_t bytes = 0;
    std::uint64_t pts = pictureCount;
    double waited = 0;  // from handing a picture over until its packet is out
    Pacer pacer(state.range(5) != 0);
    const bool fresh = state.range(5) == 2;
    std::vector<std::shared_ptr<PixelBuffer>> written;
    for (int index = 0; fresh && index < 3; ++index) {
        written.push_back(std::make_shared<PixelBuffer>(width, height));
    }
    const double cpuBefore = processSeconds();
    for (auto _ : state) {
        pacer.wait();
        std::shared_ptr<const PixelBuffer> picture = source[pts % pictureCount];
        if (fresh) {
            PixelBuffer& into = *written[pts % written.size()];
            std::memcpy(into.luma(), picture->luma(), std::size_t(picture->lumaStride()) * height);
            std::memcpy(into.chroma(), picture->chroma(),
                        std::size_t(picture->chromaStride()) * picture->chromaHeight());
            picture = written[pts % written.size()];
        }
        const double start = monotonicSeconds();
        bytes += encoder.encode(picture, pts).data.size();
        waited += monotonicSeconds() - start;
        ++pts;
    }
    const double cpu = processSeconds() - cpuBefore;
    const double count = static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_picture"] = cpu * 1000 / count;
    state.counters["latency_ms"] = waited * 1000 / count;
    state.counters["kB_per_picture"] = static_cast<double>(bytes) / 1000 / count;
    state.counters["psnr_dB"] = quality;
}

// Arguments: width, height, decoder threads (0: the backend's choice), of a moving-noise stream
// encoded with the backend's own slices.
void decodeBench(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    const auto source = pictures(Content::movingNoise, width, height);
    SynchronousEncoder encoder(width, height, FFmpegH264Compressor::Tuning{}, 0);
    std::vector<VideoPacket> packets;
    for (int index = 0; encoder.ok() && index < pictureCount; ++index) {
        packets.push_back(encoder.encode(source[index], index));
    }
    const StreamConfig config = encoder.config();
    auto decompressor = FFmpegH264Decompressor::create(config.sps, config.pps, threads);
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

// The thread counts side by side on the painter's content, free-running and paced at 60 Hz; the speed
// settings at the backend's own thread count; and on one thread, free-running, for instruction counts
// (valgrind --tool=callgrind --toggle-collect=x264_encoder_encode). Filter with --benchmark_filter.
BENCHMARK(encodeBench)
    ->ArgNames({"content", "width", "height", "speed", "threads", "paced"})
    ->ArgsProduct({{1}, {1920}, {1080}, {0}, {1, 2, 4, 6, 8}, {0, 1}})
    ->ArgsProduct({{1}, {1920}, {1080}, {0}, {1, 2}, {2}})
    ->ArgsProduct({{1}, {3840}, {2160}, {0}, {1, 2, 4, 6, 8}, {0, 1}})
    ->ArgsProduct({{0, 1}, {1920}, {1080}, {0, 1, 2, 3}, {0}, {1}})
    ->ArgsProduct({{0, 1}, {3840}, {2160}, {0, 1, 2, 3}, {0}, {1}})
    ->ArgsProduct({{0}, {1920}, {1080}, {0}, {1}, {0}})
    ->ArgsProduct({{0, 1}, {1920}, {1080}, {2, 3, 4}, {1}, {0}})
    ->MinTime(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(decodeBench)
    ->ArgNames({"width", "height", "threads"})
    ->ArgsProduct({{1920}, {1080}, {1, 2, 0}})
    ->ArgsProduct({{3840}, {2160}, {1, 2, 4, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
