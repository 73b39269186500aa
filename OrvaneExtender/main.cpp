// orvane-extender: the desktop application. One copy runs per user session; it lives in the tray
// (or in its main window where the desktop has no tray) in the extend or the monitor role.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "FrontEnd/FrameLog/FrameNumberLog.hpp"
#include "OrvaneExtender/AppEngines.hpp"
#include "OrvaneExtender/AppVersion.hpp"
#include "OrvaneExtender/KeepOnScreen.hpp"
#include "OrvaneExtender/MenuBarIcon.hpp"
#include "OrvaneExtender/RoleContent.hpp"
#include "OrvaneExtender/SingleInstance.hpp"
#include "OrvaneKit/Platform/Linux/Journal/JournalLogSink.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace {

const char* const usage =
    "usage: orvane-extender [--version] [--help]\n"
    "\n"
    "Uses other devices on the local network as displays of this computer (extend role), or shows\n"
    "another computer's display here (monitor role). It lives in the tray; a second start brings\n"
    "the running copy to the front or replaces it.\n";

int quitSignalWriteEnd = -1;

// SIGINT, SIGTERM and SIGHUP (a logout, `kill`, a closed terminal) end the event loop instead of the
// process, so that the engines end as on Quit: byes sent, virtual displays removed. A handler may only
// write to a pipe; the loop reads the other end. `exceptTerm` leaves SIGTERM as it is.
void quitOnSignals(std::unique_ptr<QSocketNotifier>& notifier, bool exceptTerm) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    quitSignalWriteEnd = ends[1];
    notifier = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [readEnd = ends[0]] {
        unsigned char signal = 0;
        if (::read(readEnd, &signal, 1) == 1) {
            orvane::kitLog(orvane::LogLevel::defaultLevel, "quitting on SIG%s", sigabbrev_np(signal));
        }
        QApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = [](int signal) {
        const auto byte = static_cast<unsigned char>(signal);
        (void)!::write(quitSignalWriteEnd, &byte, 1);
    };
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    if (!exceptTerm) {
        ::sigaction(SIGTERM, &action, nullptr);
    }
}

// Qt aborts when its platform has no display to open; say so in one line instead. Only where the
// platform is left to Qt or named as one that needs a display server.
bool hasDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland")) {
        return true;
    }
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvane;
    using namespace orvane::app;
    // A viewer or a pipe that closes under a write must end that write with an error, not the
    // program without its byes.
    ::signal(SIGPIPE, SIG_IGN);
    // Options for tests that run two copies: which button the already-running alert takes, and a copy
    // that hangs (ignores quit requests, and SIGTERM too). For latency measurements, --frame-log FILE
    // writes the number and the time of every picture the monitor role decoded to FILE when the program
    // ends, as orvane-extender-cli monitor --frame-log does.
    auto answer = OrvaneExtenderMain::Answer::ask;
    bool ignoreQuit = false;
    bool ignoreTerm = false;
    std::string frameLogPath;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--version") {
            std::printf("orvane-extender %s (Build %s)\n", qPrintable(appVersion()), qPrintable(appBuild()));
            return 0;
        }
        if (argument == "--help" || argument == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (argument == "--answer-already-running=keep") {
            answer = OrvaneExtenderMain::Answer::keep;
        } else if (argument == "--answer-already-running=replace") {
            answer = OrvaneExtenderMain::Answer::replace;
        } else if (argument == "--ignore-quit-requests") {
            ignoreQuit = true;
        } else if (argument == "--ignore-sigterm") {
            ignoreTerm = true;
        } else if (argument == "--frame-log" && i + 1 < argc) {
            frameLogPath = argv[++i];
        } else {
            std::fprintf(stderr, "orvane-extender: unknown option \"%s\" (see --help)\n", argument.c_str());
            return 64;
        }
    }
    if (ignoreTerm) {
        ::signal(SIGTERM, SIG_IGN);
    }
    if (!hasDisplay()) {
        std::fputs(
            "orvane-extender: no display to show on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
            "start it in a desktop session, or use orvane-extender-cli without one\n",
            stderr);
        return 1;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName("OrvaneExtender");
    QApplication::setApplicationVersion(appVersion());
    QGuiApplication::setDesktopFileName("orvane-extender");
    QApplication::setWindowIcon(applicationIcon());
    linux_backend::useSystemLog();
    // Before this copy can be found by another (its socket), so that a signal always quits it in order.
    std::unique_ptr<QSocketNotifier> quitSignals;
    quitOnSignals(quitSignals, ignoreTerm);

    const QString socketPath = instanceSocketPath();
    StartLock startLock(socketPath);
    if (auto other = OrvaneExtenderMain::otherRunningCopy(socketPath)) {
        if (!OrvaneExtenderMain::askToReplace(*other, answer)) {
            OrvaneExtenderMain::activate(*other);
            return 0;
        }
        OrvaneExtenderMain::quitAndWait(*other);
    }
    InstanceServer instance(socketPath);
    instance.ignoresQuit = ignoreQuit;
    // The command-line extender holds the socket while it runs: take it over once it has ended.
    QTimer listenAgain;
    if (!instance.listen()) {
        kitLog(LogLevel::defaultLevel, "%s is held by another program: listening there once it is free",
               socketPath.toUtf8().constData());
        QObject::connect(&listenAgain, &QTimer::timeout, [&] {
            if (instance.listen()) {
                listenAgain.stop();
                kitLog(LogLevel::info, "listening on %s", socketPath.toUtf8().constData());
            }
        });
        listenAgain.start(2000);
    }
    startLock.release();

    std::shared_ptr<frontend::FrameNumberLog> frameLog;
    if (!frameLogPath.empty()) {
        frameLog = std::make_shared<frontend::FrameNumberLog>();
    }
    AppEngines engines(
        [&instance, socketPath]() -> std::optional<std::string> {
            if (const auto extender = commandLineExtender(socketPath, &instance)) {
                return extendRefusedMessage(*extender).toStdString();
            }
            return std::nullopt;
        },
        frameLog ? QtVideoSurface::PictureObserver(
                       [frameLog](const PixelBuffer& picture) { frameLog->note(picture); })
                 : QtVideoSurface::PictureObserver());
    const auto& context = engines.context();
    auto mainWindow = std::make_unique<MainWindow>(context);
    context->showMainWindow = [window = mainWindow.get()] {
        // A minimized window stays minimized through show() and raise().
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->activateWindow();
    };
    context->quit = [] { QApplication::quit(); };
    instance.role = [roles = context->roles] { return QString::fromUtf8(rawValue(roles->role()).data()); };
    QObject::connect(&instance, &InstanceServer::activateRequested, [context] {
        kitLog(LogLevel::defaultLevel, "asked to come to the front by another copy");
        context->showMainWindow();
    });
    QObject::connect(&instance, &InstanceServer::quitRequested, [] { QApplication::quit(); });

    // The monitor window closes itself when a stream ends, and may be the last window: only Quit (or the
    // main window, where there is no tray) ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // Windows on a display that goes (a viewer's virtual display, say) come back onto the primary one.
    KeepOnScreen keepOnScreen;
    std::unique_ptr<MenuBarIcon> icon;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        // No window at launch: the tray icon is the way in.
        icon = std::make_unique<MenuBarIcon>(context);
        kitLog(LogLevel::info, "tray icon shown");
    } else {
        kitLog(LogLevel::defaultLevel, "no system tray here: opening the main window");
        mainWindow->offerQuit();
        mainWindow->show();
    }
    if (!context->roles->refusal.get().empty()) {
        context->showMainWindow();  // where the refusal can be read
    }
    const int status = application.exec();
    icon.reset();
    mainWindow.reset();
    if (frameLog && !frameLog->write(frameLogPath)) {
        std::fprintf(stderr, "orvane-extender: cannot write the frame log to %s\n", frameLogPath.c_str());
        return 1;
    }
    return status;
}
