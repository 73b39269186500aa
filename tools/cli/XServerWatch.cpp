/*
 * Wraps one X client connection and reads its lost flag around each round trip, so a server that
 * vanishes turns into an empty or true result for the caller.
 */
#include "tools/cli/XServerWatch.hpp"

#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"

namespace orvane::cli {

std::unique_ptr<XServerWatch> XServerWatch::open(std::string& whyNot) {
    auto connection = xclient::XClientConnection::open("", whyNot);
    if (!connection) {
        return nullptr;
    }
    return std::unique_ptr<XServerWatch>(new XServerWatch(std::move(connection)));
}

// connection_ is declared before name_ and so is initialised first; name_ reads through it.
XServerWatch::XServerWatch(std::unique_ptr<xclient::XClientConnection> connection)
    : connection_(std::move(connection)), name_(DisplayString(connection_->display())) {}

XServerWatch::~XServerWatch() = default;

std::optional<Point> XServerWatch::pointer() {
    if (connection_->isLost()) {
        return std::nullopt;
    }
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    // The server can vanish during the query itself, so the flag is read again before the
    // coordinates are used.
    if (!XQueryPointer(connection_->display(), connection_->root(), &root, &child, &x, &y, &windowX, &windowY,
                       &mask) ||
        connection_->isLost()) {
        return std::nullopt;
    }
    return Point{double(x), double(y)};
}

bool XServerWatch::isGone() {
    if (!connection_->isLost()) {
        XSync(connection_->display(), False);
    }
    return connection_->isLost();
}

}  // namespace orvane::cli
