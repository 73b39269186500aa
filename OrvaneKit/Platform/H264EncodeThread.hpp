// The queue and thread behind a software or library compressor that encodes on a thread of its own:
// encode() and finish() as H264Compressor promises them, the pictures handed in order to a worker that
// runs on that thread and calls the outputs there.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "OrvaneKit/Platform/H264Compressor.hpp"

namespace orvane {

class H264EncodeThread {
  public:
    struct Picture {
        std::shared_ptr<const PixelBuffer> picture;
        std::int64_t pts = 0;
        H264PictureOptions options;
        H264Output output;

        // Runs the output, if there is one, with the result.
        void answer(Result<H264Sample, H264CompressorError> result);
    };

    // What runs on the thread, one call at a time.
    class Worker {
      public:
        virtual ~Worker() = default;
        // Encodes one picture; its output runs exactly once, now or at a later call.
        virtual void encode(Picture& picture) = 0;
        // Completes every picture still inside, running the outputs of those it cannot complete with
        // encodeFailed.
        virtual void drain() = 0;
        // The thread ends with pictures inside: their outputs are dropped without running.
        virtual void discard() {}
    };

    // Starts the thread, named `threadName` (at most 15 characters).
    H264EncodeThread(std::shared_ptr<Worker> worker, const char* threadName);
    // Discards pictures still queued without running their outputs. On the thread itself (an output
    // that drops the compressor), the thread ends on its own once that output returns.
    ~H264EncodeThread();
    H264EncodeThread(const H264EncodeThread&) = delete;
    H264EncodeThread& operator=(const H264EncodeThread&) = delete;

    // Queues the picture; one that is absent or comes after finish() is answered `finished` in turn.
    void encode(Picture picture);
    // Queues the end and, unless called on the thread itself, waits until everything before it is done.
    void finish();

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// What a library encoder on such a thread keeps: the size pictures must have and the even size it
// codes (4:2:0 needs even sizes; an odd last column or row is left out), and the outputs of the
// pictures inside it whose samples are still to come, oldest first.
struct H264EncoderState {
    int pictureWidth = 0;
    int pictureHeight = 0;
    int codedWidth = 0;
    int codedHeight = 0;

    // The sizes for the settings.
    explicit H264EncoderState(const H264CompressorSettings& settings);
    bool fits(const PixelBuffer& picture) const;

    // A picture went in.
    void entered(std::int64_t pts, H264Output output);
    bool waiting() const { return !pending_.empty(); }
    // The oldest picture's sample came out: its time is set and its output runs.
    void deliver(H264Sample sample);
    // The picture that went in last was refused after all: its output runs with encodeFailed.
    void failLast();
    // Every picture still inside is answered encodeFailed (`run`) or dropped without output.
    void endAll(bool run);

  private:
    struct Pending {
        std::int64_t pts;
        H264Output output;
    };
    std::deque<Pending> pending_;
};

// Names the calling thread while it lives and gives it its old name back after: a library's own
// threads are started by the thread that opens the encoder and take its name.
class ThreadNameWhileOpening {
  public:
    explicit ThreadNameWhileOpening(const char* name);
    ~ThreadNameWhileOpening();
    ThreadNameWhileOpening(const ThreadNameWhileOpening&) = delete;
    ThreadNameWhileOpening& operator=(const ThreadNameWhileOpening&) = delete;

  private:
    char saved_[16] = {};  // the kernel's limit, with the terminating zero
};

}  // namespace orvane
