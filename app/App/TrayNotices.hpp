#pragma once

#include <QObject>
#include <QPointer>

#include <string>

#include <QSystemTrayIcon>

namespace quillora::app {

// Short messages to the user that belong to no window: a bubble from the tray icon when there
// is one, otherwise a small notice beside the pointer (ScreenNotice), so that nothing the user
// asked for fails silently. Interface thread only.
class TrayNotices final : public QObject {
    Q_OBJECT
public:
    explicit TrayNotices(QObject* parent = nullptr) : QObject(parent) {}

    // The icon the bubbles come from; may be null (no tray host), then the notice beside the
    // pointer speaks.
    void setTrayIcon(QSystemTrayIcon* icon) { icon_ = icon; }

    void show(const std::string& message);

private:
    QPointer<QSystemTrayIcon> icon_;
};

} // namespace quillora::app
