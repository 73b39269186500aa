// What the media integration tests share: a synthetic moving picture, a run of the real encoder over
// it with everything it reported, the stream as an Annex B file for the command-line tools, and a
// luma comparison.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Protocol/StreamConfig.hpp"
#include "OrvaneKit/Protocol/VideoPacket.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"

namespace orvane::test {

// Picture `index` of a pattern that moves a little from one picture to the next: diagonal luma
// stripes sliding right, a bright square crossing the picture, and slowly shifting colour.
std::shared_ptr<PixelBuffer> patternPicture(int width, int height, int index);

using StreamEvent = std::variant<StreamConfig, VideoPacket>;

struct EncodedStream {
    std::vector<StreamEvent> events;  // in the order the encoder reported them
    std::set<std::thread::id> callbackThreads;

    std::vector<StreamConfig> configs() const;
    std::vector<VideoPacket> packets() const;
    // Configs as start-code SPS and PPS, packets with their lengths turned into start codes.
    std::vector<std::uint8_t> annexB() const;
};

// Time stamp of picture `index` in the runs below: 1 s after boot, then 1/60 s apart.
std::uint64_t patternPts(int index);

// Encodes `count` pattern pictures through VideoEncoder on the front ends' compressor (libx264 itself,
// or the named library encoder on libavcodec), forcing a key
// picture before each index in `forced`, and invalidates the encoder at the end (so every picture is
// complete when this returns). Fails the test when the encoder cannot be made.
EncodedStream encodePattern(int width, int height, int count, const StreamSettings& settings,
                            const std::set<int>& forced = {}, const std::string& encoderName = {});
// The same for pictures of the caller's making, those at the indices in `refinements` given as
// refinements.
using PictureMaker = std::function<std::shared_ptr<PixelBuffer>(int index)>;
EncodedStream encodePictures(int width, int height, int count, const StreamSettings& settings,
                             const PictureMaker& picture, const std::set<int>& forced = {},
                             const std::string& encoderName = {}, const std::set<int>& refinements = {});

// A folder of its own under /tmp, removed with everything in it.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

  private:
    std::string path_;
};

struct CommandResult {
    int status = -1;     // exit status, -1 when it did not run or did not exit
    std::string output;  // standard output and standard error together
};
// Runs a shell command line made only of the test's own fixed words and paths.
CommandResult runCommand(const std::string& command);

// Peak signal-to-noise ratio of the two luma planes in dB (of the smaller common size).
double lumaPSNR(const PixelBuffer& a, const PixelBuffer& b);

}  // namespace orvane::test
