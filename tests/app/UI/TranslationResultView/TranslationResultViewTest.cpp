/*
 * Drives the result card as a user would, with clicks, key presses and streamed chunks, and checks
 * what its widgets show and which signals it sends. card() builds a view over a view model and
 * collects its copy, speak and layout signals, so a test can compare them with the view model's
 * state. Streaming engines are fed by hand, which lets a test stop at any moment of a run. The
 * dictionary tests add small word lists written to disk and look-ups given as lambdas. Remembered
 * choices travel from one card to the next through the fixture's settings.
 */
#include "tests/app/UI/TranslationResultView/TranslationRunFixture.hpp"

#include "app/UI/OverlayScrollers/OverlayScrollers.hpp"
#include "app/UI/TranslationResultView/ResultDictionarySection.hpp"
#include "app/UI/TranslationResultView/ResultFooter.hpp"
#include "app/UI/TranslationResultView/ResultSourceRow.hpp"
#include "app/UI/TranslationResultView/TranslationResultView.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Engines/CloudEngineError.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>

#include <atomic>
#include <fstream>

namespace quillora::test {
// The card's options: remembered choices and, when given, the dictionary's sources.
inline app::TranslationResultView::Options
cardOptions(AppSettings* settings,
            std::optional<app::TranslationDictionaryLookup::Services> dictionary = std::nullopt) {
    app::TranslationResultView::Options options;
    options.settings = settings;
    // No dictionary at all is different from Services with empty members; several dictionary tests
    // pass the latter to get a card whose entry comes from the online look-up alone.
    options.dictionary = std::move(dictionary);
    return options;
}

namespace {

using app::TranslationResultView;

// A machine dictionary that knows the words it was given.
class WordListDictionary final : public SystemDictionaryPort {
public:
    explicit WordListDictionary(std::map<std::string, std::string> words)
        : words_(std::move(words)) {}
    std::optional<std::string> textDefinition(std::string_view term) const override {
        // An exact match that minds upper and lower case. The map is keyed by std::string, so the
        // view has to be copied for the search.
        auto found = words_.find(std::string(term));
        if (found == words_.end()) return std::nullopt;
        return found->second;
    }
    // True even for an empty list, so a miss means that the word is unknown and not that the
    // machine has no dictionary.
    bool hasDictionaries() const override { return true; }

private:
    std::map<std::string, std::string> words_;
};

class ResultCardTest : public TranslationRunFixture {
protected:
    // The view is built on a raw pointer to the view model, so vm comes first and is destroyed
    // last.
    struct Card {
        std::unique_ptr<TranslationViewModel> vm;
        std::unique_ptr<TranslationResultView> view;
        std::vector<std::string> copied, spoken;
        int layoutChanges = 0;
    };

    std::unique_ptr<Card> card(std::unique_ptr<TranslationViewModel> vm,
                               TranslationResultView::Options options = {}) {
        auto made = std::make_unique<Card>();
        made->vm = std::move(vm);
        // The slots keep this pointer. It stays valid after the return because the Card lives on
        // the heap and only its owner moves.
        Card* c = made.get();
        // Options given without settings get the fixture's, so a remembered choice has somewhere
        // to go.
        if (!options.settings) options.settings = &settings;
        made->view = std::make_unique<TranslationResultView>(made->vm.get(), std::move(options));
        QObject::connect(made->view.get(), &TranslationResultView::copyRequested,
                         [c](const std::string& text) { c->copied.push_back(text); });
        QObject::connect(made->view.get(), &TranslationResultView::speakTargetRequested,
                         [c](const std::string& text) { c->spoken.push_back(text); });
        // Connected before show(), so layout changes caused by showing the card are counted as
        // well. Tests therefore compare with an earlier count and not with zero.
        QObject::connect(made->view.get(), &TranslationResultView::layoutChanged,
                         [c] { ++c->layoutChanges; });
        made->view->show();
        return made;
    }

    // Shared by the cards a test creates, which is how one card's choice reaches the next.
    AppSettings settings{defaults};
};

TEST_F(ResultCardTest, streamedTextShowsACursorAndCopyAndSpeakActOnThePartialText) {
    auto engine = std::make_shared<HandFedStreamingEngine>("cloud.stream", "Stream");
    auto c = card(viewModel("I have a dog.", Mode::withEngine(engine), "en", "es"));
    EXPECT_FALSE(c->view->footer()->copyButton()->isEnabled()) << "nothing to copy yet";
    // Producers are numbered by request: 0 is the run the card started, 1 would be the run after a
    // retry.
    auto producer = engine->producer(0);
    ASSERT_TRUE(producer);
    const int before = c->layoutChanges;
    producer->push("Tengo");
    ASSERT_TRUE(waitFor([&] { return c->vm->targetText() == "Tengo"; }));
    producer->push(" un");
    ASSERT_TRUE(waitFor([&] { return c->vm->targetText() == "Tengo un"; }));
    EXPECT_GE(c->layoutChanges - before, 2) << "every chunk is reported";
    // While text streams, the label holds rich text that ends in a cursor mark. That is why
    // selecting is off now and why the label changes to the bare text once the run is done.
    EXPECT_TRUE(c->view->statusLabel()->text().endsWith(" ▌</span>"));
    EXPECT_EQ(c->view->statusLabel()->textInteractionFlags(), Qt::NoTextInteraction);
    // Both buttons take the text from the view model, so the cursor mark seen in the label is
    // neither copied nor spoken.
    c->view->footer()->copyButton()->click();
    c->view->footer()->speakButton()->click();
    EXPECT_EQ(c->copied, std::vector<std::string>{"Tengo un"});
    EXPECT_EQ(c->spoken, std::vector<std::string>{"Tengo un"});

    producer->push(" perro");
    producer->finish();
    ASSERT_TRUE(waitFor([&] { return c->vm->status() == Status::done(); }));
    EXPECT_EQ(c->view->statusLabel()->text(), "Tengo un perro");
    EXPECT_TRUE(c->view->statusLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

// A stream that breaks after "Tengo" leaves two states side by side: the label gives way to the
// failure block, yet the view model keeps the partial text and both footer buttons go on using it.
TEST_F(ResultCardTest, aFailureShowsOnlyItsBlockWhileCopyAndSpeechActOnTheKeptText) {
    auto engine = std::make_shared<HandFedStreamingEngine>("cloud.stream", "Stream");
    auto c = card(viewModel("I have a dog.", Mode::withEngine(engine), "en", "es"));
    auto producer = engine->producer(0);
    producer->push("Tengo");
    producer->fail(CloudEngineError::missingKey());
    ASSERT_TRUE(waitFor([&] { return c->vm->status().isFailed(); }));
    EXPECT_EQ(c->vm->targetText(), "Tengo") << "the view model keeps what streamed";
    EXPECT_TRUE(c->view->statusLabel()->isHidden());
    EXPECT_FALSE(c->view->failureBlock()->isHidden());
    EXPECT_FALSE(c->view->failureSymbol()->pixmap().isNull()) << "the warning symbol is missing";
    EXPECT_FALSE(c->view->settingsButton()->isHidden()) << "a missing key leads to the settings";
    // Gives the card its natural height at this width, so the capture is not cut off.
    c->view->resize(380, c->view->sizeHint().height());
    EXPECT_TRUE(saveCapture(*c->view, QStringLiteral("result-card-failed-kept-text.png")));
    ASSERT_TRUE(c->view->footer()->copyButton()->isEnabled());
    ASSERT_TRUE(c->view->footer()->speakButton()->isEnabled());
    c->view->footer()->copyButton()->click();
    c->view->footer()->speakButton()->click();
    EXPECT_EQ(c->copied, std::vector<std::string>{"Tengo"});
    EXPECT_EQ(c->spoken, std::vector<std::string>{"Tengo"});

    c->view->retryButton()->click();
    // The retry is a second request to the same engine, so it has its own producer. Its text
    // replaces the kept "Tengo" and is not added to it.
    auto second = engine->producer(1);
    ASSERT_TRUE(second) << "retry starts a new run of the same engine";
    second->push("Tengo un perro");
    second->finish();
    ASSERT_TRUE(waitFor([&] { return c->vm->status() == Status::done(); }));
    EXPECT_TRUE(c->view->failureBlock()->isHidden());
    EXPECT_TRUE(c->view->footer()->copyButton()->isEnabled());
}

// The on-device translator has no Chinese pair here: its failure says what to do in words and
// offers "重试" alone, as every on-device failure does.
TEST_F(ResultCardTest, anUnsupportedDirectionOffersOnlyTheRetry) {
    // Has to be set before the view model is made on the next line.
    translator = sharedApertium(); // this machine's, which has no Chinese pair
    auto shown = card(viewModel("I have a dog.", Mode::systemLocal(), "en", "zh-Hans"));
    ASSERT_TRUE(waitFor([&] { return shown->vm->status().isFailed(); }));
    EXPECT_EQ(shown->vm->status().message,
              "本地系统翻译不支持该语言方向——请换目标语言，或切换到大模型 / 云端引擎");
    EXPECT_TRUE(shown->view->settingsButton()->isHidden()) << "no button before the retry";
    ASSERT_FALSE(shown->view->retryButton()->isHidden());
    // Lets pending layout and paint events run first, so the picture shows the failure and not the
    // card before it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown->view->grab().save(
        screenshotFile(QStringLiteral("result-card-unsupported-direction.png"))));
    shown->view->retryButton()->click();
    ASSERT_TRUE(waitFor([&] { return shown->vm->status().isFailed(); }));
    // The advice is read without a check because the status was just seen as failed, and a failed
    // card carries one.
    EXPECT_EQ(shown->vm->failedAdvice()->action, FriendlyErrorAdvice::Action::retry);
}

TEST_F(ResultCardTest, theBodyScrollsUnderAnOverlayScrollBar) {
    auto engine = std::make_shared<HandFedStreamingEngine>("cloud.stream", "Stream");
    auto c = card(viewModel("I have a dog.", Mode::withEngine(engine), "en", "es"));
    EXPECT_TRUE(app::OverlayScrollers::isOverlaid(c->view->body()));
    // Areas the card gains later (the AI palette, the dictionary) follow within a tick.
    auto* later = new QScrollArea(c->view.get());
    // The body is covered as soon as the card exists, but an area added afterwards is picked up a
    // little later, hence the wait.
    EXPECT_TRUE(waitFor([&] { return app::OverlayScrollers::isOverlaid(later); }));
}

TEST_F(ResultCardTest, theBadgeShowsTheLastPartOfTheCurrentEngineTitle) {
    struct Case {
        std::vector<TranslationViewModel::EngineOption> options;
        std::string current;
        std::string expected;
    };
    // The badge keeps what follows the last " · ". A title of three parts shows its third, and a
    // title without the separator is shown whole.
    const std::vector<Case> cases = {
        {{{"local.fast", "本地极速"}, {"cloud.x", "本地 · Apple 翻译"}}, "cloud.x", "Apple 翻译"},
        {{{"local.fast", "本地极速"}}, "local.fast", "本地极速"},
        {{{"cloud.a", "润色 · 云 · DeepL"}}, "cloud.a", "DeepL"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.expected);
        // An empty text starts no run.
        auto vm = viewModel("", Mode::systemLocal());
        vm->setEngineOptions(test.options);
        vm->setCurrentEngineID(test.current);
        auto c = card(std::move(vm));
        EXPECT_FALSE(c->view->engineBadge()->isHidden());
        EXPECT_EQ(c->view->currentEngineTitle(), test.expected);
        // The menu offers one action per option, the current engine included.
        EXPECT_EQ(c->view->engineBadge()->menu()->actions().size(), test.options.size());
    }
    auto plain = card(viewModel("", Mode::systemLocal()));
    EXPECT_TRUE(plain->view->engineBadge()->isHidden()) << "no options, no menu";
}

TEST_F(ResultCardTest, theProfessionalHintFollowsLengthAndSentenceMarks) {
    struct Case {
        std::string text;
        bool hint;
    };
    // The hint appears from 280 characters or from four sentence marks. The second text is 282
    // characters long, but trimming its spaces and line break leaves 279, just under the limit.
    // Question and exclamation marks count like full stops, as the last two rows show.
    const std::vector<Case> cases = {
        {std::string(280, 'a'), true},
        {"  " + std::string(279, 'a') + "\n", false},
        {"One. Two. Three! Four?", true},
        {"One. Two. Three!", false},
    };
    // One engine serves the four cards, so their streams are its producers 0 to 3 and can still be
    // reached after the cards are gone.
    auto engine = std::make_shared<HandFedStreamingEngine>("cloud.stream", "Stream");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        auto c = card(viewModel(test.text, Mode::withEngine(engine), "en", "es"));
        EXPECT_EQ(!c->view->professionalHint()->isHidden(), test.hint);
    }
    // Each card asked for one stream; ending them lets their threads go.
    for (std::size_t n = 0; n < cases.size(); ++n)
        engine->producer(n)->finish();
    settle();
}

TEST_F(ResultCardTest, theBodyHeightStaysBetweenItsBounds) {
    auto shortCard = card(viewModel("", Mode::systemLocal()));
    // The empty card has very little to show, so this is where a missing lower bound would be
    // noticed.
    EXPECT_GE(shortCard->view->bodyHeight(), TranslationResultView::minimumBodyHeight);
    EXPECT_LE(shortCard->view->bodyHeight(), TranslationResultView::maximumBodyHeight);
    std::string longText;
    for (int i = 0; i < 80; ++i)
        longText += "A line of a long text that wraps\n";
    auto engine = std::make_shared<HandFedStreamingEngine>("cloud.stream", "Stream");
    auto longCard = card(viewModel(longText, Mode::withEngine(engine), "en", "es"));
    // Eighty lines need more room than the maximum allows, so the height stops exactly at the
    // bound and the rest has to scroll.
    EXPECT_EQ(longCard->view->bodyHeight(), TranslationResultView::maximumBodyHeight);
    ASSERT_TRUE(engine->producer(0));
    // The test needs no translation; ending the stream lets the run finish before the engine goes.
    engine->producer(0)->finish();
    settle();
}

TEST_F(ResultCardTest, returnSendsTheTrimmedEditButNeverABlankOrUnchangedOne) {
    auto engine = std::make_shared<HandFedStreamingEngine>("cloud.stream", "Stream");
    // An empty source starts no run, so the first producer further down can only come from the
    // typed text.
    auto c = card(viewModel("", Mode::withEngine(engine), "en", "es"));
    EXPECT_FALSE(c->view->placeholderLabel()->isHidden());
    auto* editor = c->view->sourceRow()->editor();
    // Sends the key straight to the editor, which needs no focus and is handled before the call
    // returns. That is why the checks can follow at once.
    const auto press = [&](Qt::KeyboardModifiers modifiers) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, modifiers, "\r");
        QApplication::sendEvent(editor, &down);
    };
    // Trimmed, this is empty, so nothing is sent. The editor keeps the blanks as they were typed.
    editor->setPlainText("   \n ");
    press(Qt::NoModifier);
    EXPECT_EQ(c->vm->sourceText(), "");
    EXPECT_EQ(editor->toPlainText(), "   \n ") << "a plain Return never breaks the line";

    editor->setPlainText("Hello");
    // setPlainText leaves the cursor at the start; without this move the line break would land
    // before "Hello".
    editor->moveCursor(QTextCursor::End);
    press(Qt::ShiftModifier);
    EXPECT_EQ(editor->toPlainText(), "Hello\n");
    EXPECT_EQ(c->vm->sourceText(), "");

    // The editor holds "Hello" with a line break after it. Trimming takes the break away, and the
    // trimmed text is written back to the editor.
    press(Qt::NoModifier);
    EXPECT_EQ(c->vm->sourceText(), "Hello");
    EXPECT_EQ(editor->toPlainText(), "Hello") << "the editor follows the sent text";
    EXPECT_TRUE(c->view->placeholderLabel()->isHidden());
    ASSERT_TRUE(engine->producer(0)) << "the typed text runs";
    engine->producer(0)->finish();
    settle();
}

TEST_F(ResultCardTest, thePinButtonIsAToggleWhoseCheckAndTooltipFollowThePin) {
    bool reported = false;
    auto vm = viewModel("", Mode::systemLocal());
    // Declared after the view model and the flag, so it is destroyed before both.
    TranslationResultView view(vm.get(), cardOptions(&settings));
    QObject::connect(&view, &TranslationResultView::pinChanged,
                     [&](bool pinned) { reported = pinned; });
    auto* pin = view.footer()->pinButton();
    EXPECT_EQ(pin->toolTip(), "钉住浮窗（不自动关闭）");
    // The flag starts as false, so the true after this click and the false after the next one show
    // that the signal came both times with the new state.
    pin->click();
    EXPECT_TRUE(reported);
    EXPECT_TRUE(view.isPinned());
    EXPECT_TRUE(pin->isChecked());
    EXPECT_EQ(pin->toolTip(), "取消钉住");
    pin->click();
    EXPECT_FALSE(reported);
    EXPECT_FALSE(pin->isChecked());
    EXPECT_EQ(pin->toolTip(), "钉住浮窗（不自动关闭）");
}

// The hint depends on two things: whether the card can continue a capture, and whether the
// settings say the hint was shown before. The cards come in an order that changes one of these at
// a time.
TEST_F(ResultCardTest, theCaptureHintShowsOnceForTheFirstCardThatCanContinueACapture) {
    const auto showCard = [&](bool continuable) {
        TranslationResultView::Options options = cardOptions(&settings);
        options.offersContinueCapture = continuable;
        // The card accepts a null view model; nothing in this test depends on a translation.
        auto view = std::make_unique<TranslationResultView>(nullptr, std::move(options));
        view->show();
        return view;
    };
    EXPECT_FALSE(showCard(false)->isStitchHintVisible());
    EXPECT_FALSE(settings.ocrStitchHintShown()) << "a card without capture leaves the hint";
    {
        auto first = showCard(true);
        EXPECT_TRUE(first->isStitchHintVisible());
        // The flag is written when the hint appears and not when it is dismissed, so closing the
        // card without a click would not bring the hint back.
        EXPECT_TRUE(settings.ocrStitchHintShown()) << "remembered before the hint goes away";
        ASSERT_NE(first->footer()->captureButton(), nullptr);
        first->footer()->captureButton()->click();
        EXPECT_FALSE(first->isStitchHintVisible()) << "the capture button dismisses it";
    }
    // The same options as the second card, but the settings now remember the hint.
    EXPECT_FALSE(showCard(true)->isStitchHintVisible());
}

// The dictionary section: one English word, sources asked in order.
class ResultDictionaryTest : public ResultCardTest {
protected:
    // An offline store built from tiny word lists.
    std::shared_ptr<OfflineDictionaryService> offline(const std::string& cedict,
                                                      const std::string& cmudict) {
        // A folder of its own for each store, offline1, offline2 and so on, so a database built
        // from one word list is not opened again for another.
        const auto folder = dir.path() / ("offline" + std::to_string(++stores_));
        std::filesystem::create_directories(folder / "res/Dictionaries");
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the service is made.
        std::ofstream(folder / "res/Dictionaries/cedict_ts.u8") << cedict;
        std::ofstream(folder / "res/Dictionaries/cmudict.dict") << cmudict;
        return std::make_shared<OfflineDictionaryService>(OfflineDictionaryService::Locations{
            folder / "db", [folder](std::string_view name) -> std::optional<std::filesystem::path> {
                return folder / "res" / std::string(name);
            }});
    }
    int stores_ = 0;
};

TEST_F(ResultDictionaryTest, theFirstSourceThatKnowsTheWordAnswers) {
    // `online` has three states: a text, an empty text and nothing, and the last two both pass the
    // question on. `recorded` says whether the word goes into the vocabulary book, which a bare
    // pronunciation does not achieve.
    struct Case {
        const char* name;
        std::string term;
        std::optional<std::string> online;
        std::map<std::string, std::string> system;
        std::string cedict, cmudict;
        std::optional<std::string> shown;
        std::string source;
        bool recorded;
    };
    const std::string cedict = "苹果 苹果 [ping2 guo3] /apple/\n";
    // The order of the sources is online, the machine's dictionary, then the pronunciation list.
    // In the second row the empty online answer leads to "a fruit", with the pronunciation on a
    // line above it. Where nobody answers, the source name stays at 剑桥词典.
    const std::vector<Case> cases = {
        {"online answers first",
         "apple",
         "apple n. 苹果",
         {{"apple", "apple | n. a fruit"}},
         "",
         "apple AE1 P AH0 L\n",
         "apple n. 苹果",
         "剑桥词典",
         true},
        {"an empty online answer goes on to the machine's dictionary with the pronunciation",
         "apple",
         "",
         {{"apple", "a fruit"}},
         "",
         "apple AE1 P AH0 L\n",
         "/{ipa}/\na fruit",
         "系统词典",
         true},
        {"only the pronunciation",
         "apple",
         std::nullopt,
         {},
         "",
         "apple AE1 P AH0 L\n",
         "/{ipa}/",
         "CMUdict",
         false},
        {"nobody knows it", "zyzzyva", std::nullopt, {}, "", "", std::nullopt, "剑桥词典", false},
        {"two words get no look-up", "red apple", "x", {}, "", "", std::nullopt, "剑桥词典", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> recorded;
        app::TranslationDictionaryLookup::Services sources{
            std::make_shared<SystemDictionary>(std::make_shared<WordListDictionary>(test.system)),
            offline(test.cedict, test.cmudict),
            [&](const std::string& term, const std::string&) { recorded.push_back(term); }};
        auto engine = FakeEngine::answering("cloud.x", "X", "译文");
        auto vm = viewModel(test.term, Mode::withEngine(engine), "en", "zh-Hans");
        vm->setCurrentEngineID("cloud.x");
        vm->setDictionaryLookup(
            [online = test.online](const std::string&, std::stop_token) { return online; });
        auto c = card(std::move(vm), cardOptions(&settings, sources));
        ASSERT_TRUE(waitFor([&] { return !c->vm->dictionaryPending(); }));
        settle();
        std::optional<std::string> shown = test.shown;
        // The expected text carries "{ipa}" where the pronunciation goes. It is filled in from the
        // same store the card uses, so the test does not fix how the list's symbols are converted.
        // The 5 is the length of the placeholder.
        if (shown && shown->find("{ipa}") != std::string::npos) {
            const auto ipa = sources.offline->ipa("apple");
            ASSERT_TRUE(ipa) << "the word list gives a pronunciation";
            shown->replace(shown->find("{ipa}"), 5, *ipa);
        }
        EXPECT_EQ(c->vm->dictionaryText(), shown);
        EXPECT_EQ(c->vm->dictionarySource(), test.source);
        EXPECT_EQ(!recorded.empty(), test.recorded);
        // The section is hidden exactly when there is no text; a bare pronunciation is enough to
        // show it.
        EXPECT_EQ(c->view->dictionarySection()->isHidden(), !test.shown.has_value());
    }
}

// Offline, the machine's dictionary explains English in English; for a Chinese target the card
// leads with the word's Chinese equivalents, and the vocabulary book keeps them.
TEST_F(ResultDictionaryTest, aChineseTargetShowsTheChineseEquivalentsOfflineAndRecordsThem) {
    const auto file = dir.path() / "english-chinese.u8";
    // Two entries contain the word "apple", but only the one that has it as a whole sense may
    // answer, so "apple tree" must stay out. The measure word after CL: is dropped too, and ping2
    // guo3 is expected as píng guǒ.
    std::ofstream(file) << "蘋果 苹果 [ping2 guo3] /apple/CL:個|个[ge4]/\n"
                           "蘋果樹 苹果树 [ping2 guo3 shu4] /apple tree/\n";
    const auto englishChinese =
        std::make_shared<EnglishChineseDictionary>([file] { return std::optional(file); });
    auto offlineStore = offline("", "apple AE1 P AH0 L\n");
    // A missing pronunciation becomes "?", so the comparisons below would fail with a readable
    // text instead of reading an empty optional.
    const std::string ipa = offlineStore->ipa("apple").value_or("?");
    struct Case {
        const char* target;
        std::string shown;
        std::string source;
    };
    // For zh-Hans the card shows the pronunciation, then the Chinese equivalent, then after a
    // blank line the English definition. For es the Chinese part is missing and the source is the
    // machine's dictionary.
    for (const Case& c :
         {Case{"zh-Hans", "/" + ipa + "/\n苹果 píng guǒ：apple\n\na fruit", "CC-CEDICT 英汉"},
          Case{"es", "/" + ipa + "/\na fruit", "系统词典"}}) {
        SCOPED_TRACE(c.target);
        std::vector<std::pair<std::string, std::string>> recorded;
        app::TranslationDictionaryLookup::Services sources{
            std::make_shared<SystemDictionary>(
                std::make_shared<WordListDictionary>(
                    std::map<std::string, std::string>{{"apple", "a fruit"}}),
                englishChinese),
            offlineStore, [&](const std::string& term, const std::string& shown) {
                recorded.emplace_back(term, shown);
            }};
        auto engine = FakeEngine::answering("cloud.x", "X", "译文");
        auto vm = viewModel("apple", Mode::withEngine(engine), "en", c.target);
        vm->setCurrentEngineID("cloud.x");
        // The online dictionary is out of reach (privacy mode, no network).
        vm->setDictionaryLookup(
            [](const std::string&, std::stop_token) { return std::optional<std::string>(); });
        auto shown = card(std::move(vm), cardOptions(&settings, sources));
        ASSERT_TRUE(waitFor([&] { return !shown->vm->dictionaryPending(); }, 10s));
        settle();
        EXPECT_EQ(shown->vm->dictionaryText(), c.shown);
        EXPECT_EQ(shown->vm->dictionarySource(), c.source);
        // One record per look-up, holding the complete text of the card and not just the Chinese
        // part.
        EXPECT_EQ(recorded, (std::vector<std::pair<std::string, std::string>>{{"apple", c.shown}}));
        if (std::string(c.target) == "zh-Hans") {
            EXPECT_FALSE(shown->view->dictionarySection()->isHidden());
            EXPECT_TRUE(shown->view->grab().save(
                screenshotFile(QStringLiteral("result-card-english-word-chinese-offline.png"))));
        }
    }
}

// The word test decides for a Chinese target too: a phrase that CC-CEDICT lists among its
// senses gets no section, and no source is asked.
TEST_F(ResultDictionaryTest, anEnglishPhraseGetsNoSectionEvenWhereCedictHasIt) {
    const auto file = dir.path() / "english-chinese-phrases.u8";
    std::ofstream(file) << "冰淇淋 冰淇淋 [bing1 qi2 lin2] /ice cream/\n";
    // Counts how often the dictionary asks for its file. It is atomic because a look-up may run on
    // another thread.
    std::atomic<int> opened = 0;
    const auto englishChinese = std::make_shared<EnglishChineseDictionary>([&] {
        ++opened;
        return std::optional(file);
    });
    int recorded = 0;
    // The machine's dictionary, the offline store and the online look-up below could each answer
    // "ice cream", so a missing section can only come from the word test.
    app::TranslationDictionaryLookup::Services sources{
        std::make_shared<SystemDictionary>(
            std::make_shared<WordListDictionary>(
                std::map<std::string, std::string>{{"ice cream", "frozen dessert"}}),
            englishChinese),
        offline("冰淇淋 冰淇淋 [bing1 qi2 lin2] /ice cream/\n", ""),
        [&](const std::string&, const std::string&) { ++recorded; }};
    int askedOnline = 0;
    auto engine = FakeEngine::answering("cloud.x", "X", "冰淇淋");
    auto vm = viewModel("ice cream", Mode::withEngine(engine), "en", "zh-Hans");
    vm->setCurrentEngineID("cloud.x");
    vm->setDictionaryLookup([&](const std::string&, std::stop_token) {
        ++askedOnline;
        return std::optional<std::string>("online entry");
    });
    auto shown = card(std::move(vm), cardOptions(&settings, sources));
    // Nothing is expected to happen, so there is no condition to wait for; the card just gets time
    // in which a wrong look-up would show.
    settle();
    EXPECT_FALSE(shown->vm->dictionaryPending());
    EXPECT_EQ(shown->vm->dictionaryText(), std::nullopt);
    EXPECT_TRUE(shown->view->dictionarySection()->isHidden());
    EXPECT_EQ(askedOnline, 0);
    // The Chinese list was not even opened, so the phrase was turned down before any source was
    // tried.
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(recorded, 0);
}

// Markup in a dictionary's entry, a translation or an engine's name is text the user reads as
// written: no label of the card takes it for rich text (an <img> would be fetched and drawn).
TEST_F(ResultDictionaryTest, markupFromOutsideIsShownAsPlainTextEverywhereOnTheCard) {
    const std::string markup = R"(<b>x</b><img src="file:///etc/hostname">)";
    // The markup goes in by three ways: the engine's name, its translation and, below, the
    // dictionary entry.
    auto engine = FakeEngine::answering("cloud.x", "X" + markup, "译" + markup);
    auto vm = viewModel("apple", Mode::withEngine(engine), "en", "zh-Hans");
    vm->setCurrentEngineID("cloud.x");
    vm->setDictionaryLookup([markup](const std::string&, std::stop_token) {
        return std::optional<std::string>("apple n. 苹果 " + markup);
    });
    auto c =
        card(std::move(vm), cardOptions(&settings, app::TranslationDictionaryLookup::Services{}));
    ASSERT_TRUE(waitFor(
        [&] { return c->vm->status() == Status::done() && c->vm->dictionaryText().has_value(); }));
    settle();
    auto* entry = c->view->dictionarySection()->entryLabel();
    EXPECT_EQ(entry->text().toStdString(), "apple n. 苹果 " + markup);
    // A QLabel's default format guesses from the content and would take this text for rich text,
    // so plain text has to be set explicitly.
    EXPECT_EQ(entry->textFormat(), Qt::PlainText);
    int showing = 0;
    // Searches the whole tree of child widgets, so a label added to the card later is covered
    // without changing the test.
    for (QLabel* label : c->view->findChildren<QLabel*>()) {
        const QString text = label->text();
        if (text.contains(QStringLiteral("<b>x</b>"))) {
            ++showing;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        } else if (text.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;"))) {
            ++showing; // rich on purpose (the streaming cursor), with the text escaped
            EXPECT_EQ(label->textFormat(), Qt::RichText) << label->objectName().toStdString();
        }
    }
    // Guards the loop itself: if no label contained the markup, the checks inside it would pass
    // without having run.
    EXPECT_GE(showing, 2) << "the entry and the translation";
    EXPECT_TRUE(
        c->view->grab().save(screenshotFile(QStringLiteral("result-card-markup-as-text.png"))));
}

TEST_F(ResultDictionaryTest, collapsingIsRememberedForTheNextCard) {
    auto engine = FakeEngine::answering("cloud.x", "X", "苹果");
    // Both cards come from the same recipe with new view models, so the settings are what carries
    // the collapsed state over.
    const auto wordCard = [&] {
        auto vm = viewModel("apple", Mode::withEngine(engine), "en", "zh-Hans");
        vm->setCurrentEngineID("cloud.x");
        vm->setDictionaryLookup(
            [](const std::string&, std::stop_token) -> std::optional<std::string> {
                return "apple n. 苹果";
            });
        return card(std::move(vm),
                    cardOptions(&settings, app::TranslationDictionaryLookup::Services{}));
    };
    auto first = wordCard();
    ASSERT_TRUE(waitFor([&] { return first->vm->dictionaryText().has_value(); }));
    auto* section = first->view->dictionarySection();
    EXPECT_EQ(section->toggleButton()->toolTip(), "关闭词典（记住选择）");
    EXPECT_FALSE(section->entryLabel()->isHidden());
    // Hides the entry and writes the choice to the settings at once, not when the card closes.
    section->toggleButton()->click();
    EXPECT_TRUE(section->entryLabel()->isHidden());
    EXPECT_TRUE(settings.dictionaryCardCollapsed());

    auto second = wordCard();
    ASSERT_TRUE(waitFor([&] { return second->vm->dictionaryText().has_value(); }));
    EXPECT_EQ(second->view->dictionarySection()->toggleButton()->toolTip(), "打开词典（记住选择）");
    EXPECT_TRUE(second->view->dictionarySection()->entryLabel()->isHidden());
    // A collapsed section still looks the word up and names its source in the header; only the
    // entry is hidden.
    EXPECT_TRUE(second->view->dictionarySection()->headerLabel()->text().endsWith("剑桥词典"));
    settle();
}

TEST_F(ResultDictionaryTest, anEditedSourceDropsTheOutdatedAnswer) {
    auto gate = std::make_shared<Gate>();
    auto engine = FakeEngine::answering("cloud.x", "X", "译文");
    auto vm = viewModel("apple", Mode::withEngine(engine), "en", "zh-Hans");
    vm->setCurrentEngineID("cloud.x");
    // The gate is captured as a shared pointer, so a look-up that is still waiting keeps it alive.
    vm->setDictionaryLookup([gate](const std::string& term, std::stop_token) {
        // Holds back the first word only, which lets the answer for "pear" overtake it. The five
        // seconds keep a failing test from hanging.
        if (term == "apple") gate->waitOpen(5s);
        return std::optional<std::string>(term + " 的词条");
    });
    auto c =
        card(std::move(vm), cardOptions(&settings, app::TranslationDictionaryLookup::Services{}));
    // The look-up for "apple" is under way, so editing the source now leaves an answer that is out
    // of date.
    EXPECT_TRUE(c->vm->dictionaryPending());
    c->vm->retranslate("pear");
    ASSERT_TRUE(waitFor([&] { return c->vm->dictionaryText() == "pear 的词条"; }));
    // Opened once "pear" is on the card, so the answer for "apple" arrives last and would
    // overwrite it if it were still accepted.
    gate->open();
    settle();
    EXPECT_EQ(c->vm->dictionaryText(), "pear 的词条") << "the old look-up published nothing";
}

} // namespace
} // namespace quillora::test
