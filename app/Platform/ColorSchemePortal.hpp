#pragma once

#include <QObject>
#include <QString>

#include <optional>

#include <QDBusMessage>

namespace quillora::app {

// The desktop's preferred colour scheme, from the settings portal of the session bus
// (org.freedesktop.portal.Settings, key org.freedesktop.appearance color-scheme), which GNOME,
// KDE and the other portal back ends keep current. Asked once, asynchronously, when made, and
// followed through the portal's change signal afterwards, so the interface thread never waits
// on the bus. Without a session bus or a portal there is no answer. Interface thread only.
class ColorSchemePortal final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* path = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface = "org.freedesktop.portal.Settings";
    static constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
    static constexpr const char* colorSchemeKey = "color-scheme";

    explicit ColorSchemePortal(QObject* parent = nullptr);

    // True for "prefer dark", false for "prefer light" and "no preference"; absent until the
    // portal answered, or when there is none.
    std::optional<bool> prefersDark() const { return prefersDark_; }

    // The scheme a color-scheme value means: 1 dark, anything else (0 no preference, 2 light,
    // unknown values) not dark.
    static bool isDark(unsigned value) { return value == 1; }

signals:
    // The answer arrived or the desktop's scheme changed.
    void changed();

public slots:
    // The portal's SettingChanged signal (the bus delivers signals to public slots only).
    void settingChanged(const QDBusMessage& message);

private:
    void take(const QVariant& value);

    std::optional<bool> prefersDark_;
};

} // namespace quillora::app
