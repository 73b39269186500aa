// `orvane-extender-cli extend` run for real beside the application under test, and questions to
// whoever holds the single-instance socket. The extender connects to a listener of its own that never
// speaks, so it waits for a hello until it is ended; it needs an X server (DISPLAY).
#pragma once

#include <signal.h>
#include <sys/socket.h>

#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <filesystem>

#include "OrvaneKit/Settings/FileUserDefaults.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"

namespace orvane::test {

class CommandLineExtender {
  public:
    CommandLineExtender(const QString& runtimeDir, const QString& configDir) {
        silent_.listen(QHostAddress::LocalHost);
        StreamSettings patient;
        patient.connectTimeoutSeconds = 600;
        FileUserDefaults stored(std::filesystem::path(configDir.toStdString()) / "orvane-extender" /
                                "defaults.json");
        patient.save(stored);
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtimeDir);
        environment.insert("XDG_CONFIG_HOME", configDir);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(ORVANE_CLI_PATH,
                       {"extend", "--address", "127.0.0.1:" + QString::number(silent_.serverPort())});
        process_.waitForStarted(10000);
    }
    ~CommandLineExtender() { end(SIGKILL); }
    CommandLineExtender(const CommandLineExtender&) = delete;
    CommandLineExtender& operator=(const CommandLineExtender&) = delete;

    pid_t pid() const { return pid_t(process_.processId()); }
    bool running() const { return process_.state() == QProcess::Running; }
    void end(int signal) {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(pid(), signal);
            process_.waitForFinished(10000);
        }
    }

  private:
    QTcpServer silent_;
    QProcess process_;
};

// The pid of whoever listens on the socket now; 0 for nobody.
inline pid_t listenerOf(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(1000)) {
        return 0;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length);
    return peer.pid;
}

// The answer of the socket's holder to one line; empty when nobody answers.
inline QByteArray ask(const QString& path, const QByteArray& line) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(1000)) {
        return {};
    }
    socket.write(line + "\n");
    while (!socket.canReadLine() && socket.waitForReadyRead(2000)) {
    }
    return socket.readLine().trimmed();
}

}  // namespace orvane::test
