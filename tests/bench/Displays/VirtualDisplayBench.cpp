// Creation until the requested mode is current, and removal, of a virtual display on the X server named
// by $DISPLAY, for two sizes: one that fits the current screen's height and one that grows it; and what
// the display services' questions cost while the layout stays as it is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "OrvaneKit/Displays/VirtualDisplay.hpp"
#include "OrvaneKit/Platform/Linux/X11/X11Backend.hpp"
#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"

namespace {

using namespace orvane;

struct Session {
    std::shared_ptr<HeadlessMainQueue> mainQueue = std::make_shared<HeadlessMainQueue>();
    SystemRuntime runtime{mainQueue};
    DisplayPlatform platform;
    std::string whyNot;

    Session() {
        if (auto opened = x11::openDisplayPlatform("", whyNot)) {
            platform = *opened;
        }
    }

    std::shared_ptr<VirtualDisplay> create(benchmark::State& state) {
        auto created = VirtualDisplay::create(runtime, platform, nullptr, "OrvaneExtender – bench",
                                              state.range(0), state.range(1), true, 60, 1, false);
        if (!created.ok()) {
            state.SkipWithError(("creation failed: " + std::string(describe(created.error()))).c_str());
            return nullptr;
        }
        return *created;
    }
};

Session& session() {
    static Session instance;
    return instance;
}

// From the creation call until selectRequestedMode() first answers true.
void createUntilModeIsCurrent(benchmark::State& state) {
    auto& s = session();
    if (!s.platform.services) {
        state.SkipWithError(("no X display: " + s.whyNot).c_str());
        return;
    }
    for (auto _ : state) {
        auto display = s.create(state);
        if (!display) {
            return;
        }
        while (!display->selectRequestedMode()) {
        }
        state.PauseTiming();
        display.reset();
        state.ResumeTiming();
    }
}

// Dropping the display: output off, mode deleted, screen shrunk, properties removed.
void removal(benchmark::State& state) {
    auto& s = session();
    if (!s.platform.services) {
        state.SkipWithError(("no X display: " + s.whyNot).c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto display = s.create(state);
        if (!display) {
            return;
        }
        state.ResumeTiming();
        display.reset();
    }
}

// What a window asks of every display when it redraws (list, identity, name, bounds, mode), with the
// main display and one virtual display online and nothing changing in between.
void questionsOnAnUnchangedLayout(benchmark::State& state) {
    auto& s = session();
    if (!s.platform.services) {
        state.SkipWithError(("no X display: " + s.whyNot).c_str());
        return;
    }
    auto display = s.create(state);
    if (!display) {
        return;
    }
    const DisplayServices& services = *s.platform.services;
    for (auto _ : state) {
        const DisplaySnapshot displays = services.snapshot();
        for (DisplayID id : displays.onlineDisplays()) {
            benchmark::DoNotOptimize(displays.vendorNumber(id) + displays.serialNumber(id));
            benchmark::DoNotOptimize(displays.displayName(id));
            benchmark::DoNotOptimize(displays.bounds(id));
            benchmark::DoNotOptimize(displays.currentMode(id));
            benchmark::DoNotOptimize(displays.mirrorsDisplay(id));
        }
    }
}

BENCHMARK(createUntilModeIsCurrent)->Args({683, 512})->Args({1366, 1024})->Unit(benchmark::kMillisecond);
BENCHMARK(removal)->Args({683, 512})->Args({1366, 1024})->Unit(benchmark::kMillisecond);
BENCHMARK(questionsOnAnUnchangedLayout)->Args({683, 512})->Unit(benchmark::kMicrosecond);

}  // namespace
