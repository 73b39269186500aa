/*
 * Starts a KWin screen cast, connects to it through PipeWire and reports its end. start() connects
 * to KWin, lets the caller's request open a stream on the Connection, dispatches until KWin names
 * a PipeWire node, then connects to that node. From then on a thread of its own dispatches the
 * Wayland connection while the PipeWire stream reports through its end handler; both lead to
 * end(), which keeps the first error and passes it on. The destructor undoes this in order:
 * thread, PipeWire stream, Wayland connection.
 */
#include "OrvaneKit/Platform/Linux/KWin/KWinScreencast.hpp"

#include <wayland-client.h>

#include <chrono>

#include "OrvaneKit/Platform/Linux/Wlroots/WaylandClient.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"
#include "zkde-screencast-unstable-v1-client-protocol.h"

namespace orvane::kwin {

namespace {

constexpr std::chrono::seconds answerTimeout{5};

}  // namespace

// The Wayland side of one cast. It is the data pointer of the stream's listener, so it stays on
// the heap and only its unique_ptr moves from start() into the cast.
struct KWinScreencast::Connection {
    std::unique_ptr<wlroots::WaylandClient> client;
    zkde_screencast_unstable_v1* screencast = nullptr;
    std::uint32_t boundVersion = 0;
    zkde_screencast_stream_unstable_v1* stream = nullptr;
    // Written by the listeners on the thread that dispatches.
    bool created = false;
    std::uint32_t node = 0;
    std::optional<std::string> failed;
    std::atomic<bool> closed{false};

    // The members are still alive in this body, so the closes go out over `client`. With neither a
    // stream nor a screencast object there is nothing to wait for.
    ~Connection() {
        if (stream) {
            zkde_screencast_stream_unstable_v1_close(stream);
        }
        if (screencast) {
            zkde_screencast_unstable_v1_destroy(screencast);
        }
        if (client && (stream || screencast)) {
            // KWin removes a virtual output once it has read the close: let it, before this returns.
            client->roundtrip();
        }
    }
};

namespace {

void onClosed(void* data, zkde_screencast_stream_unstable_v1*) {
    static_cast<KWinScreencast::Connection*>(data)->closed = true;
}

void onCreated(void* data, zkde_screencast_stream_unstable_v1*, std::uint32_t node) {
    auto& connection = *static_cast<KWinScreencast::Connection*>(data);
    connection.node = node;
    connection.created = true;
}

void onFailed(void* data, zkde_screencast_stream_unstable_v1*, const char* error) {
    static_cast<KWinScreencast::Connection*>(data)->failed = error ? error : "";
}

const zkde_screencast_stream_unstable_v1_listener streamListener{onClosed, onCreated, onFailed};

// The pointer drawn into the pictures.
constexpr std::uint32_t pointerEmbedded = ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_EMBEDDED;

}  // namespace

// `request` has to set the connection's stream; leaving it null ends the start with an error.
// `refused` becomes true just for the missing grant, so a caller can tell that from failures such
// as a timeout.
std::unique_ptr<KWinScreencast> KWinScreencast::start(const std::string& socket, const std::string& what,
                                                      const std::function<void(Connection&)>& request,
                                                      std::string& whyNot, bool* refused) {
    if (refused) {
        *refused = false;
    }
    auto connection = std::make_unique<Connection>();
    connection->client = wlroots::WaylandClient::connect(socket, whyNot);
    if (!connection->client) {
        return nullptr;
    }
    connection->screencast = static_cast<zkde_screencast_unstable_v1*>(
        connection->client->bind(&zkde_screencast_unstable_v1_interface, version, &connection->boundVersion));
    if (!connection->screencast) {
        whyNot =
            "KWin grants zkde_screencast_unstable_v1 only to programs whose .desktop file lists it in "
            "X-KDE-Wayland-Interfaces";
        if (refused) {
            *refused = true;
        }
        return nullptr;
    }
    request(*connection);
    if (!connection->stream) {
        whyNot = "KWin offers zkde_screencast_unstable_v1 version " +
                 std::to_string(connection->boundVersion) + ", too old for " + what;
        return nullptr;
    }
    zkde_screencast_stream_unstable_v1_add_listener(connection->stream, &streamListener, connection.get());
    const auto deadline = std::chrono::steady_clock::now() + answerTimeout;
    // A dispatch may return before KWin has answered, so the time left is worked out anew each
    // turn: if 1200 ms have passed, the next wait is given 3800 ms, and unrelated events cannot
    // stretch the 5 seconds.
    while (!connection->created && !connection->failed && !connection->closed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            whyNot = "KWin announced no PipeWire node for " + what;
            return nullptr;
        }
        if (!connection->client->dispatch(left)) {
            whyNot = "the connection to KWin broke: " + connection->client->failure();
            return nullptr;
        }
    }
    if (!connection->created) {
        whyNot = "KWin refused the screen cast of " + what + ": " +
                 (connection->failed ? *connection->failed : std::string("it closed it"));
        return nullptr;
    }

    std::unique_ptr<KWinScreencast> cast(new KWinScreencast);
    cast->node_ = connection->node;
    cast->what_ = what;
    // Handed over before PipeWire is tried: if that fails, the cast's destructor closes KWin's
    // stream.
    cast->connection_ = std::move(connection);
    // The size is KWin's: the output's pixels.
    cast->pipeWire_ = pipewire::PipeWireStream::connect(cast->node_, 0, 0, 0, whyNot);
    if (!cast->pipeWire_) {
        return nullptr;
    }
    cast->pipeWire_->setEndHandler([self = cast.get()](bool failed, const std::string& why) {
        const std::string stream = "the PipeWire stream of " + self->what_;
        self->end(
            failed ? CaptureSourceError{CaptureSourceError::Code::connectionLost, stream + " failed: " + why}
                   : CaptureSourceError{CaptureSourceError::Code::displayGone, stream + " was disconnected"});
    });
    cast->thread_ = std::thread([self = cast.get()] { self->run(); });
    kitLog(LogLevel::info, "kwin: screen cast of %s (zkde_screencast_unstable_v1 version %u, node %u)",
           what.c_str(), cast->connection_->boundVersion, cast->node_);
    return cast;
}

std::unique_ptr<KWinScreencast> KWinScreencast::streamVirtualOutput(const std::string& socket,
                                                                    const VirtualOutput& output,
                                                                    std::string& whyNot, bool* refused) {
    return start(
        socket, "virtual output " + output.name,
        [&](Connection& connection) {
            // Sending a request the bound version lacks would be a protocol error that ends the
            // connection; the stream stays null instead and start() reports it. A scale of 1.5
            // travels as 384, in steps of 1/256.
            if (connection.boundVersion >= ZKDE_SCREENCAST_UNSTABLE_V1_STREAM_VIRTUAL_OUTPUT_SINCE_VERSION) {
                connection.stream = zkde_screencast_unstable_v1_stream_virtual_output(
                    connection.screencast, output.name.c_str(), output.width, output.height,
                    wl_fixed_from_double(output.scale), pointerEmbedded);
            }
        },
        whyNot, refused);
}

std::unique_ptr<KWinScreencast> KWinScreencast::streamOutput(const std::string& socket,
                                                             const std::string& outputName,
                                                             std::string& whyNot, bool* refused) {
    return start(
        socket, "output " + outputName,
        [&](Connection& connection) {
            if (wl_output* output = connection.client->output(outputName)) {
                connection.stream =
                    zkde_screencast_unstable_v1_stream_output(connection.screencast, output, pointerEmbedded);
            }
        },
        whyNot, refused);
}

// wake() ends a dispatch that could otherwise wait up to 500 ms. The join comes first so that
// run() is not using `connection_` while it is torn down; the end handler is removed before the
// stream goes because it holds a raw pointer to this cast.
KWinScreencast::~KWinScreencast() {
    stopping_ = true;
    if (connection_) {
        connection_->client->wake();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    if (pipeWire_) {
        pipeWire_->setEndHandler(nullptr);
        pipeWire_.reset();
    }
    connection_.reset();
    kitLog(LogLevel::info, "kwin: screen cast of %s closed", what_.c_str());
}

void KWinScreencast::run() {
    while (!stopping_) {
        if (!connection_->client->dispatch(std::chrono::milliseconds(500))) {
            end({CaptureSourceError::Code::connectionLost,
                 "the connection to KWin broke: " + connection_->client->failure()});
            return;
        }
        if (connection_->closed) {
            end({CaptureSourceError::Code::displayGone, "KWin closed the screen cast of " + what_});
            return;
        }
    }
}

// Blocks the caller, asking every 5 ms until the PipeWire stream has agreed on a size, for about 5
// seconds at most; a broken stream gives false without waiting that long.
bool KWinScreencast::pixelSize(int& width, int& height) const {
    const auto deadline = std::chrono::steady_clock::now() + answerTimeout;
    while (!pipeWire_->negotiated(width, height)) {
        if (pipeWire_->broken() || std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A handler set after the end is called right away with the stored error, so no end is missed.
// Handlers run with `endMutex_` held: once setting a null handler returns, the old one is not
// called again, but a handler must not set handlers itself, as that would lock the mutex twice.
void KWinScreencast::setEndHandler(EndHandler handler) {
    std::lock_guard lock(endMutex_);
    onEnd_ = std::move(handler);
    if (onEnd_ && end_) {
        onEnd_(*end_);
    }
}

void KWinScreencast::setOwnerEndHandler(EndHandler handler) {
    std::lock_guard lock(endMutex_);
    onOwnerEnd_ = std::move(handler);
    if (onOwnerEnd_ && end_) {
        onOwnerEnd_(*end_);
    }
}

// Two sources can report one ending: when KWin closes the cast, PipeWire may disconnect as well.
// The first call wins and later ones return early, so the handlers hear of one error. The owner's
// handler runs second.
void KWinScreencast::end(const CaptureSourceError& error) {
    std::lock_guard lock(endMutex_);
    if (end_) {
        return;
    }
    end_ = error;
    kitLog(LogLevel::info, "kwin: %s", error.message.c_str());
    if (onEnd_) {
        onEnd_(error);
    }
    if (onOwnerEnd_) {
        onOwnerEnd_(error);
    }
}

}  // namespace orvane::kwin
