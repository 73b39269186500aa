/*
 * Runs a compressor's worker on a thread of its own, fed through a queue under one mutex. Callers
 * append pictures and a finish marker; the thread takes them in order, calls the worker with the
 * mutex released, and answers refused pictures itself. Ending the owner sets a stop flag that
 * overrides whatever is queued. Separately, a first-in, first-out list pairs the samples of a
 * library encoder with the outputs waiting for them, and a scoped helper swaps the calling
 * thread's name.
 */
#include "OrvaneKit/Platform/H264EncodeThread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include <utility>
#include "OrvaneKit/Platform/PixelBuffer.hpp"

namespace orvane {

namespace {

struct Job {
    enum class Kind { picture, refused, finish };  // refused: came after finish(), answered `finished`
    // The default makes a plain Job{} the finish marker.
    Kind kind = Kind::finish;
    H264EncodeThread::Picture picture;
};

}  // namespace

void H264EncodeThread::Picture::answer(Result<H264Sample, H264CompressorError> result) {
    if (output) {
        output(std::move(result));
    }
}

// Owned jointly by the H264EncodeThread and the thread's lambda, so it survives a detach. The
// mutex guards the queue and the three flags; the worker is called only from the thread.
struct H264EncodeThread::State {
    std::shared_ptr<Worker> worker;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finishedChanged;
    std::deque<Job> jobs;
    bool finishRequested = false;
    bool finished = false;
    bool stopping = false;

    void run();
};

// A finish marker does not end the loop: pictures queued after it still have to be answered
// `finished`. Only `stopping` ends it.
void H264EncodeThread::State::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping) {
                break;
            }
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        // The lock is released by now, so an output run from here can call encode() or finish()
        // without deadlock.
        switch (job.kind) {
            case Job::Kind::picture:
                worker->encode(job.picture);
                break;
            case Job::Kind::refused:
                job.picture.answer(failure(H264CompressorError::finished));
                break;
            case Job::Kind::finish: {
                worker->drain();
                std::lock_guard lock(mutex);
                finished = true;
                finishedChanged.notify_all();
                break;
            }
        }
    }
    worker->discard();
}

H264EncodeThread::H264EncodeThread(std::shared_ptr<Worker> worker, const char* threadName)
    : state_(std::make_shared<State>()) {
    state_->worker = std::move(worker);
    // Only the pointer to the name is captured, so the string must stay valid until the new thread
    // has read it.
    thread_ = std::thread([state = state_, threadName] {
        pthread_setname_np(pthread_self(), threadName);
        state->run();
    });
}

H264EncodeThread::~H264EncodeThread() {
    // Declared outside the lock so that the dropped pictures and outputs are destroyed after the
    // mutex is released.
    std::deque<Job> discarded;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        discarded.swap(state_->jobs);
        state_->wake.notify_all();
    }
    // An output that drops the last owner runs this on the thread itself: that thread then ends on
    // its own once the output returns, and the state it shares goes with it.
    if (std::this_thread::get_id() == thread_.get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void H264EncodeThread::encode(Picture picture) {
    std::lock_guard lock(state_->mutex);
    // A refused picture is queued too, not answered here, which keeps its output in order and on
    // the thread.
    const auto kind = state_->finishRequested || !picture.picture ? Job::Kind::refused : Job::Kind::picture;
    state_->jobs.push_back(Job{kind, std::move(picture)});
    state_->wake.notify_all();
}

void H264EncodeThread::finish() {
    std::unique_lock lock(state_->mutex);
    // A repeated call adds no second marker but waits for the same `finished` flag.
    if (!state_->finishRequested) {
        state_->finishRequested = true;
        state_->jobs.push_back(Job{});  // the marker: drain once everything before it is done
        state_->wake.notify_all();
    }
    // On the thread itself (an output finishing its compressor) the marker is only queued.
    if (std::this_thread::get_id() != thread_.get_id()) {
        state_->finishedChanged.wait(lock, [this] { return state_->finished; });
    }
}

H264EncoderState::H264EncoderState(const H264CompressorSettings& settings)
    : pictureWidth(settings.width),
      pictureHeight(settings.height),
      codedWidth(settings.width & ~1),
      codedHeight(settings.height & ~1) {}

bool H264EncoderState::fits(const PixelBuffer& picture) const {
    return picture.width() == pictureWidth && picture.height() == pictureHeight;
}

void H264EncoderState::entered(std::int64_t pts, H264Output output) {
    pending_.push_back(Pending{pts, std::move(output)});
}

// Samples carry no link to their picture, so this relies on the encoder giving them out in input
// order. The pts in the sample is overwritten, and a sample with nothing pending is dropped.
void H264EncoderState::deliver(H264Sample sample) {
    if (pending_.empty()) {
        return;
    }
    Pending owner = std::move(pending_.front());
    // Removed before its output runs, so a call back into this object no longer sees it.
    pending_.pop_front();
    sample.pts = owner.pts;
    if (owner.output) {
        owner.output(std::move(sample));
    }
}

// Takes the newest entry, so it must be called before another picture enters; older ones keep
// waiting.
void H264EncoderState::failLast() {
    if (pending_.empty()) {
        return;
    }
    Pending failed = std::move(pending_.back());
    pending_.pop_back();
    if (failed.output) {
        failed.output(failure(H264CompressorError::encodeFailed));
    }
}

void H264EncoderState::endAll(bool run) {
    while (!pending_.empty()) {
        Pending lost = std::move(pending_.front());
        pending_.pop_front();
        if (run && lost.output) {
            lost.output(failure(H264CompressorError::encodeFailed));
        }
    }
}

ThreadNameWhileOpening::ThreadNameWhileOpening(const char* name) {
    if (pthread_getname_np(pthread_self(), saved_, sizeof(saved_)) != 0) {
        // An empty saved name tells the destructor there is nothing to restore.
        saved_[0] = 0;
    }
    pthread_setname_np(pthread_self(), name);
}

ThreadNameWhileOpening::~ThreadNameWhileOpening() {
    if (saved_[0] != 0) {
        pthread_setname_np(pthread_self(), saved_);
    }
}

}  // namespace orvane
