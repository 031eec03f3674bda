// What a new user sees on the result card: an icon and a tooltip on every button, secondary
// and error texts readable in every palette, the selection key as configured, and captures
// of the card in the floating panel with the bundled icons, light and dark.

#include "tests/app/UI/TranslationResultView/TranslationRunFixture.hpp"

#include "app/App/Appearance.hpp"
#include "app/UI/Components/Icons.hpp"
#include "app/UI/Floating/FloatingPanelController.hpp"
#include "app/UI/TranslationResultView/ResultDictionarySection.hpp"
#include "app/UI/TranslationResultView/ResultFooter.hpp"
#include "app/UI/TranslationResultView/ResultSourceRow.hpp"
#include "app/UI/TranslationResultView/TranslationResultView.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Engines/CloudEngineError.hpp"
#include "tests/app/UI/Components/LookAudit.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

namespace quillora::test {
namespace {

using app::TranslationResultView;
using app::tone::minimumContrast;

// Cards made by card() are owned by `cards`, so the raw pointers that it, translatedWord(),
// failed() and fellBack() return stay valid until `cards` is cleared. The panel capture test
// builds its own view instead and shows it in `panel`.
class ResultCardLookTest : public TranslationRunFixture {
protected:
    void SetUp() override {
        TranslationRunFixture::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be checked again
        // before more is set up.
        if (IsSkipped()) return;
        translator = sharedApertium(); // the fallback of a failed cloud run
    }
    // The appearance applies to the whole application and would leak into later tests, so it is
    // put back here, even when a failed assertion left a test early. The panel and the cards go
    // before the base fixture is torn down.
    void TearDown() override {
        panel.close();
        cards.clear();
        app::Appearance::apply(AppSettings::Appearance::system);
        TranslationRunFixture::TearDown();
    }

    // The options of a card with every optional button.
    TranslationResultView::Options everyButton() {
        TranslationResultView::Options options;
        // The card keeps working with the fixture's own settings object, so a test can change a
        // setting and see it in the next card.
        options.settings = &settings;
        options.dictionary = app::TranslationDictionaryLookup::Services{
            std::make_shared<SystemDictionary>(nullptr), nullptr, {}};
        options.offersContinueCapture = true;
        options.offersFullWindow = true;
        // An empty widget is enough: these tests look at the button that opens the palette and
        // never choose an action, so the callback is dropped.
        options.makeActionPalette = [](std::function<void(const AIAction&)>) {
            return new QWidget;
        };
        return options;
    }

    // A card with every optional button, over `vm`, shown.
    TranslationResultView* card(std::unique_ptr<TranslationViewModel> vm) {
        // Both engines are offered before the view is built, so its first layout already has a
        // choice to show. The id "cloud.x" is the one the fake engines use.
        vm->setEngineOptions({{"local.fast", "本地极速"}, {"cloud.x", "云 · 测试引擎"}});
        auto* view = new TranslationResultView(vm.get(), everyButton());
        // Moving the unique_ptr leaves the view model at the same address, so the pointer the view
        // was given stays good, also when the vector grows.
        cards.push_back({std::move(vm), std::unique_ptr<TranslationResultView>(view)});
        view->show();
        return view;
    }

    // A word, answered by a cloud engine, with its dictionary entry.
    std::unique_ptr<TranslationViewModel> word() {
        auto vm =
            viewModel("apple", Mode::withEngine(FakeEngine::answering("cloud.x", "X", "苹果")),
                      "en", "zh-Hans");
        vm->setCurrentEngineID("cloud.x");
        vm->setEngineOptions({{"local.fast", "本地极速"}, {"cloud.x", "云 · 测试引擎"}});
        // A fixed entry keeps the dictionary section filled whatever dictionaries the machine has
        // installed.
        vm->setDictionaryLookup([](const std::string&, std::stop_token) {
            return std::optional<std::string>("apple n. 苹果；苹果树");
        });
        return vm;
    }

    // The word's card once its translation and dictionary entry are in.
    TranslationResultView* translatedWord() {
        TranslationResultView* view = card(word());
        // The translation and the dictionary entry finish independently, so both are awaited.
        // EXPECT is used because ASSERT cannot return from a function with a result; after a
        // timeout the failure is recorded and the card is still returned.
        EXPECT_TRUE(waitFor([&] {
            return view->viewModel()->status() == Status::done() &&
                   !view->viewModel()->dictionaryPending();
        }));
        settle();
        return view;
    }

    // A failed run whose advice leads to the settings.
    TranslationResultView* failed() {
        // A missing key ends the run as failed, with no fallback result. That sets it apart from
        // the HTTP 503 in fellBack(), which ends as done.
        auto vm = viewModel(
            "I have a dog.",
            Mode::withEngine(FakeEngine::failing("cloud.x", "X", CloudEngineError::missingKey())),
            "en", "es");
        vm->setCurrentEngineID("cloud.x");
        TranslationResultView* view = card(std::move(vm));
        EXPECT_TRUE(waitFor([&] { return view->viewModel()->status().isFailed(); }));
        settle();
        return view;
    }

    // A cloud failure answered by the on-device translator with a notice.
    TranslationResultView* fellBack() {
        auto vm = viewModel(
            "I have a dog.",
            Mode::withEngine(FakeEngine::failing("cloud.x", "X", CloudEngineError::http(503))),
            "en", "es");
        vm->setCurrentEngineID("cloud.x");
        TranslationResultView* view = card(std::move(vm));
        // Being done is not enough, since an ordinary success is done too; the notice is what
        // proves that the fallback answered. On a timeout the message prints both.
        EXPECT_TRUE(waitFor([&] {
            return view->viewModel()->status() == Status::done() &&
                   view->viewModel()->notice().has_value();
        })) << describe(view->viewModel()->status())
            << " notice " << view->viewModel()->notice().value_or("-");
        settle();
        return view;
    }

    void capture(QWidget* widget, const QString& name) {
        // Handling one event can post further layout or paint events, so several rounds run before
        // the widget is rendered.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        EXPECT_TRUE(widget->grab().save(screenshotFile(name))) << name.toStdString();
    }

    // Members are destroyed in reverse order, so the view goes before the view model it points to.
    // Keep `vm` declared first.
    struct Shown {
        std::unique_ptr<TranslationViewModel> vm;
        std::unique_ptr<TranslationResultView> view;
    };
    // Declared ahead of `cards` so that it outlives the views that hold its address.
    AppSettings settings{defaults};
    std::vector<Shown> cards;
    app::FloatingPanelController panel;
};

TEST_F(ResultCardLookTest, everyButtonOfTheCardShowsARealIconAndATooltipInEveryState) {
    BundledIconsOnly bundled;
    struct Case {
        const char* state;
        std::function<TranslationResultView*()> make;
    };
    // The cards are made inside the loop, not here, so that a failure while building one is
    // reported under its state's trace. The order matters: the translated card is picked by index
    // 1 after the loop.
    const std::vector<Case> cases = {
        {"empty, for typing", [&] { return card(viewModel("", Mode::systemLocal())); }},
        {"translated, with the dictionary", [&] { return translatedWord(); }},
        {"failed", [&] { return failed(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        TranslationResultView* view = c.make();
        // The audit can judge just the buttons that exist, so the checks after it make sure that
        // the expected ones are there and shown in this state.
        EXPECT_EQ(buttonProblems(*view), std::vector<std::string>{});
        // Each state shows the buttons a user reaches for.
        EXPECT_TRUE(view->footer()->pinButton()->isVisibleTo(view));
        EXPECT_TRUE(view->footer()->captureButton()->isVisibleTo(view));
        EXPECT_TRUE(view->footer()->actionsButton()->isVisibleTo(view));
        EXPECT_TRUE(view->sourceRow()->speakButton()->isVisibleTo(view));
        // Asserted because the next line dereferences the result; a renamed button should fail the
        // test, not crash it.
        ASSERT_NE(view->findChild<QToolButton*>("fullWindowButton"), nullptr);
        EXPECT_TRUE(view->findChild<QToolButton*>("fullWindowButton")->isVisibleTo(view));
        EXPECT_FALSE(view->engineBadge()->text().endsWith(QStringLiteral(" v")));
    }
    // The dictionary's collapse toggle changes its icon, never to a letter.
    TranslationResultView* view = cards[1].view.get();
    QToolButton* toggle = view->dictionarySection()->toggleButton();
    ASSERT_TRUE(toggle->isVisibleTo(view));
    // The icon is compared as drawn pixels, taken before the click, because a new icon object
    // could still look the same.
    const QImage open = iconImage(toggle->icon(), 16);
    toggle->click();
    EXPECT_TRUE(toggle->text().isEmpty());
    EXPECT_NE(iconImage(toggle->icon(), 16), open);
    // Audited again because the click brought in an icon and perhaps a tooltip that the loop has
    // not seen.
    EXPECT_EQ(buttonProblems(*view), std::vector<std::string>{});
}

TEST_F(ResultCardLookTest, secondaryAndErrorTextsReachTheContrastInEveryPalette) {
    struct Case {
        const char* palette;
        AppSettings::Appearance appearance;
    };
    const std::vector<Case> cases = {{"light", AppSettings::Appearance::light},
                                     {"dark", AppSettings::Appearance::dark},
                                     {"system", AppSettings::Appearance::system}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.palette);
        // Applied before the cards are built and before the palette is read, so both belong to the
        // same appearance.
        app::Appearance::apply(c.appearance);
        const QPalette palette = QApplication::palette();
        TranslationResultView* word = translatedWord();
        TranslationResultView* failure = failed();
        TranslationResultView* notice = fellBack();
        TranslationResultView* empty = card(viewModel("", Mode::systemLocal()));
        // Four cards are needed because no single state shows all these texts. The error must stay
        // at index 3, which the colour check further down uses.
        const std::vector<std::pair<const char*, QWidget*>> texts = {
            {"source language", word->findChild<QLabel*>("sourceLanguageLabel")},
            {"target language", word->findChild<QLabel*>("targetLanguageLabel")},
            {"dictionary header", word->dictionarySection()->headerLabel()},
            {"error", failure->findChild<QLabel*>("failureMessage")},
            {"fallback notice", notice->findChild<QLabel*>("fallbackNotice")},
            {"empty card hint", empty->placeholderLabel()},
            {"professional hint", empty->findChild<QLabel*>("professionalHintText")},
        };
        for (const auto& [what, label] : texts) {
            // The labels are found by object name, so a renamed one comes back null and has to
            // stop the test before it is dereferenced.
            ASSERT_NE(label, nullptr) << what;
            // Measured on the palette in use, which is the one the card paints.
            EXPECT_EQ(label->palette().color(QPalette::Base), palette.color(QPalette::Base))
                << what;
            EXPECT_GE(shownContrast(*label), minimumContrast) << what;
        }
        // And every other toned text on the cards.
        for (TranslationResultView* view : {word, failure, notice, empty}) {
            // The count guards against a hollow pass: an audit that found no text would report no
            // problems either.
            int checked = 0;
            EXPECT_EQ(contrastProblems(*view, minimumContrast, &checked),
                      std::vector<std::string>{});
            EXPECT_GE(checked, 3);
            // Every text as painted, the body texts and the buttons' among them.
            EXPECT_EQ(lines(textContrastProblems(*view, minimumContrast, &checked)), "");
            EXPECT_GE(checked, 4);
        }
        // The error keeps a colour of its own, apart from the body text.
        EXPECT_NE(texts[3].second->palette().color(QPalette::WindowText),
                  palette.color(QPalette::WindowText));
        // Destroys the cards that `word`, `failure`, `notice`, `empty` and `texts` point to, so it
        // has to be the last step of the pass. The next palette starts with new cards.
        cards.clear();
    }
}

TEST_F(ResultCardLookTest, theEmptyCardNamesTheSelectionKeyAsConfigured) {
    // Builds a new card on each call, so the test covers the hint as read when a card is made, not
    // the update of a card already open.
    auto text = [&] {
        auto* view = card(viewModel("", Mode::systemLocal()));
        return view->placeholderLabel()->text().toStdString();
    };
    EXPECT_EQ(text(), "在上方输入原文，回车即翻；或在任意应用选中文字按 Ctrl+Alt+D");
    // The command modifier is written as Ctrl here, so command and shift with S must read
    // Ctrl+Shift+S.
    settings.setHotkey(
        KeyCombo{1 /* S */, ModifierFlags{ModifierFlags::command, ModifierFlags::shift}},
        HotkeyAction::translateSelection);
    EXPECT_EQ(text(), "在上方输入原文，回车即翻；或在任意应用选中文字按 Ctrl+Shift+S");
    // With no key set, the second half of the hint changes to say so, instead of naming an empty
    // combination; the first half stays.
    settings.setHotkey(std::nullopt, HotkeyAction::translateSelection);
    EXPECT_EQ(text(), "在上方输入原文，回车即翻；划词翻译的快捷键未设置");
}

TEST_F(ResultCardLookTest, capturesTheFloatingPanelWithTheBundledIconsLightAndDark) {
    BundledIconsOnly bundled;
    for (auto [appearance, name] :
         {std::pair{AppSettings::Appearance::light, "floating-panel-light.png"},
          std::pair{AppSettings::Appearance::dark, "floating-panel-dark.png"}}) {
        app::Appearance::apply(appearance);
        auto vm = word();
        auto* view = new TranslationResultView(vm.get(), everyButton());
        // The panel opens before the answer is in, so the card grows while it is shown and the
        // panel has to follow its layout.
        QObject::connect(view, &TranslationResultView::layoutChanged, &panel,
                         &app::FloatingPanelController::refreshSize);
        panel.show(view, QPoint(80, 80));
        ASSERT_TRUE(
            waitFor([&] { return vm->status() == Status::done() && !vm->dictionaryPending(); }));
        settle();
        // One more resize after everything has settled, so that the capture shows the panel at its
        // final size.
        panel.refreshSize();
        // The bundled icons are what shows, in the palette's text colour.
        EXPECT_TRUE(app::icons::isBundled(view->footer()->copyButton()->icon()));
        capture(panel.panel(), QString::fromLatin1(name));
        EXPECT_EQ(lines(textContrastProblems(*panel.panel(), minimumContrast)), "");
        // Just the light pass switches; the dark pass already starts with the palette that this
        // would apply.
        if (appearance == AppSettings::Appearance::light) {
            // The theme switched while the panel is up: its texts follow.
            app::Appearance::apply(AppSettings::Appearance::dark);
            settle();
            EXPECT_EQ(lines(textContrastProblems(*panel.panel(), minimumContrast)), "");
            capture(panel.panel(), QStringLiteral("floating-panel-switched-to-dark.png"));
        }
        // The view uses `vm` through a raw pointer, and `vm` is destroyed at the end of this pass,
        // so the panel is closed and pending events are handled first.
        panel.close();
        settle();
    }
    app::Appearance::apply(AppSettings::Appearance::system);
}

} // namespace
} // namespace quillora::test
