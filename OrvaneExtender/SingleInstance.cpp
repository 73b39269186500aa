/*
 * Lets copies of the application find and replace each other through a local socket that carries
 * one request per line. A starting copy looks for a listener with otherRunningCopy, lets
 * askToReplace settle which one stays, and then calls activate or quitAndWait on the connection it
 * already holds. InstanceServer is the listening side and answers those requests from the event
 * loop, while the asking side blocks with time limits. The command-line extender shares the same
 * socket path, so the "program" request tells the two programs apart.
 */
#include "OrvaneExtender/SingleInstance.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "OrvaneExtender/AppVersion.hpp"
#include "OrvaneExtender/Style.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::app {

QString instanceSocketPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) {
        return runtime + "/orvane-extender.socket";
    }
    // The user id keeps different users apart in the shared directory: id 1000 gives
    // /tmp/orvane-extender-1000.socket.
    return QString("/tmp/orvane-extender-%1.socket").arg(getuid());
}

StartLock::StartLock(const QString& socketPath) {
    const QByteArray path = (socketPath + ".lock").toLocal8Bit();
    // The lock belongs to the open file, so a child program that inherited the descriptor would
    // keep it held after release(); O_CLOEXEC prevents that.
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        kitLog(LogLevel::error, "cannot open %s (%s): the check for another copy runs unguarded",
               path.constData(), std::strerror(errno));
        return;
    }
    // Blocks until the current holder lets go; a signal can interrupt the wait, which then starts
    // again.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

StartLock::~StartLock() {
    release();
}

void StartLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);  // lets go of the lock
        // Makes a second release, such as the destructor's after an early one, do nothing.
        fd_ = -1;
    }
}

namespace {

constexpr int answerMilliseconds = 2000;

// Returns none when writing or waiting fails, an empty array when no answer is wanted, and
// otherwise the answer without its line end.
std::optional<QByteArray> request(QLocalSocket& socket, const QByteArray& line, bool wantsAnswer) {
    socket.write(line + "\n");
    if (!socket.waitForBytesWritten(answerMilliseconds)) {
        return std::nullopt;
    }
    if (!wantsAnswer) {
        return QByteArray();
    }
    QElapsedTimer clock;
    clock.start();
    while (!socket.canReadLine()) {
        // Each wait may last the full limit again: if part of a line arrives after 1900 ms, the
        // next wait can run to about 3900 ms.
        if (clock.elapsed() > answerMilliseconds || !socket.waitForReadyRead(answerMilliseconds)) {
            return std::nullopt;
        }
    }
    return socket.readLine().trimmed();
}

constexpr char applicationProgram[] = "orvane-extender";
constexpr char commandLineProgram[] = "orvane-extender-cli";

// The process at the other end of a local socket; 0 when unknown.
pid_t peerPid(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return 0;
    }
    return peer.pid;
}

// A process that is gone, or a zombie its parent has not collected yet, has quit.
bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0) {
        // Signal 0 only tests for existence. Any other error, such as a process we may not signal,
        // still means that it exists.
        return errno == ESRCH;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may contain some itself, so the last one counts:
    // in "42 (a) b) Z" it is at index 8 and the state letter at 10. An unreadable file gives no
    // match and counts as still running.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool waitUntilGone(pid_t pid, std::chrono::milliseconds patience) {
    QElapsedTimer clock;
    clock.start();
    while (!processGone(pid)) {
        if (clock.elapsed() >= patience.count()) {
            return false;
        }
        // Events are handled during the wait, so windows stay alive and handlers can run inside
        // this call. The sleep keeps the loop from spinning when no events are pending.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

}  // namespace

std::optional<pid_t> commandLineExtender(const QString& socketPath, const InstanceServer* own) {
    // While our own server holds the path, a command-line extender is known by the connection it
    // registered there, not by asking the path.
    if (own && own->isListening()) {
        return own->extenderPid();
    }
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(answerMilliseconds)) {
        return std::nullopt;
    }
    const pid_t pid = peerPid(socket);
    // A missing answer compares unequal to the name, so a silent listener is not taken for the
    // command-line extender.
    if (pid == 0 || pid == getpid() || request(socket, "program", true) != commandLineProgram) {
        return std::nullopt;
    }
    return pid;
}

QString extendRefusedMessage(pid_t extender) {
    return QString(
               "orvane-extender-cli extend runs in this session (pid %1); two extenders would fight over "
               "the same viewers. Stop it, then choose Extend again.")
        .arg(extender);
}

namespace OrvaneExtenderMain {

std::optional<RunningCopy> otherRunningCopy(const QString& socketPath) {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(socketPath);
    if (!socket->waitForConnected(answerMilliseconds)) {
        return std::nullopt;
    }
    const pid_t pid = peerPid(*socket);
    // Here a missing answer does not rule the listener out: a hung copy still counts as running
    // and can be replaced.
    if (pid == 0 || pid == getpid() || request(*socket, "program", true) == commandLineProgram) {
        return std::nullopt;
    }
    RunningCopy copy;
    copy.pid = pid;
    copy.description = QString::fromUtf8(request(*socket, "describe", true).value_or("unknown"));
    if (copy.description.isEmpty()) {
        copy.description = "unknown";
    }
    // The connection stays open with the result, so later requests reach the very process whose
    // pid was read.
    copy.socket = std::move(socket);
    return copy;
}

QString describeThisCopy() {
    return describeCopy(appVersion(), appBuild(), QCoreApplication::applicationDirPath());
}

bool askToReplace(const RunningCopy& other, Answer answer) {
    QMessageBox alert;
    alert.setWindowTitle("OrvaneExtender");
    alert.setIcon(QMessageBox::Information);
    alert.setText("OrvaneExtender is already running");
    alert.setInformativeText(
        "Only one copy can run at a time; two copies keep taking the same viewers from each other.");
    const QString copies = "Running: " + other.description + "\nThis one: " + describeThisCopy();
    auto* keep = alert.addButton("Keep Running Copy", QMessageBox::RejectRole);
    auto* replace = alert.addButton("Quit It and Open This One", QMessageBox::AcceptRole);
    // The two copies, in a small font, as one label of two lines between the texts and the buttons.
    auto* label = style::label(copies, &alert);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    label->setObjectName("copies");
    auto* grid = qobject_cast<QGridLayout*>(alert.layout());
    auto* buttons = alert.findChild<QDialogButtonBox*>();
    if (grid && buttons) {
        const int row = grid->rowCount();
        // With three rows in the grid, the label takes row 3 and the buttons move to row 4 across
        // all columns.
        grid->removeWidget(buttons);
        grid->addWidget(label, row, 2);
        grid->addWidget(buttons, row + 1, 0, 1, grid->columnCount());
    }
    alert.setDefaultButton(keep);
    alert.setWindowFlag(Qt::WindowStaysOnTopHint);
    kitLog(LogLevel::defaultLevel, "OrvaneExtender is already running (pid %d): %s", int(other.pid),
           copies.toUtf8().replace('\n', "; ").constData());
    if (answer != Answer::ask) {
        // Queued so that the click happens inside exec(); clicked before it, the dialog would open
        // afterwards and wait for a person.
        QMetaObject::invokeMethod(
            &alert, [&] { (answer == Answer::replace ? replace : keep)->click(); }, Qt::QueuedConnection);
    }
    alert.exec();
    // Closing the dialog without choosing counts as keeping the running copy.
    return alert.clickedButton() == replace;
}

void activate(RunningCopy& other) {
    // The answer itself is ignored, but waiting for it gives the other copy time to read the
    // request before this process goes on.
    request(*other.socket, "activate", true);
}

void quitAndWait(RunningCopy& other, QuitTimes times) {
    // No answer is awaited, since the copy may end before replying; the process disappearing is
    // what counts.
    request(*other.socket, "quit", false);
    if (waitUntilGone(other.pid, times.polite)) {
        return;
    }
    kitLog(LogLevel::defaultLevel, "the running copy (pid %d) did not quit: sending SIGTERM", int(other.pid));
    ::kill(other.pid, SIGTERM);
    if (waitUntilGone(other.pid, times.terminate)) {
        return;
    }
    kitLog(LogLevel::defaultLevel, "the running copy (pid %d) did not end: sending SIGKILL", int(other.pid));
    ::kill(other.pid, SIGKILL);
    // A process cannot ignore SIGKILL, so this wait has no deadline and the function returns once
    // the copy is gone.
    waitUntilGone(other.pid, std::chrono::milliseconds::max());
}

}  // namespace OrvaneExtenderMain

InstanceServer::InstanceServer(QString socketPath, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        // Several connections may be pending behind one signal, so all are taken.
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

InstanceServer::~InstanceServer() {
    server_.close();
}

bool InstanceServer::listen() {
    // Our own listener would answer the probe below and turn this into a false refusal.
    if (server_.isListening()) {
        return true;
    }
    // Asked first: QLocalServer binds elsewhere and renames the socket into place, which would take
    // the path from a live listener (another copy, or the command-line extender).
    QLocalSocket probe;
    probe.connectToServer(path_);
    if (probe.waitForConnected(500)) {
        return false;
    }
    // Nobody answers on a socket a killed copy left behind: it goes.
    QLocalServer::removeServer(path_);
    return server_.listen(path_);
}

std::optional<pid_t> InstanceServer::extenderPid() const {
    for (const auto& socket : extenders_) {
        if (socket && socket->state() == QLocalSocket::ConnectedState) {
            // The process is checked too, because a socket can still look connected until its
            // hang-up has been handled.
            if (const pid_t pid = peerPid(*socket); pid != 0 && !processGone(pid)) {
                return pid;
            }
        }
    }
    return std::nullopt;
}

void InstanceServer::answer(QLocalSocket* socket) {
    // One signal may bring several requests, and an unfinished line stays buffered until the rest
    // arrives.
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine().trimmed();
        if (line == "describe") {
            socket->write(OrvaneExtenderMain::describeThisCopy().toUtf8() + "\n");
        } else if (line == "activate") {
            socket->write("ok\n");
            emit activateRequested();
        } else if (line == "program") {
            socket->write(QByteArray(applicationProgram) + "\n");
        } else if (line == "extender") {
            // Open for as long as the command-line extender runs.
            extenders_.emplace_back(socket);
            kitLog(LogLevel::defaultLevel, "orvane-extender-cli extend runs beside us (pid %d)",
                   int(peerPid(*socket)));
            socket->write("ok\n");
        } else if (line == "role") {
            socket->write((role ? role() : QString("unknown")).toUtf8() + "\n");
        } else if (line == "quit") {
            // Sends no reply and keeps running, so quitAndWait on the other side goes on to its
            // signals.
            if (ignoresQuit) {
                continue;
            }
            socket->write("ok\n");
            // Pushes the reply out now, as the quit handler may end the process before the event
            // loop would send it.
            socket->flush();
            emit quitRequested();
        } else {
            // Answering even here spares the asker from waiting out its time limit.
            socket->write("unknown request\n");
        }
    }
}

}  // namespace orvane::app
