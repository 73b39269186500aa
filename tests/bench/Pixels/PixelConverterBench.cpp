// Wall time per converted picture (with the process's CPU time, all threads, beside it): the whole
// picture split across 1, 2, 4 and 8 threads; a 64 x 64 change into three pooled pictures that take
// turns, each converted only where it is behind; and copying a whole NV12 picture, what keeping one
// current picture and copying it into each pooled one would cost on top of converting the change; and
// comparing a picture with the last one to find what changed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "OrvaneKit/Platform/Linux/Pixels/PictureDifference.hpp"
#include "OrvaneKit/Platform/Linux/Pixels/PixelConverter.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"

using namespace orvane;
using namespace orvane::pixels;

namespace {

std::vector<std::uint32_t> noise(int width, int height) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    std::mt19937 random(3);
    for (auto& pixel : pixels) {
        pixel = static_cast<std::uint32_t>(random());
    }
    return pixels;
}

void sizes(benchmark::internal::Benchmark* bench, std::vector<int> threads) {
    for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        for (int count : threads) {
            bench->Args({width, height, count});
        }
    }
    bench->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
}

void wholePicture(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const auto pixels = noise(width, height);
    PixelBuffer target(width, height);
    PixelConverter converter(static_cast<int>(state.range(2)));
    for (auto _ : state) {
        converter.convert(reinterpret_cast<const std::uint8_t*>(pixels.data()), width * 4, width, height,
                          target);
        benchmark::DoNotOptimize(target.luma());
    }
}
BENCHMARK(wholePicture)->ArgNames({"width", "height", "threads"})->Apply([](auto* b) {
    sizes(b, {1, 2, 4, 8});
});

void smallChange(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const auto pixels = noise(width, height);
    std::vector<std::unique_ptr<PixelBuffer>> pool;
    for (int i = 0; i < 3; ++i) {
        pool.push_back(std::make_unique<PixelBuffer>(width, height));
    }
    PixelConverter converter(static_cast<int>(state.range(2)));
    ChangedRegion whole(width, height);
    whole.addWhole();
    for (auto& target : pool) {
        converter.convertChanges(reinterpret_cast<const std::uint8_t*>(pixels.data()), width * 4, width,
                                 height, whole, *target);
    }
    std::size_t turn = 0;
    for (auto _ : state) {
        ChangedRegion changed(width, height);
        const int x = static_cast<int>(turn * 97 % static_cast<std::size_t>(width - 64));
        changed.add({x, height / 3, 64, 64});
        converter.convertChanges(reinterpret_cast<const std::uint8_t*>(pixels.data()), width * 4, width,
                                 height, changed, *pool[turn % pool.size()]);
        ++turn;
    }
}
BENCHMARK(smallChange)->ArgNames({"width", "height", "threads"})->Apply([](auto* b) { sizes(b, {4}); });

void copyWholePicture(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    PixelBuffer current(width, height);
    PixelBuffer target(width, height);
    current.fill(16, 128, 128);
    const std::size_t bytes = static_cast<std::size_t>(current.lumaStride()) * height +
                              static_cast<std::size_t>(current.chromaStride()) * current.chromaHeight();
    for (auto _ : state) {
        std::memcpy(target.luma(), current.luma(), bytes);  // both planes lie in one allocation
        benchmark::DoNotOptimize(target.luma());
    }
}
BENCHMARK(copyWholePicture)->ArgNames({"width", "height", "threads"})->Apply([](auto* b) { sizes(b, {1}); });

// Finding what changed by comparison with the last picture (what a capture without damage does): two
// noise pictures that differ in a 160 x 96 area, taking turns, so that every comparison finds it.
void compareWithLast(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const auto pixels = noise(width, height);
    PixelConverter converter(1);
    PixelBuffer pictures[2] = {PixelBuffer(width, height), PixelBuffer(width, height)};
    for (PixelBuffer& picture : pictures) {
        converter.convert(reinterpret_cast<const std::uint8_t*>(pixels.data()), width * 4, width, height,
                          picture);
    }
    for (int y = 100; y < 196; ++y) {
        for (int x = 200; x < 360; ++x) {
            pictures[1].luma()[y * pictures[1].lumaStride() + x] ^= 0x55;
        }
    }
    PictureDifference difference;
    std::size_t turn = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(difference.changed(pictures[turn++ % 2]));
    }
}
BENCHMARK(compareWithLast)->ArgNames({"width", "height", "threads"})->Apply([](auto* b) { sizes(b, {1}); });

}  // namespace
