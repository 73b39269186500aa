#include "OrvaneKit/Platform/Linux/KWin/KWinBackends.hpp"

namespace orvane::kwin {

KWinParts defaultKWinParts() {
    return {};
}

}  // namespace orvane::kwin
