#pragma once

#include <QDBusConnection>
#include <QString>
#include <optional>

// Desktop notifications through the freedesktop notification service on the session D-Bus.
// A notice is sent and never waited for: the service's answer, a late one or none at all
// changes nothing, so an absent or hung service cannot hold the window.
class DesktopNotices {
  public:
    // How long the bus keeps a call open for its answer (nobody waits for it).
    static constexpr int kCallTimeoutMs = 5000;

    // The user's session bus, connected at the first notice; without a session bus
    // (DBUS_SESSION_BUS_ADDRESS not set) there are no notices.
    DesktopNotices();
    // This bus (tests give a private one).
    explicit DesktopNotices(const QDBusConnection& bus);

    // Sends one notice; false when there is no bus to send it on. `body` is plain text (it is
    // escaped for services that read markup).
    bool notify(const QString& summary, const QString& body);

  private:
    std::optional<QDBusConnection> bus_;
    bool fromSession_ = false;
};
