// One copy of the application per user session. A running copy listens on a local socket in
// $XDG_RUNTIME_DIR; a new copy that reaches it asks the user whether to keep that copy (which is then
// brought to the front) or to quit it and open this one. A socket left by a copy that was killed
// answers nobody and is replaced.
//
// The socket speaks lines: "describe" (answered with the copy's version, build and folder),
// "activate", "quit", "role" (answered "extend" or "monitor") and "program" ("orvane-extender").
// `orvane-extender-cli extend` holds the same socket while it runs (answering "program" with
// "orvane-extender-cli"), or, where the application holds it, keeps a connection open on which it said
// "extender": either way the application does not take the extend role beside it.
#pragma once

#include <sys/types.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvane::app {

// $XDG_RUNTIME_DIR/orvane-extender.socket; /tmp/orvane-extender-<uid>.socket without XDG_RUNTIME_DIR.
QString instanceSocketPath();

class InstanceServer;

// Held from before the check for another copy until this copy listens (or gives way), so that copies
// started at the same moment take the check one after the other: an flock on the socket's path plus
// ".lock", which the system lets go when the holder ends, however it ends. Blocks until it is held;
// where the file cannot be opened, it holds nothing (the check then runs unguarded, as before).
class StartLock {
  public:
    explicit StartLock(const QString& socketPath);
    ~StartLock();
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;
    // Lets go before the holder ends.
    void release();

  private:
    int fd_ = -1;
};

// The command-line extender that runs in this session: its process id, when one holds the socket or
// told `own` (this copy's server, may be null) that it extends.
std::optional<pid_t> commandLineExtender(const QString& socketPath, const InstanceServer* own);
// Why the extend role is refused while that extender runs.
QString extendRefusedMessage(pid_t extender);

// The other running copy, reached through its socket.
struct RunningCopy {
    std::unique_ptr<QLocalSocket> socket;
    // From the socket's peer credentials, so that a copy that does not answer can still be ended.
    pid_t pid = 0;
    QString description;
};

// The single-instance check's steps, in the order the entry point takes them.
namespace OrvaneExtenderMain {

// None also when the socket's holder is the command-line extender, which is not a copy of this program.
std::optional<RunningCopy> otherRunningCopy(const QString& socketPath);

// Which button of the alert to take without asking, for tests that run two copies.
enum class Answer { ask, keep, replace };

// Shows "OrvaneExtender is already running"; true for "Quit It and Open This One".
bool askToReplace(const RunningCopy& other, Answer answer = Answer::ask);

// This copy's line for the alert.
QString describeThisCopy();

// Brings the other copy to the front.
void activate(RunningCopy& other);

struct QuitTimes {
    std::chrono::milliseconds polite{10'000};    // after "quit", before SIGTERM
    std::chrono::milliseconds terminate{5'000};  // after SIGTERM, before SIGKILL
};

// Asks the other copy to quit, then ends it with SIGTERM and SIGKILL as each wait runs out; returns
// once its process is gone.
void quitAndWait(RunningCopy& other, QuitTimes times = {});

}  // namespace OrvaneExtenderMain

// The running copy's end of the socket.
class InstanceServer final : public QObject {
    Q_OBJECT
  public:
    explicit InstanceServer(QString socketPath, QObject* parent = nullptr);
    ~InstanceServer() override;

    // Listens, replacing a socket that nobody answers on; false when another copy or the command-line
    // extender listens there. True at once when listening already.
    bool listen();
    bool isListening() const { return server_.isListening(); }
    // The first command-line extender whose "extender" connection is still open.
    std::optional<pid_t> extenderPid() const;

    // Answers "role" questions.
    std::function<QString()> role;
    // Quit requests are ignored while set (a copy that hangs, for tests).
    bool ignoresQuit = false;

  signals:
    void activateRequested();
    void quitRequested();

  private:
    void answer(QLocalSocket* socket);

    QString path_;
    QLocalServer server_;
    std::vector<QPointer<QLocalSocket>> extenders_;
};

}  // namespace orvane::app
