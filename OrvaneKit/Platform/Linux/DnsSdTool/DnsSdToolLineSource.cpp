/*
 * Runs a command-line tool as child processes and hands their standard output to a handler line by
 * line. run() posts the fork to a launcher thread and waits for the process id and the output
 * pipe, which a run object then owns. That object starts a reader thread that sleeps in poll on
 * the output and on a wake pipe. Terminating sets a flag under the delivery lock, wakes and joins
 * the reader, and only then ends and reaps the process.
 */
#include "OrvaneKit/Platform/Linux/DnsSdTool/DnsSdToolLineSource.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "OrvaneKit/Runtime/Utf8Text.hpp"

namespace orvane {

namespace {

// A file descriptor closed when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    // The source is left at -1, so a descriptor has one owner and is closed once.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// Close-on-exec keeps these ends out of every tool started later; a stray copy of a write end
// would keep the reader from seeing the end of the output.
bool makePipe(Fd& reading, Fd& writing) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    reading = Fd(fds[0]);
    writing = Fd(fds[1]);
    return true;
}

// A child that got through exec, and the read end of its standard output. Whoever takes it must
// also reap the process.
struct Started {
    pid_t pid = -1;
    Fd output;
};

// Forks and executes the tool. Runs on the launcher thread: PR_SET_PDEATHSIG fires when the thread
// that forked the child ends, so every child is forked from this one long-lived thread.
std::optional<Started> launch(const std::string& path, const std::vector<std::string>& arguments) {
    Fd outputRead, outputWrite, errorRead, errorWrite;
    if (!makePipe(outputRead, outputWrite) || !makePipe(errorRead, errorWrite)) {
        return std::nullopt;
    }
    // Everything that allocates is done before the fork. The strings must all be in place before
    // their pointers are taken, since growth would move them. For the path "/usr/bin/dns-sd" and
    // the argument "-B", argv is the path, "-B" and the closing null.
    std::vector<std::string> storage{path};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& each : storage) {
        argv.push_back(each.data());
    }
    argv.push_back(nullptr);
    // Read before the fork, so that the child can tell whether it has already been handed to
    // another parent.
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::nullopt;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(127);  // the parent ended before the death signal was armed
        }
        // Descriptors made by dup2 do not inherit close-on-exec, so the tool keeps its three
        // standard streams while the pipe ends they came from close at exec.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(outputWrite.get(), STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(path.c_str(), argv.data());
        // execv returns only on failure; its errno goes to the parent, which is waiting on the
        // error pipe.
        const int error = errno;
        [[maybe_unused]] auto written = ::write(errorWrite.get(), &error, sizeof error);
        ::_exit(127);
    }
    // The parent's copies of the write ends must go before the read below. With errorWrite open
    // here that read would never see the end of the pipe after a successful exec, and the output
    // would not end with the tool.
    outputWrite.reset();
    errorWrite.reset();
    // The error pipe closes on a successful exec and carries errno otherwise.
    int error = 0;
    ssize_t got;
    do {
        got = ::read(errorRead.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    // Any bytes mean that exec failed. The child is reaped here because no run will exist to do
    // it.
    if (got > 0) {
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return Started{pid, std::move(outputRead)};
}

// Waits for the process to end after SIGTERM, with SIGKILL when it lingers.
void endProcess(pid_t pid) {
    ::kill(pid, SIGTERM);
    // Polls every 5 milliseconds for up to two seconds, so a tool that obeys SIGTERM costs the
    // caller little time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        // An error other than EINTR, such as ECHILD, means there is no child left to wait for.
        if (done == pid || (done < 0 && errno != EINTR)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait needs no deadline.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// What the reader thread shares with its run: the thread keeps it alive, so a run dropped from its own
// line handler leaves the thread nothing freed to touch.
struct ReadState {
    Fd output;
    Fd wakeRead;
    LineSource::LineHandler onLine;
    // Held while a line is delivered, so that none is once terminate() returned. Recursive: a handler
    // may terminate its own run.
    std::recursive_mutex mutex;
    bool terminated = false;

    // The flag is checked under the lock that terminate() takes to set it, so a terminate() from
    // another thread waits until a handler in progress has returned.
    void deliver(const std::string& line) {
        std::lock_guard lock(mutex);
        if (!terminated && onLine) {
            onLine(line);
        }
    }

    void read() {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            pollfd fds[2] = {{output.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // The wake pipe goes before the output: lines still unread when the run is terminated
            // are not delivered.
            if (fds[1].revents != 0) {
                return;
            }
            const ssize_t got = ::read(output.get(), chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return;  // end of the output: a partial last line is dropped
            }
            buffer.append(chunk, static_cast<std::size_t>(got));
            std::size_t start = 0;
            // With "ab\ncd\nef" in the buffer this delivers "ab" and "cd", start ends at 6, and
            // the erase leaves "ef" to be joined by the next chunk. Repairing whole lines rather
            // than chunks keeps a character split between two reads intact.
            for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
                deliver(repairedUtf8(textBytes(std::string_view(buffer).substr(start, end - start))));
                start = end + 1;
            }
            buffer.erase(0, start);
        }
    }
};

class ToolRun final : public LineRun {
  public:
    ToolRun(Started started, LineSource::LineHandler onLine) : pid_(started.pid) {
        auto state = std::make_shared<ReadState>();
        state->output = std::move(started.output);
        state->onLine = std::move(onLine);
        state_ = state;
        // The state is complete before the thread starts. The reader runs only with a wake pipe,
        // as its poll has no timeout and terminate() could not stop it otherwise.
        if (makePipe(state->wakeRead, wakeWrite_)) {
            reader_ = std::thread([state] { state->read(); });
        }
    }
    ~ToolRun() override {
        terminate();
        // Destroying a std::thread that is still joinable would end the whole program.
        if (reader_.joinable()) {
            reader_.detach();  // dropped from its own line handler: the thread ends by itself
        }
    }

    void terminate() override {
        {
            // The lock is let go before the join below, since the reader may need it to finish a
            // delivery. A second call finds the flag set and returns, so the process is signalled
            // and reaped once.
            std::lock_guard lock(state_->mutex);
            if (state_->terminated) {
                return;
            }
            state_->terminated = true;
        }
        const char byte = 0;
        [[maybe_unused]] auto written = ::write(wakeWrite_.get(), &byte, 1);
        // A thread cannot join itself. When the handler calls this, the reader goes on after the
        // handler returns, has its further lines refused by the flag and leaves at the wake byte.
        if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) {
            reader_.join();
        }
        // Runs on the caller's thread and can hold it for about two seconds when the tool ignores
        // SIGTERM.
        endProcess(pid_);
    }

  private:
    const pid_t pid_;
    std::shared_ptr<ReadState> state_;
    Fd wakeWrite_;
    std::thread reader_;
};

}  // namespace

// One thread that runs posted jobs in order for as long as the source lives.
struct DnsSdToolLineSource::Launcher {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread thread;

    Launcher() {
        thread = std::thread([this] {
            std::unique_lock lock(mutex);
            for (;;) {
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                // The wait ends with an empty queue only when stopping, so jobs already posted
                // still run before the thread leaves.
                if (jobs.empty()) {
                    return;
                }
                auto job = std::move(jobs.front());
                jobs.pop_front();
                // Unlocked during the job, so that post() does not wait for a fork and exec.
                lock.unlock();
                job();
                lock.lock();
            }
        });
    }
    ~Launcher() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_all();
    }
};

std::shared_ptr<DnsSdToolLineSource> DnsSdToolLineSource::open(std::string path) {
    struct stat info {};
    // The regular-file test is needed beside X_OK, because a directory can carry the execute
    // permission too.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(path.c_str(), X_OK) != 0) {
        return nullptr;
    }
    return std::shared_ptr<DnsSdToolLineSource>(new DnsSdToolLineSource(std::move(path)));
}

DnsSdToolLineSource::DnsSdToolLineSource(std::string path)
    : path_(std::move(path)), launcher_(std::make_unique<Launcher>()) {}

// Defined here because the unique_ptr needs the complete Launcher to delete it.
DnsSdToolLineSource::~DnsSdToolLineSource() = default;

std::unique_ptr<LineRun> DnsSdToolLineSource::run(std::vector<std::string> arguments, LineHandler onLine) {
    std::promise<std::optional<Started>> promise;
    auto result = promise.get_future();
    // The job refers to locals of this call; waiting on the future below keeps them alive until
    // launch() has given its result.
    launcher_->post([&] { promise.set_value(launch(path_, arguments)); });
    auto started = result.get();
    if (!started) {
        return nullptr;
    }
    return std::make_unique<ToolRun>(std::move(*started), std::move(onLine));
}

}  // namespace orvane
