// Finds the instances of one DNS-SD service type with their TXT records by reading the text lines of a
// DNS-SD tool: one browse run for the browser's life, one lookup run per newly seen instance, which
// ends with its first TXT line or its timeout. All state lives on the serial queue "orvane.dnssd".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "OrvaneKit/AirPlay/AirPlayReceiver.hpp"
#include "OrvaneKit/Platform/LineSource.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"

namespace orvane {

class DNSSDBrowser : public std::enable_shared_from_this<DNSSDBrowser> {
  public:
    // Called on the browser's queue with the whole map of resolved instances after every change.
    using ChangeHandler = std::function<void(const std::map<std::string, TxtMap>& found)>;

    struct BrowseLine {
        bool added = false;
        std::string name;
        friend bool operator==(const BrowseLine&, const BrowseLine&) = default;
    };

    // Starts nothing. The runtime outlives the browser.
    static std::shared_ptr<DNSSDBrowser> create(Runtime& runtime, std::shared_ptr<LineSource> source,
                                                std::string type, double lookupTimeout,
                                                ChangeHandler onChange);
    ~DNSSDBrowser();
    DNSSDBrowser(const DNSSDBrowser&) = delete;
    DNSSDBrowser& operator=(const DNSSDBrowser&) = delete;

    const std::string& type() const { return type_; }
    double lookupTimeout() const { return lookupTimeout_; }

    // Starts the browse run; once per browser.
    void start();
    // Ends every run; `found` stays. Safe to call twice; not from the browser's queue.
    void stop();

    // The resolved instances and those being looked up (tests).
    std::map<std::string, TxtMap> found() const;
    std::set<std::string> pending() const;

    // A browse line: (added or removed, instance name); none for headers, status and other lines.
    static std::optional<BrowseLine> parseBrowseLine(std::string_view line);
    // A lookup's TXT line (a space, then escaped key=value tokens); none for any other line.
    static std::optional<TxtMap> parseTXTLine(std::string_view line);

  private:
    DNSSDBrowser(Runtime& runtime, std::shared_ptr<LineSource> source, std::string type, double lookupTimeout,
                 ChangeHandler onChange);

    void browseLine(const BrowseLine& line);
    void lookUp(const std::string& name);
    void resolved(const std::string& name, TxtMap txt);
    void timedOut(const std::string& name);
    void report(std::unique_lock<std::mutex>& lock);

    Runtime& runtime_;
    const std::shared_ptr<LineSource> source_;
    const std::string type_;
    const double lookupTimeout_;
    const ChangeHandler onChange_;
    const std::shared_ptr<Queue> queue_;

    // Changed by jobs of queue_ and by stop(), which may run on any other thread.
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::unique_ptr<LineRun> browse_;
    std::map<std::string, TxtMap> found_;
    std::set<std::string> pending_;
    std::map<std::string, std::unique_ptr<LineRun>> lookups_;
};

}  // namespace orvane
