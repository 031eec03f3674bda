// The shortcuts pane inside the program's container, against the real X server: a recorded
// key is grabbed and typed through XTest, the old one released; a conflicting one is refused.
#include "tests/support/MemoryLogSink.hpp"

#include "app/Platform/DoubleTapModifierMonitor.hpp"
#include "app/Platform/GlobalHotkeyManager.hpp"
#include "app/UI/Components/HotkeyRecorder.hpp"
#include "app/UI/Settings/ShortcutsSettingsView.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Settings/SettingsTestSupport.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <X11/X.h>
#include <X11/keysym.h>
// Xlib's event-type macro would hide QEvent::KeyPress.
#undef KeyPress

using namespace quillora;
using app::HotkeyRecorder;
using app::SettingsPage;
using app::ShortcutsSettingsView;
using quillora::test::pumpUntil;
using quillora::test::X11TestClient;

namespace {

// Ctrl+Alt in the stored form: the command flag stands for Ctrl and option for Alt, as the
// recorded Ctrl+Alt+K below shows.
const ModifierFlags ctrlAlt{ModifierFlags::command, ModifierFlags::option};

class ShortcutsPaneTest : public test::ContainerTest {
protected:
    // Builds the container, chooses the shortcuts page and waits until its window can take keys.
    // Gives null if the pane is not of the expected type, so callers assert on the result before
    // using it.
    ShortcutsSettingsView* open() {
        makeContainer();
        auto* pane = openPane<ShortcutsSettingsView>(SettingsPage::shortcuts);
        if (pane) pumpUntil([&] { return pane->isVisible(); });
        // Active before a recording starts: the window's activation arriving later moves the
        // focus, and a recorder that loses the focus stops recording.
        if (pane) pumpUntil([&] { return pane->window()->isActiveWindow(); });
        return pane;
    }
    // Starts a recording as the user does, with a click on the recorder.
    void startRecording(HotkeyRecorder* recorder) {
        QTest::mouseClick(recorder, Qt::LeftButton);
        // ASSERT works only in a function returning void, and on failure it leaves this helper
        // alone, not the test that called it.
        ASSERT_TRUE(recorder->isRecording());
        EXPECT_EQ(recorder->text(), QString::fromUtf8("按下快捷键…"));
    }
};

} // namespace

TEST_F(ShortcutsPaneTest, aRecordedKeyIsGrabbedAndTypedAndTheOldOneIsReleased) {
    ShortcutsSettingsView* pane = open();
    ASSERT_NE(pane, nullptr);
    HotkeyRecorder* recorder = pane->recorder(HotkeyAction::translateSelection);
    EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Alt+D"));
    // Collects each action a hot key sets off. It has to be still empty once the recording is
    // over, which proves that the chord was recorded without also running an action.
    std::vector<HotkeyAction> pressed;
    container->hotkeys().setHandler([&](HotkeyAction action) { pressed.push_back(action); });

    startRecording(recorder);
    // While recording the program holds none of its keys: typing one records it instead.
    EXPECT_EQ(container->hotkeys().registeredCount(), 0u);
    // A separate X client types through the server, so key grabs take part. QTest::keyClick would
    // hand the event straight to the widget and bypass them.
    X11TestClient typist;
    typist.typeKeys({XK_Control_L, XK_Alt_L, XK_k});
    ASSERT_TRUE(pumpUntil([&] { return !recorder->isRecording(); }));
    EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Alt+K"));
    // The setting holds a key code and flags, not the text shown: K with Ctrl+Alt is stored as 40
    // with command and option.
    EXPECT_EQ(container->settings().hotkey(HotkeyAction::translateSelection),
              (KeyCombo{40, ctrlAlt}));
    // From none during the recording back to seven: one action changed its key, so the number of
    // keys held is the same as before.
    EXPECT_EQ(container->hotkeys().registeredCount(), 7u);
    EXPECT_TRUE(pressed.empty());

    // The new key reaches its action from any client; the old one is free for others.
    typist.typeKeys({XK_Control_L, XK_Alt_L, XK_k});
    ASSERT_TRUE(pumpUntil([&] { return !pressed.empty(); }));
    EXPECT_EQ(pressed, std::vector{HotkeyAction::translateSelection});
    // X lets only one client grab a given combination, so whether this second client gets a grab
    // tells who holds the key. D must now succeed and K must fail.
    X11TestClient other;
    EXPECT_TRUE(other.grabKey(XK_d, ControlMask | Mod1Mask)) << "Ctrl+Alt+D was released";
    EXPECT_FALSE(other.grabKey(XK_k, ControlMask | Mod1Mask)) << "Ctrl+Alt+K is held";
    test::capture(container->settingsWindow().window(), "settings-shortcuts");
}

// A refused combination has to leave four things as they were: the settings in memory, the
// defaults file, the recorder's text and the grabbed keys. The second half records the action's
// own key again, which must not count as a conflict with itself.
TEST_F(ShortcutsPaneTest, aCombinationAnotherActionHoldsIsRefusedAndNothingChanges) {
    ShortcutsSettingsView* pane = open();
    ASSERT_NE(pane, nullptr);
    // A copy of the map, so later changes to the settings cannot alter what they are compared
    // with.
    const HotkeyMap before = container->settings().currentHotkeys();
    HotkeyRecorder* recorder = pane->recorder(HotkeyAction::translateSelection);
    startRecording(recorder);
    X11TestClient typist;
    typist.typeKeys({XK_Control_L, XK_Alt_L, XK_s}); // translateScreenshot's
    // The recorder stops on a conflicting chord too. It is a valid combination in itself, and the
    // clash shows only against the other actions' keys.
    ASSERT_TRUE(pumpUntil([&] { return !recorder->isRecording(); }));

    EXPECT_FALSE(pane->messageRow()->isHidden());
    EXPECT_EQ(pane->messageLabel()->text(),
              QString::fromUtf8("「划词翻译」与「截图翻译」快捷键冲突，请更换。"));
    // Below the list of keys, the message is scrolled into view whole.
    EXPECT_TRUE(pumpUntil([&] {
        // The message row's rectangle is converted to viewport coordinates, so a row cut off at
        // any edge fails the test, even if most of it can be seen.
        QWidget* viewport = pane->findChild<QScrollArea*>()->viewport();
        const QRect shown(pane->messageRow()->mapTo(viewport, QPoint(0, 0)),
                          pane->messageRow()->size());
        return viewport->rect().contains(shown);
    }));
    EXPECT_EQ(container->settings().currentHotkeys(), before);
    EXPECT_FALSE(defaults.hasPersistentValue("settings.hotkeys")) << "nothing was stored";
    EXPECT_EQ(recorder->text(), QStringLiteral("Ctrl+Alt+D")) << "the stored key again";
    // Starting the recording let go of the keys, so the refusal must also register the unchanged
    // map again, or no hot key would work afterwards.
    EXPECT_EQ(container->hotkeys().registeredCount(), 7u);
    test::capture(container->settingsWindow().window(), "settings-shortcuts-conflict");

    // Its own combination again is no conflict: stored (the whole map) and registered.
    startRecording(recorder);
    typist.typeKeys({XK_Control_L, XK_Alt_L, XK_d});
    ASSERT_TRUE(pumpUntil([&] { return !recorder->isRecording(); }));
    EXPECT_TRUE(pane->messageRow()->isHidden());
    // Presence in the file is what counts here: the map is written although its content equals the
    // one before.
    EXPECT_TRUE(defaults.hasPersistentValue("settings.hotkeys"));
    EXPECT_EQ(container->settings().currentHotkeys(), before);
}

// Follows one recorder through the possible outcomes of a key. An ignored key keeps recording
// without a word, a refused one keeps recording and shows the reason, and a valid one ends the
// recording, as do Escape and Backspace.
TEST_F(ShortcutsPaneTest, bareKeysFunctionKeysTooAreIgnoredAndShiftOnlyWithAFunctionKey) {
    ShortcutsSettingsView* pane = open();
    ASSERT_NE(pane, nullptr);
    // This action starts without a key, so recording one raises the number of registered keys from
    // seven to eight, and clearing it brings back seven.
    HotkeyRecorder* recorder = pane->recorder(HotkeyAction::speakSelection);
    EXPECT_EQ(recorder->text(), QString::fromUtf8("未设置"));
    // isHidden() looks at the widget's own state, whereas isVisible() would also be false whenever
    // a parent is not shown.
    EXPECT_TRUE(pane->clearButton(HotkeyAction::speakSelection)->isHidden());

    startRecording(recorder);
    // Sent directly to the recorder, which is enough for keys that should be turned down. The
    // accepted chord further down goes through the X server.
    QTest::keyClick(recorder, Qt::Key_A);
    EXPECT_TRUE(recorder->isRecording()) << "a bare key is typing";
    EXPECT_TRUE(pane->messageRow()->isHidden());
    QTest::keyClick(recorder, Qt::Key_F8);
    EXPECT_TRUE(recorder->isRecording()) << "a bare function key is no hot key either";
    EXPECT_TRUE(pane->messageRow()->isHidden());
    EXPECT_EQ(recorder->text(), QString::fromUtf8("按下快捷键…"));
    QTest::keyClick(recorder, Qt::Key_A, Qt::ShiftModifier);
    EXPECT_TRUE(recorder->isRecording());
    // Unlike the bare keys, Shift+A gets an explanation, and the recorder stays open so the user
    // can try another combination at once.
    EXPECT_FALSE(pane->messageRow()->isHidden());
    EXPECT_EQ(pane->messageLabel()->text(),
              QString::fromUtf8("只按 Shift 的组合会与正常输入冲突，全局快捷键需要包含 Ctrl、Alt "
                                "或 Super；F1–F12 例外，可只配 Shift。"));
    EXPECT_FALSE(container->settings().hotkey(HotkeyAction::speakSelection));
    test::capture(container->settingsWindow().window(), "settings-shortcuts-shift-refused");

    // Typed on the X server: F8 alone goes by, Shift+F8 is recorded and grabbed.
    X11TestClient typist;
    // Both are typed before the wait. If F8 alone ended the recording, the text afterwards would
    // not be Shift+F8.
    typist.typeKeys({XK_F8});
    typist.typeKeys({XK_Shift_L, XK_F8});
    ASSERT_TRUE(pumpUntil([&] { return !recorder->isRecording(); }));
    EXPECT_EQ(recorder->text(), QStringLiteral("Shift+F8"));
    EXPECT_EQ(container->settings().hotkey(HotkeyAction::speakSelection),
              (KeyCombo{100, ModifierFlags::shift}));
    // The message left by the refused Shift+A goes away once a combination is accepted.
    EXPECT_TRUE(pane->messageRow()->isHidden());
    EXPECT_FALSE(pane->clearButton(HotkeyAction::speakSelection)->isHidden());
    EXPECT_EQ(container->hotkeys().registeredCount(), 8u);
    test::capture(container->settingsWindow().window(), "settings-shortcuts-shift-function-key");

    // Escape ends without a change; Backspace clears.
    startRecording(recorder);
    QTest::keyClick(recorder, Qt::Key_Escape);
    // The text shown is again the combination recorded before, not the prompt and not the unset
    // text.
    EXPECT_EQ(recorder->text(), QStringLiteral("Shift+F8"));
    startRecording(recorder);
    QTest::keyClick(recorder, Qt::Key_Backspace);
    EXPECT_EQ(recorder->text(), QString::fromUtf8("未设置"));
    EXPECT_FALSE(container->settings().hotkey(HotkeyAction::speakSelection));
    EXPECT_EQ(container->hotkeys().registeredCount(), 7u);
}

TEST_F(ShortcutsPaneTest, clearingAndResettingStoreAndRegisterTheMap) {
    ShortcutsSettingsView* pane = open();
    ASSERT_NE(pane, nullptr);
    // Clears the key with the button beside the recorder, without any recording. One of the seven
    // default keys goes, which leaves six registered.
    pane->clearButton(HotkeyAction::translateInput)->click();
    EXPECT_FALSE(container->settings().hotkey(HotkeyAction::translateInput));
    EXPECT_EQ(pane->recorder(HotkeyAction::translateInput)->text(), QString::fromUtf8("未设置"));
    EXPECT_TRUE(pane->clearButton(HotkeyAction::translateInput)->isHidden());
    EXPECT_EQ(container->hotkeys().registeredCount(), 6u);
    // The cleared action stays without a key when the settings are read anew.
    EXPECT_FALSE(AppSettings(defaults).hotkey(HotkeyAction::translateInput));

    pane->resetButton()->click();
    // Resetting removes the stored map instead of writing the defaults into it, so the settings
    // fall back to defaultHotkeyCombos() and all seven keys are held again.
    EXPECT_FALSE(defaults.hasPersistentValue("settings.hotkeys"));
    EXPECT_EQ(container->settings().currentHotkeys(), defaultHotkeyCombos());
    EXPECT_EQ(container->hotkeys().registeredCount(), 7u);
    EXPECT_EQ(pane->recorder(HotkeyAction::translateInput)->text(), QStringLiteral("Ctrl+Alt+A"));
}

TEST_F(ShortcutsPaneTest, aKeyAnotherProgramHoldsIsNamedUnderItsRow) {
    X11TestClient other;
    // Grabbed before the pane opens, so the other client already owns Ctrl+Alt+J when the program
    // tries to register it.
    ASSERT_TRUE(other.grabKey(XK_j, ControlMask | Mod1Mask));
    ShortcutsSettingsView* pane = open();
    ASSERT_NE(pane, nullptr);
    container->hotkeys().setHandler([](HotkeyAction) {});
    HotkeyRecorder* recorder = pane->recorder(HotkeyAction::openReader);
    startRecording(recorder);
    // The recorder holds the keyboard, so another program's grab does not take the key.
    other.typeKeys({XK_Control_L, XK_Alt_L, XK_j});
    ASSERT_TRUE(pumpUntil([&] { return !recorder->isRecording(); }));
    // The combination is stored even though the grab fails. This differs from a conflict between
    // two actions, which stores nothing: here the choice stays and the row shows the problem.
    EXPECT_EQ(container->settings().hotkey(HotkeyAction::openReader), (KeyCombo{38, ctrlAlt}));
    EXPECT_FALSE(pane->problemLabel(HotkeyAction::openReader)->isHidden());
    EXPECT_EQ(pane->problemLabel(HotkeyAction::openReader)->text(),
              QString::fromUtf8("快捷键 Ctrl+Alt+J 已被其他程序占用，请换一个组合"));
}

// Each control is checked on both sides: the setting it writes and, for the gesture, the monitor
// that must start or stop along with it. The pickers for the gesture show only while it is on.
TEST_F(ShortcutsPaneTest, theGestureAndTheClickActionWriteTheirSettingsAndApplyThem) {
    ShortcutsSettingsView* pane = open();
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->gestureBox()->isChecked());
    EXPECT_FALSE(pane->modifierPicker()->isVisible());
    EXPECT_FALSE(container->doubleTapMonitor().isStarted());

    pane->gestureBox()->click();
    EXPECT_TRUE(container->settings().doubleTapModifierEnabled());
    EXPECT_TRUE(container->doubleTapMonitor().isStarted());
    EXPECT_TRUE(pane->modifierPicker()->isVisible());
    EXPECT_EQ(pane->intervalPicker()->currentText(), QString::fromUtf8("标准（350ms）"));

    // On a closed combo box the Down key selects the next entry, as a keyboard user would. From
    // the standard 350 ms that is 500 ms.
    pane->intervalPicker()->setFocus();
    QTest::keyClick(pane->intervalPicker(), Qt::Key_Down);
    EXPECT_EQ(container->settings().doubleTapIntervalMs(), 500);
    pane->modifierPicker()->setFocus();
    QTest::keyClick(pane->modifierPicker(), Qt::Key_Down);
    EXPECT_EQ(container->settings().doubleTapModifier(),
              ModifierDoubleTapDetector::Modifier::command);
    test::capture(container->settingsWindow().window(), "settings-shortcuts-gesture");

    // Switching the box off must stop the monitor too, not only hide the pickers.
    pane->gestureBox()->click();
    EXPECT_FALSE(container->doubleTapMonitor().isStarted());
    EXPECT_FALSE(pane->modifierPicker()->isVisible());

    // Observation starts only now, so the gesture's earlier writes are not counted. A click
    // setting that caused other settings to be rewritten would push the count above one.
    int writes = 0;
    auto counting = defaults.observe({}, [&](const std::string&) { ++writes; });
    pane->clickPicker()->setFocus();
    QTest::keyClick(pane->clickPicker(), Qt::Key_Down);
    EXPECT_EQ(container->settings().menuBarLeftClickAction(),
              AppSettings::MenuBarClickAction::mainWindow);
    EXPECT_EQ(writes, 1) << "only the click setting";
}

// Calls the static reading function on hand-made key events, so the rules can be checked as a
// table with no pane, container or key grab.
TEST(HotkeyRecorder, readsKeysAsTheStoredForm) {
    using Kind = HotkeyRecorder::Reading::Kind;
    // The combo matters only in rows of the recorded kind. The others leave it empty, and it is
    // not compared.
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        Kind kind;
        KeyCombo combo;
    };
    // Super maps to the control flag, while Ctrl maps to command. Swapping the two would store a
    // different shortcut from the one pressed.
    const ModifierFlags superAlt{ModifierFlags::control, ModifierFlags::option};
    // Neighbouring rows mark the borders. Shift+A is refused but Shift+F12 is recorded; F5 alone
    // is ignored but Alt+F5 is recorded; Ctrl+F20 is refused in spite of its Ctrl; Ctrl+Escape
    // still cancels. The keypad flag does not count as a modifier. Ctrl+Shift+A is stored with key
    // code 0, so 0 is a real key and cannot be used to mean that no key is set.
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, Kind::ignored, {}},
        {Qt::Key_Control, Qt::ControlModifier, Kind::ignored, {}},
        {Qt::Key_CapsLock, Qt::NoModifier, Kind::ignored, {}},
        {Qt::Key_A, Qt::ShiftModifier, Kind::refused, {}},
        {Qt::Key_A, Qt::KeypadModifier, Kind::ignored, {}},
        {Qt::Key_A,
         Qt::ControlModifier | Qt::ShiftModifier,
         Kind::recorded,
         {0, ModifierFlags{ModifierFlags::command, ModifierFlags::shift}}},
        {Qt::Key_P, Qt::MetaModifier | Qt::AltModifier, Kind::recorded, {35, superAlt}},
        {Qt::Key_Space, Qt::AltModifier | Qt::ControlModifier, Kind::recorded, {49, ctrlAlt}},
        {Qt::Key_F5, Qt::NoModifier, Kind::ignored, {}},
        {Qt::Key_F1, Qt::NoModifier, Kind::ignored, {}},
        {Qt::Key_F5, Qt::AltModifier, Kind::recorded, {96, ModifierFlags::option}},
        {Qt::Key_F12, Qt::ShiftModifier, Kind::recorded, {111, ModifierFlags::shift}},
        {Qt::Key_F20, Qt::ControlModifier, Kind::refused, {}},
        {Qt::Key_Escape, Qt::ControlModifier, Kind::cancel, {}},
        {Qt::Key_Backspace, Qt::NoModifier, Kind::clear, {}},
    };
    for (const Case& c : cases) {
        // The event carries a key and modifiers but no text, so a reading that relied on the typed
        // character would fail here.
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        const HotkeyRecorder::Reading reading = HotkeyRecorder::read(event);
        EXPECT_EQ(reading.kind, c.kind) << c.key << " " << c.modifiers.toInt();
        if (c.kind == Kind::recorded) {
            EXPECT_EQ(reading.combo, c.combo) << c.key;
        }
        // A refusal has to come with words, since the user would otherwise see the recorder go on
        // without knowing why.
        if (c.kind == Kind::refused) {
            EXPECT_FALSE(reading.reason.empty());
        }
    }
}
