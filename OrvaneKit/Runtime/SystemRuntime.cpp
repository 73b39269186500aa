#include "OrvaneKit/Runtime/SystemRuntime.hpp"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <asio/post.hpp>
#include <cstdlib>
#include <string>

namespace orvane {

namespace {

void nameThisThread(const std::string& name) {
    // Linux keeps 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// Fewer arenas than one per thread: freed memory pools in fewer places, where a trim finds it.
void limitMallocArenas() {
    static const bool limited = [] {
        if (!std::getenv("MALLOC_ARENA_MAX")) {
            mallopt(M_ARENA_MAX, SystemRuntime::maxMallocArenas);
        }
        return true;
    }();
    (void)limited;
}

double trimSeconds(double configured) {
    const char* text = std::getenv("ORVANE_TRIM_SECONDS");
    return text && *text ? std::atof(text) : configured;
}

}  // namespace

SystemRuntime::SystemRuntime(std::shared_ptr<MainQueue> mainQueue, Options options)
    : mainQueue_(std::move(mainQueue)),
      io_(std::make_unique<asio::io_context>()),
      lifetime_(std::make_shared<IoLifetime>(*io_)),
      work_(asio::make_work_guard(*io_)) {
    limitMallocArenas();
    unsigned ioThreads = options.ioThreads;
    if (ioThreads == 0) {
        ioThreads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    }
    const unsigned workerThreads = options.workerThreads == 0 ? 4 : options.workerThreads;
    for (unsigned i = 0; i < ioThreads; ++i) {
        ioThreads_.emplace_back([io = io_.get(), i] {
            nameThisThread("orvane.io." + std::to_string(i));
            io->run();
        });
    }
    pool_ = std::make_shared<asio::thread_pool>(workerThreads);
    for (unsigned i = 0; i < workerThreads; ++i) {
        asio::post(*pool_, [i] { nameThisThread("orvane.work." + std::to_string(i)); });
    }
    workers_ = std::make_shared<WorkerQueue>("orvane.workers", pool_->get_executor(), pool_);
    if (const double seconds = trimSeconds(options.trimCheckSeconds); seconds > 0) {
        trimTimer_ = std::make_unique<asio::steady_timer>(*io_);
        checkTrim(seconds);
    }
}

void SystemRuntime::checkTrim(double seconds) {
    trimTimer_->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds)));
    trimTimer_->async_wait([this, seconds](const std::error_code& error) {
        if (error) {
            return;  // the runtime ends
        }
        // Free bytes in all arenas (fordblks), and in mapped chunks never kept (so not counted).
        if (const auto info = mallinfo2(); info.fordblks > trimThresholdBytes) {
            malloc_trim(0);
        }
        checkTrim(seconds);
    });
}

SystemRuntime::~SystemRuntime() {
    work_.reset();
    io_->stop();
    pool_->stop();
    bool insideOwnThread = false;
    for (auto& thread : ioThreads_) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();  // the last owner let go from one of our own jobs
            insideOwnThread = true;
        } else {
            thread.join();
        }
    }
    pool_->join();
    lifetime_->end();
    if (insideOwnThread) {
        // The context is still running the job that destroys us: it cannot be destroyed under it.
        // Left to the end of the process, which is what such a last release means.
        (void)io_.release();
        (void)trimTimer_.release();
        return;
    }
    trimTimer_.reset();  // before its context
    io_.reset();
}

std::shared_ptr<SerialQueue> SystemRuntime::makeSerial(std::string label) {
    std::shared_ptr<SerialQueue> queue;
    lifetime_->use([&](asio::io_context& io) {
        queue =
            std::make_shared<SerialQueue>(std::move(label), asio::make_strand(io.get_executor()), lifetime_);
    });
    return queue;
}

}  // namespace orvane
