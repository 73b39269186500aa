// How many slice threads the H.264 encoder gets when the settings leave it to the backend, from the
// pixels a second it must encode (the picture size at the frame rate) and the cores this process may
// run on.
#pragma once

namespace orvane {

// Slice threads for pictures of width x height at `framesPerSecond` (60 when not above 0) on `cores`
// cores: one for every started half of 1920 x 1080 pixels at 60 Hz (at 60 Hz one up to 1280 x 720 and
// a little above, two up to 1920 x 1080, four at 2560 x 1440, eight at 3840 x 2160; at 120 Hz twice
// as many), at most eight, and never more than the cores. Glass-to-glass on 15 cores, the whole area
// changed at 60 Hz: at 1080p four slices took 1-4 ms off the p50 but 25-35 % more of x264's CPU than
// two; at 2160p four could not keep up (p50 56-73 ms) where eight made 39-42 ms for no more CPU.
// Encoding alone (tests/bench/Media, paced at 60 Hz) the CPU per picture grows with the threads: at
// 1080p by 0-10 % up to four, at 2160p by 25-50 % from one to eight (see tests/bench/Media/results.md).
// The rate counts because the encoder must be done within the frame interval: at 1080p a picture took
// 3.9-4.4 ms on two threads and 2.4-2.5 ms on four, half of the 8.3 ms a picture has at 120 Hz.
int sliceThreadsFor(int width, int height, int framesPerSecond, int cores);

// The same on the usable cores.
int sliceThreadsFor(int width, int height, int framesPerSecond = 60);

}  // namespace orvane
