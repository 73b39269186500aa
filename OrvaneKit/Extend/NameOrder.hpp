// The order in which viewers are listed: names compared by Unicode code points after NFC
// normalisation, so that canonically equivalent spellings ("é" as one code point or as "e" and a
// combining accent) compare equal. A total order; ICU stays inside the source file.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// The NFC form of UTF-8 text; ill-formed sequences become U+FFFD.
std::string nfcNormalized(std::string_view utf8);

// Negative, zero or positive as `a` sorts before, with or after `b`.
int compareNames(std::string_view a, std::string_view b);

}  // namespace orvane
