// How many slice threads the H.264 encoder gets when the settings leave it to the backend, from the
// picture size and the cores this process may run on.
#pragma once

namespace orvane::ffmpeg {

// The cores the scheduler lets this process run on (its affinity mask), at least 1.
int usableCores();

// Slice threads for pictures of width x height on `cores` cores: one for every started half of
// 1920 x 1080 pixels (one up to 1280 x 720 and a little above, two up to 1920 x 1080, four from
// 2560 x 1440), at most four, and never more than the cores. tests/bench/Media on 15 cores, the
// latency painter's content paced at 60 Hz: the CPU per picture stays within a few per cent from
// one to four threads and grows 10-30 % at six and eight, which encode no sooner than four; the
// glass-to-glass benchmark put two slices at 1080p ahead of one, three, four and eight.
int sliceThreadsFor(int width, int height, int cores);

// The same on the usable cores.
int sliceThreadsFor(int width, int height);

}  // namespace orvane::ffmpeg
