// A compressor that makes no real video: each picture becomes a small start-code access unit whose
// key pictures carry the parameter sets the test chose, so that a test can change them between key
// pictures and watch what the encoder makes of it. Outputs wait until the test delivers them (the test
// plays the output thread) or until finish().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "OrvaneKit/Platform/H264Compressor.hpp"

namespace orvane::test {

class FakeH264Compressor final : public H264Compressor {
  public:
    struct Encoded {
        std::int64_t pts;
        bool forceKeyframe;
        bool refinement;
        std::shared_ptr<const PixelBuffer> picture;
        std::vector<Rect> changed;  // as given: empty for the whole picture
    };

    // What the test sees and steers; it outlives the compressors made through it.
    class Control {
      public:
        // Parameter sets that the following key pictures carry in band (bare NAL units).
        void setParameterSets(std::vector<std::uint8_t> sps, std::vector<std::uint8_t> pps);
        // The compressor's own key pictures: every n-th picture counted from the last key one (0: none).
        void setKeyInterval(int pictures);
        // Edits each sample before it is output, or replaces it by a failure when it answers one.
        std::function<Result<H264Sample, H264CompressorError>(H264Sample)> rewrite;
        // The factory answers nothing while this is set.
        bool refuseCreation = false;

        // Runs the outputs waiting so far, in order, on the calling thread; answers how many ran.
        std::size_t deliver();

        std::vector<Encoded> encoded() const;
        std::vector<H264CompressorSettings> created() const;
        std::size_t finishCount() const;
        std::size_t alive() const;  // compressors not yet destroyed
        std::size_t waiting() const;

      private:
        friend class FakeH264Compressor;
        using Output = std::function<void()>;
        mutable std::mutex mutex_;
        std::vector<std::uint8_t> sps_{0x67, 0x64, 0x00, 0x1F, 0xAC};
        std::vector<std::uint8_t> pps_{0x68, 0xEE, 0x3C, 0x80};
        int keyInterval_ = 0;
        int sinceKey_ = 0;
        bool first_ = true;
        std::vector<Encoded> encoded_;
        std::vector<H264CompressorSettings> created_;
        std::deque<Output> waiting_;
        std::size_t finishes_ = 0;
        std::size_t alive_ = 0;
    };

    // Makes fakes that report to `control`; the settings of each are recorded.
    static H264CompressorFactory factory(std::shared_ptr<Control> control);

    explicit FakeH264Compressor(std::shared_ptr<Control> control);
    ~FakeH264Compressor() override;

    void encode(std::shared_ptr<const PixelBuffer> picture, std::int64_t pts, H264PictureOptions options,
                H264Output output) override;
    void finish() override;

  private:
    std::shared_ptr<Control> control_;
    bool finished_ = false;
};

}  // namespace orvane::test
