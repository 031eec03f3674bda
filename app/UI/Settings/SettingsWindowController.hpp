#pragma once

#include "app/UI/Settings/SettingsPage.hpp"

#include <QObject>

#include <functional>
#include <memory>

class QWidget;

namespace quillora::app {

class SettingsRootView;

// The one "偏好设置" window of the process: made on the first show() and kept, so a closed
// window comes back where it was, on the page it was left on, with that pane's state. Each
// show applies the level rule above a pinned main window and brings the window to the front.
// Choosing a page builds its pane afresh through the factory. Interface thread only.
class SettingsWindowController final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* windowObjectName = "settingsWindow";

    // Makes the pane of a page; the window takes it and deletes it when another page is
    // chosen.
    using PaneFactory = std::function<QWidget*(SettingsPage)>;

    explicit SettingsWindowController(PaneFactory makePane, QObject* parent = nullptr);
    ~SettingsWindowController() override;

    // Shows the window as it was left: on the page it was left on (the general page the
    // first time). No caller chooses the page.
    void show();

    // Absent before the first show().
    QWidget* window() const { return window_.get(); }
    SettingsRootView* rootView() const;
    bool isShown() const;

private:
    std::unique_ptr<QWidget> makeWindow();

    PaneFactory makePane_;
    std::unique_ptr<QWidget> window_;
};

} // namespace quillora::app
