// The automation object on the session bus: one method, a variant in, a boolean out.
#include <cstdio>
#include <string>

#include "internal.h"
#include "mfc/afxsvc.h"

#ifdef AFX_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

namespace {

// Answers calls for one method on one interface, which is fixed at construction. introspect
// describes that method as taking a variant and returning a boolean.
class AutomationObject : public QDBusVirtualObject {
public:
    AutomationObject(const char *interfaceName, const char *method, AfxAutomationHandler handler)
        : interface_(QString::fromLatin1(interfaceName)), method_(QString::fromLatin1(method)), handler_(handler) {}
    QString introspect(const QString &) const override {
        return QStringLiteral("<interface name=\"%1\"><method name=\"%2\"><arg type=\"v\" direction=\"in\"/>"
                              "<arg type=\"b\" direction=\"out\"/></method></interface>")
            .arg(interface_, method_);
    }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        // Ignores anything that is not a call to method_. A call that names no interface is
        // accepted, while one naming a different interface is refused.
        if (message.type() != QDBusMessage::MethodCallMessage || message.member() != method_ ||
            (!message.interface().isEmpty() && message.interface() != interface_))
            return false;
        std::string text;
        const QList<QVariant> args = message.arguments();
        // Only a single argument that is a string, or a variant wrapping one, reaches the handler
        // as text. Any other argument list calls the handler with an empty string.
        if (args.size() == 1) {
            QVariant v = args[0];
            if (v.canConvert<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
            if (v.metaType().id() == QMetaType::QString) text = v.toString().toLocal8Bit().toStdString();
        }
        // Any nonzero BOOL from the handler becomes true in the reply.
        const bool result = handler_(text.c_str()) != FALSE;
        connection.send(message.createReply(QVariant(result)));
        return true;
    }

private:
    QString interface_, method_;
    AfxAutomationHandler handler_;
};

} // namespace

BOOL AfxRegisterAutomation(const char *service, const char *path, const char *interfaceName, const char *method,
                           AfxAutomationHandler handler) {
    if (service == nullptr || path == nullptr || interfaceName == nullptr || method == nullptr || handler == nullptr)
        return FALSE;
    afx::ensureApp();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "automation: no session bus, \"%s\" is not offered\n", service);
        return FALSE;
    }
    // Built only once: a later call reuses this object, so its own interface, method and handler
    // are not used.
    static AutomationObject *object = nullptr;
    if (object == nullptr) object = new AutomationObject(interfaceName, method, handler);
    // If registering the object or the service name fails, the path is unregistered again, and the
    // object stays for the next attempt.
    if (!bus.registerVirtualObject(QString::fromLatin1(path), object) ||
        !bus.registerService(QString::fromLatin1(service))) {
        std::fprintf(stderr, "automation: \"%s\" cannot be offered on the session bus\n", service);
        bus.unregisterObject(QString::fromLatin1(path));
        return FALSE;
    }
    return TRUE;
}
#else
// Builds without bus support always refuse and report the service name, or an empty one if it is
// null.
BOOL AfxRegisterAutomation(const char *service, const char *, const char *, const char *, AfxAutomationHandler) {
    std::fprintf(stderr, "automation: no session bus support, \"%s\" is not offered\n", service != nullptr ? service : "");
    return FALSE;
}
#endif
