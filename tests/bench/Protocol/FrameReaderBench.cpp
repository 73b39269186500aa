// The frame reader cutting a stream of video frames (20 KB to 500 KB) out of 64 KiB network reads,
// against a memcpy of the same bytes in the same reads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/FrameReader.hpp"

namespace {

// Both benchmarks walk one shared in-memory stream in steps of this size and report bytes per
// second, so their rates compare directly. The reader benchmark also counts the frames it cuts and
// gives up when the total is wrong.
constexpr std::size_t chunkSize = 65'536;
constexpr int frameCount = 96;

struct VideoStream {
    std::vector<std::uint8_t> bytes;
    int frames = 0;
};

const VideoStream& videoStream() {
    // Built on the first call and then shared; both benchmarks call this before their timed loop,
    // so generating the data is not measured.
    static const VideoStream stream = [] {
        VideoStream built;
        // The fixed seed gives the same sizes and payload bytes on every run with the same
        // standard library.
        std::mt19937 random(42);
        std::uniform_int_distribution<std::size_t> size(20'000, 500'000);
        for (int i = 0; i < frameCount; ++i) {
            std::vector<std::uint8_t> payload(size(random));
            for (auto& byte : payload) {
                byte = static_cast<std::uint8_t>(random());
            }
            const auto frame = orvane::FrameCodec::encode(orvane::MessageType::video, payload);
            built.bytes.insert(built.bytes.end(), frame.begin(), frame.end());
        }
        built.frames = frameCount;
        return built;
    }();
    return stream;
}

void BM_FrameReaderVideoIn64KiBChunks(benchmark::State& state) {
    const auto& stream = videoStream();
    const std::span<const std::uint8_t> bytes(stream.bytes);
    for (auto _ : state) {
        // A fresh reader per iteration starts with no leftover bytes; its construction and
        // buffering are timed, whereas the memcpy destination is allocated once outside the loop.
        orvane::FrameReader reader;
        int frames = 0;
        for (std::size_t position = 0; position < bytes.size(); position += chunkSize) {
            reader.append(bytes.subspan(position, std::min(chunkSize, bytes.size() - position)));
            // One read can complete several frames (three of 20,000 payload bytes fit in 65,536)
            // or none, so drain before appending more.
            for (;;) {
                auto next = reader.next();
                // A failure and an incomplete frame both end the drain; a failure shows up later
                // as a short count.
                if (!next.ok() || !next.value()) {
                    break;
                }
                benchmark::DoNotOptimize(next.value()->payload.data());
                ++frames;
            }
        }
        if (frames != stream.frames) {
            state.SkipWithError("the reader lost frames");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_FrameReaderVideoIn64KiBChunks);

void BM_MemcpyVideoIn64KiBChunks(benchmark::State& state) {
    const auto& stream = videoStream();
    const std::span<const std::uint8_t> bytes(stream.bytes);
    std::vector<std::uint8_t> destination(bytes.size());
    for (auto _ : state) {
        for (std::size_t position = 0; position < bytes.size(); position += chunkSize) {
            std::memcpy(destination.data() + position, bytes.data() + position,
                        std::min(chunkSize, bytes.size() - position));
        }
        benchmark::DoNotOptimize(destination.data());
        // Makes the compiler treat the copied bytes as observed, so it cannot drop the copies.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_MemcpyVideoIn64KiBChunks);

}  // namespace
