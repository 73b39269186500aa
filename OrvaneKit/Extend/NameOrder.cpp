/*
 * Builds a comparison key for each name by normalising it through ICU, then compares the keys as
 * bytes, with plain ASCII skipping ICU altogether.
 */
#include "OrvaneKit/Extend/NameOrder.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <limits>

namespace orvane {

namespace {

// UTF-8 text whose bytes are all ASCII is already in NFC.
bool isAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

}  // namespace

// When ICU reports a failure, the input comes back unchanged, so a comparison still gets an
// answer, based on the raw bytes.
std::string nfcNormalized(std::string_view utf8) {
    if (isAscii(utf8)) {
        return std::string(utf8);
    }
    // ICU takes the length as a signed 32-bit number, so longer text skips normalisation instead
    // of having its size cut by the cast below.
    if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::string(utf8);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) {
        return std::string(utf8);
    }
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    const icu::UnicodeString normal = nfc->normalize(source, status);
    if (U_FAILURE(status)) {
        return std::string(utf8);
    }
    std::string out;
    normal.toUTF8String(out);
    return out;
}

int compareNames(std::string_view a, std::string_view b) {
    // Byte order of UTF-8 is code point order.
    const std::string left = nfcNormalized(a);
    const std::string right = nfcNormalized(b);
    // Bytes compare as unsigned values, so "z" (0x7A) sorts before "é" (0xC3 0xA9).
    const int order = left.compare(right);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace orvane
