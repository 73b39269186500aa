// orvane_app_screenshots: the application as a person starts it (its real engines, windows, tray icon
// and panel), walked through the views the README shows, each saved as a PNG of what the X server
// displays. scripts/screenshots runs it under a private headless X server with a tray host, beside a
// streaming viewer, a viewer that cannot be reached, and later an extender.
//
//   orvane_app_screenshots --out DIR --streaming-id ID --unreachable-id ID
//
// It stores, before the engines start: the extend role, both viewers as remembered (so that the
// streaming one connects by itself), the unreachable one in mirror mode of a display that is not
// connected, and a long reconnect retry (so that its failure stays on screen). After the extender
// views it switches to the monitor role, prints "monitor ready: NAME" and waits for an extender to
// stream to it.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "OrvaneExtender/AppEngines.hpp"
#include "OrvaneExtender/AppVersion.hpp"
#include "OrvaneExtender/MenuBarIcon.hpp"
#include "OrvaneExtender/RoleContent.hpp"
#include "OrvaneExtender/RolePicker.hpp"
#include "OrvaneKit/Displays/DisplayOptions.hpp"
#include "OrvaneKit/Extend/DisplayServer.hpp"
#include "OrvaneKit/Settings/FileUserDefaults.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"

using namespace orvane;
using namespace orvane::app;

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "screenshots: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

bool waitUntil(const std::function<bool()>& condition, int seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > seconds * 1000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

void settle(int milliseconds) {
    waitUntil([] { return false; }, 0);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

bool showsText(const QWidget* root, const QString& start) {
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().startsWith(start)) {
            return true;
        }
    }
    return false;
}

QComboBox* comboWith(const QWidget* root, const QString& itemStart) {
    for (QComboBox* combo : root->findChildren<QComboBox*>()) {
        for (int i = 0; i < combo->count(); ++i) {
            if (combo->isVisible() && combo->itemText(i).startsWith(itemStart)) {
                return combo;
            }
        }
    }
    return nullptr;
}

// What the X server shows inside `area` (screen coordinates), popups and all.
void save(const QString& path, QRect area) {
    QScreen* screen = QGuiApplication::primaryScreen();
    area = area.intersected(screen->virtualGeometry());
    const QPixmap picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (picture.isNull() || !picture.save(path, "PNG")) {
        fail("could not save " + path.toStdString());
    }
    std::printf("screenshots: %s (%dx%d)\n", qPrintable(path), picture.width(), picture.height());
    std::fflush(stdout);
}

QRect frameOf(const QWidget* window) {
    return window->frameGeometry();
}

void seed(UserDefaults& defaults, const std::string& streaming, const std::string& unreachable) {
    defaults.setString(RoleController::roleKey, "extend");
    defaults.setStringArray(DisplayServer::rememberedViewersKey, {streaming, unreachable});
    ViewerDisplayOptions mirrored;
    mirrored.mode = DisplayMode::mirror;
    mirrored.mirrorSource = DisplayKey{0x10AC, 0xA0C1, 7301};  // a monitor that is unplugged
    const auto options = ViewerDisplayOptions::encodeMap({{unreachable, mirrored}});
    if (!options) {
        fail("cannot encode the display options");
    }
    defaults.setData(DisplayServer::viewerDisplayOptionsKey,
                     std::span(reinterpret_cast<const std::uint8_t*>(options->data()), options->size()));
    StreamSettings settings;
    settings.reconnectRetrySeconds = 3600;
    settings.save(defaults);
}

}  // namespace

int main(int argc, char** argv) {
    QString out;
    std::string streamingID, unreachableID;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--out") {
            out = argv[i + 1];
        } else if (option == "--streaming-id") {
            streamingID = argv[i + 1];
        } else if (option == "--unreachable-id") {
            unreachableID = argv[i + 1];
        }
    }
    if (out.isEmpty() || streamingID.empty() || unreachableID.empty()) {
        fail("usage: orvane_app_screenshots --out DIR --streaming-id ID --unreachable-id ID");
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName("OrvaneExtender");
    QApplication::setApplicationVersion(appVersion());
    QApplication::setWindowIcon(applicationIcon());
    QApplication::setQuitOnLastWindowClosed(false);
    {
        FileUserDefaults defaults;
        seed(defaults, streamingID, unreachableID);
    }

    AppEngines engines;
    const auto& context = engines.context();
    MainWindow window(context);
    context->showMainWindow = [&window] {
        window.show();
        window.raise();
        window.activateWindow();
    };
    context->quit = [] {};
    if (!waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10)) {
        fail("no system tray (is trayer running?)");
    }
    MenuBarIcon icon(context);

    // The extender window, once one viewer streams and the other has failed.
    window.resize(760, 980);
    window.move(40, 40);
    window.show();
    const bool ready = waitUntil(
        [&] {
            return showsText(&window, "Streaming, ") && showsText(&window, "Last attempt failed at ") &&
                   showsText(&window, "Reconnects automatically");
        },
        60);
    if (!ready) {
        save(out + "/failed-extender-window.png", frameOf(&window));
        fail("the viewers did not show up streaming and failed within 60 s");
    }
    settle(2500);  // a few round trips
    save(out + "/extender-window.png", frameOf(&window));

    // The mirror "Display" picker of the viewer that mirrors.
    QComboBox* display = comboWith(&window, "Main display (");
    if (!display) {
        fail("no \"Display\" picker");
    }
    display->showPopup();
    settle(600);
    QRect area = frameOf(&window);
    if (QWidget* popup = QApplication::activePopupWidget()) {
        area = area.united(popup->frameGeometry());
    }
    save(out + "/mirror-display-picker.png", area);
    display->hidePopup();
    settle(300);
    window.hide();

    // The tray panel in the extend role, with the tray beside it.
    icon.togglePanel();
    settle(800);
    const QRect tray = icon.tray()->geometry();
    save(out + "/tray-panel-extend.png", frameOf(icon.panel()).united(tray).adjusted(-8, -8, 8, 8));

    // The tray panel in the monitor role: its role picker switches.
    auto* picker = icon.panel()->findChild<RolePicker*>();
    if (!picker) {
        fail("no role picker in the tray panel");
    }
    picker->button(AppRole::monitor)->click();
    if (!waitUntil([&] { return context->roles->monitor.get() != nullptr; }, 10)) {
        fail("the monitor role did not start");
    }
    settle(1500);
    save(out + "/tray-panel-monitor.png", frameOf(icon.panel()).united(tray).adjusted(-8, -8, 8, 8));
    icon.togglePanel();

    // The monitor window, waiting.
    window.resize(760, 860);
    window.show();
    settle(1000);
    save(out + "/monitor-waiting.png", frameOf(&window));
    window.hide();
    settle(300);

    // Full screen, showing what an extender streams.
    auto model = context->roles->monitor.get();
    std::printf("monitor ready: %s\n", model->deviceName().c_str());
    std::fflush(stdout);
    if (!waitUntil([&] { return model->isStreaming.get() && window.isFullScreen(); }, 60)) {
        fail("no extender streamed to the monitor within 60 s");
    }
    settle(3000);
    save(out + "/monitor-fullscreen.png", window.screen()->geometry());
    std::printf("screenshots: done\n");
    std::fflush(stdout);
    return 0;
}
