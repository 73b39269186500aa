/*
 * Turns a started run into a shared record of its arguments, its line handler and a terminated
 * flag. The list here and the handle given to the caller hold the same record, so a test can still
 * find and inspect a run after its handle is gone. Printed text goes straight to the run's handler
 * on the calling thread with no lock held, so the handler may itself start or look up runs.
 */
#include "tests/support/FakeLineSource.hpp"

#include <algorithm>

namespace orvane::test {

namespace {

class FakeRun final : public LineRun {
  public:
    explicit FakeRun(std::shared_ptr<FakeLineSource::Run> run) : run_(std::move(run)) {}
    // Dropping the handle ends the run just as terminate() does; the record stays in the list with
    // its flag set.
    ~FakeRun() override { terminate(); }
    void terminate() override { run_->terminated = true; }

  private:
    std::shared_ptr<FakeLineSource::Run> run_;
};

}  // namespace

void FakeLineSource::failRuns(std::string firstArgument) {
    std::lock_guard lock(mutex_);
    failing_.push_back(std::move(firstArgument));
}

std::vector<std::shared_ptr<FakeLineSource::Run>> FakeLineSource::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

std::shared_ptr<FakeLineSource::Run> FakeLineSource::find(const std::vector<std::string>& arguments) const {
    std::lock_guard lock(mutex_);
    // Searched from the newest run back, so after a restart with equal arguments the later run is
    // found, not the ended one.
    const auto found = std::find_if(runs_.rbegin(), runs_.rend(),
                                    [&](const auto& run) { return run->arguments == arguments; });
    return found == runs_.rend() ? nullptr : *found;
}

std::shared_ptr<FakeLineSource::Run> FakeLineSource::lookup(const std::string& name) const {
    return find({"-L", name, "_airplay._tcp", "local."});
}

std::shared_ptr<FakeLineSource::Run> FakeLineSource::browse() const {
    return find({"-B", "_airplay._tcp", "local."});
}

std::size_t FakeLineSource::runningCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(runs_.begin(), runs_.end(), [](const auto& run) { return !run->terminated; }));
}

void FakeLineSource::print(const std::shared_ptr<Run>& run, const std::string& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        // Asked again before each line, because the handler may have terminated the run while it
        // took the line before.
        if (run->terminated) {
            return;
        }
        // "a\nb" gives "a" and "b"; "a\n" gives "a" and then an empty line, as start may equal the
        // size of the text.
        run->onLine(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return;
        }
        start = end + 1;
    }
}

std::unique_ptr<LineRun> FakeLineSource::run(std::vector<std::string> arguments, LineHandler onLine) {
    std::lock_guard lock(mutex_);
    // A refused start leaves no record, so runs() and runningCount() don't show it.
    if (!arguments.empty() &&
        std::find(failing_.begin(), failing_.end(), arguments.front()) != failing_.end()) {
        return nullptr;
    }
    auto run = std::make_shared<Run>(Run{std::move(arguments), std::move(onLine), false});
    runs_.push_back(run);
    return std::make_unique<FakeRun>(run);
}

}  // namespace orvane::test
