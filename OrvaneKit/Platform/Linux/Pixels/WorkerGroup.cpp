/*
 * Hands numbered jobs to waiting threads, with the caller doing job 0 and then blocking until the
 * others finish. The batch's state is shared under one mutex, and a generation counter tells
 * threads that a new batch has begun.
 */
#include "OrvaneKit/Platform/Linux/Pixels/WorkerGroup.hpp"

#include <pthread.h>

#include <algorithm>

namespace orvane::pixels {

WorkerGroup::WorkerGroup(int size) : size_(std::max(size, 1)) {}

WorkerGroup::~WorkerGroup() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void WorkerGroup::run(int count, const std::function<void(int)>& job) {
    count = std::clamp(count, 0, size_);
    if (count <= 1) {
        if (count == 1) {
            job(0);
        }
        return;
    }
    {
        std::lock_guard lock(mutex_);
        while (static_cast<int>(threads_.size()) < size_ - 1) {
            const int index = static_cast<int>(threads_.size()) + 1;
            threads_.emplace_back([this, index] { work(index); });
        }
        job_ = &job;
        count_ = count;
        remaining_ = count - 1;
        // A thread that starts waiting only after the notification still sees the changed number,
        // so it cannot miss its job.
        ++generation_;
    }
    wake_.notify_all();
    job(0);
    std::unique_lock lock(mutex_);
    // The threads use the caller's job through a pointer, so it must outlive their last call.
    done_.wait(lock, [&] { return remaining_ == 0; });
    job_ = nullptr;
}

void WorkerGroup::work(int index) {
    pthread_setname_np(pthread_self(), "orvane.convert");
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) {
            return;
        }
        seen = generation_;
        if (index >= count_) {
            continue;  // not needed in this batch
        }
        const std::function<void(int)>* job = job_;
        // Released while the job runs, or the jobs would run one after another.
        lock.unlock();
        (*job)(index);
        lock.lock();
        if (--remaining_ == 0) {
            done_.notify_one();
        }
    }
}

}  // namespace orvane::pixels
