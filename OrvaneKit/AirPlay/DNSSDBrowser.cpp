/*
 * Keeps a map of service instances and their TXT records by running the DNS-SD tool and reading
 * its lines. One long browse run reports instances coming and going; each new name gets a lookup
 * run of its own, which ends with its first TXT line or at the timeout. Line handlers only parse
 * and post, so the changes they lead to happen one after another on the serial queue. The mutex
 * guards the maps, the runs and the stopped flag, because stop(), found() and pending() may be
 * called from other threads. The change handler gets the whole map, with the mutex released.
 */
#include "OrvaneKit/AirPlay/DNSSDBrowser.hpp"

#include <cctype>
#include <utility>
#include <vector>

namespace orvane {

namespace {

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

// The object has to be owned by a shared_ptr, since start() and lookUp() take weak pointers to it
// from weak_from_this().
std::shared_ptr<DNSSDBrowser> DNSSDBrowser::create(Runtime& runtime, std::shared_ptr<LineSource> source,
                                                   std::string type, double lookupTimeout,
                                                   ChangeHandler onChange) {
    return std::shared_ptr<DNSSDBrowser>(
        new DNSSDBrowser(runtime, std::move(source), std::move(type), lookupTimeout, std::move(onChange)));
}

DNSSDBrowser::DNSSDBrowser(Runtime& runtime, std::shared_ptr<LineSource> source, std::string type,
                           double lookupTimeout, ChangeHandler onChange)
    : runtime_(runtime),
      source_(std::move(source)),
      type_(std::move(type)),
      lookupTimeout_(lookupTimeout),
      onChange_(std::move(onChange)),
      queue_(runtime.makeSerialQueue("orvane.dnssd")) {}

DNSSDBrowser::~DNSSDBrowser() {
    stop();
}

void DNSSDBrowser::start() {
    // Runs of an earlier copy that ended without stopping them need no clean-up here: every tool run is
    // tied to this process's life by the line source.
    if (!source_) {
        return;
    }
    std::weak_ptr<DNSSDBrowser> weak = weak_from_this();
    // The handler holds its own reference to the queue, so it can post without touching the
    // browser, and the weak pointer keeps a running tool from prolonging the browser's life.
    auto queue = queue_;
    auto run = source_->run({"-B", type_, "local."}, [weak, queue](const std::string& line) {
        auto parsed = parseBrowseLine(line);
        if (!parsed) {
            return;
        }
        queue->post([weak, parsed = std::move(*parsed)] {
            if (auto self = weak.lock()) {
                self->browseLine(parsed);
            }
        });
    });
    std::unique_lock lock(mutex_);
    // stop() may have run while the tool was being launched, when browse_ did not hold the run
    // yet, so the run is ended here. The flag is not reset, so a start() after stop() ends its run
    // at once too.
    if (stopped_) {
        lock.unlock();
        if (run) {
            run->terminate();
        }
        return;
    }
    browse_ = std::move(run);
}

void DNSSDBrowser::stop() {
    std::unique_ptr<LineRun> browse;
    std::map<std::string, std::unique_ptr<LineRun>> lookups;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        browse = std::move(browse_);
        lookups = std::move(lookups_);
        // A moved-from map has an unspecified content, so it is emptied explicitly.
        lookups_.clear();
    }
    // Outside the lock: a run may be delivering a line, whose handler only posts to the queue.
    if (browse) {
        browse->terminate();
    }
    for (auto& [name, run] : lookups) {
        if (run) {
            run->terminate();
        }
    }
}

std::map<std::string, TxtMap> DNSSDBrowser::found() const {
    std::lock_guard lock(mutex_);
    return found_;
}

std::set<std::string> DNSSDBrowser::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

// Runs on the serial queue. A new instance is not reported yet: it enters the map only when its
// TXT record arrives.
void DNSSDBrowser::browseLine(const BrowseLine& line) {
    if (line.added) {
        lookUp(line.name);
        return;
    }
    std::unique_lock lock(mutex_);
    // A removal while the instance is being looked up is ignored: its lookup decides.
    if (pending_.contains(line.name) || found_.erase(line.name) == 0) {
        return;
    }
    report(lock);
}

void DNSSDBrowser::lookUp(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        // A repeated "Add" for a name that is known or being looked up starts no second run.
        if (stopped_ || found_.contains(name) || pending_.contains(name)) {
            return;
        }
        pending_.insert(name);
    }
    std::weak_ptr<DNSSDBrowser> weak = weak_from_this();
    auto queue = queue_;
    auto run = source_->run({"-L", name, type_, "local."}, [weak, queue, name](const std::string& line) {
        if (weak.expired()) {
            return;
        }
        auto txt = parseTXTLine(line);
        if (!txt) {
            return;
        }
        queue->post([weak, name, txt = std::move(*txt)]() mutable {
            if (auto self = weak.lock()) {
                self->resolved(name, std::move(txt));
            }
        });
    });
    std::unique_ptr<LineRun> late;
    {
        // A TXT line may already have arrived, but resolved() waits on the same serial queue that
        // this method occupies, so the run is stored before resolved() looks for it.
        std::lock_guard lock(mutex_);
        if (stopped_) {
            late = std::move(run);
        } else if (run) {
            // A run that could not start leaves the name pending until the timeout.
            lookups_[name] = std::move(run);
        }
    }
    if (late) {
        late->terminate();
    }
    // Set even when no run was started, because this is what takes the name out of pending_ and
    // lets a later "Add" try again.
    queue_->postAfter(seconds(lookupTimeout_), [weak, name] {
        if (auto self = weak.lock()) {
            self->timedOut(name);
        }
    });
}

void DNSSDBrowser::resolved(const std::string& name, TxtMap txt) {
    std::unique_lock lock(mutex_);
    if (pending_.erase(name) == 0) {
        return;  // already resolved or timed out: a second TXT line of the same run
    }
    // The run is taken out under the lock but terminated only after report() has released the
    // mutex.
    auto run = lookups_.extract(name);
    found_[name] = std::move(txt);
    report(lock);
    if (!run.empty() && run.mapped()) {
        run.mapped()->terminate();
    }
}

// Gives up on a name without a report, as found_ has not changed. If the name was resolved in
// time, it is no longer pending and nothing happens.
void DNSSDBrowser::timedOut(const std::string& name) {
    std::unique_lock lock(mutex_);
    if (pending_.erase(name) == 0) {
        return;
    }
    auto run = lookups_.extract(name);
    lock.unlock();
    if (!run.empty() && run.mapped()) {
        run.mapped()->terminate();
    }
}

// Expects the lock held and returns with it released, so callers must not touch guarded members
// afterwards. The handler runs unlocked because the mutex is not recursive: a call from it to
// found() or stop() would otherwise deadlock.
void DNSSDBrowser::report(std::unique_lock<std::mutex>& lock) {
    auto copy = found_;
    lock.unlock();
    if (onChange_) {
        onChange_(copy);
    }
}

// "10:00:00.000  Add  2  4 local.  _airplay._tcp.  Living Room" gives six columns and the rest,
// "Living Room". The tool's heading line is refused because its second column is neither "Add" nor
// "Rmv".
std::optional<DNSSDBrowser::BrowseLine> DNSSDBrowser::parseBrowseLine(std::string_view line) {
    std::vector<std::string_view> parts;
    std::string_view rest = line;
    // Six splits at most; runs of spaces count as one, and the seventh part keeps its inner spaces.
    while (parts.size() < 6) {
        while (!rest.empty() && rest.front() == ' ') {
            rest.remove_prefix(1);
        }
        if (rest.empty()) {
            break;
        }
        const auto space = rest.find(' ');
        parts.push_back(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    if (!rest.empty()) {
        parts.push_back(rest);  // leading spaces of the name column are trimmed below
    }
    if (parts.size() != 7 || (parts[1] != "Add" && parts[1] != "Rmv")) {
        return std::nullopt;
    }
    return BrowseLine{parts[1] == "Add", std::string(trimmed(parts[6]))};
}

std::optional<TxtMap> DNSSDBrowser::parseTXTLine(std::string_view line) {
    if (line.empty() || line.front() != ' ' || line.find('=') == std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string> tokens;
    std::string token;
    bool escaped = false;
    for (const char c : line.substr(1)) {
        if (escaped) {
            token += c;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == ' ') {
            if (!token.empty()) {
                tokens.push_back(std::move(token));
                token.clear();
            }
        } else {
            token += c;
        }
    }
    if (!token.empty()) {
        tokens.push_back(std::move(token));
    }
    TxtMap txt;
    for (const auto& each : tokens) {
        // Only the first "=" separates, so "k=a=b" stores "a=b" under "k". A token without "=" is
        // dropped, and a repeated key keeps its last value.
        const auto equals = each.find('=');
        if (equals != std::string::npos) {
            txt[each.substr(0, equals)] = each.substr(equals + 1);
        }
    }
    if (txt.empty()) {
        return std::nullopt;
    }
    return txt;
}

}  // namespace orvane
