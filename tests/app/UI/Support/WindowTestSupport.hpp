#pragma once

#include "app/App/Appearance.hpp"
#include "app/Platform/Capture/ClipboardMonitor.hpp"
#include "app/Platform/Capture/ClipboardWriter.hpp"
#include "app/Platform/SpeechService.hpp"
#include "platform/x11/SystemClipboard.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Components/LookAudit.hpp"
#include "tests/app/UI/Floating/XTestPointer.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

#include <optional>
#include <string>
#include <vector>

namespace quillora::test {

// The speech service as the windows use it, recording each call instead of sounding.
class RecordingSpeechService : public app::SpeechService {
public:
    struct Call {
        std::string kind; // "speak", "followAlong", "stop"
        std::string text;
        std::optional<std::string> language;
        int times = 0;
        double gap = 0;
        bool slow = false;
        bool operator==(const Call&) const = default;
    };

    void speak(const std::string& text, const std::optional<std::string>& language) override {
        calls.push_back({"speak", text, language});
    }
    void speakFollowAlong(const std::string& text, const std::optional<std::string>& language,
                          int times, double gap, bool slow) override {
        calls.push_back({"followAlong", text, language, times, gap, slow});
    }
    void stop() override { calls.push_back({"stop", {}, std::nullopt}); }

    std::vector<Call> calls;
};

// The program's clipboard as the windows write it: through the writer that tells the monitor.
struct ProgramClipboard {
    platform::SystemClipboard clipboard;
    app::ClipboardMonitor monitor{clipboard};
    app::ClipboardWriter writer{clipboard, monitor};

    std::optional<std::string> text() const {
        return clipboard.text(platform::SystemClipboard::Mode::clipboard);
    }
};

// A display test whose windows speak into a recording speech service.
class SpeechRecordingTest : public DisplayTestSuite {
protected:
    void SetUp() override {
        DisplayTestSuite::SetUp();
        if (IsSkipped()) return;
        app::SpeechService::setShared(speech);
    }
    void TearDown() override { app::SpeechService::setShared(nullptr); }

    std::shared_ptr<RecordingSpeechService> speech = std::make_shared<RecordingSpeechService>();
};

inline void printTo(const RecordingSpeechService::Call& call, std::ostream* out) {
    *out << call.kind << "(" << call.text << ", " << call.language.value_or("-") << ", "
         << call.times << ", " << call.gap << ", " << call.slow << ")";
}

// Types `text` into a line edit as keystrokes, so that it reacts as to the user's typing.
inline void typeInto(QLineEdit* field, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &release);
    }
}

// Clears a line edit as the user would (select all, delete).
inline void clearField(QLineEdit* field) {
    field->selectAll();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &press);
}

// A click of the real pointer at a point of a widget.
inline void clickOn(XTestPointer& pointer, QWidget* widget, QPoint local) {
    const QPoint global = widget->mapToGlobal(local);
    pointer.click(global.x(), global.y());
    pumpUntil([] { return false; }, std::chrono::milliseconds(80));
}
inline void clickOn(XTestPointer& pointer, QWidget* widget) {
    clickOn(pointer, widget, widget->rect().center());
}

// Saves the widget as build/screenshots/<name>.png.
inline void saveCapture(QWidget* widget, const QString& name) {
    QCoreApplication::processEvents();
    const QString file = screenshotFile(name + QStringLiteral(".png"));
    EXPECT_TRUE(widget->grab().save(file)) << file.toStdString();
}

// The visible top-level widget of that type and object name.
template <class T> T* visibleTopLevel(const QString& objectName) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* typed = qobject_cast<T*>(widget);
            typed && widget->isVisible() && widget->objectName() == objectName)
            return typed;
    }
    return nullptr;
}

// Runs `check` in the light theme and then in the dark one (`dark` says which), switched to
// while the windows are open as the appearance setting does, each under its own trace; ends in
// the light theme.
inline void inBothThemes(const std::function<void(bool dark)>& check) {
    for (auto appearance : {AppSettings::Appearance::light, AppSettings::Appearance::dark}) {
        const bool dark = appearance == AppSettings::Appearance::dark;
        SCOPED_TRACE(dark ? "dark theme" : "light theme");
        app::Appearance::apply(appearance);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        check(dark);
    }
    app::Appearance::apply(AppSettings::Appearance::light);
    QCoreApplication::processEvents();
}

// Every text `window` paints reads at 4.5:1 and every field's edge, check box and radio
// button stands out at 3:1, in the
// light theme and in the dark one, switched to while the window is open as the appearance
// setting does; `darkCapture`, when given, names a capture of the dark look (saved as
// <name>-dark.png). Each of `badges` is shown, and its strokes as drawn read at 4.5:1 on its
// backdrop. Ends in the light theme.
inline void expectReadableInBothThemes(QWidget& window, const QString& darkCapture = {},
                                       const QStringList& badges = {}) {
    inBothThemes([&](bool dark) {
        int checked = 0;
        EXPECT_EQ(lines(textContrastProblems(window, app::tone::minimumContrast, &checked)), "");
        EXPECT_GT(checked, 0) << "no text found to measure";
        EXPECT_EQ(lines(fieldEdgeProblems(window, app::tone::minimumEdgeContrast)), "");
        EXPECT_EQ(lines(toggleEdgeProblems(window, app::tone::minimumEdgeContrast)), "");
        if (!badges.isEmpty()) {
            EXPECT_EQ(lines(badgeInkProblems(window, badges, app::tone::minimumContrast)), "");
        }
        if (dark && !darkCapture.isEmpty()) saveCapture(&window, darkCapture + "-dark");
    });
}

// What a new user would trip over in a window: icon buttons without a proper icon or tooltip,
// menu items without icons, texts below 4.5:1 in either theme, `badges` that do not read so
// on screen.
inline void expectLooksRight(QWidget& window, const QList<QAction*>& menuItems = {},
                             const QString& darkCapture = {}, const QStringList& badges = {}) {
    EXPECT_EQ(buttonProblems(window), std::vector<std::string>{});
    EXPECT_EQ(actionProblems(menuItems), std::vector<std::string>{});
    EXPECT_EQ(contrastProblems(window, app::tone::minimumContrast), std::vector<std::string>{});
    expectReadableInBothThemes(window, darkCapture, badges);
}

// Makes `window` the X input focus so that XTest keys reach it.
inline bool activate(QWidget* window) {
    window->activateWindow();
    window->raise();
    return pumpUntil([window] { return window->isActiveWindow(); });
}

} // namespace quillora::test
