#pragma once

#include "core/Base/Geometry.hpp"
#include "core/Config/AppSettings.hpp"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora::app {

class MainWindowPresenter;
class PermissionChecks;
class ResultPanelPresenter;
class TextCaptureService;
class ViewModelFactory;

// The selection use case: the selected text of the application in front (or the clipboard's,
// or a text handed in) translated where the selection-result style says — the main window or
// the floating result card — or read aloud; the empty translator when nothing is selected;
// the switch between the two styles. Everything but the capture service is borrowed for the
// use case's lifetime. Interface thread only.
//
// A capture blocks (its reads and the simulated copy wait for the other application, and its
// writes to the clipboard hop to the interface thread), so it runs on a thread of its own and
// its result comes back here. The thread shares what it uses (the capture service with its
// clipboard, and its own count and stop) and never touches this object, so the destructor
// only asks running captures to stop and returns: a capture that goes on for a while after it
// harms nothing, and its result is dropped.
class SelectionTranslation final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        AppSettings* settings = nullptr;
        // Shared: a capture still running when the use case goes keeps it.
        std::shared_ptr<const TextCaptureService> capture;
        PermissionChecks* permissions = nullptr;
        ViewModelFactory* viewModels = nullptr;
        ResultPanelPresenter* resultPanel = nullptr;
        MainWindowPresenter* mainWindow = nullptr;
    };

    explicit SelectionTranslation(Dependencies dependencies, QObject* parent = nullptr);
    ~SelectionTranslation() override;

    // Shows the translation of `text` where the selection-result style says; `at` is a y-up
    // screen point (absent: beside the pointer).
    void showTranslation(const std::string& text, std::optional<Point> at, bool ocrContinuable);
    // The selection of the application in front, translated; the empty translator when
    // nothing is selected.
    void captureAndTranslate();
    // Reads the selection of the application in front aloud, in the source language unless
    // that is "auto".
    void captureAndSpeak();
    // The clipboard's text translated, once its owner has answered (off the interface thread;
    // no answer in time counts as an empty clipboard); a blank clipboard opens nothing. A
    // request while a read is under way is dropped.
    void translateClipboard();
    // An empty translator ready for typing, in the current style.
    void showEmptyTranslationWindow();
    // Stores the style and shows the text again in it.
    void switchSelectionStyle(AppSettings::SelectionResultStyle style, const std::string& text);

    int capturesRunning() const { return captures_->running.load(); }
    // Captures that may run at once; a request beyond them is dropped with a log line.
    static constexpr int maxCaptures = 2;

private:
    struct Captures;
    // Captures the selection off the interface thread and hands the trimmed text (empty when
    // nothing was captured) to `then` here, while this object lives.
    void captureSelectionThen(std::function<void(const std::string& text)> then);
    // False when no thread could be started for it.
    [[nodiscard]] static bool startCapture(QPointer<SelectionTranslation> self,
                                           std::shared_ptr<const TextCaptureService> capture,
                                           std::shared_ptr<Captures> captures,
                                           std::function<void(const std::string& text)> then);

    // What the capture threads share with this object; they may outlive it.
    struct Captures {
        std::atomic<int> running{0};
        std::stop_source stop;
    };

    Dependencies deps_;
    bool clipboardReading_ = false;
    std::shared_ptr<Captures> captures_ = std::make_shared<Captures>();
};

} // namespace quillora::app
