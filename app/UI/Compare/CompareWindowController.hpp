#pragma once

#include "app/UI/Compare/CompareColumn.hpp"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace quillora::app {

class ClipboardWriter;
class CompareView;

// The compare window ("翎澜 · 多引擎对照"): made on the first show() and kept for the life of
// the program; every show() replaces its content with a new view over the text and columns
// it is given (the old cards' runs are stopped), so the same text shown again runs every
// engine again. Closing the window hides it and stops the runs still going. Each showing
// takes the level rule of the auxiliary windows (above a pinned main window); the window is
// centred the first time only. Copies go through the program's clipboard writer. Interface
// thread only.
class CompareWindowController final : public QObject {
    Q_OBJECT
public:
    static constexpr int initialWidth = 640;
    static constexpr int initialHeight = 480;

    // `clipboard` is borrowed for the controller's lifetime.
    explicit CompareWindowController(const ClipboardWriter& clipboard, QObject* parent = nullptr);
    ~CompareWindowController() override;

    void show(const std::string& sourceText, const std::string& sourceLanguage,
              const std::string& targetLanguage, const std::vector<CompareColumn>& columns);

    // Absent before the first show().
    QWidget* window() const { return window_.get(); }
    CompareView* view() const { return view_; }

private:
    const ClipboardWriter& clipboard_;
    std::unique_ptr<QWidget> window_;
    CompareView* view_ = nullptr;
};

} // namespace quillora::app
