/*
 * Turns each picture into a tiny made-up access unit and queues its output as a closure instead of
 * calling it. Compressors of one control share its mutex, records, output queue and key-picture
 * count. encode() fills the queue, and deliver() or a compressor's first finish() empties it on
 * the calling thread. The mutex is not recursive, so it is let go before an output or another
 * locking method is called.
 */
#include "tests/support/FakeH264Compressor.hpp"

#include <utility>

namespace orvane::test {

namespace {

void appendUnit(std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& unit) {
    // The four-byte Annex B start code marks where the unit begins.
    data.insert(data.end(), {0, 0, 0, 1});
    data.insert(data.end(), unit.begin(), unit.end());
}

}  // namespace

void FakeH264Compressor::Control::setParameterSets(std::vector<std::uint8_t> sps,
                                                   std::vector<std::uint8_t> pps) {
    std::lock_guard lock(mutex_);
    sps_ = std::move(sps);
    pps_ = std::move(pps);
}

void FakeH264Compressor::Control::setKeyInterval(int pictures) {
    std::lock_guard lock(mutex_);
    keyInterval_ = pictures;
}

std::size_t FakeH264Compressor::Control::deliver() {
    std::size_t ran = 0;
    // Takes one output at a time and runs it unlocked, so an output may call encode() or the
    // control. Whatever it queues meanwhile runs in this same call.
    for (;;) {
        Output output;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                return ran;
            }
            output = std::move(waiting_.front());
            waiting_.pop_front();
        }
        output();
        ++ran;
    }
}

std::vector<FakeH264Compressor::Encoded> FakeH264Compressor::Control::encoded() const {
    std::lock_guard lock(mutex_);
    return encoded_;
}

std::vector<H264CompressorSettings> FakeH264Compressor::Control::created() const {
    std::lock_guard lock(mutex_);
    return created_;
}

std::size_t FakeH264Compressor::Control::finishCount() const {
    std::lock_guard lock(mutex_);
    return finishes_;
}

std::size_t FakeH264Compressor::Control::alive() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

std::size_t FakeH264Compressor::Control::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

H264CompressorFactory FakeH264Compressor::factory(std::shared_ptr<Control> control) {
    return [control](const H264CompressorSettings& settings) -> std::unique_ptr<H264Compressor> {
        {
            std::lock_guard lock(control->mutex_);
            // Recorded before the refusal, so created() also lists settings for which no
            // compressor was made.
            control->created_.push_back(settings);
            if (control->refuseCreation) {
                return nullptr;
            }
        }
        // Outside the block above because the constructor locks the same mutex.
        return std::make_unique<FakeH264Compressor>(control);
    };
}

FakeH264Compressor::FakeH264Compressor(std::shared_ptr<Control> control) : control_(std::move(control)) {
    std::lock_guard lock(control_->mutex_);
    ++control_->alive_;
}

FakeH264Compressor::~FakeH264Compressor() {
    std::lock_guard lock(control_->mutex_);
    --control_->alive_;
}

void FakeH264Compressor::encode(std::shared_ptr<const PixelBuffer> picture, std::int64_t pts,
                                H264PictureOptions options, H264Output output) {
    std::lock_guard lock(control_->mutex_);
    Control& control = *control_;
    control.encoded_.push_back(
        Encoded{pts, options.forceKeyframe, options.refinement, picture, std::move(options.changed)});
    if (finished_) {
        // Queued like a sample, so the caller hears of the failure at the next deliver(), not
        // during encode().
        control.waiting_.push_back([output] { output(failure(H264CompressorError::finished)); });
        return;
    }
    // With an interval of 3, sinceKey_ is 0 after a key picture, then 1 and 2; the third picture
    // after it tests 2 + 1 >= 3 and is key again.
    const bool key = control.first_ || options.forceKeyframe ||
                     (control.keyInterval_ > 0 && control.sinceKey_ + 1 >= control.keyInterval_);
    control.first_ = false;
    control.sinceKey_ = key ? 0 : control.sinceKey_ + 1;

    H264Sample sample;
    sample.pts = pts;
    sample.keyframe = key;
    if (key) {
        appendUnit(sample.data, control.sps_);
        appendUnit(sample.data, control.pps_);
    }
    // One slice whose bytes carry the picture's number, so packets can be told apart.
    const auto number = static_cast<std::uint8_t>(control.encoded_.size());
    appendUnit(sample.data, {static_cast<std::uint8_t>(key ? 0x65 : 0x41), 0x88, number});
    // rewrite is copied here, so setting it later affects only pictures encoded after that.
    control.waiting_.push_back([output, sample = std::move(sample), rewrite = control.rewrite]() mutable {
        if (rewrite) {
            output(rewrite(std::move(sample)));
        } else {
            output(std::move(sample));
        }
    });
}

void FakeH264Compressor::finish() {
    {
        std::lock_guard lock(control_->mutex_);
        ++control_->finishes_;
        // Each call is counted, but only the first one delivers.
        if (finished_) {
            return;
        }
        finished_ = true;
    }
    control_->deliver();
}

}  // namespace orvane::test
