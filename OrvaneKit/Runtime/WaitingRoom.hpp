// Bookkeeping for connections that wait (have not spoken, or not upgraded) with bounds in all and per
// peer address: which one goes when another arrives. A new one from an address that holds its bound
// pushes out the oldest of that address; beyond the bound in all, the address that holds the most
// loses its oldest (of equals, the one whose oldest is oldest). So a flood from one address, or from
// a few, only ever pushes out its own connections, never a lone one from elsewhere.
//
// Not thread-safe; the owner keeps it on one queue or under its lock. The bounds are small, so the
// choice is a plain scan.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

template <class Key>
class WaitingRoom {
  public:
    // One that has to go, already forgotten here: its key, its address, how many waited from that
    // address (it included) and whether it went for its address's bound (else for the bound in all).
    struct Eviction {
        Key key;
        std::string address;
        std::size_t fromAddress = 0;
        bool forItsAddress = false;
    };

    WaitingRoom(std::size_t maxInAll, std::size_t maxPerAddress)
        : maxInAll_(maxInAll), maxPerAddress_(maxPerAddress) {}

    // Makes room for one more from `address`: the one to let go first, if any.
    std::optional<Eviction> makeRoomFor(const std::string& address) {
        std::map<std::string_view, std::pair<std::size_t, const Entry*>> byAddress;  // count, oldest
        for (const auto& [key, entry] : entries_) {
            auto& [count, oldest] = byAddress[entry.address];
            ++count;
            if (!oldest || entry.order < oldest->order) {
                oldest = &entry;
            }
        }
        std::optional<Eviction> eviction;
        if (const auto own = byAddress.find(address);
            own != byAddress.end() && own->second.first >= maxPerAddress_) {
            eviction = Eviction{keyOf(own->second.second), address, own->second.first, true};
        } else if (entries_.size() >= maxInAll_ && !entries_.empty()) {
            const auto most =
                std::max_element(byAddress.begin(), byAddress.end(), [](const auto& a, const auto& b) {
                    return a.second.first != b.second.first ? a.second.first < b.second.first
                                                            : a.second.second->order > b.second.second->order;
                });
            eviction =
                Eviction{keyOf(most->second.second), std::string(most->first), most->second.first, false};
        }
        if (eviction) {
            entries_.erase(eviction->key);
        }
        return eviction;
    }

    void add(Key key, std::string address) { entries_[key] = Entry{key, std::move(address), ++arrived_}; }
    // Whether it was there.
    bool remove(const Key& key) { return entries_.erase(key) > 0; }
    void clear() { entries_.clear(); }
    bool contains(const Key& key) const { return entries_.contains(key); }
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        Key key;
        std::string address;
        std::uint64_t order = 0;  // of arrival: the smallest is the oldest
    };
    static Key keyOf(const Entry* entry) { return entry->key; }

    const std::size_t maxInAll_;
    const std::size_t maxPerAddress_;
    std::map<Key, Entry> entries_;
    std::uint64_t arrived_ = 0;
};

}  // namespace orvane
