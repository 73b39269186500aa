/*
 * Starts a program with both output streams joined in one pipe and gives its output to a test line
 * by line or as a whole. Bytes leave the pipe through readSome alone, while lineWhere and
 * readToEnd take them out of the shared buffer, so what one has consumed the other no longer sees.
 * Whichever of stop and wait reaps the child stores its status, and from then on neither signals
 * or waits for that process id again.
 */
#include "tests/integration/Network/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/integration/Network/NetworkTestSupport.hpp"

extern char** environ;

namespace orvane::test {

ChildProcess::ChildProcess(std::vector<std::string> argv) {
    int pipe[2];
    // The copies dup2 makes in the child do not carry the close-on-exec flag, so the program keeps
    // its output streams but neither original end of the pipe.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    // The spawn call needs a null-terminated array. The pointers refer into argv, which stays
    // untouched until the call is over.
    args.push_back(nullptr);
    const int error = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // Only the read end stays open here: with a write end left in this process, reading would
    // never reach the end of the output.
    output_ = pipe[0];
    // The destructor does not run for a constructor that throws, so the pipe is closed by hand.
    if (error != 0) {
        ::close(output_);
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::exchange(other.output_, -1)),
      buffer_(std::move(other.buffer_)),
      status_(other.status_) {}

ChildProcess::~ChildProcess() {
    stop();
    if (output_ >= 0) {
        ::close(output_);
    }
}

void ChildProcess::stop() {
    if (pid_ < 0 || status_) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    wait();
}

int ChildProcess::wait() {
    if (!status_ && pid_ >= 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = status;
    }
    return status_.value_or(-1);
}

bool ChildProcess::readSome() {
    pollfd ready{output_, POLLIN, 0};
    // A quiet 100 ms counts as "still open", which lets the callers look at their deadlines
    // between reads.
    if (::poll(&ready, 1, 100) != 1) {
        return true;
    }
    char chunk[4096];
    const auto count = ::read(output_, chunk, sizeof chunk);
    if (count <= 0) {
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(count));
    return true;
}

std::optional<std::string> ChildProcess::lineWhere(const std::function<bool(const std::string&)>& predicate) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        // An unfinished line waits in the buffer for its newline: "a\nb" yields "a" and leaves
        // "b".
        for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
            auto line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (predicate(line)) {
                return line;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline || !readSome()) {
            return std::nullopt;
        }
    }
}

std::string ChildProcess::readToEnd() {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    bool open = true;
    while (open && std::chrono::steady_clock::now() < deadline) {
        open = readSome();
    }
    if (open) {
        stop();  // it hangs: the test sees what came so far
    } else {
        wait();
    }
    return std::exchange(buffer_, {});
}

std::vector<std::string> ChildProcess::inHost(int host, std::vector<std::string> command) {
    // The command joins the mount and network namespaces of the host's process; "--" keeps nsenter
    // from taking the command's options as its own.
    std::vector<std::string> argv = {
        "nsenter", "-t", networkVariable("ORVANE_NET_HOST" + std::to_string(host) + "_PID"),
        "-m",      "-n", "--"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::string networkVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) {
        throw std::runtime_error(name + " is not set: run the test through scripts/private-net");
    }
    return value;
}

}  // namespace orvane::test
