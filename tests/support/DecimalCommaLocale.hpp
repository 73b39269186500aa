// Switches LC_NUMERIC to a locale with a decimal comma (de_DE.UTF-8) while it lives, compiling that
// locale into a temporary folder with localedef when the machine has none, so that tests can show
// that numbers are read and written independently of the process locale.
#pragma once

#include <string>

namespace orvane::test {

class DecimalCommaLocale {
  public:
    DecimalCommaLocale();
    ~DecimalCommaLocale();
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    // False when no such locale could be had; the process locale is then unchanged.
    bool active() const { return active_; }

  private:
    std::string previous_;
    bool active_ = false;
};

}  // namespace orvane::test
