// User defaults that live only as long as the object: what tests and tools hand to the engines.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "OrvaneKit/Settings/UserDefaults.hpp"

namespace orvane {

class MemoryUserDefaults final : public UserDefaults {
  public:
    std::optional<DefaultsValue> value(std::string_view key) const override;
    void setValue(std::string_view key, std::optional<DefaultsValue> value) override;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, DefaultsValue, std::less<>> values_;
};

}  // namespace orvane
