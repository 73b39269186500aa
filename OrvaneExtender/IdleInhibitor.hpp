// Keeps a Wayland desktop from going idle (blanking the screen, locking it) while a window shows a
// stream. X11 needs none of this: there the system's keepDisplayAwake holds the screensaver and DPMS.
// - Where the compositor offers the idle-inhibit protocol (zwp_idle_inhibit_manager_v1: sway and other
//   wlroots compositors, KDE), an inhibitor on the window's own surface; the compositor honours it
//   while the surface is visible, and drops it with the surface.
// - Elsewhere (GNOME has no such protocol), the session manager's Inhibit call on the session bus with
//   the idle flag; the session manager drops it when this process leaves the bus.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QWindow>
#include <memory>

namespace orvane::app {

// The session manager's idle inhibition, held from creation to destruction. The call is made without
// waiting for its answer, so a session manager that is slow or missing never holds up the window.
class SessionIdleInhibit final {
  public:
    static constexpr const char* service = "org.gnome.SessionManager";
    static constexpr const char* path = "/org/gnome/SessionManager";
    static constexpr unsigned idleFlag = 8;

    SessionIdleInhibit(QDBusConnection bus, const QString& reason);
    ~SessionIdleInhibit();
    SessionIdleInhibit(const SessionIdleInhibit&) = delete;
    SessionIdleInhibit& operator=(const SessionIdleInhibit&) = delete;

    // Whether a session manager is on the bus to ask.
    static bool available(const QDBusConnection& bus);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

class IdleInhibitor final {
  public:
    enum class Way { waylandProtocol, sessionManager };

    // An inhibition for a shown top-level window, or none: not on Wayland, the window has no surface
    // yet, or the desktop offers neither way.
    static std::unique_ptr<IdleInhibitor> forWindow(QWindow* window, const QString& reason);
    ~IdleInhibitor();
    IdleInhibitor(const IdleInhibitor&) = delete;
    IdleInhibitor& operator=(const IdleInhibitor&) = delete;

    Way way() const;

  private:
    struct Protocol;
    IdleInhibitor() = default;

    std::unique_ptr<Protocol> protocol_;
    std::unique_ptr<SessionIdleInhibit> session_;
};

}  // namespace orvane::app
