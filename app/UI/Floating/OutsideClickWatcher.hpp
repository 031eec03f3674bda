#pragma once

#include <QObject>
#include <QPoint>
#include <QSocketNotifier>

#include <memory>

struct _XDisplay;

namespace quillora::app {

// Reports every left, middle or right button press on the X display, in any application,
// with the pointer's position (Qt's global coordinates). Uses raw input events on a
// connection of its own, so nothing is grabbed and every application keeps its clicks.
// Inactive (isActive() false) without an X display or without XInput 2.
class OutsideClickWatcher final : public QObject {
    Q_OBJECT
public:
    explicit OutsideClickWatcher(QObject* parent = nullptr);
    ~OutsideClickWatcher() override;

    bool isActive() const { return display_ != nullptr; }

signals:
    void pressed(QPoint globalPosition);

private:
    void readEvents();

    ::_XDisplay* display_ = nullptr;
    int opcode_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace quillora::app
