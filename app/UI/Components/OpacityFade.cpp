/*
 * Each tick works out the opacity from the time elapsed, not from a count of ticks, so late ticks
 * skip ahead instead of stretching the fade.
 */
#include "app/UI/Components/OpacityFade.hpp"

#include <algorithm>

namespace quillora::app {

OpacityFade::OpacityFade(QObject* parent, std::function<void(double)> apply)
    : QObject(parent), apply_(std::move(apply)) {
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, &OpacityFade::step);
}

void OpacityFade::start(double from, double to, int durationMs, std::function<void()> done) {
    from_ = from;
    to_ = to;
    // At least 1, since step() divides by it.
    duration_ = std::max(1, durationMs);
    done_ = std::move(done);
    clock_.start();
    apply_(from_);
    timer_.start();
}

void OpacityFade::step() {
    const double t = std::min(1.0, double(clock_.elapsed()) / duration_);
    apply_(from_ + (to_ - from_) * t);
    if (t < 1) return;
    timer_.stop();
    // Moved out before the call, because `done` may itself call start() and store a new callback.
    if (auto done = std::move(done_)) {
        done_ = nullptr;
        done();
    }
}

} // namespace quillora::app
