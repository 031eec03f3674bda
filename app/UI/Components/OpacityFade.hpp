#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace quillora::app {

// A linear fade of some opacity from one value to another, stepped by a timer of the interface
// thread (about 60 steps a second), calling `apply` with each value and `done` after the last.
// Plain timers rather than Qt's animation framework: they need no animation driver, which a
// test process that makes a new application object per suite does not always have running.
// Lives as a child of `parent`; stops with it.
class OpacityFade final : public QObject {
    Q_OBJECT
public:
    OpacityFade(QObject* parent, std::function<void(double opacity)> apply);

    // Starts over from `from`; a fade still running is replaced (its `done` is not called).
    void start(double from, double to, int durationMs, std::function<void()> done = {});
    bool isRunning() const { return timer_.isActive(); }
    double target() const { return to_; }

private:
    void step();

    std::function<void(double)> apply_;
    std::function<void()> done_;
    QTimer timer_;
    QElapsedTimer clock_;
    double from_ = 0;
    double to_ = 0;
    int duration_ = 0;
};

} // namespace quillora::app
