// How many slice threads the H.264 encoder and decoder get when the settings leave it to the backend,
// from the picture size and the cores this process may run on.
#pragma once

namespace orvane::ffmpeg {

// The cores the scheduler lets this process run on (its affinity mask), at least 1.
int usableCores();

// Slice threads for pictures of width x height: one below 1280 x 720, two from there up, never more
// than the usable cores. The glass-to-glass benchmark on a 15-core machine put two slices ahead of
// one, three, four and eight at 1080p and 2160p: as fast or faster, and 25-45 % less CPU than four.
int sliceThreadsFor(int width, int height);

}  // namespace orvane::ffmpeg
