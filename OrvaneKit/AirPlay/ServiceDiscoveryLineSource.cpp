/*
 * Renders the results of the platform's service discovery as a DNS-SD tool's text lines. run()
 * chooses between browsing and lookup by the arguments, prints a heading and starts a discovery
 * whose handler prints the later lines from queue_. Each run has one RunState: the returned
 * RenderedRun owns it, while the discovery handler holds it weakly and does nothing once it is
 * gone. The state's lock orders printing against termination, and line handlers are called with it
 * held.
 */
#include "OrvaneKit/AirPlay/ServiceDiscoveryLineSource.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>

namespace orvane {

namespace {

// What the runs share with the discovery handlers: lines go out under the lock only while the run
// has not been terminated, so none arrives once terminate() returned. Recursive, so a line handler may
// end its own run.
struct RunState {
    std::recursive_mutex mutex;
    bool terminated = false;
    LineSource::LineHandler onLine;
    std::unique_ptr<DiscoveryHandle> handle;
    std::set<std::string> names;  // a browse's instances, for telling joins from leaves

    // Takes the lock itself, also when the browse handler already holds it; a mutex that is not
    // recursive would not allow that.
    void print(const std::string& line) {
        std::lock_guard lock(mutex);
        if (!terminated && onLine) {
            onLine(line);
        }
    }
};

class RenderedRun final : public LineRun {
  public:
    explicit RenderedRun(std::shared_ptr<RunState> state) : state_(std::move(state)) {}
    ~RenderedRun() override { terminate(); }

    // The handle is moved out under the lock, so a second call, such as the destructor's after an
    // explicit one, finds nothing to cancel.
    void terminate() override {
        std::unique_ptr<DiscoveryHandle> handle;
        {
            std::lock_guard lock(state_->mutex);
            state_->terminated = true;
            handle = std::move(state_->handle);
        }
        // Cancelled after this function's lock is released: should cancel() wait for a running
        // handler, that handler can still get the lock and finish.
        if (handle) {
            handle->cancel();
        }
    }

  private:
    std::shared_ptr<RunState> state_;
};

// A DNS label as the tool writes it inside a full name: spaces as "\032", dots and backslashes escaped.
std::string escapedLabel(const std::string& label) {
    std::string text;
    for (const char c : label) {
        // The digits are the decimal code of the space: "Den TV 1.2" becomes "Den\032TV\0321\.2".
        if (c == ' ') {
            text += "\\032";
        } else if (c == '.' || c == '\\') {
            text += '\\';
            text += c;
        } else {
            text += c;
        }
    }
    return text;
}

// A run terminated before its handle was stored cancels the handle at once.
void adopt(RunState& state, std::unique_ptr<DiscoveryHandle> handle) {
    {
        std::lock_guard lock(state.mutex);
        if (!state.terminated) {
            state.handle = std::move(handle);
            return;
        }
    }
    if (handle) {
        handle->cancel();
    }
}

// Leaves a final dot alone, so names given with or without one come out the same.
std::string withDot(const std::string& type) {
    return type.ends_with('.') ? type : type + ".";
}

}  // namespace

ServiceDiscoveryLineSource::ServiceDiscoveryLineSource(Runtime& runtime,
                                                       std::shared_ptr<ServiceDiscovery> discovery)
    : runtime_(runtime),
      discovery_(std::move(discovery)),
      queue_(runtime.makeSerialQueue("orvane.dnssd.lines")) {}

std::string ServiceDiscoveryLineSource::timestamp(const Clock& clock) {
    const auto now = clock.wallNow();
    const auto time = std::chrono::system_clock::to_time_t(now);
    // The part below a second: 12.345 seconds since the epoch is 12345 ms, which leaves 345.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    localtime_r(&time, &parts);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(millis));
    return text;
}

std::string ServiceDiscoveryLineSource::browseLine(const std::string& timestamp, bool added,
                                                   const std::string& interface, const std::string& type,
                                                   const std::string& name) {
    // Only the columns go through the fixed buffer, where snprintf cuts anything past 127
    // characters; the name is appended afterwards and stays whole. With a 12-character timestamp,
    // an interface of up to 3 characters and a dotted type of up to 20, the name starts at offset
    // 73.
    char columns[128];
    std::snprintf(columns, sizeof columns, "%s  %s %8d %3s %-20s %-20s ", timestamp.c_str(),
                  added ? "Add" : "Rmv", added ? 2 : 0, interface.empty() ? "0" : interface.c_str(), "local.",
                  withDot(type).c_str());
    return columns + name;
}

std::string ServiceDiscoveryLineSource::reachedLine(const std::string& timestamp, const std::string& name,
                                                    const std::string& type, const ResolvedService& service) {
    // For "Den TV", "_airplay._tcp", host "den.local" and port 7000, the text after the timestamp
    // is "Den\032TV._airplay._tcp.local. can be reached at den.local.:7000 (interface 0)".
    return timestamp + "  " + escapedLabel(name) + "." + withDot(type) + "local. can be reached at " +
           withDot(service.hostName) + ":" + std::to_string(service.port) + " (interface 0)";
}

std::string ServiceDiscoveryLineSource::txtLine(const TxtRecord& txt) {
    if (txt.empty()) {
        return {};
    }
    std::string line;
    for (const auto& entry : txt.entries()) {
        line += ' ';
        for (const char c : entry.key + "=" + entry.value) {
            if (c == ' ' || c == '\\') {
                line += '\\';
            }
            line += c;
        }
    }
    return line;
}

// Accepts "-B type domain" and "-L name type domain"; any other arguments, or a missing discovery,
// give null. A browse uses its domain only in the heading.
std::unique_ptr<LineRun> ServiceDiscoveryLineSource::run(std::vector<std::string> arguments,
                                                         LineHandler onLine) {
    if (!discovery_) {
        return nullptr;
    }
    auto state = std::make_shared<RunState>();
    state->onLine = std::move(onLine);
    // A strong pointer in the handler would form a cycle if the handle, which the state owns,
    // keeps its handler.
    std::weak_ptr<RunState> weak = state;
    if (arguments.size() == 3 && arguments[0] == "-B") {
        const std::string type = arguments[1];
        // The headings are printed on the caller's thread before run() returns, so the line
        // handler must be ready before the caller has the run.
        state->print("Browsing for " + type + "." + arguments[2]);
        state->print(
            "Timestamp     A/R    Flags  if Domain               Service Type         Instance Name");
        // Each call brings the full set of results, so joins and leaves come from comparing it
        // with the names of the previous call.
        auto handle = discovery_->browse(
            type, queue_, [clock = &runtime_.clock(), weak, type](const std::vector<BrowseResult>& results) {
                auto state = weak.lock();
                if (!state) {
                    return;
                }
                std::set<std::string> names;
                std::map<std::string, std::string> interfaces;
                for (const auto& result : results) {
                    names.insert(result.endpoint.name);
                    // An instance seen on several interfaces counts once, and emplace keeps the
                    // first interface listed for it.
                    interfaces.emplace(result.endpoint.name, result.endpoint.interface);
                }
                // Held over the whole comparison, so termination from another thread cannot fall
                // between its lines and `names` changes together with what was printed.
                std::lock_guard lock(state->mutex);
                const auto now = timestamp(*clock);
                // Removals come first: going from {A, B} to {B, C} prints "Rmv" for A, then "Add"
                // for C, and nothing for B.
                for (const auto& name : state->names) {
                    if (!names.contains(name)) {
                        state->print(browseLine(now, false, {}, type, name));
                    }
                }
                for (const auto& name : names) {
                    if (!state->names.contains(name)) {
                        state->print(browseLine(now, true, interfaces[name], type, name));
                    }
                }
                state->names = std::move(names);
            });
        adopt(*state, std::move(handle));
    } else if (arguments.size() == 4 && arguments[0] == "-L") {
        const std::string name = arguments[1];
        const std::string type = arguments[2];
        std::string domain = arguments[3];
        // Discovery is given the domain without its final dot, "local" for "local.", while the
        // heading keeps the argument as passed.
        if (domain.ends_with('.')) {
            domain.pop_back();
        }
        state->print("Lookup " + name + "." + type + "." + arguments[3]);
        auto handle = discovery_->resolve(
            ServiceEndpoint{name, type, domain, {}}, queue_,
            [clock = &runtime_.clock(), weak, name, type](Result<ResolvedService, NetworkError> result) {
                auto state = weak.lock();
                if (!state || !result) {
                    return;  // the tool prints nothing either; the caller's timeout ends the lookup
                }
                state->print(reachedLine(timestamp(*clock), name, type, *result));
                // An empty record prints no TXT line, so a caller waiting for one depends on its
                // own timeout here too.
                if (const auto txt = txtLine(result->txt); !txt.empty()) {
                    state->print(txt);
                }
            });
        adopt(*state, std::move(handle));
    } else {
        return nullptr;
    }
    return std::make_unique<RenderedRun>(state);
}

}  // namespace orvane
