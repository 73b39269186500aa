// The application's widgets driven as a person would, on engines over in-memory platforms (a fake
// browser and links) or loopback TCP: the extender window reaches the display server and the
// settings, the role picker switches the engines in their order, and the monitor window's clicks and
// pen strokes reach the extending computer.
#include <QAbstractItemView>
#include <QApplication>
#include <QDBusConnection>
#include <QInputDevice>
#include <QLineEdit>
#include <QLocale>
#include <QPointingDevice>
#include <QProcess>
#include <QSpinBox>
#include <QTabletEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include <qpa/qwindowsysteminterface.h>
#include "OrvaneExtender/AirPlaySection.hpp"
#include "OrvaneExtender/BrowserViewersSection.hpp"
#include "OrvaneExtender/ContentView.hpp"
#include "OrvaneExtender/FlowLayout.hpp"

#include "OrvaneExtender/IdleInhibitor.hpp"
#include "OrvaneExtender/KeepOnScreen.hpp"
#include "OrvaneExtender/LoginItem.hpp"
#include "OrvaneExtender/MonitorView.hpp"
#include "OrvaneExtender/QtMainQueue.hpp"
#include "OrvaneExtender/QtVideoSurface.hpp"
#include "OrvaneExtender/RoleContent.hpp"
#include "OrvaneExtender/RolePicker.hpp"
#include "OrvaneExtender/SingleInstance.hpp"
#include "OrvaneKit/Input/CoordinateMapper.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/Beast/BeastWebPlatform.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Protocol/ClockPayload.hpp"
#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"
#include "OrvaneKit/Settings/MemoryUserDefaults.hpp"
#include "tests/integration/App/CommandLineExtender.hpp"
#include "tests/integration/Browser/WebSocketTestClient.hpp"
#include "tests/integration/Media/MediaTestStream.hpp"
#include "tests/integration/Network/MonitorTestClient.hpp"
#include "tests/support/FakeConnection.hpp"
#include "tests/support/FakeLineSource.hpp"
#include "tests/support/FakeServiceDiscovery.hpp"
#include "tests/support/FakeSessionPlatform.hpp"
#include "tests/support/FakeSystem.hpp"
#include "tests/support/InMemoryAccessibilityTree.hpp"
#include "tests/support/InMemoryDisplayConfiguration.hpp"
#include "tests/support/ViewerHellos.hpp"

using namespace orvane;
using namespace orvane::app;
using namespace orvane::test;

namespace {

// A found viewer as the network browse would report it. The id in the TXT record is what the tests
// look cards, options and remembered viewers up by, and the model is what an idle card shows as
// its status. The pixel size and the scale give the viewer's default resolution: 2732 / 2.0 by
// 2048 / 2.0 is 1366 x 1024.
BrowseResult advert(const std::string& name, const std::string& id) {
    return {{name, "_orvane._tcp", "local", "lo"},
            TxtRecord{{"id", id}, {"model", "iPad13,8"}, {"px", "2732x2048"}, {"scale", "2.0"}}};
}

// The application's engines on in-memory platforms, with Qt's loop as the main queue.
struct Engines {
    // Builds the engines in the order they depend on each other: the stored role, the display
    // server, the AirPlay manager, the settings model that writes to both, and last the role
    // controller, which starts what the stored role asks for. Without a role the key stays absent,
    // which is not the same as storing "monitor". The extend check may be empty, and then nothing
    // refuses the extend role.
    explicit Engines(std::optional<std::string> storedRole = std::nullopt,
                     RoleController::ExtendCheck extendCheck = {}) {
        // This has to be written before the role controller exists, since the controller takes its
        // first role from the defaults while it is being created.
        if (storedRole) {
            defaults->setString(RoleController::roleKey, *storedRole);
        }
        server =
            DisplayServer::create(runtime, {fake.platform(transport), discovery, defaults}, StreamSettings{});
        // The monitor factory outlives this constructor, so it captures a pointer to the member
        // and not a local. The pointer stays good because the context, which holds the role
        // controller and with it the factory, is declared after the runtime and so is destroyed
        // before it.
        auto* runtimePointer = &runtime;
        auto loopback = makeAsioTransport(runtime, nullptr);
        // The role controller calls this when it enters the monitor role. A call makes a fresh
        // model on real TCP over loopback, while the display server above talks through the fake
        // transport; the two halves of a test therefore do not meet on a shared link. Counting the
        // calls lets a test show that choosing the monitor role twice keeps the first model.
        auto makeMonitor = [this, runtimePointer, loopback](const StreamSettings& settings) {
            ViewerModel::Platform platform{runtimePointer, loopback, system,
                                           defaults,       surface,  ffmpegH264DecompressorFactory()};
            auto model = ViewerModel::create(platform, settings, false,
                                             ViewerModel::currentDeviceHello(*system, *defaults));
            model->server()->bindAddress = "127.0.0.1";
            ++modelsMade;
            return model;
        };
        context->defaults = defaults;
        context->displays = fake.displays;
        context->poster = fake.poster;
        context->system = system;
        // The login entry goes to a folder under the temporary directory, so a test that flips the
        // switch does not touch the autostart folder of the user who runs it. Tests that look at
        // the entry itself put in a folder of their own before they make the view.
        context->autostartFolder = std::filesystem::temp_directory_path() / "orvane-app-test-autostart";
        context->executable = "/usr/bin/orvane-extender";
        AirPlayPlatform airPlayPlatform;
        airPlayPlatform.displays = fake.displays;
        airPlayPlatform.defaults = defaults;
        // Stands in for the Screen Mirroring menu: a press is noted as "start " or "stop " and the
        // receiver's name, and the answer is whatever menuResult holds at that moment, so a test
        // can change it between presses.
        airPlayPlatform.toggleMenu = [this](const std::string& name, bool stop, double, double) {
            menuPresses.push_back((stop ? "stop " : "start ") + name);
            return menuResult;
        };
        airPlay = AirPlayManager::create(runtime, airPlayPlatform, StreamSettings{});
        // The settings model is handed both engines because an edit must reach the display server
        // and the AirPlay manager alike. Both have to exist by now, and the views made later share
        // this one model through the context.
        context->settings = std::make_shared<SettingsModel>(defaults, server, airPlay);
        context->roles =
            RoleController::create(server, airPlay, defaults, mainQueue, makeMonitor, std::move(extendCheck));
    }
    // Shuts down while all members still exist. The monitor model's server is stopped first if
    // that role is active, then the display server's sessions end. Both may leave work queued for
    // the Qt loop, so the loop runs for another 50 ms before the members it refers to are
    // destroyed.
    ~Engines() {
        if (auto model = context->roles->monitor.get()) {
            model->server()->stop();
        }
        server->endAllSessions();
        QTest::qWait(50);
    }

    // Replaces the whole list of found viewers, so a viewer missing from the results has left the
    // network. The wait compares counts: after a list of the same length as the one before, it
    // passes at once without waiting for the new names. By default a failed comparison returns
    // from this helper alone; the calling test is marked failed but runs on.
    void list(const std::vector<BrowseResult>& results) {
        discovery->deliver("_orvane._tcp", results);
        QTRY_COMPARE(server->viewers.get().size(), results.size());
    }

    // Lists "Studio iPad" ("ipad-1") in the view with its picture a mirror of `source` (the main display
    // when none): its "Display" picker.
    QComboBox* mirroring(ContentView& view, std::optional<DisplayKey> source = std::nullopt) {
        // The options can be set only after the viewer is listed, because they are stored for the
        // viewer that its card holds. An empty source means the main display; a key that matches
        // no display is accepted too, which is how a test gets a picker whose source is unplugged.
        ViewerDisplayOptions options;
        options.mode = DisplayMode::mirror;
        options.mirrorSource = std::move(source);
        list({advert("Studio iPad", "ipad-1")});
        server->setOptions(options, view.card("ipad-1")->viewer());
        return view.card("ipad-1")->displayPicker();
    }

    // The order of these members matters. The queue must come before the runtime that is built
    // from it, and destruction runs backwards, so the context with its roles and settings goes
    // first and the runtime and its queue go last. The initializers all run before the
    // constructor's body, which relies on finding the fakes ready.
    std::shared_ptr<QtMainQueue> mainQueue = std::make_shared<QtMainQueue>();
    SystemRuntime runtime{mainQueue};
    FakeSessionPlatform fake;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<FakeServiceDiscovery> discovery = FakeServiceDiscovery::make();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    std::shared_ptr<QtVideoSurface> surface = std::make_shared<QtVideoSurface>();
    std::shared_ptr<DisplayServer> server;
    std::shared_ptr<AirPlayManager> airPlay;
    std::vector<std::string> menuPresses;
    ScreenMirroringMenu::Result menuResult = ScreenMirroringMenu::Result::menuMissing;
    std::shared_ptr<AppContext> context = std::make_shared<AppContext>();
    int modelsMade = 0;
};

// The status text beside a paired browser's Forget button.
QString rowStatus(QPushButton* forget) {
    // The tests poll this while rows come and go, so a missing button gives an empty text and the
    // polling goes on instead of reading through a null pointer.
    if (!forget) {
        return {};
    }
    // Takes the last label under the row's widget, since findChildren returns children in the
    // order they were added. A label added behind the status in that row would be read in its
    // place.
    const auto labels = forget->parentWidget()->findChildren<QLabel*>();
    return labels.isEmpty() ? QString() : labels.back()->text();
}

// Reads a browser's socket until the extender closes it: the text of the last bye it sent.
std::string lastByeBeforeClose(WebSocketTestClient& browser) {
    // Keeps reading after a bye, because the point is also that the socket gets closed: the
    // function returns when something other than a message of bytes comes back. If several byes
    // arrive the last one counts, and with none at all the result is empty.
    std::string bye;
    for (;;) {
        auto message = browser.next();
        auto* bytes = std::get_if<WebSocketTestClient::Bytes>(&message);
        if (!bytes) {
            return bye;
        }
        // Four bytes come before the type byte in a frame, and the payload starts at the sixth. A
        // bye with the reason "disconnected" is thus 5 + 12 = 17 bytes long, and one of exactly
        // five bytes has an empty reason. Checking the size first keeps shorter messages from
        // being read past their end.
        if (bytes->size() >= 5 && (*bytes)[4] == std::uint8_t(MessageType::bye)) {
            bye.assign(bytes->begin() + 5, bytes->end());
        }
    }
}

// The default locale, for one test.
struct DefaultLocale {
    // Declare it ahead of the engines and the views. They are then created under the test's locale
    // and destroyed before the earlier one is put back, and the earlier one returns also when a
    // failed check leaves the test early.
    explicit DefaultLocale(const QString& name) { QLocale::setDefault(QLocale(name)); }
    ~DefaultLocale() { QLocale::setDefault(saved); }
    // Member initializers run before the constructor's body, so this still reads the default
    // locale from before the change.
    QLocale saved = QLocale();
};

// The stream rows' number fields and the fields they write.
const std::map<QString, double StreamSettings::*> numberFields{
    {"Bitrate (Mbit/s)", &StreamSettings::bitrateMbps},
    {"Keyframe interval (s)", &StreamSettings::keyframeIntervalSeconds},
    {"Link timeout (s)", &StreamSettings::linkTimeoutSeconds},
    {"Reconnect retry (s)", &StreamSettings::reconnectRetrySeconds},
    {"AirPlay timeout (s)", &StreamSettings::airPlayTimeoutSeconds},
};

// False as well when the viewer has no session, so it can be polled from the moment the button is
// clicked.
bool streaming(Engines& engines, ViewerCard* card) {
    const auto session = engines.server->session(card->viewer());
    return session && session->state() == SessionState::streaming();
}

// The viewer of advert() says hello on its link: its session starts streaming.
void sayHello(FakeConnection& connection, const std::string& id) {
    // The link must be ready before the hello is delivered on it. The id has to be that of the
    // viewer the connection was made for, so callers pass the id they put into advert() and use
    // the transport's latest connection.
    connection.becomeReady();
    connection.deliver(Frame{MessageType::hello, helloFrom(id).encoded().value()});
}

// Collects input events until there are enough, passing over other kinds of frames and input that
// does not decode. When no further frame comes it returns what it has, so the callers compare the
// size before they index into the result.
std::vector<InputEvent> inputFrames(MonitorTestClient& extender, std::size_t count) {
    std::vector<InputEvent> events;
    while (events.size() < count) {
        auto frame = extender.nextFrame();
        if (!frame) {
            break;
        }
        if (frame->type == MessageType::input) {
            if (auto event = InputEvent::decode(frame->payload)) {
                events.push_back(*event);
            }
        }
    }
    return events;
}

// A monitor window (the view filling an 800 x 600 window, or of a fixed size) that a computer on
// loopback streams a test picture to.
struct StreamingMonitor {
    explicit StreamingMonitor(std::optional<QSize> viewSize = std::nullopt) {
        // Without margins a point in the view is the same point in the window. A fixed view size
        // wins over the 800 x 600 below, since the layout does not let the window become smaller
        // than its content.
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new MonitorView(engines.context, model, &window);
        if (viewSize) {
            view->setFixedSize(*viewSize);
        }
        layout->addWidget(view);
        window.resize(800, 600);
        window.show();
    }

    // Whether the picture arrived and the window shows it.
    bool start(QSize picture) {
        // The port is known only some time after the model was made, so the loop runs until the
        // server listens. Failures are returned as false and not checked here, so that the
        // caller's QVERIFY ends the test; a check in this helper would leave only the helper.
        if (!model || !QTest::qWaitFor([this] { return model->server()->port().has_value(); })) {
            return false;
        }
        extender.emplace(RawSocket::connectTo(*model->server()->port()));
        // Encodes two frames of a test pattern at the picture's size. The stream's config goes out
        // ahead of its video packets, as the receiving side has to know what it is about to
        // decode.
        const auto stream = encodePattern(picture.width(), picture.height(), 2, StreamSettings{});
        extender->send(MessageType::config, stream.configs().front().encoded().value());
        for (const auto& packet : stream.packets()) {
            extender->send(MessageType::video, packet.encoded());
        }
        // Three things have to come true, in whatever order they do: the model counts as
        // streaming, the waiting page has gone, and the decoder reports the new width. Input sent
        // earlier could be mapped against a window that has no picture yet. The lambda may capture
        // by reference because qWaitFor finishes before start() returns.
        return QTest::qWaitFor([&] {
            return model->isStreaming.get() && !view->waitingView()->isVisible() &&
                   model->decoder()->contentSize().width == picture.width();
        });
    }

    // The role has to be "monitor" for the role controller to make a model while the engines are
    // built. The next member reads that model, so these two must stay in this order. The window
    // comes after both and is therefore destroyed, with the view inside it, while the model and
    // the engines still exist.
    Engines engines{std::string("monitor")};
    std::shared_ptr<ViewerModel> model = engines.context->roles->monitor.get();
    QWidget window;
    MonitorView* view = nullptr;
    std::optional<MonitorTestClient> extender;
};

// GNOME's session manager as far as idle inhibitions go: it notes each call.
class FakeSessionManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")
  public:
    QStringList calls;

  public slots:
    // Qt exports slots under their own names and derives the D-Bus signature from the parameter
    // types, here string, uint, string, uint. The name and the types are therefore part of the
    // interface the application calls. The fixed answer 42 is the cookie that has to come back in
    // Uninhibit.
    uint Inhibit(const QString& application, uint window, const QString& reason, uint flags) {
        calls << QString("Inhibit %1 %2 %3 %4").arg(application).arg(window).arg(reason).arg(flags);
        return 42;
    }
    void Uninhibit(uint cookie) { calls << QString("Uninhibit %1").arg(cookie); }
};

}  // namespace

// QTest runs the private slots in the order they are declared, in one process with one application
// object. A test that needs the engines makes its own on the stack ahead of its views, so the
// views are gone before the engines shut down. A slot whose name ends in _data is not a test: it
// supplies the rows for the slot with the same name.
class AppWidgetTests : public QObject {
    Q_OBJECT

  private slots:
    // Switches the browser viewers on and off through the row's own toggle, with a real web server
    // behind it, and checks that the address with its code is visible exactly while the server
    // runs.
    void browserViewersRowShowsTheAddressWithItsCode() {
        // The identity is made in the config folder: a folder of the test's own.
        const auto home =
            std::filesystem::temp_directory_path() / ("orvane-app-web-" + std::to_string(::getpid()));
        // The variable has to be set before BrowserViewers is made. The process id in the folder's
        // name keeps test runs that overlap in separate folders.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home.string()));
        Engines engines(std::string("extend"));
        // The port depends on the process id, so runs side by side seldom want the same one. It
        // lies between 40000 and 59999: process 123456 gives 123456 % 20000 = 3456 and so port
        // 43456.
        const std::string port = std::to_string(40000 + ::getpid() % 20000);
        engines.defaults->setString(WebViewerOptions::portKey, port);
        engines.context->browserViewers = std::make_shared<BrowserViewers>(
            engines.runtime, std::make_shared<BeastWebPlatform>(), engines.server, engines.defaults);
        {
            ContentView view(engines.context, false, 4);
            view.resize(620, 900);
            view.show();
            auto* section = view.findChild<BrowserViewersSection*>();
            QVERIFY(section);
            QVERIFY(!section->address()->isVisible());
            // QTest clicks the middle of a widget unless it is told otherwise. In a wide row the
            // middle can lie beyond the box and its text, where a click does nothing, so the click
            // goes 8 pixels in from the left edge at half height. The other toggles are clicked in
            // the same way.
            QTest::mouseClick(section->toggle(), Qt::LeftButton, {},
                              QPoint(8, section->toggle()->height() / 2));
            QTRY_VERIFY(engines.context->browserViewers->running.get());
            QVERIFY(section->address()->isVisible());
            // The code is eight characters out of 31: the letters without I, L and O, and the
            // digits without 0 and 1, which are easily mixed up when typed by hand. The pattern is
            // anchored at both ends, so text around the address fails it too. The host may be
            // anything without a slash, as it differs from machine to machine.
            const QRegularExpression url(
                QString("^https://[^/]+:%1/\\?code=[A-HJKMNP-Z2-9]{8}$").arg(port.c_str()));
            QVERIFY2(url.match(section->address()->text()).hasMatch(),
                     qPrintable(section->address()->text()));
            QTest::qWait(100);  // the layout settles around the row's new lines
            // The picture is compared with nothing; it stays in the temporary directory for a
            // person to look at.
            view.grab().save(QString::fromStdString(
                (std::filesystem::temp_directory_path() / "orvane-browser-viewers-row.png").string()));
            QTest::mouseClick(section->toggle(), Qt::LeftButton, {},
                              QPoint(8, section->toggle()->height() / 2));
            // Starting is waited for, but stopping is checked right after the click: the server
            // must have stopped and the address must be hidden before the loop runs again.
            QVERIFY(!engines.context->browserViewers->running.get());
            QVERIFY(!section->address()->isVisible());
        }
        // The view, which shows the service, went with the block above. Now the context gives up
        // the service, and only then is the folder deleted that its identity was made in.
        engines.context->browserViewers.reset();
        std::filesystem::remove_all(home);
    }

    // Follows one browser through its life: it pairs with the code and gets a token, opens its
    // socket with the token, is listed by its hello, is disconnected, comes back and is forgotten.
    // Disconnecting ends the session but leaves the pairing; forgetting ends both. At the end the
    // stored switch is tried with a second service object.
    void aPairedBrowserIsDisconnectedLikeAnyViewerAndForgottenFromItsRow() {
        const auto home =
            std::filesystem::temp_directory_path() / ("orvane-app-paired-" + std::to_string(::getpid()));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(home.string()));
        Engines engines(std::string("extend"));
        // One above the port of the test before in the same process, so a socket that still
        // lingers there is not in the way. The highest value is 60000, which fits the 16 bits.
        const auto port = std::uint16_t(40001 + ::getpid() % 20000);
        engines.defaults->setString(WebViewerOptions::portKey, std::to_string(port));
        auto browsers = std::make_shared<BrowserViewers>(
            engines.runtime, std::make_shared<BeastWebPlatform>(), engines.server, engines.defaults);
        engines.context->browserViewers = browsers;
        {
            ContentView view(engines.context, false, 4);
            view.resize(620, 1100);
            view.show();
            auto* section = view.findChild<BrowserViewersSection*>();
            section->toggle()->click();
            QTRY_VERIFY(browsers->running.get());
            QCOMPARE(engines.defaults->string(BrowserViewers::enabledKey), std::string("on"));

            const std::string code =
                QUrlQuery(QUrl(section->address()->text())).queryItemValue("code").toStdString();
            const std::string token = pairBrowser(port, code, "0f3c9a71-tablet", "Browser on iPad");
            QVERIFY(!token.empty());
            // The used code gives way to a fresh one in the row, which pairs the next device.
            const auto shownCode = [section] {
                return QUrlQuery(QUrl(section->address()->text())).queryItemValue("code").toStdString();
            };
            QTRY_VERIFY_WITH_TIMEOUT(shownCode() != code, 5000);
            // The second device pairs only to prove that the fresh code works. It opens no socket
            // and is forgotten right away, which leaves the tablet as the one paired browser for
            // the rest of the test.
            QVERIFY(!pairBrowser(port, shownCode(), "5d21e0aa-phone", "Browser on Android").empty());
            browsers->forget("5d21e0aa-phone");
            // The browser says hello as the page does; the display server lists it as a viewer.
            auto browser = std::make_unique<WebSocketTestClient>();
            // 101 is the HTTP answer that switches the connection to a WebSocket, so the token was
            // accepted. The hello that follows carries the id the browser paired under; the
            // viewer's card and the row with its Forget button are both found by that id.
            QCOMPARE(browser->open(port, "/socket?token=" + token), 101);
            ViewerHello hello{1,    "0f3c9a71-tablet", "Browser on iPad", "iPad", 2048, 1536, 2.0, true,
                              true, {"h264"}};
            browser->send(FrameCodec::encode(MessageType::hello, *hello.encoded()));
            QTRY_VERIFY(view.card("0f3c9a71-tablet"));
            QTRY_VERIFY(section->forgetButton("0f3c9a71-tablet"));
            QTRY_COMPARE(view.card("0f3c9a71-tablet")->actionButton()->text(), QString("Disconnect"));
            QTRY_COMPARE(rowStatus(section->forgetButton("0f3c9a71-tablet")), QString("Connected"));
            QTest::qWait(100);
            view.grab().save(QString::fromStdString(
                (std::filesystem::temp_directory_path() / "orvane-browser-viewers-paired.png").string()));

            // Disconnect ends the session with a bye the page knows not to reconnect after.
            view.card("0f3c9a71-tablet")->actionButton()->click();
            // The comparison shows two things, as the helper returns only after the socket was
            // closed: the reason in the bye, and that the extender closed the connection itself.
            QCOMPARE(lastByeBeforeClose(*browser), std::string("disconnected"));
            QTRY_VERIFY(!view.card("0f3c9a71-tablet"));
            // The row is still there after the card has gone, because a disconnected browser stays
            // paired. The same token opens a socket again further down.
            QTRY_COMPARE(rowStatus(section->forgetButton("0f3c9a71-tablet")), QString("Not connected"));

            // Forget revokes the token and closes the socket of a browser that came back.
            browser = std::make_unique<WebSocketTestClient>();
            QCOMPARE(browser->open(port, "/socket?token=" + token), 101);
            browser->send(FrameCodec::encode(MessageType::hello, *hello.encoded()));
            QTRY_VERIFY(view.card("0f3c9a71-tablet"));
            section->forgetButton("0f3c9a71-tablet")->click();
            QTRY_VERIFY(!section->forgetButton("0f3c9a71-tablet"));
            (void)lastByeBeforeClose(*browser);
            // The same request got 101 before. With the pairing forgotten the token is refused
            // with 403, so the browser cannot return without a new code.
            QCOMPARE(upgradeStatus(port, "/socket?token=" + token), 403);
            QTRY_VERIFY(!view.card("0f3c9a71-tablet"));
        }
        // The switch is remembered: a new start with the stored choice serves again.
        browsers->stop();
        // Stands for the next start of the application: a new object that knows nothing but the
        // stored defaults. The stop() before it frees the port and leaves "on" stored, whereas
        // setEnabled(false) below also writes "off". That difference is what lets the choice
        // survive a restart.
        auto again = std::make_shared<BrowserViewers>(engines.runtime, std::make_shared<BeastWebPlatform>(),
                                                      engines.server, engines.defaults);
        again->applyStoredChoice();
        QVERIFY(again->running.get());
        again->setEnabled(false);
        QCOMPARE(engines.defaults->string(BrowserViewers::enabledKey), std::string("off"));
        again.reset();
        engines.context->browserViewers.reset();
        std::filesystem::remove_all(home);
    }

    // One click connects and remembers the viewer, the next one disconnects and forgets it. The
    // server's session and its remembered list change during the first click, so they are checked
    // at once; the button's text follows through the loop and is waited for. Listing a second
    // viewer shows that the click reaches the right one.
    void connectAndDisconnectReachTheDisplayServer() {
        Engines engines(std::string("extend"));
        ContentView view(engines.context, false, 4);
        view.show();
        engines.list({advert("Studio iPad", "ipad-1"), advert("Den iPad", "ipad-2")});
        ViewerCard* card = view.card("ipad-1");
        QVERIFY(card);
        QCOMPARE(card->actionButton()->text(), QString("Connect"));

        QTest::mouseClick(card->actionButton(), Qt::LeftButton);
        QVERIFY(engines.server->session(card->viewer()));
        QVERIFY(engines.server->remembered.get().contains("ipad-1"));
        QTRY_COMPARE(card->actionButton()->text(), QString("Disconnect"));
        QCOMPARE(card->findChildren<QLabel*>().size() > 0, true);

        QTest::mouseClick(card->actionButton(), Qt::LeftButton);
        // Forgetting happens during the click, before the session has ended. A session that ends
        // for a viewer no longer remembered gives no cause to reconnect.
        QVERIFY(!engines.server->remembered.get().contains("ipad-1"));
        QTRY_VERIFY(!engines.server->session(card->viewer()));
        QTRY_COMPARE(card->actionButton()->text(), QString("Connect"));
        // The other viewer was never touched.
        QVERIFY(!engines.server->session(view.card("ipad-2")->viewer()));
    }

    void aRememberedViewerShowsItsReconnectAndItsLastFailure() {
        Engines engines(std::string("extend"));
        ContentView view(engines.context, false, 4);
        view.show();
        engines.list({advert("Den iPad", "ipad-2")});
        ViewerCard* card = view.card("ipad-2");
        QTest::mouseClick(card->actionButton(), Qt::LeftButton);
        auto session = engines.server->session(card->viewer());
        QVERIFY(session);
        // This switches off the server's retrying, not the user's setting. The setting stays on,
        // so the card still promises to reconnect, but no new attempt comes between the failure
        // and the checks that read it.
        engines.server->setAutoReconnectEnabled(false);
        engines.transport->last()->fail("connection refused");
        QTRY_VERIFY(!engines.server->session(card->viewer()));
        // Looks at visible labels only, since the card may hold a line that is hidden at the
        // moment, and compares the beginning, because what follows in a line can vary with the
        // time or the network.
        const auto shown = [card](const QString& prefix) {
            const auto labels = card->findChildren<QLabel*>();
            return std::any_of(labels.begin(), labels.end(), [&](QLabel* label) {
                return label->isVisible() && label->text().startsWith(prefix);
            });
        };
        QTRY_VERIFY(shown("Reconnects automatically"));
        QVERIFY(engines.server->lastFailure.get().contains("ipad-2"));
        const auto record = engines.server->failures.get().at("ipad-2");
        QVERIFY(shown("Last attempt failed at " + clockTime(record.at) + ": " +
                      QString::fromStdString(engines.server->lastFailure.get().at("ipad-2"))));
        // Off in the settings, the reconnect line goes.
        QTest::mouseClick(view.reconnectToggle(), Qt::LeftButton, {},
                          QPoint(8, view.reconnectToggle()->height() / 2));
        // The click changes the user's setting, and the settings model has passed it to the server
        // by the time the click returns. The card drops its reconnect line in the same step, so
        // neither check waits.
        QVERIFY(!engines.server->settings.reconnectAutomatically);
        QVERIFY(!shown("Reconnects automatically"));
    }

    // A remembered viewer that failed and left the network keeps its card with the reason and its
    // time, at the same height, until it is forgotten.
    void aFailedViewerThatLeftKeepsItsCardUntilForgotten() {
        Engines engines(std::string("extend"));
        ContentView view(engines.context, true, 4);
        view.show();
        engines.list({advert("Den iPad", "ipad-2"), advert("Studio iPad", "ipad-1")});
        ViewerCard* card = view.card("ipad-2");
        QTest::mouseClick(card->actionButton(), Qt::LeftButton);
        engines.server->setAutoReconnectEnabled(false);
        engines.transport->last()->fail("Connection refused");
        QTRY_VERIFY(!engines.server->session(card->viewer()));
        QTest::qWait(30);  // the layout settles
        // Measured with the failure already shown, the state in which the viewer then leaves the
        // network. Comparing with this height later proves that the change to "Not found on the
        // network" moves nothing below the card.
        const int height = card->height();

        engines.list({advert("Studio iPad", "ipad-1")});
        // Compares pointers: the card is kept and changed, not replaced by a new one. The rest of
        // the test goes on using the same pointer and depends on that.
        QCOMPARE(view.card("ipad-2"), card);
        const auto record = engines.server->failures.get().at("ipad-2");
        QVERIFY(record.reason.find("Connection refused") != std::string::npos);
        QCOMPARE(card->statusLine()->text(), QString("Not found on the network"));
        QVERIFY(card->failureLine()->isVisible());
        QCOMPARE(card->failureLine()->text(), "Last attempt failed at " + clockTime(record.at) + ": " +
                                                  QString::fromStdString(record.reason));
        QCOMPARE(card->reconnectLine()->text(),
                 QString("Reconnects automatically when it is back on the network"));
        QCOMPARE(card->actionButton()->text(), QString("Forget"));
        QTest::qWait(30);
        QCOMPARE(card->height(), height);

        // Back on the network, it is an ordinary card again; gone again and forgotten, it goes.
        engines.list({advert("Den iPad", "ipad-2"), advert("Studio iPad", "ipad-1")});
        // The same button reads "Connect" while the viewer is found and "Forget" while it is not,
        // so what a click does depends on the last list. The viewer has to leave once more below
        // before the click can forget it.
        QCOMPARE(card->actionButton()->text(), QString("Connect"));
        QCOMPARE(card->statusLine()->text(), QString("iPad13,8"));
        engines.list({advert("Studio iPad", "ipad-1")});
        QTest::mouseClick(card->actionButton(), Qt::LeftButton);
        QVERIFY(!engines.server->remembered.get().contains("ipad-2"));
        QVERIFY(!engines.server->failures.get().contains("ipad-2"));
        QTRY_VERIFY(!view.card("ipad-2"));
        QVERIFY(view.card("ipad-1"));
    }

    // While a viewer is retried, its card says when the next attempt comes, and the last failure
    // with its time stays readable through the attempt.
    void aRetryingCardShowsTheNextAttemptAndKeepsTheFailure() {
        Engines engines(std::string("extend"));
        auto settings = engines.context->settings->get();
        // Ten minutes is longer than the test runs, so no retry comes on its own. It is set before
        // the view is made and gives a time that can be worked out: an attempt at 10:00:00 is
        // followed by one at 10:10:00.
        settings.reconnectRetrySeconds = 600;
        engines.context->settings->set(settings);
        ContentView view(engines.context, false, 4);
        view.show();
        engines.list({advert("Den iPad", "ipad-2")});
        ViewerCard* card = view.card("ipad-2");
        QTest::mouseClick(card->actionButton(), Qt::LeftButton);
        // Turned on explicitly, unlike in the tests around this one, because a next attempt exists
        // only while the server is retrying.
        engines.server->setAutoReconnectEnabled(true);
        engines.transport->last()->fail("viewer closed");
        QTRY_VERIFY(!engines.server->session(card->viewer()));
        // The expected time is worked out from the server's record of its last attempt and not
        // from the clock at this line, so it does not matter how long the loop took to notice the
        // failure.
        const WallTime next = engines.server->lastAttempt().at("ipad-2") + std::chrono::seconds(600);
        QCOMPARE(engines.server->nextAttempt("ipad-2"), std::optional<WallTime>(next));
        QTRY_COMPARE(card->reconnectLine()->text(),
                     "Reconnects automatically, next attempt at " + clockTime(next));
        QVERIFY(card->reconnectLine()->isVisible());
        const auto record = engines.server->failures.get().at("ipad-2");

        // Tried again: it says "Connecting", and the failure before stays with its time.
        QTest::mouseClick(card->actionButton(), Qt::LeftButton);
        // Two records are kept apart here. A new attempt clears the viewer's entry in lastFailure,
        // while its earlier failure stays readable with its time on the card. The copy taken
        // before the click supplies the time that must still be shown.
        QVERIFY(!engines.server->lastFailure.get().contains("ipad-2"));
        QTRY_COMPARE(card->statusLine()->text(), QString("Connecting"));
        QVERIFY(card->failureLine()->isVisible());
        QVERIFY(card->failureLine()->text().startsWith("Last attempt failed at " + clockTime(record.at)));
        // Streaming, the failure is over.
        sayHello(*engines.transport->last(), "ipad-2");
        QTRY_VERIFY(streaming(engines, card));
        QTRY_VERIFY(!card->failureLine()->isVisible());
        // With retrying off, ending the session while the engines are torn down does not set off
        // another attempt.
        engines.server->setAutoReconnectEnabled(false);
    }

    // Tablets and phones by their model, browser viewers by the input they report, computers otherwise.
    void theIconFollowsTheKindOfViewer() {
        // The pen decides for browsers alone, whose model says just "Linux" or similar: with a pen
        // it is a tablet, without one a computer. For the application's own viewers the model
        // decides, so "Mac14,2" stays a computer although it reports a pen. An empty or unknown
        // model is a computer as well.
        const struct {
            const char* model;
            bool browser, pen;
            const char* symbol;
        } cases[] = {
            {"iPad13,8", false, false, "ipad.landscape"},
            {"iPhone15,2", false, false, "iphone"},
            {"Linux", true, true, "ipad.landscape"},
            {"Linux x86_64", true, false, "desktopcomputer"},
            {"ThinkPad T14", false, false, "desktopcomputer"},
            {"Mac14,2", false, true, "desktopcomputer"},
            {"iMac21,1", false, false, "desktopcomputer"},
            {"", false, false, "desktopcomputer"},
        };
        for (const auto& c : cases) {
            DiscoveredViewer viewer;
            viewer.model = c.model;
            viewer.pencil = c.pen;
            QCOMPARE(viewerSymbol(viewer, c.browser), QString(c.symbol));
        }
    }

    // The permissions block shows what this desktop decides, pen input by the device node's access.
    void permissionsShowCapturePointerAndPenInput() {
        Engines engines(std::string("extend"));
        // A plain path in the temporary directory takes the place of the input device node. The
        // row depends on whether the path exists and can be opened, so creating an empty file is
        // enough to turn it from "Not allowed" to "Allowed".
        const auto node = std::filesystem::temp_directory_path() / "orvane-app-test-uinput";
        std::filesystem::remove(node);
        engines.context->uinputPath = node;
        {
            ContentView view(engines.context, false, 4);
            view.show();
            QCOMPARE(view.screenCaptureState()->text(), QString("Allowed"));
            QCOMPARE(view.pointerInputState()->text(), QString("Allowed"));
            QCOMPARE(view.penInputState()->text(), QString("Not allowed"));
            QVERIFY(view.penInputNote()->isVisible());
            QVERIFY(view.penInputNote()->text().startsWith(QString::fromStdString(node.string()) +
                                                           " is missing"));
        }
        std::ofstream(node.string()) << "";
        // Screen capture is taken away while the node appears, so the two rows change in opposite
        // directions. A new view is made afterwards; the first one had shown the earlier state and
        // is already gone.
        engines.fake.displays->setScreenCaptureAllowed(false);
        ContentView view(engines.context, false, 4);
        view.show();
        QCOMPARE(view.screenCaptureState()->text(), QString("Not allowed"));
        QCOMPARE(view.penInputState()->text(), QString("Allowed"));
        QVERIFY(!view.penInputNote()->isVisible());
        std::filesystem::remove(node);
    }

    // A window stays where it is while a quarter of it lies on a display; otherwise it goes to the middle
    // of the primary display, no larger than its area.
    void windowsOffEveryDisplayComeBackToThePrimaryOne() {
        // The primary area is 40 rows lower than its screen, as when a panel takes part of it. The
        // screens decide whether a window may stay, and the area decides where it is put and how
        // large it may be.
        const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 720)};
        const QRect primary(0, 0, 1920, 1040);
        const struct {
            const char* name;
            QRect frame;
            QRect kept;
        } cases[] = {
            {"on the primary", QRect(100, 100, 760, 860), QRect(100, 100, 760, 860)},
            {"on the second", QRect(2000, 50, 600, 400), QRect(2000, 50, 600, 400)},
            {"across both", QRect(1500, 100, 760, 600), QRect(1500, 100, 760, 600)},
            {"a quarter on one", QRect(1620, 0, 400, 1200), QRect(1620, 0, 400, 1200)},
            {"where a display went", QRect(3400, 100, 760, 860), QRect(580, 90, 760, 860)},
            {"larger than the primary", QRect(5000, 0, 2500, 1500), QRect(0, 0, 1920, 1040)},
            {"mostly off every display", QRect(-700, -700, 760, 760), QRect(580, 140, 760, 760)},
        };
        // The window at x 3400 lies beyond both screens, which end at 1920 + 1280 = 3200. It is
        // centred: x is (1920 - 760) / 2 = 580 and y is (1040 - 860) / 2 = 90. The one at (-700,
        // -700) has 60 x 60 of its 760 x 760 pixels on a screen, far below a quarter, and goes to
        // (580, 140). The window of 2500 x 1500 is first cut to 1920 x 1040 and then fills the
        // area.
        for (const auto& c : cases) {
            QCOMPARE(keptOnScreen(c.frame, screens, primary), c.kept);
        }
    }

    // Names, models and end reasons come from peers: what looks like HTML is shown as typed.
    void peerTextIsShownAsPlainText() {
        Engines engines(std::string("extend"));
        ContentView view(engines.context, false, 4);
        view.show();
        const std::string shout = "<h1 style=\"color:red\">RESTART YOUR COMPUTER NOW</h1>";
        engines.list({advert(shout, "ipad-9")});
        ViewerCard* card = view.card("ipad-9");
        QVERIFY(card);
        QTest::mouseClick(card->actionButton(), Qt::LeftButton);
        QVERIFY(engines.server->session(card->viewer()));
        engines.server->setAutoReconnectEnabled(false);
        engines.transport->last()->fail("<b>refused</b>");
        QTRY_VERIFY(engines.server->lastFailure.get().contains("ipad-9"));
        QTRY_VERIFY(!engines.server->session(card->viewer()));
        int peerLabels = 0;
        // A QLabel left at its default format guesses from the text whether it is rich text, so a
        // label that shows peer text has to be set to plain text explicitly. The loop goes through
        // the labels of the whole view, not just the card. The count below keeps it from passing
        // because it found none.
        for (QLabel* label : view.findChildren<QLabel*>()) {
            if (label->text().contains("<h1") || label->text().contains("<b>")) {
                ++peerLabels;
                QCOMPARE(label->textFormat(), Qt::PlainText);
            }
        }
        QCOMPARE(peerLabels, 2);  // the name and the last failure
    }

    // The switch shows what is on disk: a folder that cannot be written leaves it off, with the reason.
    void startAtLoginShowsWhetherTheEntryWasWritten() {
        Engines engines(std::string("extend"));
        const auto folder = std::filesystem::temp_directory_path() / "orvane-app-test-autostart-blocked";
        std::filesystem::remove_all(folder);
        // A file in the folder's place makes creating the folder fail for any user, also for one
        // whom missing permissions would not stop.
        std::ofstream(folder.string()) << "a file where the folder should be";
        engines.context->autostartFolder = folder;
        ContentView view(engines.context, false, 4);
        view.show();
        QVERIFY(!view.startAtLogin()->isChecked());
        view.startAtLogin()->click();
        // The click asked for "on", but the entry could not be written, so the switch has gone
        // back to what is on disk. Once the file is removed the same click succeeds, and the
        // earlier error has to disappear with it.
        QVERIFY(!view.startAtLogin()->isChecked());
        QVERIFY(view.startAtLoginError()->isVisible());
        QVERIFY(view.startAtLoginError()->text().startsWith("Start at login could not be changed: "));

        std::filesystem::remove(folder);
        view.startAtLogin()->click();
        QVERIFY(view.startAtLogin()->isChecked());
        QVERIFY(!view.startAtLoginError()->isVisible());
        QVERIFY(std::filesystem::exists(folder / LoginItem::fileName));
        std::filesystem::remove_all(folder);
    }

    // The program's path is one argument of Exec whatever it holds.
    void startAtLoginQuotesTheProgramsPath() {
        const struct {
            const char* path;
            const char* exec;
        } cases[] = {
            {"/usr/bin/orvane-extender", "Exec=\"/usr/bin/orvane-extender\"\n"},
            {"/opt/My Apps/orvane-extender", "Exec=\"/opt/My Apps/orvane-extender\"\n"},
            {"/opt/a\"b/$HOME/`x`/100%/c\\d",
             "Exec=\"/opt/a\\\\\"b/\\\\$HOME/\\\\`x\\\\`/100%%/c\\\\\\\\d\"\n"},
        };
        for (const auto& c : cases) {
            // The expected text includes the line's end, so anything that followed the quoted
            // path, such as a second argument from a space in it, would not match.
            const std::string text = LoginItem("/tmp", c.path).entryText();
            QVERIFY2(text.find(c.exec) != std::string::npos, text.c_str());
        }
    }

    void mirrorPickerKeepsAnUnpluggedSourceSelected() {
        Engines engines(std::string("extend"));
        ContentView view(engines.context, false, 4);
        view.show();
        QComboBox* picker = engines.mirroring(view, DisplayKey{7, 8, 9});  // no display has it
        QTRY_VERIFY(picker->isVisible());
        QCOMPARE(picker->currentText(), QString("Disconnected display (using main)"));
        // The unplugged source has a row of its own and is the current one, while the main display
        // keeps the first row. Choosing the main display and falling back to it thus stay
        // different things.
        QVERIFY(picker->itemText(0).startsWith("Main display ("));
        QVERIFY(!view.card("ipad-1")->resolutionPicker()->isVisible());

        // Extend offers the resolutions of the viewer's screen, the default marked.
        QComboBox* mode = view.card("ipad-1")->modePicker();
        // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the
        // user. The test therefore sends the signal itself after moving the index, here and
        // wherever it makes a choice. Row 0 of this picker is extend and row 1 is mirror.
        mode->setCurrentIndex(0);
        emit mode->activated(0);
        QCOMPARE(engines.server->options("ipad-1").mode, DisplayMode::extend);
        QComboBox* resolution = view.card("ipad-1")->resolutionPicker();
        QTRY_VERIFY(resolution->isVisible());
        // The viewer reports 2732 x 2048 at scale 2.0, so the default is 1366 x 1024. The first
        // row stands for the divisor 2.5, which makes for a smaller desktop, about 1093 wide. What
        // is stored is the divisor, not the size in pixels.
        QCOMPARE(resolution->currentText(), QString::fromUtf8("1366 \u00d7 1024 (Default)"));
        emit resolution->activated(0);
        QCOMPARE(engines.server->options("ipad-1").divisor, std::optional<double>(2.5));
    }

    // A display that comes while the "Display" list is open is in it at once, every row shown.
    void theDisplayPickerFollowsTheDisplaysAlsoWhileOpen() {
        Engines engines(std::string("extend"));
        ContentView view(engines.context, false, 4);
        view.show();
        QComboBox* picker = engines.mirroring(view);
        QTRY_VERIFY(picker->isVisible());
        const int before = picker->count();
        picker->showPopup();
        QTRY_VERIFY(picker->view()->isVisible());
        // The displays arrive while the list is open, one after the other. The picker must take
        // both in without closing the list, since a rebuild that closed it would take the choice
        // away from under the pointer.
        for (const char* connector : {"HDMI-1", "HDMI-2"}) {
            auto display = InMemoryDisplayConfiguration::plainDisplay(0x1234, 7, 7, connector);
            display.connector = connector;
            engines.fake.displays->addDisplay(display);
        }
        QTRY_COMPARE(picker->count(), before + 2);
        QTRY_VERIFY(picker->view()->isVisible());
        const int rowHeight = picker->view()->sizeHintForRow(0);
        // The open list must be tall enough for the rows it has now. If it kept the height it was
        // opened with, the new rows could be reached only by scrolling.
        QVERIFY(picker->view()->viewport()->height() >= picker->count() * rowHeight);
        picker->hidePopup();
    }

    // Two displays without EDID report the same numbers: the one chosen is the one kept and mirrored.
    void mirrorPickerTellsDisplaysWithoutEdidApart() {
        Engines engines(std::string("extend"));
        std::vector<DisplayID> plain;
        for (const char* connector : {"VIRTUAL1", "VIRTUAL2"}) {
            auto display = InMemoryDisplayConfiguration::plainDisplay(0, 0, 0, connector);
            display.connector = connector;
            // The ids are kept in the order of the connectors, so plain[1] is the display on
            // VIRTUAL2. The test needs it to check what a stored key resolves to and to unplug
            // exactly that display.
            plain.push_back(engines.fake.displays->addDisplay(display));
        }
        ContentView view(engines.context, false, 4);
        view.show();
        QComboBox* picker = engines.mirroring(view);
        QTRY_VERIFY(picker->isVisible());
        const int second = picker->findText("VIRTUAL2");
        // findText() gives -1 for a missing text, and row 0 is the main display, so a display of
        // its own has to be above 0.
        QVERIFY(second > 0);
        picker->setCurrentIndex(second);
        emit picker->activated(second);
        const auto stored = engines.server->options("ipad-1").mirrorSource;
        // The three numbers are zero for both displays, so the connector in the key is what tells
        // them apart. The next check turns the key back into a display id and must reach the
        // second display, not the first that has the same numbers.
        QCOMPARE(stored, std::optional<DisplayKey>(DisplayKey{0, 0, 0, "VIRTUAL2"}));
        QCOMPARE(MirrorSources::resolve(engines.fake.displays->snapshot(), stored), plain[1]);
        QTRY_COMPARE(picker->currentText(), QString("VIRTUAL2"));

        // Once it is unplugged, the other display with the same numbers does not stand in for it.
        engines.fake.displays->removeDisplay(plain[1]);
        // The options are read, changed and written back as a whole, so the stored source comes
        // along unchanged. Setting a fresh object here would drop it and mirror the main display.
        auto later = engines.server->options("ipad-1");
        later.divisor = 1.5;  // a change that makes the card show the displays again
        engines.server->setOptions(later, view.card("ipad-1")->viewer());
        QTRY_COMPARE(picker->currentText(), QString("Disconnected display (using main)"));
        QVERIFY(picker->findText("VIRTUAL1") > 0);
    }

    void placementPickerStoresWhereTheVirtualDisplayGoes() {
        Engines engines(std::string("extend"));
        ContentView view(engines.context, false, 4);
        view.show();
        engines.list({advert("Studio iPad", "ipad-1"), advert("Den iPad", "ipad-2")});
        ViewerCard* card = view.card("ipad-1");
        QComboBox* placement = card->placementPicker();
        QTRY_VERIFY(placement->isVisible());
        // Nothing stored: right of the main display.
        QCOMPARE(placement->currentText(), QString("Right of main"));
        QCOMPARE(placement->count(), 4);

        const int above = placement->findText("Above main");
        QVERIFY(above >= 0);
        placement->setCurrentIndex(above);
        emit placement->activated(above);
        QCOMPARE(engines.server->options("ipad-1").placement, std::optional(DisplayPlacement::above));
        // Placements are kept for each viewer by its id: choosing one for the first viewer leaves
        // the second without any. Having none is also different from having chosen "Right of
        // main", although the picker shows the same text for both.
        QCOMPARE(engines.server->options("ipad-2").placement, std::nullopt);
        const auto stored = engines.defaults->data(DisplayServer::viewerDisplayOptionsKey);
        QVERIFY(stored);
        // The choices of all viewers are stored together as one encoded map. Decoding it again
        // shows that the choice was written out and does not exist just in the server's memory.
        const auto decoded = ViewerDisplayOptions::decodeMap(std::span<const std::uint8_t>(*stored));
        QVERIFY(decoded);
        QCOMPARE(decoded->at("ipad-1").placement, std::optional(DisplayPlacement::above));
        // The other choices survive a change of the placement, and it survives theirs.
        QComboBox* resolution = card->resolutionPicker();
        // Changing the resolution rewrites the same options object. A handler that built new
        // options from the picker it belongs to would lose the placement at this point.
        emit resolution->activated(0);
        QCOMPARE(engines.server->options("ipad-1").placement, std::optional(DisplayPlacement::above));
        QTRY_COMPARE(placement->currentText(), QString("Above main"));

        // A mirrored display sits where its source is: no placement to choose.
        QComboBox* mode = card->modePicker();
        // Mirroring hides the placement picker but leaves the stored placement alone, so it is
        // still there when the viewer goes back to extend.
        mode->setCurrentIndex(1);
        emit mode->activated(1);
        QTRY_VERIFY(!placement->isVisible());
        QCOMPARE(engines.server->options("ipad-1").placement, std::optional(DisplayPlacement::above));
    }

    void stepperAndFieldsSaveTheSettingsAndHandThemOn() {
        Engines engines(std::string("extend"));
        ContentView view(engines.context, false, 4);
        view.show();
        view.framesPerSecond()->setFocus();
        // One key press is one step, from the default of 60 to 61, and it is saved without Return.
        // The text fields below are written at Return.
        QTest::keyClick(view.framesPerSecond(), Qt::Key_Up);
        QCOMPARE(engines.server->settings.framesPerSecond, 61);
        QLineEdit* bitrate = view.field("Bitrate (Mbit/s)");
        QVERIFY(bitrate);
        bitrate->setFocus();
        bitrate->selectAll();
        // The fields read numbers in the default locale, so the test writes 12.5 the way that
        // locale does, for example as "12,5" in German. The text was selected before, so typing
        // replaces it and does not add to it.
        QTest::keyClicks(bitrate, QLocale().toString(12.5));
        QTest::keyClick(bitrate, Qt::Key_Return);
        QCOMPARE(engines.server->settings.bitrateMbps, 12.5);
        QLineEdit* retry = view.field("Reconnect retry (s)");
        retry->setFocus();
        retry->selectAll();
        QTest::keyClicks(retry, "7");
        QTest::keyClick(retry, Qt::Key_Return);
        QCOMPARE(engines.server->settings.reconnectRetrySeconds, 7.0);
        // An edit has to arrive in three places: the stored defaults, the display server and the
        // AirPlay manager. All are compared as whole objects, which also catches an edit that
        // disturbs another field.
        const StreamSettings stored = StreamSettings::load(*engines.defaults);
        QCOMPARE(stored, engines.server->settings);
        QCOMPARE(stored, engines.airPlay->settings);
        QCOMPARE(stored.framesPerSecond, 61);
        // Text that is not a number changes nothing.
        QTest::keyClicks(retry, "x");
        QTest::keyClick(retry, Qt::Key_Return);
        QCOMPARE(StreamSettings::load(*engines.defaults).reconnectRetrySeconds, 7.0);
    }

    // The main window and the tray panel show one settings model: an edit in either shows in the other
    // at once, and an edit in one never undoes the other's.
    void theWindowAndThePanelEditOneSettingsModel() {
        Engines engines(std::string("extend"));
        // The two views differ in the second argument alone, which is false for the window and
        // true for the panel. They share the settings model in the context and hold no reference
        // to each other.
        ContentView window(engines.context, false, 4);
        ContentView panel(engines.context, true, 4);
        window.show();
        panel.show();
        QLineEdit* bitrate = window.field("Bitrate (Mbit/s)");
        bitrate->setFocus();
        bitrate->selectAll();
        QTest::keyClicks(bitrate, QLocale().toString(12.5));
        QTest::keyClick(bitrate, Qt::Key_Return);
        QCOMPARE(panel.field("Bitrate (Mbit/s)")->text(), QLocale().toString(12.5));

        QTest::mouseClick(panel.reconnectToggle(), Qt::LeftButton, {},
                          QPoint(8, panel.reconnectToggle()->height() / 2));
        QVERIFY(!window.reconnectToggle()->isChecked());
        QLineEdit* retry = panel.field("Reconnect retry (s)");
        retry->setFocus();
        retry->selectAll();
        QTest::keyClicks(retry, "7");
        QTest::keyClick(retry, Qt::Key_Return);
        QCOMPARE(window.field("Reconnect retry (s)")->text(), QString("7"));
        window.framesPerSecond()->setFocus();
        QTest::keyClick(window.framesPerSecond(), Qt::Key_Up);
        QCOMPARE(panel.framesPerSecond()->value(), 61);

        // Two of the four edits were made in the window and two in the panel, alternately. If
        // either view saved a copy of the settings that it had read earlier, one of the other
        // view's edits would be back at its default here.
        StreamSettings expected;
        expected.bitrateMbps = 12.5;
        expected.reconnectAutomatically = false;
        expected.reconnectRetrySeconds = 7;
        expected.framesPerSecond = 61;
        QCOMPARE(StreamSettings::load(*engines.defaults), expected);
        QCOMPARE(engines.server->settings, expected);
        QCOMPARE(engines.airPlay->settings, expected);
    }

    void typedNumbersAreReadInTheLocaleAndRefusedOutsideTheirRange_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("written");  // NaN: refused, nothing written
        // NaN marks a refusal because it is no value that a row could write. It differs from
        // itself, so the test asks std::isnan() and does not compare.
        const double refused = std::nan("");
        const QString fps = "Frames per second", bitrate = "Bitrate (Mbit/s)",
                      keyframe = "Keyframe interval (s)", link = "Link timeout (s)",
                      retry = "Reconnect retry (s)", airPlay = "AirPlay timeout (s)";
        QTest::newRow("de: decimal comma") << "de_DE" << bitrate << "2,5" << 2.5;
        QTest::newRow("de: a point is no decimal point") << "de_DE" << bitrate << "2.5" << refused;
        QTest::newRow("C: decimal point") << "C" << bitrate << "2.5" << 2.5;
        QTest::newRow("C: a comma is no decimal point") << "C" << bitrate << "2,5" << refused;
        QTest::newRow("twenty digits") << "C" << bitrate << "12345678901234567890" << refused;
        QTest::newRow("bitrate below 0.5") << "C" << bitrate << "0.4" << refused;
        QTest::newRow("bitrate of 1000") << "C" << bitrate << "1000" << 1000.0;
        QTest::newRow("bitrate above 1000") << "C" << bitrate << "1000.5" << refused;
        QTest::newRow("not a number") << "C" << bitrate << "fast" << refused;
        QTest::newRow("nothing") << "C" << bitrate << "\b" << refused;  // deleted
        QTest::newRow("keyframe of 0,5") << "de_DE" << keyframe << "0,5" << 0.5;
        QTest::newRow("keyframe above 60") << "de_DE" << keyframe << "60,5" << refused;
        QTest::newRow("link timeout of 0") << "C" << link << "0" << refused;
        QTest::newRow("link timeout below 2") << "de_DE" << link << "1,99" << refused;
        QTest::newRow("link timeout of 600") << "C" << link << "600" << 600.0;
        QTest::newRow("link timeout above 600") << "C" << link << "601" << refused;
        QTest::newRow("retry of a day") << "C" << retry << "86400" << 86400.0;
        QTest::newRow("retry above a day") << "C" << retry << "86401" << refused;
        QTest::newRow("retry below 1") << "de_DE" << retry << "0,5" << refused;
        QTest::newRow("AirPlay timeout of 300") << "C" << airPlay << "300" << 300.0;
        QTest::newRow("AirPlay timeout of 0") << "C" << airPlay << "0" << refused;
        QTest::newRow("AirPlay timeout above 300") << "C" << airPlay << "301" << refused;
        QTest::newRow("120 frames") << "C" << fps << "120" << 120.0;
        // The keys arrive one by one, so the field holds 2, then 20, then 200. As 20 lies within
        // 15 to 120, a field that saved while being typed in would have stored 20 by the time 200
        // is refused.
        QTest::newRow("200 frames, not 20 on the way") << "C" << fps << "200" << refused;
        QTest::newRow("14 frames") << "C" << fps << "14" << refused;
        QTest::newRow("121 frames") << "C" << fps << "121" << refused;
    }

    void typedNumbersAreReadInTheLocaleAndRefusedOutsideTheirRange() {
        QFETCH(QString, locale);
        QFETCH(QString, row);
        QFETCH(QString, typed);
        QFETCH(double, written);
        // This comes before the engines and the view, so that the fields are made under the locale
        // of the row being tested.
        const DefaultLocale scope(locale);
        Engines engines(std::string("extend"));
        ContentView view(engines.context, false, 4);
        view.show();
        StreamSettings expected;
        // Typed key by key; written at Return.
        QWidget* input =
            row == "Frames per second" ? static_cast<QWidget*>(view.framesPerSecond()) : view.field(row);
        input->setFocus();
        // The frames row is a spin box and the others are line edits, so the cast decides how to
        // select the text and which field is expected to change. The map turns the row's title
        // into the settings member it writes; a title it lacks throws. For a refused entry the
        // expected settings stay at their defaults.
        if (auto* field = qobject_cast<QLineEdit*>(input)) {
            field->selectAll();
            expected.*numberFields.at(row) = std::isnan(written) ? expected.*numberFields.at(row) : written;
        } else {
            view.framesPerSecond()->selectAll();
            expected.framesPerSecond = std::isnan(written) ? expected.framesPerSecond : std::int64_t(written);
        }
        QTest::keyClicks(input, typed);
        QTest::keyClick(input, Qt::Key_Return);
        QLabel* refusal = view.stream()->refusal(row);
        // The refusal label exists for a row from the start and is merely hidden, so it can be
        // looked up for accepted values too. It must be visible exactly when the value was
        // refused.
        QVERIFY(refusal);
        QCOMPARE(refusal->isVisible(), std::isnan(written));
        QCOMPARE(engines.server->settings, expected);
        if (std::isnan(written)) {
            // Stricter than comparing the settings: after a refusal nothing at all may have been
            // stored. Defaults written out again would look the same when loaded.
            QVERIFY(!engines.defaults->data(StreamSettings::defaultsKey));
            QVERIFY2(refusal->text().startsWith("Enter a number from "), qPrintable(refusal->text()));
        } else {
            QCOMPARE(StreamSettings::load(*engines.defaults), expected);
        }
    }

    void refusalsNameTheRangeInTheLocale() {
        const DefaultLocale scope("de_DE");
        Engines engines(std::string("extend"));
        ContentView view(engines.context, true, 4);
        view.show();
        // The texts are set before anything has been refused, so they can be read while hidden.
        // The lower limit is written with the locale's decimal comma, but 1000 has no thousands
        // separator, which in German would make it "1.000".
        QCOMPARE(view.stream()->refusal("Bitrate (Mbit/s)")->text(),
                 QString("Enter a number from 0,5 to 1000"));
        QCOMPARE(view.stream()->refusal("Link timeout (s)")->text(), QString("Enter a number from 2 to 600"));
        QCOMPARE(view.stream()->refusal("Frames per second")->text(),
                 QString("Enter a number from 15 to 120"));
        // A refused value stays on screen, beside its reason, until the model changes that row.
        QLineEdit* link = view.field("Link timeout (s)");
        link->setFocus();
        link->selectAll();
        QTest::keyClicks(link, "0");
        QTest::keyClick(link, Qt::Key_Return);
        QVERIFY(view.stream()->refusal("Link timeout (s)")->isVisible());
        StreamSettings elsewhere;
        // This change comes from outside the view and touches another row. The model's link
        // timeout stays as it was, so the refused "0" and its reason must stay on screen. The
        // second change, to 9, does touch the row and replaces both.
        elsewhere.bitrateMbps = 30;
        engines.context->settings->set(elsewhere);
        QCOMPARE(link->text(), QString("0"));
        elsewhere.linkTimeoutSeconds = 9;
        engines.context->settings->set(elsewhere);
        QCOMPARE(link->text(), QString("9"));
        QVERIFY(!view.stream()->refusal("Link timeout (s)")->isVisible());
    }

    // Stored values load as they are, also outside the rows' ranges, and read back as stored.
    void storedValuesAreShownInTheLocaleAsTheyAre() {
        for (const QString locale : {"de_DE", "C"}) {
            const DefaultLocale scope(locale);
            Engines engines(std::string("extend"));
            StreamSettings stored;
            stored.framesPerSecond = 240;
            stored.bitrateMbps = 2.5;
            stored.linkTimeoutSeconds = 0;
            stored.reconnectRetrySeconds = 12345678901234567890.0;
            stored.save(*engines.defaults);
            // Settings are read from the defaults when the model is made, so a new one is needed
            // after storing values behind its back. Making it passes the values on to the server,
            // and the views have to come after it to show them.
            engines.context->settings =
                std::make_shared<SettingsModel>(engines.defaults, engines.server, engines.airPlay);
            QCOMPARE(engines.server->settings, stored);
            ContentView window(engines.context, false, 4);
            ContentView panel(engines.context, true, 4);
            window.show();
            panel.show();
            for (ContentView* view : {&window, &panel}) {
                // The spin box refuses 240 when it is typed, yet has to show it when it is stored.
                // A box whose range simply ended at 120 would turn it into 120, and the next edit
                // of any other row would save that.
                QCOMPARE(view->framesPerSecond()->value(), 240);
                QCOMPARE(view->field("Bitrate (Mbit/s)")->text(), QString(locale == "C" ? "2.5" : "2,5"));
                QCOMPARE(view->field("Link timeout (s)")->text(), QString("0"));
                const QString retry = view->field("Reconnect retry (s)")->text();
                // The text is read back with the function that reads typed numbers and must give
                // the same double. An exponent is ruled out separately, as a form like 1.23e+19
                // could lose digits.
                QCOMPARE(settingValue(retry), std::optional(stored.reconnectRetrySeconds));
                QVERIFY2(!retry.contains('e', Qt::CaseInsensitive), qPrintable(retry));
                QVERIFY(!view->stream()->refusal("Link timeout (s)")->isVisible());
            }
            // An edit of another row keeps them.
            QTest::mouseClick(window.reconnectToggle(), Qt::LeftButton, {},
                              QPoint(8, window.reconnectToggle()->height() / 2));
            stored.reconnectAutomatically = false;
            // Saving the reconnect switch writes all settings again. The unusual values have to
            // pass through that unchanged, without being cut to the limits that apply to typing.
            QCOMPARE(StreamSettings::load(*engines.defaults), stored);
        }
    }

    void theRoundTripIsShownOnceMeasured() {
        // Below one millisecond the text says "< 1 ms", also for 0.96, which would otherwise read
        // as 1. From 1.0 on whole milliseconds are shown, so 12.4 appears as 12. No measurement is
        // a case of its own and not a round trip of zero.
        QCOMPARE(streamingStatus(std::nullopt), QString("Streaming, round trip not measured yet"));
        QCOMPARE(streamingStatus(0.0), QString("Streaming, < 1 ms round trip"));
        QCOMPARE(streamingStatus(0.96), QString("Streaming, < 1 ms round trip"));
        QCOMPARE(streamingStatus(1.0), QString("Streaming, 1 ms round trip"));
        QCOMPARE(streamingStatus(12.4), QString("Streaming, 12 ms round trip"));

        Engines engines(std::string("extend"));
        ContentView view(engines.context, false, 4);
        view.show();
        engines.list({advert("Studio iPad", "ipad-1")});
        ViewerCard* card = view.card("ipad-1");
        QTest::mouseClick(card->actionButton(), Qt::LeftButton);
        // The fake link carries the hello and no answer to a clock message, so the session streams
        // without a measured round trip and the card has to say so.
        sayHello(*engines.transport->last(), "ipad-1");
        QTRY_VERIFY(streaming(engines, card));
        const auto labels = card->findChildren<QLabel*>();
        QTRY_VERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
            return label->text() == "Streaming, round trip not measured yet";
        }));
    }

    // A card keeps its height while its viewer connects, streams, fails and retries, so that the rows
    // below it stay under the pointer.
    void aCardKeepsItsHeightThroughItsStates() {
        Engines engines(std::string("extend"));
        ContentView view(engines.context, true, 4);
        view.show();
        engines.list({advert("Den iPad", "ipad-2")});
        ViewerCard* card = view.card("ipad-2");
        QLineEdit* bitrate = view.field("Bitrate (Mbit/s)");
        std::vector<std::pair<int, int>> seen;  // the card's height, and where the bitrate field is
        const auto look = [&] {
            QTest::qWait(30);  // the layout settles
            // Notes the card's height and where a row below it sits. The position is taken within
            // the scrolled content, so scrolling the view does not count as a move.
            seen.emplace_back(card->height(), bitrate->mapTo(view.widget(), QPoint()).y());
        };
        look();  // found, never connected
        QTest::mouseClick(card->actionButton(), Qt::LeftButton);
        look();  // connecting
        sayHello(*engines.transport->last(), "ipad-2");
        QTRY_VERIFY(streaming(engines, card));
        look();
        engines.server->setAutoReconnectEnabled(false);
        // The reason is much longer than a card is wide. If the line wrapped, the card would grow
        // and push down the rows below it.
        engines.transport->last()->fail(
            "connection refused by the viewer, which went away while the display was being made and "
            "did not come back before the link timed out");
        QTRY_VERIFY(!engines.server->session(card->viewer()));
        QTRY_VERIFY(engines.server->lastFailure.get().contains("ipad-2"));
        look();  // remembered, with its failure line
        QTest::mouseClick(view.reconnectToggle(), Qt::LeftButton, {},
                          QPoint(8, view.reconnectToggle()->height() / 2));
        look();  // without the reconnect line
        for (const auto& each : seen) {
            QCOMPARE(each, seen.front());
        }
    }

    void rolePickerSwitchesEnginesInOrder() {
        Engines engines(std::string("extend"));
        RolePicker picker(engines.context->roles);
        picker.show();
        QVERIFY(engines.server->isBrowsing());
        engines.list({advert("Studio iPad", "ipad-1")});
        engines.server->connect(engines.server->viewers.get().front());
        QVERIFY(!engines.server->sessions.get().empty());

        std::vector<std::string> steps;
        // Both observers note their step before the change takes place, together with the state of
        // the other engine at that moment. The end result alone would look the same whatever the
        // order had been; the list of steps makes the order visible.
        auto sessionsWatch = engines.server->sessions.observe([&](ChangePhase phase) {
            if (phase == ChangePhase::willChange) {
                steps.push_back(std::string("sessions change, reconnect ") +
                                (engines.server->autoReconnectEnabled() ? "on" : "off"));
            }
        });
        auto monitorWatch = engines.context->roles->monitor.observe([&](ChangePhase phase) {
            if (phase == ChangePhase::willChange) {
                steps.push_back(std::string("monitor change, browsing ") +
                                (engines.server->isBrowsing() ? "on" : "off"));
            }
        });
        QTest::mouseClick(picker.button(AppRole::monitor), Qt::LeftButton);
        QCOMPARE(engines.context->roles->role(), AppRole::monitor);
        QCOMPARE(engines.defaults->string(RoleController::roleKey), std::optional<std::string>("monitor"));
        QVERIFY(engines.context->roles->monitor.get());
        QVERIFY(!engines.server->isBrowsing());
        QVERIFY(!engines.airPlay->isStarted());
        QTRY_VERIFY(engines.server->sessions.get().empty());
        // Browsing had already stopped when the monitor model was put in place, so the two roles
        // did not run at once. The sessions end after that, and the next check shows that none
        // changed while reconnecting was still on, which could have started a new one.
        QCOMPARE(steps.front(), std::string("monitor change, browsing off"));
        QVERIFY(std::find(steps.begin(), steps.end(), "sessions change, reconnect on") == steps.end());

        // Monitor again keeps the one model; extend releases it before browsing starts.
        const auto model = engines.context->roles->monitor.get();
        QTest::mouseClick(picker.button(AppRole::monitor), Qt::LeftButton);
        // Choosing the role that is already active must not restart it, as a new model would drop
        // a running stream. The pointer and the count of models made both have to stay the same.
        QCOMPARE(engines.context->roles->monitor.get(), model);
        QCOMPARE(engines.modelsMade, 1);
        steps.clear();
        QTest::mouseClick(picker.button(AppRole::extend), Qt::LeftButton);
        // Comparing the whole list means that releasing the model was the one step noted, and that
        // browsing was still off when it happened. Browsing is on by the time the click returns.
        QCOMPARE(steps, std::vector<std::string>{"monitor change, browsing off"});
        QVERIFY(!engines.context->roles->monitor.get());
        QVERIFY(engines.server->isBrowsing());
        QVERIFY(engines.airPlay->isStarted());
        QVERIFY(engines.server->autoReconnectEnabled());
        QVERIFY(engines.server->keepDisplaysExtended);
        // The test still holds the model it fetched earlier, so it can see that the model was
        // stopped and not just let go of.
        QTRY_COMPARE(model->statusText.get(), std::string(ViewerModel::stoppedText));
    }

    void theStoredRoleDecidesTheFirstRole() {
        {
            Engines engines;  // nothing stored, nobody remembered
            QCOMPARE(engines.context->roles->role(), AppRole::monitor);
            // Falling back to monitor is not written down. The stored role stays empty until a
            // role is chosen.
            QVERIFY(!engines.defaults->string(RoleController::roleKey));
            QVERIFY(!engines.server->isBrowsing());
        }
        Engines engines(std::string("Extend"));  // letter case counts: as if missing
        QCOMPARE(engines.context->roles->role(), AppRole::monitor);
    }

    void theExtendRoleIsRefusedWhileTheCommandLineExtenderRuns() {
        // Both folders belong to this test: the socket lies in the one and the extender's
        // configuration in the other. An extender that the user has running is therefore neither
        // found nor disturbed.
        QTemporaryDir runtime, config;
        const QString path = runtime.path() + "/orvane-extender.socket";

        // Started first, the extender holds the socket and answers as an extender, not as a copy.
        auto cli = std::make_unique<CommandLineExtender>(runtime.path(), config.path());
        // A real process is started here, so the wait is longer than the usual one. The process
        // counts as ready when the socket's listener has its process id.
        QTRY_COMPARE_WITH_TIMEOUT(listenerOf(path), cli->pid(), 20000);
        QCOMPARE(ask(path, "role"), QByteArray("extend"));
        QVERIFY(ask(path, "describe").startsWith("orvane-extender-cli extend (pid "));
        // The check for a second copy must not take the command-line extender for one, or the
        // application would give way to it and not open. The socket is in use all the same, so the
        // instance server cannot listen yet.
        QVERIFY(!OrvaneExtenderMain::otherRunningCopy(path));
        InstanceServer instance(path);
        QVERIFY(!instance.listen());

        const auto expected = [](pid_t pid) {
            return "orvane-extender-cli extend runs in this session (pid " + std::to_string(pid) +
                   "); two extenders would fight over the same viewers. Stop it, then choose Extend again.";
        };
        // The stored extend role starts as monitor, and stays stored.
        Engines engines(std::string("extend"), [&]() -> std::optional<std::string> {
            // A message refuses the extend role and no value allows it. The check captures the
            // path and the instance server by reference, so both are declared before the engines.
            // It finds the extender in either of two ways: as the listener on the socket, or
            // through the connection that it keeps to our own server.
            if (const auto extender = commandLineExtender(path, &instance)) {
                return extendRefusedMessage(*extender).toStdString();
            }
            return std::nullopt;
        });
        const auto& roles = engines.context->roles;
        QCOMPARE(roles->role(), AppRole::monitor);
        QCOMPARE(roles->refusal.get(), expected(cli->pid()));
        QVERIFY(!engines.server->isBrowsing());
        // The refusal changes the role for now, not the choice. The next start will ask for extend
        // again and get it if the extender has gone by then.
        QCOMPARE(engines.defaults->string(RoleController::roleKey), std::optional<std::string>("extend"));
        RolePicker picker(roles);
        picker.show();
        QVERIFY(picker.refusalLabel()->isVisible());

        QTest::mouseClick(picker.button(AppRole::extend), Qt::LeftButton);
        // The click was refused, so the picker has to mark monitor again; the clicked button may
        // not stay checked by itself.
        QCOMPARE(roles->role(), AppRole::monitor);
        QVERIFY(picker.button(AppRole::monitor)->isChecked());

        // Once it has ended the socket is ours, and Extend works.
        cli->end(SIGTERM);
        // The macro calls listen() over and over until the process has released the socket, and
        // once more after the first success. Calling it while it already listens must therefore
        // return true.
        QTRY_VERIFY_WITH_TIMEOUT(instance.listen(), 10000);
        QTest::mouseClick(picker.button(AppRole::extend), Qt::LeftButton);
        QCOMPARE(roles->role(), AppRole::extend);
        QVERIFY(!picker.refusalLabel()->isVisible());
        QTest::mouseClick(picker.button(AppRole::monitor), Qt::LeftButton);

        // Started beside us in the monitor role, it tells us through a connection it keeps open.
        cli = std::make_unique<CommandLineExtender>(runtime.path(), config.path());
        // The positions are now exchanged: our instance server holds the socket and the extender
        // connects to it. Its process id becomes known through that connection.
        QTRY_COMPARE_WITH_TIMEOUT(instance.extenderPid(), std::optional<pid_t>(cli->pid()), 20000);
        QTest::mouseClick(picker.button(AppRole::extend), Qt::LeftButton);
        QCOMPARE(roles->role(), AppRole::monitor);
        QCOMPARE(picker.refusalLabel()->text().toStdString(), expected(cli->pid()));
        // A killed process cannot say goodbye. That its id disappears shows that the closed
        // connection is enough, so a crashed extender does not block the role.
        cli->end(SIGKILL);
        QTRY_VERIFY(!instance.extenderPid());
        QTest::mouseClick(picker.button(AppRole::extend), Qt::LeftButton);
        QCOMPARE(roles->role(), AppRole::extend);
    }

    void rootViewFollowsTheRole() {
        Engines engines(std::string("extend"));
        RootView root(engines.context);
        QVERIFY(qobject_cast<ContentView*>(root.content()));
        engines.context->roles->setRole(AppRole::monitor);
        // The content is replaced after the role has changed, so the first switch is waited for.
        // The panel below is made when the role is already monitor and has to start with the right
        // content. The class name is compared in full, with its namespaces.
        QTRY_VERIFY(qobject_cast<MonitorView*>(root.content()));
        MenuBarContent panel(engines.context);
        QVERIFY(panel.content());
        QCOMPARE(QString(panel.content()->metaObject()->className()), QString("orvane::app::MonitorStatus"));
    }

    // Without a tray the main window is the only way out: it offers Quit and the user's closing it quits,
    // while with a tray closing it only hides it. The program's own closing (after a stream shown full
    // screen ends) never quits.
    void theMainWindowQuitsOnlyWhereItIsTheWayIn() {
        Engines engines(std::string("extend"));
        int quits = 0;
        engines.context->quit = [&quits] { ++quits; };
        // The count carries over from one round to the next, so the order matters. With a tray it
        // stays at 0. Without one, closing the window as the user does makes it 1 and the Quit
        // button makes it 2.
        for (const bool noTray : {false, true}) {
            MainWindow window(engines.context);
            if (noTray) {
                window.offerQuit();
            }
            window.show();
            auto* quit = window.findChild<QPushButton*>("quit");
            QCOMPARE(quit != nullptr, noTray);
            // The monitor role leaves this window open once a stream has ended, where it is the way in.
            QCOMPARE(window.property(staysOpenProperty).toBool(), noTray);
            window.close();  // as Quit closes every window
            QCOMPARE(quits, 0);
            window.show();
            // close() before this produces a close event that does not count as spontaneous. The
            // one delivered through the window system interface does, which is how Qt separates a
            // user's closing from the program's. It needs a window that is really on screen, hence
            // the wait.
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // As the window manager's close button does.
            QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
                window.windowHandle());
            QCOMPARE(quits, noTray ? 1 : 0);
            if (quit) {
                QTest::mouseClick(quit, Qt::LeftButton);
                QCOMPARE(quits, 2);
            }
        }
    }

    // A picture shown at its own size goes straight into the window's backing store, in bands of rows
    // converted side by side: on screen it must be the picture a grab of the view draws through an
    // image, pixel for pixel, also with the view away from the window's corner.
    void monitorWindowDrawsThePictureAtItsOwnSizeAsAGrabDoes() {
        Engines engines(std::string("monitor"));
        const auto model = engines.context->roles->monitor.get();
        QVERIFY(model);
        QTRY_VERIFY(model->server()->port().has_value());
        const QSize size(640, 784);  // three bands of rows, inside the offscreen screen's 800 x 800
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // The margins put the view at (8, 6) in the window. Drawing that confuses positions in the
        // view with positions in the window would then be off by that much.
        layout->setContentsMargins(8, 6, 0, 0);
        auto* view = new MonitorView(engines.context, model, &window);
        view->setFixedSize(size);
        layout->addWidget(view);
        window.show();

        MonitorTestClient extender(RawSocket::connectTo(*model->server()->port()));
        const auto stream = encodePattern(size.width(), size.height(), 2, StreamSettings{});
        extender.send(MessageType::config, stream.configs().front().encoded().value());
        for (const auto& packet : stream.packets()) {
            extender.send(MessageType::video, packet.encoded());
        }
        QTRY_VERIFY(!view->waitingView()->isVisible());
        // Waits for both frames, so the picture no longer changes between the two images taken
        // below. The repaint then draws the latest one into the window before the screen is read.
        QTRY_COMPARE(model->decoder()->decodedFrameCount(), std::int64_t(2));
        QCOMPARE(view->size(), size);
        window.repaint();

        // The two images come about in different ways: grab() has the view paint into a pixmap,
        // while the screen's picture holds what was drawn for the window. The second is cut to the
        // view's place in the window, and both are brought to one format so that pixels can be
        // compared directly.
        const QImage drawn = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage onScreen = window.screen()
                                    ->grabWindow(window.winId())
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32)
                                    .copy(QRect(view->mapTo(&window, QPoint()), size));
        QCOMPARE(onScreen.size(), drawn.size());
        int differing = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                differing += onScreen.pixel(x, y) != drawn.pixel(x, y) ? 1 : 0;
            }
        }
        QCOMPARE(differing, 0);
        // Two black images would agree as well, so the middle has to show something.
        QVERIFY(drawn.pixel(size.width() / 2, size.height() / 2) != qRgb(0, 0, 0));  // a picture, not black
    }

    void monitorWindowSendsClicksAndPenStrokes() {
        StreamingMonitor monitor;
        QVERIFY(monitor.start(QSize(320, 240)));
        MonitorView* view = monitor.view;
        MonitorTestClient& extender = *monitor.extender;

        const QPoint centre(view->width() / 2, view->height() / 2);
        QTest::mouseClick(view, Qt::LeftButton, {}, centre);
        auto clicks = inputFrames(extender, 2);
        QCOMPARE(clicks.size(), std::size_t(2));
        QCOMPARE(clicks[0].kind, InputKind::pointerDown);
        QCOMPARE(clicks[1].kind, InputKind::pointerUp);
        // Positions are sent as fractions of the picture, not of the view, so the bars around a
        // picture of another shape have to be taken off. In a view of 800 x 800, a 320 x 240
        // picture is shown as 800 x 600 with bars of 100 above and below, and y 400 becomes (400 -
        // 100) / 600 = 0.5.
        const auto picture = CoordinateMapper::aspectFitRect(
            Size{320, 240}, Size{double(view->width()), double(view->height())});
        QVERIFY(std::abs(clicks[0].x - float((centre.x() - picture.minX()) / picture.width())) < 0.01f);
        QVERIFY(std::abs(clicks[0].y - float((centre.y() - picture.minY()) / picture.height())) < 0.01f);

        QPointingDevice pen("test pen", 77, QInputDevice::DeviceType::Stylus,
                            QPointingDevice::PointerType::Pen,
                            QInputDevice::Capability::Position | QInputDevice::Capability::Pressure |
                                QInputDevice::Capability::XTilt | QInputDevice::Capability::YTilt,
                            1, 3);
        // Builds a pen event that leans 30 degrees along x and not at all along y. A move names no
        // button as its cause, as with the mouse, but still lists those held down. sendEvent()
        // returns after the view has handled the event, so the event may live on the stack.
        const auto penEvent = [&](QEvent::Type type, QPointF at, double pressure, Qt::MouseButtons buttons) {
            QTabletEvent event(type, &pen, at, view->mapToGlobal(at), pressure, 30.0f, 0.0f, 0, 0, 0,
                               Qt::NoModifier, type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton,
                               buttons);
            QApplication::sendEvent(view, &event);
        };
        penEvent(QEvent::TabletPress, QPointF(centre), 0.4, Qt::LeftButton);
        penEvent(QEvent::TabletMove, QPointF(centre) + QPointF(40, 20), 0.7, Qt::LeftButton);
        penEvent(QEvent::TabletRelease, QPointF(centre) + QPointF(40, 20), 0.0, Qt::NoButton);
        auto stroke = inputFrames(extender, 3);
        QCOMPARE(stroke.size(), std::size_t(3));
        QCOMPARE(stroke[0].kind, InputKind::stylusDown);
        QCOMPARE(stroke[1].kind, InputKind::stylusMove);
        QCOMPARE(stroke[2].kind, InputKind::stylusUp);
        QVERIFY(std::abs(stroke[0].pressure - 0.4f) < 0.01f);
        QVERIFY(std::abs(stroke[1].pressure - 0.7f) < 0.01f);
        // Leaning 30 degrees towards +x: a third of the way from upright to flat, straight along x.
        QVERIFY(std::abs(stroke[1].tiltX - 1.0f / 3.0f) < 0.01f);
        QVERIFY(std::abs(stroke[1].tiltY) < 0.01f);
        // The pen moved 40 to the right and 20 down, so both fractions must have grown.
        QVERIFY(stroke[1].x > stroke[0].x && stroke[1].y > stroke[0].y);

        // Switched off, the window keeps its input.
        view->inputSwitch()->setChecked(false);
        QTest::mouseClick(view, Qt::LeftButton, {}, centre);
        // No input is hard to prove by waiting, so a ping follows the click. Frames arrive in the
        // order they were sent: had the click produced input, it would come before the pong. The
        // loop therefore reads up to the pong and fails on an input frame.
        extender.send(MessageType::ping, ClockPayload::encode(1));
        for (auto frame = extender.nextFrame(); frame; frame = extender.nextFrame()) {
            QVERIFY(frame->type != MessageType::input);
            if (frame->type == MessageType::pong) {
                break;
            }
        }
    }

    // A click on a pixel of a window that shows the other display at its own size lands on that very
    // pixel there, as the X server is given it (whole pixels, cut down): the corners, the middle and a
    // point that used to land one pixel up and left.
    void monitorWindowClicksLandOnTheirPixel() {
        const QSize size(1920, 1080);
        StreamingMonitor monitor(size);
        QVERIFY(monitor.start(size));
        // The display starts at x 2048, so the result also shows that its origin is added: pixel
        // (100, 500) of the window has to become (2148, 500).
        const Rect display{{2048, 0},
                           {double(size.width()), double(size.height())}};  // right of the main one
        for (const QPoint pixel : {QPoint(0, 0), QPoint(1919, 1079), QPoint(960, 540), QPoint(100, 500),
                                   QPoint(1919, 0), QPoint(0, 1079)}) {
            // Sent by hand: QTest takes the point (0, 0) for "the widget's centre".
            for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent event(type, QPointF(pixel), monitor.view->mapToGlobal(QPointF(pixel)),
                                  Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
                QApplication::sendEvent(monitor.view, &event);
            }
            const auto clicks = inputFrames(*monitor.extender, 2);
            QCOMPARE(clicks.size(), std::size_t(2));
            for (const InputEvent& click : clicks) {
                const Point at = CoordinateMapper::globalPoint(Point{click.x, click.y}, display);
                // The fraction travels as a float, and cutting down does not forgive a tiny error.
                // 100 / 1920 as a float is just below the true value; times 1920 it gives about
                // 99.999998, which floor() cuts to 99. The position sent has to lie inside the
                // pixel, not on its edge, to come out as 100.
                QCOMPARE(QPoint(int(std::floor(at.x)), int(std::floor(at.y))), pixel + QPoint(2048, 0));
            }
        }
    }

    // Full screen never traps the user: it says how to leave, Escape and F11 leave it (F11 goes back),
    // and the window closes while the stream goes on.
    void monitorWindowLeavesFullScreenByKeyAndCloses() {
        StreamingMonitor monitor;
        QVERIFY(monitor.start(QSize(320, 240)));
        QWidget& window = monitor.window;
        QLabel* hint = monitor.view->fullScreenHint();
        // Nothing asked for full screen here: the window goes there by itself once the stream is
        // shown, and a little later than the picture, so it is waited for.
        QTRY_VERIFY(window.isFullScreen());
        QVERIFY(hint->isVisible());
        QCOMPARE(hint->text(), QString("Press Esc or F11 to leave full screen"));

        QTest::keyClick(monitor.view, Qt::Key_Escape);
        QVERIFY(!window.isFullScreen());
        QVERIFY(!hint->isVisible());
        // The key goes to the window this time and to the view at the other times. It has to work
        // in both places, as either may have the focus.
        QTest::keyClick(&window, Qt::Key_F11);
        QVERIFY(window.isFullScreen());
        QVERIFY(hint->isVisible());
        // The hint goes after its time although the window stays full screen. The 2 seconds on top
        // leave room for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(!hint->isVisible(), int(MonitorView::hintDuration.count()) + 2000);
        QVERIFY(window.isFullScreen());
        QTest::keyClick(monitor.view, Qt::Key_F11);
        QVERIFY(!window.isFullScreen());

        // QTest hands the key straight to the view and no window manager sees it, so the closing
        // has to be the application's own doing. The stream's state afterwards shows that closing
        // the window does not end the session.
        QTest::keyClick(monitor.view, Qt::Key_F4, Qt::AltModifier);
        QVERIFY(!window.isVisible());
        QVERIFY(monitor.model->isStreaming.get());
    }

    // Where the compositor has no idle-inhibit protocol (GNOME), the session manager on a private bus
    // keeps the screen awake, also when the inhibition is let go before the manager has answered.
    void sessionManagerKeepsTheScreenAwakeUntilLetGo() {
        QProcess daemon;
        // A bus of its own keeps the test away from the desktop's session manager. The daemon
        // prints its address as its first line of output, and both connections are made with it.
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        QVERIFY(daemon.waitForReadyRead(5000));
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        // Two connections under different names are two peers on the bus, like the manager and the
        // application in separate processes.
        QDBusConnection managerBus = QDBusConnection::connectToBus(address, "session-manager");
        QDBusConnection applicationBus = QDBusConnection::connectToBus(address, "application");
        FakeSessionManager manager;
        QVERIFY(
            managerBus.registerObject(SessionIdleInhibit::path, &manager, QDBusConnection::ExportAllSlots));
        QVERIFY(!SessionIdleInhibit::available(applicationBus));
        // The object was already registered when the service was reported as missing: what counts
        // is the name on the bus. Exporting the object first means that it can answer from the
        // moment the name appears.
        QVERIFY(managerBus.registerService(SessionIdleInhibit::service));
        QVERIFY(SessionIdleInhibit::available(applicationBus));
        // The name of the desktop file is what the manager is told as the application, so it has
        // to be set before the first inhibition.
        QGuiApplication::setDesktopFileName("orvane-extender");

        auto inhibit = std::make_unique<SessionIdleInhibit>(applicationBus, "Showing a Mac's display");
        QTRY_COMPARE(manager.calls.size(), 1);
        QCOMPARE(manager.calls[0], QString("Inhibit orvane-extender 0 Showing a Mac's display 8"));
        // This is the easy order: the cookie is known when the inhibition is dropped, so Uninhibit
        // can go out at once.
        QTest::qWait(200);  // the answer with the cookie arrives
        inhibit.reset();
        QTRY_COMPARE(manager.calls, QStringList({manager.calls[0], "Uninhibit 42"}));

        manager.calls.clear();
        inhibit = std::make_unique<SessionIdleInhibit>(applicationBus, "Showing a Mac's display");
        // Dropped before the loop has run, so the answer with the cookie cannot have been handled
        // yet. Uninhibit needs that cookie, so the call has to follow once the answer comes,
        // although the object is gone. Otherwise the screen would stay awake for as long as the
        // application runs.
        inhibit.reset();
        QTRY_COMPARE(manager.calls.size(), 2);
        QCOMPARE(manager.calls[1], QString("Uninhibit 42"));

        // Qt keeps a named connection until it is disconnected by name, even after the local
        // objects are gone. Both are closed before the daemon they talk to is killed, and waiting
        // for the daemon's end lets the process object be destroyed cleanly.
        QDBusConnection::disconnectFromBus("application");
        QDBusConnection::disconnectFromBus("session-manager");
        daemon.kill();
        daemon.waitForFinished();
    }

    void airPlayReceiversAreListedButCannotBeDrivenWithoutAMirroringMenu() {
        // Builds the AirPlay parts by hand and not through Engines, because this test needs a
        // source of lines it can write to and an accessibility tree that it knows to be empty.
        auto mainQueue = std::make_shared<QtMainQueue>();
        SystemRuntime runtime{mainQueue};
        auto displays = InMemoryDisplayConfiguration::make();
        auto lines = std::make_shared<FakeLineSource>();
        AirPlayPlatform platform;
        platform.displays = displays;
        platform.lines = lines;
        // No application on this desktop offers the Screen Mirroring menu.
        platform.accessibility = std::make_shared<InMemoryAccessibilityTree>();
        platform.defaults = std::make_shared<MemoryUserDefaults>();
        auto airPlay = AirPlayManager::create(runtime, platform, StreamSettings{});
        AirPlaySection section(airPlay, displays);
        section.show();
        const auto shows = [&section](const QString& text) {
            const auto labels = section.findChildren<QLabel*>();
            return std::any_of(labels.begin(), labels.end(),
                               [&](QLabel* label) { return label->isVisible() && label->text() == text; });
        };
        QVERIFY(shows("No AirPlay displays found on this network"));

        airPlay->start();
        const auto browse = lines->browse();
        QVERIFY(browse);
        for (const std::string name : {"Living Room", "Bedroom"}) {
            // A receiver is found in two steps. The line in the browse output names it, and the
            // manager then starts a lookup for that name, which the test has to wait for before it
            // can print the answer with the features.
            FakeLineSource::print(browse, "20:01:02.345  Add  3  4 local. _airplay._tcp. " + name);
            QTRY_VERIFY(lines->lookup(name));
            FakeLineSource::print(lines->lookup(name), " features=0x80 model=AppleTV5,3");
        }
        QTRY_COMPARE(airPlay->receivers.get().size(), std::size_t(2));
        QVERIFY(!shows("No AirPlay displays found on this network"));
        // One line names them and says why they cannot be used; no control that could never work.
        QTRY_VERIFY(
            shows("Found on this network: Bedroom, Living Room. AirPlay mirroring is not available on "
                  "this system, so they cannot be used here."));
        // The receivers are listed in one sentence, in alphabetical order although "Living Room"
        // was found first. There must be no button at all, and being unable to mirror is neither
        // work in progress nor an error.
        QVERIFY(section.findChildren<QPushButton*>().isEmpty());
        QVERIFY(!section.pill("Bedroom"));
        QVERIFY(airPlay->busy.get().empty());
        QVERIFY(airPlay->lastError.get().empty());
        airPlay->stop();
    }

    void flowLayoutWrapsAtTheWidth() {
        QWidget host;
        auto* flow = new FlowLayout(10, &host);
        // The first three items are 100 wide and the last is 250, all 20 high with gaps of 10. The
        // rows are returned as indexes of the items, in the order they were added.
        for (int width : {100, 100, 100, 250}) {
            auto* item = new QWidget(&host);
            item->setFixedSize(width, 20);
            flow->addWidget(item);
        }
        using Rows = std::vector<std::vector<int>>;
        // Three items and two gaps take 100 + 10 + 100 + 10 + 100 = 320, so a row that fits
        // exactly is not broken. The item of 250 no longer fits beside them.
        QCOMPARE(flow->rows(320), (Rows{{0, 1, 2}, {3}}));
        QCOMPARE(flow->rows(200), (Rows{{0}, {1}, {2}, {3}}));  // 100 + 10 + 100 > 200
        QCOMPARE(flow->rows(100), (Rows{{0}, {1}, {2}, {3}}));  // a too-wide item still gets its own row
        // Two rows of 20 with one gap of 10 between them. The preferred size below is that of a
        // single row: 100 + 100 + 100 + 250 and three gaps of 10 make 580, at a height of 20.
        QCOMPARE(flow->heightForWidth(320), 50);
        QCOMPARE(flow->sizeHint(), QSize(580, 20));
    }
};

// Makes the main function, with an application object that supports widgets, and runs the slots of
// the class. The .moc file has to be included after it because classes with Q_OBJECT are defined
// in this source file and not in a header.
QTEST_MAIN(AppWidgetTests)
#include "AppWidgetTests.moc"
