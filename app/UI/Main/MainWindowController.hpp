#pragma once

#include "core/Config/UserDefaults.hpp"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace quillora::platform {
class X11RawInputWatcher;
}

namespace quillora::app {

class MainPanel;

// Owns the main translator window. The window is made on the first show() and afterwards
// only hidden and shown again, so the input, slots and pin state survive a close. While it
// is shown, Escape in any window of the program (unless an open list or menu, the region
// selection or a recording shortcut recorder holds it) and a left or right click into another
// application (unless the user pinned it) close it; it remembers its frame across launches and
// lets the result column fit its height with the top edge fixed. One instance per process, main
// thread.
//
// Outside clicks are heard as raw input, never through the keyboard focus: window managers
// take the focus away for a moment whenever they grab the keyboard (openbox does for every
// move, so a press on the header would hide the window), and switching applications by
// keyboard leaves the window open.
class MainWindowController final : public QObject {
    Q_OBJECT
public:
    // What the window's content calls: its pin button and its close button.
    struct ContentHooks {
        std::function<void(bool pinned)> onPinChanged;
        std::function<void()> onClose;
    };
    // Builds the window's content once, on the first show(). The hooks hold the controller
    // weakly and do nothing once it is gone.
    using ContentFactory = std::function<QWidget*(ContentHooks hooks)>;

    // The frame as "{{x, y}, {w, h}}", y-up from the bottom-left of the primary screen.
    static constexpr const char* savedFrameKey = "main.panel.savedFrame";
    // A drag or a run of height changes is saved once it has rested this long (and at once on
    // close and on destruction), not at every event.
    static constexpr int frameSaveDelayMs = 250;

    // Borrows `defaults` for its lifetime.
    MainWindowController(UserDefaults& defaults, ContentFactory makeContent,
                         QObject* parent = nullptr);
    ~MainWindowController() override;
    MainWindowController(const MainWindowController&) = delete;
    MainWindowController& operator=(const MainWindowController&) = delete;

    // The controller of the running program (the one made last and still alive), if any.
    static MainWindowController* processInstance();

    // Shows, raises and focuses the window, making it on the first call. Never hides it.
    void show();
    // Saves the frame, stops watching Escape and the focus, and hides the window.
    void close();
    // Saves a move or height change that has not rested yet; nothing when none is pending.
    void savePendingFrame();
    // Fits the window to `contentHeight` of results shown in a viewport `viewportHeight`
    // high: between 360 points and 85 % of the screen's visible height, top edge fixed.
    void adjustHeight(double contentHeight, double viewportHeight);
    // Back to the standard 400 points, top edge fixed.
    void resetHeight();

    // The user's pin state; false at every start.
    bool isPinned() const { return pinned_; }
    bool isShown() const;
    // The window, absent before the first show().
    MainPanel* panel() const { return panel_.get(); }
    // Whether clicks into other applications can be heard on this display (while shown).
    bool watchesOutsideClicks() const;

signals:
    void pinnedChanged(bool pinned);
    void shownChanged(bool shown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setPinned(bool pinned);
    void applyLevel();
    void present();
    void installDismissMonitors();
    void removeMonitors();
    void saveFrame();
    bool restoreSavedPosition();
    void positionCenter();
    void pressedSomewhere(bool onOwnWindow);

    UserDefaults& defaults_;
    ContentFactory makeContent_;
    std::unique_ptr<MainPanel> panel_;
    bool pinned_ = false;
    // Whether the panel was last put on every desktop.
    bool onAllDesktops_ = false;
    bool monitoring_ = false;
    std::unique_ptr<platform::X11RawInputWatcher> clicks_;
    QTimer frameSave_;
};

} // namespace quillora::app
