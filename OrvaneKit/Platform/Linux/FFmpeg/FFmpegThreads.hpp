// How many slice threads the H.264 encoder and decoder get when the settings leave it to the backend,
// from the picture size and the cores this process may run on.
#pragma once

namespace orvane::ffmpeg {

// The cores the scheduler lets this process run on (its affinity mask), at least 1.
int usableCores();

// Slice threads for pictures of width x height: one below 1280 x 720, two up to 1920 x 1080, four
// above, never more than the usable cores. The glass-to-glass benchmark on a 15-core machine put two
// slices at 1080p ahead of one, three, four and eight (as fast or faster, 20-30 % less CPU than
// four); at 2160p two slices fell behind the four used before.
int sliceThreadsFor(int width, int height);

}  // namespace orvane::ffmpeg
