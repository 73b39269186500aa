// Two copies of the program meeting at start-up, each in a process of its own with a private
// runtime folder: the second one shows the already-running alert, and its two answers keep the first
// copy (brought to the front) or end it, by asking, then by SIGTERM, then by SIGKILL when it hangs.
// The command-line extender and the application's extend role exclude each other.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "OrvaneExtender/SingleInstance.hpp"
#include "tests/integration/App/CommandLineExtender.hpp"

using orvane::test::ask;
using orvane::test::CommandLineExtender;
using orvane::test::listenerOf;

namespace {

// A copy of the program, ended by its process id when the test lets go of it.
class Copy {
  public:
    // Returns as soon as the process is launched, without waiting for it to be ready, so a test
    // that needs the socket held must call waitForListener first. Two copies meet only when they
    // get the same runtimeDir. With the offscreen platform and no DISPLAY the windows need no X
    // server.
    Copy(const QString& runtimeDir, const QString& configDir, QStringList arguments) {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtimeDir);
        environment.insert("XDG_CONFIG_HOME", configDir);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.remove("DISPLAY");
        // Qt's offscreen platform and fontconfig keep some allocations until exit.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(ORVANE_APP_PATH, arguments);
    }
    ~Copy() {
        // processId() is 0 once the process has ended, and kill(0, SIGKILL) would hit the whole
        // process group, the test runner included.
        if (process_.state() != QProcess::NotRunning) {
            ::kill(pid_t(process_.processId()), SIGKILL);
            process_.waitForFinished(5000);
        }
    }
    QProcess& process() { return process_; }
    pid_t pid() const { return pid_t(process_.processId()); }
    QString output() {
        // readAll() drains the pipe, so what was read is kept in output_; a later call still finds
        // lines that an earlier one consumed. Standard error is in it too, as the channels are
        // merged.
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }
    // Polls until the text has appeared anywhere in the output since the start, so a line printed
    // before the call counts as well.
    bool waitForOutput(const QString& text, int milliseconds) {
        QElapsedTimer clock;
        clock.start();
        while (!output().contains(text)) {
            if (clock.elapsed() > milliseconds || process_.state() == QProcess::NotRunning) {
                // One more read, because the last lines may have arrived between the loop's check
                // and the end of the process.
                return output().contains(text);
            }
            // Short waits let the loop look at the clock and the process state about ten times a
            // second.
            process_.waitForReadyRead(100);
        }
        return true;
    }

  private:
    QProcess process_;
    QString output_;
};

// Waits for this very process to hold the socket, not just for somebody to. The pid must be that
// of a started process, since listenerOf gives 0 for nobody. A probe can itself take up to a
// second, so the limit may be overrun by about that much.
bool waitForListener(const QString& path, pid_t pid, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (listenerOf(path) != pid) {
        if (clock.elapsed() > milliseconds) {
            return false;
        }
        QTest::qWait(100);
    }
    return true;
}

}  // namespace

class SingleInstanceTests : public QObject {
    Q_OBJECT

  private:
    // Both folders last for the whole run and are shared by the tests, which Qt Test runs in the
    // order they are declared. A copy left running would hold the socket in the next test, and a
    // stored role stays until storeRole replaces it.
    QTemporaryDir runtime_;
    QTemporaryDir config_;

    QString socketPath() const { return runtime_.path() + "/orvane-extender.socket"; }
    // Replaces the whole defaults file, so other settings stored there are lost; call it before
    // the copy that should read it starts. For "extend" the file holds {"Orvane.role":"extend"}. A
    // failing QVERIFY here leaves only this helper, though the test is still marked as failed.
    void storeRole(const char* role) {
        QDir().mkpath(config_.path() + "/orvane-extender");
        QFile stored(config_.path() + "/orvane-extender/defaults.json");
        QVERIFY(stored.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stored.write(QByteArray("{\"Orvane.role\":\"") + role + "\"}\n");
    }
    std::unique_ptr<Copy> start(QStringList arguments = {}) {
        return std::make_unique<Copy>(runtime_.path(), config_.path(), arguments);
    }

  private slots:
    void theFrontEndDoesNotExtendBesideTheApplicationInTheExtendRole() {
        const struct {
            const char* role;
            bool refused;
        } cases[] = {{"extend", true}, {"monitor", false}};
        // The copy is killed at the end of each round, which frees the socket for the next case.
        // The monitor case comes last, so that role stays stored for the tests after it.
        for (const auto& c : cases) {
            storeRole(c.role);
            auto app = start();
            QVERIFY(waitForListener(socketPath(), app->pid(), 20000));

            QProcess cli;
            auto environment = QProcessEnvironment::systemEnvironment();
            environment.insert("XDG_RUNTIME_DIR", runtime_.path());
            // The same runtime folder lets the two programs meet at the socket, while a separate
            // settings folder keeps the role stored for the application away from the command-line
            // one.
            environment.insert("XDG_CONFIG_HOME", config_.path() + "/cli");
            environment.remove("DISPLAY");  // past the check it stops at once, before any network
            cli.setProcessEnvironment(environment);
            cli.setProcessChannelMode(QProcess::MergedChannels);
            cli.start(ORVANE_CLI_PATH, {"extend", "--address", "127.0.0.1:9"});
            QVERIFY(cli.waitForFinished(20000));
            const QString output = QString::fromUtf8(cli.readAll());
            // Both cases exit with 1, so only this message tells a refusal from the missing
            // display.
            QCOMPARE(output.contains("two extenders would fight over the same viewers"), c.refused);
            QCOMPARE(cli.exitCode(), 1);  // refused, or no X display
            if (c.refused) {
                QVERIFY(output.contains("OrvaneExtender runs in the extend role"));
            }
        }
    }

    void anApplicationStartedBesideTheCommandLineExtenderRunsAsMonitorAndTakesTheSocketLater() {
        storeRole("extend");
        auto cli = std::make_unique<CommandLineExtender>(runtime_.path(), config_.path() + "/cli");
        QVERIFY(waitForListener(socketPath(), cli->pid(), 20000));
        auto app = start();
        const QString refused = QString(
                                    "extend role refused: orvane-extender-cli extend runs in this session "
                                    "(pid %1); two extenders would fight over the same viewers.")
                                    .arg(cli->pid());
        QVERIFY2(app->waitForOutput(refused, 20000), qPrintable(app->output()));
        QVERIFY(!app->output().contains("already running"));
        QCOMPARE(listenerOf(socketPath()), cli->pid());
        // A second command-line extender is not refused: the holder is not the application.
        CommandLineExtender second(runtime_.path(), config_.path() + "/cli");
        // Time for a refusal to end the process; checked right after the start, running() would be
        // true either way. qWait also runs the event loop, through which QProcess notices an exit.
        QTest::qWait(1500);
        QVERIFY(second.running());
        QCOMPARE(listenerOf(socketPath()), cli->pid());
        // Ended before the first extender, so that it cannot take the freed socket in place of the
        // application.
        second.end(SIGKILL);

        cli->end(SIGTERM);
        QVERIFY(waitForListener(socketPath(), app->pid(), 20000));
        // The application stays in the monitor role even though the extender that kept it from
        // extending is gone.
        QCOMPARE(ask(socketPath(), "role"), QByteArray("monitor"));
        QCOMPARE(ask(socketPath(), "program"), QByteArray("orvane-extender"));
        storeRole("monitor");  // as the copies of the other tests expect
    }

    void keepingTheRunningCopyBringsItToTheFront() {
        auto first = start();
        QVERIFY(waitForListener(socketPath(), first->pid(), 20000));
        auto second = start({"--answer-already-running=keep"});
        QVERIFY(second->process().waitForFinished(20000));
        QCOMPARE(second->process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->process().exitCode(), 0);
        const QString alert = second->output();
        QVERIFY2(alert.contains("OrvaneExtender is already running"), qPrintable(alert));
        // Both copies are started from the same binary, hence the same version in both lines. A
        // new version or build number has to be entered here too.
        QVERIFY(alert.contains("Running: version 0.1.0 (Build 1) at "));
        QVERIFY(alert.contains("This one: version 0.1.0 (Build 1) at "));
        QVERIFY(first->waitForOutput("asked to come to the front", 5000));
        QCOMPARE(listenerOf(socketPath()), first->pid());
    }

    void replacingEndsTheRunningCopyFirst() {
        auto first = start();
        QVERIFY(waitForListener(socketPath(), first->pid(), 20000));
        auto second = start({"--answer-already-running=replace"});
        QVERIFY(first->process().waitForFinished(20000));
        // NormalExit excludes death by an unhandled signal, but a handled SIGTERM would pass as
        // well; the check for SIGTERM in the second copy's output rules that out.
        QCOMPARE(first->process().exitStatus(), QProcess::NormalExit);
        QVERIFY(waitForListener(socketPath(), second->pid(), 20000));
        QVERIFY(!second->output().contains("SIGTERM"));
    }

    void aCopyThatIgnoresTheRequestGetsSigterm() {
        auto first = start({"--ignore-quit-requests"});
        QVERIFY(waitForListener(socketPath(), first->pid(), 20000));
        // Started before the second copy, so the measured time includes its start-up.
        QElapsedTimer clock;
        clock.start();
        auto second = start({"--answer-already-running=replace"});
        QVERIFY(first->process().waitForFinished(30000));
        // SIGTERM quits in order, as Quit does.
        QCOMPARE(first->process().exitStatus(), QProcess::NormalExit);
        QVERIFY(first->output().contains("quitting on SIGTERM"));
        // Shows that the second copy gives the request time to work: a SIGTERM sent at once would
        // have ended the first one much sooner.
        QVERIFY(clock.elapsed() >= 9000);
        QVERIFY(waitForListener(socketPath(), second->pid(), 20000));
        QVERIFY(second->waitForOutput("did not quit: sending SIGTERM", 5000));
        QVERIFY(!second->output().contains("SIGKILL"));
    }

    void aCopyThatIgnoresSigtermGetsSigkill() {
        auto first = start({"--ignore-quit-requests", "--ignore-sigterm"});
        QVERIFY(waitForListener(socketPath(), first->pid(), 20000));
        auto second = start({"--answer-already-running=replace"});
        // Longer than in the SIGTERM test, because the request and then SIGTERM must both go
        // unheeded before SIGKILL is sent. The exit status is not compared, as SIGKILL does not
        // give a normal exit.
        QVERIFY(first->process().waitForFinished(40000));
        QVERIFY(waitForListener(socketPath(), second->pid(), 20000));
        QVERIFY2(second->waitForOutput("did not end: sending SIGKILL", 5000), qPrintable(second->output()));
    }

    void copiesStartedAtTheSameMomentLeaveOneRunning() {
        std::vector<std::unique_ptr<Copy>> copies;
        for (int i = 0; i < 5; ++i) {
            // No waiting between the starts, so that the five really race for the socket.
            copies.push_back(start({"--answer-already-running=keep"}));
        }
        int running = 0;
        for (auto& copy : copies) {
            // The copy that won uses up the full 15 seconds and is counted; the other four must
            // have exited with the alert. waitForFinished also returns false for a process already
            // seen to finish, so running the event loop before this point could count a loser as
            // running.
            if (!copy->process().waitForFinished(15000)) {
                ++running;
                continue;
            }
            QCOMPARE(copy->process().exitCode(), 0);
            QVERIFY2(copy->output().contains("OrvaneExtender is already running"),
                     qPrintable(copy->output()));
        }
        QCOMPARE(running, 1);
    }

    void quitSignalsEndTheProgramInOrder() {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            auto copy = start();
            // A signal that arrives before the program handles it would take the default action
            // and show up as a crash instead of a normal exit.
            QVERIFY(waitForListener(socketPath(), copy->pid(), 20000));
            ::kill(copy->pid(), signal);
            QVERIFY(copy->process().waitForFinished(10000));
            QCOMPARE(copy->process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(copy->process().exitCode(), 0);
            // sigabbrev_np gives the name without its prefix: TERM for SIGTERM, so the line sought
            // is "quitting on SIGTERM".
            const QString line = QString("quitting on SIG") + sigabbrev_np(signal);
            QVERIFY2(copy->output().contains(line), qPrintable(copy->output()));
        }
    }

    void withoutADisplayItSaysSoInOneLine() {
        // A plain QProcess, since Copy would set the offscreen platform and merge the channels;
        // here standard error is read alone to count its lines.
        QProcess app;
        auto environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(name);
        }
        environment.insert("XDG_RUNTIME_DIR", runtime_.path());
        environment.insert("XDG_CONFIG_HOME", config_.path());
        app.setProcessEnvironment(environment);
        app.start(ORVANE_APP_PATH, QStringList{});
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 1);
        const QString error = QString::fromUtf8(app.readAllStandardError());
        QCOMPARE(error.count('\n'), 1);
        QVERIFY2(error.startsWith("orvane-extender: no display to show on"), qPrintable(error));
    }

    void aSocketLeftByAKilledCopyDoesNotBlockTheStart() {
        // A bound socket file that nobody listens on any more.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = socketPath().toUtf8();
        ::unlink(path.constData());
        // Copies at most one byte less than sun_path holds, so the zeroed structure keeps a
        // terminating null.
        std::memcpy(address.sun_path, path.constData(),
                    std::min<std::size_t>(path.size(), sizeof address.sun_path - 1));
        // bind creates the socket file, and closing the descriptor does not remove it. As listen
        // was not called, connecting to it is refused, just as after a holder was killed.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        auto copy = start();
        QVERIFY(waitForListener(socketPath(), copy->pid(), 20000));
        QVERIFY(!copy->output().contains("already running"));
    }
};

// The test process itself runs without a GUI application, but still has the event loop that qWait
// needs.
QTEST_GUILESS_MAIN(SingleInstanceTests)
#include "SingleInstanceTests.moc"
