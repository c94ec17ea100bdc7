#include "ui/desktop_notices.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

DesktopNotices::DesktopNotices() : fromSession_(true) {}

DesktopNotices::DesktopNotices(const QDBusConnection& bus) : bus_(bus) {}

bool DesktopNotices::notify(const QString& summary, const QString& body) {
    if (!bus_ && fromSession_) {
        fromSession_ = false;
        // Without an address Qt would try to launch a bus of its own; a desktop session
        // always sets it.
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            bus_ = QDBusConnection::sessionBus();
    }
    if (!bus_ || !bus_->isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    QVariantMap hints;
    hints.insert("desktop-entry", QString("reflasher"));
    // Services that show markup read '<' and '&' as its start.
    call << QString("reflasher") << 0u << QString() << summary << body.toHtmlEscaped()
         << QStringList() << hints << -1;
    bus_->asyncCall(call, kCallTimeoutMs);
    return true;
}
