#pragma once

#include "app/UI/Onboarding/OnboardingView.hpp"
#include "core/LLM/HardwareProfile.hpp"

#include <QDialog>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace quillora::app {

class ClipboardWriter;

// The first start's window ("欢迎使用 翎澜", 520 × 460, titled and closable only). show() makes
// it once; while it exists, show() does nothing at all. "开始使用" closes and forgets the window
// and then reports the outcome through `finished`; closing it with its close button reports
// nothing and keeps it (the next start shows onboarding again). Interface thread only.
class OnboardingWindowController final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        // Read once, when the window is made.
        std::function<HardwareProfile()> profile;
        std::function<bool()> waylandSession;
        const ClipboardWriter* clipboard = nullptr; // borrowed
        // The on-device translator's installed directions, read when the window is made.
        std::function<std::vector<SystemLanguageDirection>()> onDeviceDirections;
    };

    explicit OnboardingWindowController(Dependencies dependencies, QObject* parent = nullptr);
    ~OnboardingWindowController() override;

    void show();
    void close();

    // Absent before show() and after finishing.
    QDialog* window() const { return window_.get(); }
    OnboardingView* view() const { return view_; }

signals:
    void finished(const std::string& modelID, bool download);

private:
    Dependencies deps_;
    std::unique_ptr<QDialog> window_;
    OnboardingView* view_ = nullptr;
};

} // namespace quillora::app
