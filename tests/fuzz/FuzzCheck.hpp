// What the fuzz targets share: a check that stops the run on a broken property (a finding, like a
// crash), and a reader that takes the fuzzer's bytes apart into choices and payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace orvane::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

#define ORVANE_FUZZ_CHECK(condition) \
    ((condition) ? void() : ::orvane::fuzz::fail(#condition, __FILE__, __LINE__))

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

    // The next byte, 0 once none are left.
    std::uint8_t byte() {
        if (rest_.empty()) {
            return 0;
        }
        const std::uint8_t value = rest_.front();
        rest_ = rest_.subspan(1);
        return value;
    }
    std::span<const std::uint8_t> rest() const { return rest_; }

  private:
    std::span<const std::uint8_t> rest_;
};

}  // namespace orvane::fuzz
