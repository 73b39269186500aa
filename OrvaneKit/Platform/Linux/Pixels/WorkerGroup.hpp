// A few persistent threads that run one batch of jobs at a time, for work that pays for being split
// (converting a large picture) but comes too often to start threads for. The calling thread runs the
// batch's first job itself; the threads are started when a batch first needs them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::pixels {

class WorkerGroup {
  public:
    // Up to `size` jobs at once, the caller's included (so size - 1 threads).
    explicit WorkerGroup(int size);
    ~WorkerGroup();
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    int size() const { return size_; }
    // Runs job(0) ... job(count - 1), count clamped to size(), and returns when all have returned.
    // Not for several callers at once.
    void run(int count, const std::function<void(int)>& job);

  private:
    void work(int index);

    int size_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(int)>* job_ = nullptr;
    int count_ = 0;
    int remaining_ = 0;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace orvane::pixels
