// One copy of the application per user session. A running copy listens on a local socket in
// $XDG_RUNTIME_DIR; a new copy that reaches it asks the user whether to keep that copy (which is then
// brought to the front) or to quit it and open this one. A socket left by a copy that was killed
// answers nobody and is replaced.
//
// The socket speaks lines: "describe" (answered with the copy's version, build and folder),
// "activate", "quit" and "role" (answered "extend" or "monitor").
#pragma once

#include <sys/types.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvane::app {

// $XDG_RUNTIME_DIR/orvane-extender.socket; /tmp/orvane-extender-<uid>.socket without XDG_RUNTIME_DIR.
QString instanceSocketPath();

// The other running copy, reached through its socket.
struct RunningCopy {
    std::unique_ptr<QLocalSocket> socket;
    // From the socket's peer credentials, so that a copy that does not answer can still be ended.
    pid_t pid = 0;
    QString description;
};

// The single-instance check's steps, in the order the entry point takes them.
namespace OrvaneExtenderMain {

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

    // Listens, replacing a socket that nobody answers on; false when another copy listens there.
    bool listen();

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
};

}  // namespace orvane::app
