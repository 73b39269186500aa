/*
 * Formats a frame error as text, adding the offending number where its kind has one.
 */
#include "OrvaneKit/Protocol/FrameError.hpp"

namespace orvane {

std::string describe(const FrameError& error) {
    switch (error.kind) {
        case FrameError::Kind::unknownType:
            // The byte is promoted to int, so it prints as a number.
            return "unknownType(" + std::to_string(error.typeByte) + ")";
        case FrameError::Kind::oversize:
            return "oversize(" + std::to_string(error.announcedLength) + ")";
        case FrameError::Kind::malformed:
            break;
    }
    return "malformed";
}

}  // namespace orvane
