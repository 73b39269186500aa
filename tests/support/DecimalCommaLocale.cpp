/*
 * Remembers the numeric locale, switches to the German one and puts the old one back on
 * destruction. If the first switch fails, the locale is compiled and the switch tried once more.
 */
#include "tests/support/DecimalCommaLocale.hpp"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvane::test {

namespace {
constexpr const char* localeName = "de_DE.UTF-8";

bool compileLocale() {
    // The static runs this once per process; later calls get the same answer, a failure included.
    static const bool compiled = [] {
        const auto folder = std::filesystem::temp_directory_path() / "orvane-test-locales";
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (folder / localeName).string() + "' >/dev/null 2>&1";
        // A locale compiled by an earlier run is used again.
        const bool present = std::filesystem::exists(folder / localeName / "LC_NUMERIC", ignored);
        if (!present && std::system(command.c_str()) != 0) {
            return false;
        }
        setenv("LOCPATH", folder.c_str(), 1);
        return true;
    }();
    return compiled;
}
}  // namespace

DecimalCommaLocale::DecimalCommaLocale() {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the returned string.
    previous_ = previous ? previous : "C";
    active_ = std::setlocale(LC_NUMERIC, localeName) != nullptr;
    if (!active_ && compileLocale()) {
        active_ = std::setlocale(LC_NUMERIC, localeName) != nullptr;
    }
    if (active_) {
        active_ = std::localeconv()->decimal_point[0] == ',';
    }
}

DecimalCommaLocale::~DecimalCommaLocale() {
    std::setlocale(LC_NUMERIC, previous_.c_str());
}

}  // namespace orvane::test
