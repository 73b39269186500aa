// Random identifiers in the standard 36-character text form (upper-case hexadecimal, version 4).
#pragma once

#include <string>
#include <string_view>

namespace orvane {

std::string newUuid();

// True for text of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX in hexadecimal of either case.
bool isUuidText(std::string_view text);

}  // namespace orvane
