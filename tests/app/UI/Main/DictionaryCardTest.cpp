/*
 * Drives the dictionary card the way a user does, through its badge menu, fold toggle and copy,
 * speak and retry buttons, and checks what its visible labels say. A test scripts the online
 * server and the system dictionary, or takes the machine's dictd one, builds a model, calls load()
 * and hands the model to a card. Cards built after settle() must read the finished outcome at
 * once, while cards built earlier must follow the model from the placeholder to the result. Clicks
 * reach the fixture through callbacks that append to its vectors, which the tests then compare.
 */
#include "app/UI/Main/DictionaryCard.hpp"

#include "app/UI/Main/DictionaryCardSkeleton.hpp"
#include "platform/dictionary/DictdSystemDictionary.hpp"
#include "tests/app/Platform/DisplayTestSuite.hpp"
#include "tests/app/Platform/X11TestClient.hpp"
#include "tests/app/UI/Main/DictionaryTestSupport.hpp"
#include "tests/app/UI/Support/OutsideTextProbe.hpp"
#include "tests/core/Engines/CambridgeFixtures.hpp"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quillora;
using namespace std::chrono_literals;
using app::DictionaryCard;
using app::DictionarySlotModel;
using Kind = DictionarySlotModel::Status::Kind;

namespace {

// Path prefix of the pages requested for the zh-Hans target. The term follows it, so "hello" is
// served at /dictionary/english-chinese-simplified/hello.
const std::string simplified = "/dictionary/english-chinese-simplified/";

class DictionaryCardTest : public test::DictionaryCardFixture {
protected:
    // Uses the machine's dictd dictionary in place of the scripted one, so results depend on what
    // is installed and callers check wordNetInstalled() first.
    std::unique_ptr<DictionarySlotModel> wordNetModel(const std::string& term) {
        auto wordNet = std::make_shared<platform::DictdSystemDictionary>();
        return std::make_unique<DictionarySlotModel>(term, "zh-Hans", services(wordNet));
    }

    // The card gets a plain pointer to the model, and its callbacks capture the fixture. Declare
    // the model before the card, so that the card is destroyed first. The set in used holds engine
    // ids already taken by slots and may include the card's own.
    std::unique_ptr<DictionaryCard> card(DictionarySlotModel& m, bool canRemove = true,
                                         std::set<std::string> used = {}) {
        DictionaryCard::Callbacks callbacks;
        // The badge menu test finds its actions by index, so the order of these choices matters: 0
        // is local.fast, 1 is dict.cambridge, 2 is cloud.deepl.
        callbacks.engineOptions = [] {
            return std::vector<DictionaryCard::EngineChoice>{{"local.fast", "本地极速"},
                                                             {"dict.cambridge", "剑桥词典"},
                                                             {"cloud.deepl", "DeepL"}};
        };
        callbacks.onSwitchEngine = [this](const std::string& id) { switchedTo.push_back(id); };
        callbacks.onRemove = [this] { ++removed; };
        callbacks.copyToClipboard = [this](const std::string& text) { copied.push_back(text); };
        callbacks.speak = [this](const std::string& text, const std::string& language) {
            spoken.emplace_back(text, language);
        };
        auto c = std::make_unique<DictionaryCard>(&m, canRemove, std::move(used), callbacks);
        c->setStyleSheet(QStringLiteral("#dictionaryCard { background: #fbfbfd; }"));
        // A custom widget class may not paint the background of its style sheet without this
        // attribute, which would leave the saved picture without the card's colour.
        c->setAttribute(Qt::WA_StyledBackground);
        c->resize(380, 10);
        return c;
    }

    // Shows the card, lets layouts settle and saves what it looks like.
    static void capture(DictionaryCard& c, const QString& name) {
        c.setFixedWidth(380);
        c.show();
        // Handling one event can post others, such as a layout request after a polish, so a single
        // pass may stop before the layout is final.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        // Wrapped labels need the height that goes with the card's width.
        c.setFixedHeight(c.heightForWidth(380) > 0 ? c.heightForWidth(380) : c.sizeHint().height());
        // The height set above starts another round of layout, which has to finish before the
        // picture is taken.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        const QString file = quillora::test::screenshotFile(name);
        // A failed ASSERT in a helper returns from the helper alone; the calling test goes on and
        // is still marked as failed.
        ASSERT_TRUE(c.grab().save(file)) << file.toStdString();
    }

    // Visibility is judged relative to root, so the labels of a card that was never shown still
    // count, while those inside a hidden child do not.
    static std::vector<std::string> labelTexts(const QWidget* root) {
        std::vector<std::string> texts;
        for (const QLabel* label : root->findChildren<QLabel*>())
            if (label->isVisibleTo(root)) texts.push_back(label->text().toStdString());
        return texts;
    }
    // The fragment must lie within one label. Text spread over two labels is not found, so a match
    // with a line break in it also proves that both lines share a label.
    static bool showsText(const QWidget* root, const std::string& fragment) {
        for (const auto& text : labelTexts(root))
            if (text.find(fragment) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> switchedTo;
    int removed = 0;
    std::vector<std::string> copied;
    std::vector<std::pair<std::string, std::string>> spoken;
};

// Looks for the index file alone, without asking any dictd program.
bool wordNetInstalled() {
    return std::filesystem::exists("/usr/share/dictd/wn.index");
}

} // namespace

// WordNet is an English dictionary, so the look-up passes it by and CC-CEDICT answers. The card is
// built after the outcome is known and never sees the change of status, so it has to take its
// content from the model when constructed.
TEST_F(DictionaryCardTest, aChineseTermShowsTheCedictDefinitionWhenTheSystemDictionaryLacksIt) {
    if (!wordNetInstalled()) GTEST_SKIP() << "dict-wn is not installed";
    auto m = wordNetModel("你好");
    m->load();
    ASSERT_TRUE(settle(*m));
    auto c = card(*m);
    EXPECT_EQ(c->sourceBadge()->text().toStdString(), "CC-CEDICT ▾");
    EXPECT_TRUE(showsText(c.get(), "你好"));
    EXPECT_TRUE(showsText(c.get(), "① hello; hi"));
    EXPECT_TRUE(c->copyButton()->isVisibleTo(c.get()));
    capture(*c, QStringLiteral("dictionary-card-chinese.png"));
}

// The card is built while the look-up still runs, so this covers the switch from placeholder to
// text. The online reply is the page for an unknown word, which sends the look-up on to the system
// dictionary.
TEST_F(DictionaryCardTest, anEnglishWordTheOnlineDictionaryLacksShowsWordNetAndCmudict) {
    if (!wordNetInstalled()) GTEST_SKIP() << "dict-wn is not installed";
    server.on("GET", simplified + "hello", page(test::spellcheckPage));
    auto m = wordNetModel("hello");
    m->load();
    auto c = card(*m);
    c->show();
    EXPECT_NE(c->contentWidget(), nullptr);
    EXPECT_NE(qobject_cast<app::DictionaryCardSkeleton*>(c->contentWidget()), nullptr)
        << "the placeholder shows while the look-up runs";
    EXPECT_FALSE(c->copyButton()->isVisibleTo(c.get()));
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(c->sourceBadge()->text().toStdString(), "系统词典 ▾");
    // Pronunciation and definition are joined by a line break in one label: the first line comes
    // from CMUdict, the second from WordNet.
    EXPECT_TRUE(showsText(c.get(), "/həlˈoʊ/\nn 1: an expression of greeting"));
    capture(*c, QStringLiteral("dictionary-card-english-system.png"));

    c->copyButton()->click();
    // Fatal, because the next line reads element 0 and an empty vector would make that undefined.
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0], m->status().text);
}

TEST_F(DictionaryCardTest, anOnlineEntryShowsPronunciationsTranslationsAndThreeExamples) {
    server.on("GET", simplified + "schedule", page(test::schedulePage));
    auto m = model("schedule");
    m->load();
    ASSERT_TRUE(settle(*m));
    auto c = card(*m);
    capture(*c, QStringLiteral("dictionary-card-english-entry.png"));

    EXPECT_EQ(c->sourceBadge()->text().toStdString(), "剑桥词典 ▾");
    // The pronunciation rows are found by object name, which ends in the language tag that the
    // row's button passes to speak.
    auto* american = c->findChild<QWidget*>(QStringLiteral("phonetic-en-US"));
    auto* british = c->findChild<QWidget*>(QStringLiteral("phonetic-en-GB"));
    ASSERT_TRUE(american && british);
    EXPECT_TRUE(showsText(american, "[ˈskedʒ.uːl]"));
    EXPECT_TRUE(showsText(british, "[ˈʃedʒ.uːl]"));
    auto* speakAmerican = american->findChild<QToolButton*>();
    EXPECT_EQ(speakAmerican->toolTip().toStdString(), "朗读（美音）");
    speakAmerican->click();
    british->findChild<QToolButton*>()->click();
    // Both buttons speak the headword rather than the phonetic text; the language tag alone tells
    // the accents apart, in the order of the clicks.
    EXPECT_EQ(spoken, (std::vector<std::pair<std::string, std::string>>{{"schedule", "en-US"},
                                                                        {"schedule", "en-GB"}}));

    EXPECT_TRUE(showsText(c.get(), "noun"));
    EXPECT_TRUE(showsText(c.get(), m->status().entry->joinedTranslations()));
    EXPECT_TRUE(showsText(c.get(), "B1 a list of planned activities"));
    EXPECT_FALSE(showsText(c.get(), "a list of the times when buses")) << "only the first sense";
    const auto examples = c->findChildren<QWidget*>(QStringLiteral("example"));
    ASSERT_EQ(examples.size(), 3);
    EXPECT_TRUE(showsText(examples[0], "例句 1"));
    EXPECT_TRUE(showsText(examples[0], "我们按照很紧的日程工作。"));
    // The third example has no translation, which leaves two visible labels. An empty label kept
    // in place of the translation would make it three.
    EXPECT_EQ(labelTexts(examples[2]).size(), 2u) << "no translation row when there is none";

    c->copyButton()->click();
    ASSERT_EQ(copied.size(), 1u);
    // For an entry the clipboard gets the text built by plainText(), whereas a plain text outcome
    // is copied from status().text as it stands.
    EXPECT_EQ(copied[0], DictionarySlotModel::plainText(*m->status().entry));
}

TEST_F(DictionaryCardTest, aCardForATermTheDictionaryDoesNotHandleOpensCollapsed) {
    auto m = model("two words here");
    m->load();
    // No settle() is needed here: a term that fails the word test gets its outcome inside load().
    ASSERT_EQ(m->status().kind, Kind::unsupported);
    auto c = card(*m);
    c->show();
    EXPECT_TRUE(c->isCollapsed());
    EXPECT_EQ(c->contentWidget(), nullptr);
    // The tooltip names what the next click will do, so a folded card offers to expand and an open
    // one to fold.
    EXPECT_EQ(c->collapseToggle()->toolTip().toStdString(), "展开");

    c->collapseToggle()->click();
    EXPECT_FALSE(c->isCollapsed());
    EXPECT_EQ(c->collapseToggle()->toolTip().toStdString(), "折叠");
    EXPECT_TRUE(showsText(c.get(), "词典适用于单词或短语"));
    EXPECT_FALSE(c->copyButton()->isVisibleTo(c.get()));
}

// A phrase gets no look-up even for a Chinese target whose CC-CEDICT lists it among its
// senses: the card folds away and, opened, says what the dictionary is for.
TEST_F(DictionaryCardTest, anEnglishPhraseFoldsAwayEvenWhereTheBundledCedictHasIt) {
    DictionarySlotModel::Services s = services();
    // Joins the scripted dictionary with the bundled English-Chinese one, so the phrase could be
    // found if a look-up took place.
    s.system =
        std::make_shared<const SystemDictionary>(system, EnglishChineseDictionary::bundled());
    DictionarySlotModel phrase("look up", "zh-Hans", s);
    phrase.load();
    ASSERT_EQ(phrase.status().kind, Kind::unsupported);
    auto c = card(phrase);
    c->show();
    EXPECT_TRUE(c->isCollapsed());
    EXPECT_EQ(c->sourceBadge()->text().toStdString(), "剑桥词典 ▾");
    c->collapseToggle()->click();
    EXPECT_TRUE(showsText(c.get(), "词典适用于单词或短语"));
    EXPECT_FALSE(showsText(c.get(), "查 chá："));
    EXPECT_FALSE(c->copyButton()->isVisibleTo(c.get()));
}

TEST_F(DictionaryCardTest, aFailedLookUpOffersRetryWhichAsksAgain) {
    // The same reply serves both requests. Since a failure is not cached, the retry has to reach
    // the server again, which the count of 2 at the end confirms.
    server.on("GET", simplified + "zzqxj", test::Reply::text(503, "busy"));
    auto m = model("zzqxj");
    m->load();
    ASSERT_TRUE(settle(*m));
    auto c = card(*m);
    c->show();
    EXPECT_TRUE(showsText(c.get(), "⚠ 词典查询失败，请重试"));
    EXPECT_FALSE(c->copyButton()->isVisibleTo(c.get()));
    auto* retry = c->findChild<QPushButton*>(QStringLiteral("retryButton"));
    ASSERT_NE(retry, nullptr);
    retry->click();
    // Checked before any event is processed, so the click itself must start the new look-up.
    EXPECT_TRUE(m->isLoading());
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(DictionaryCardTest, theBadgeMenuSwitchesEnginesAndOffersRemovalOnlyWhenAllowed) {
    system->texts = {{"你好", "nǐ hǎo"}};
    auto m = model("你好");
    m->load();
    // The model is reused for both passes while the card is rebuilt. Without removal the menu has
    // the three engines; with it a separator and the removal action follow, making five.
    for (bool canRemove : {false, true}) {
        SCOPED_TRACE(canRemove);
        // Both ids are marked as used, yet only local.fast ends up disabled: the card's own
        // engine, dict.cambridge, is exempt.
        auto c = card(*m, canRemove, {"dict.cambridge", "local.fast"});
        // The caller owns the returned menu. Declared after the card, it is deleted before it.
        std::unique_ptr<QMenu> menu(c->buildEngineMenu());
        const auto actions = menu->actions();
        ASSERT_EQ(actions.size(), canRemove ? 5 : 3);
        EXPECT_EQ(actions[0]->text().toStdString(), "本地极速");
        EXPECT_FALSE(actions[0]->isEnabled()) << "already shown by another slot";
        EXPECT_TRUE(actions[1]->isEnabled()) << "the card's own engine stays enabled";
        EXPECT_TRUE(actions[1]->isChecked());
        EXPECT_TRUE(actions[2]->isEnabled());
        EXPECT_FALSE(actions[2]->isChecked());
        // Choosing the engine that is already checked still reports a switch, so the callback
        // receives the card's own id too.
        actions[1]->trigger();
        actions[2]->trigger();
        std::unique_ptr<QMenu> context(c->buildContextMenu());
        if (canRemove) {
            EXPECT_TRUE(actions[3]->isSeparator());
            EXPECT_EQ(actions[4]->text().toStdString(), "移除此翻译");
            actions[4]->trigger();
            ASSERT_EQ(context->actions().size(), 1);
            context->actions()[0]->trigger();
        } else {
            EXPECT_TRUE(context->isEmpty());
        }
    }
    // Two passes with two triggers each give four ids. Removal counts 2 because the engine menu
    // and the context menu each trigger it once, in the pass that allows it.
    EXPECT_EQ(switchedTo, (std::vector<std::string>{"dict.cambridge", "cloud.deepl",
                                                    "dict.cambridge", "cloud.deepl"}));
    EXPECT_EQ(removed, 2);
}

// The pulse follows visibility: it starts on show and stops on hide, so a hidden placeholder does
// not keep animating. Before the first show the opacity rests at 0.9.
TEST_F(DictionaryCardTest, thePlaceholderPulsesWhileShown) {
    app::DictionaryCardSkeleton skeleton;
    EXPECT_EQ(skeleton.accessibleName().toStdString(), "词典查询中");
    EXPECT_FALSE(skeleton.isPulsing());
    EXPECT_DOUBLE_EQ(skeleton.opacity(), 0.9);
    skeleton.show();
    EXPECT_TRUE(skeleton.isPulsing());
    skeleton.hide();
    EXPECT_FALSE(skeleton.isPulsing());
}

// Here the card exists before the outcome does, so it must fold itself when the status changes,
// not just when it is constructed.
TEST_F(DictionaryCardTest, aCardFoldsAwayWhenItsLookUpEndsWithNothingToShow) {
    // A Chinese dictionary is installed but lacks the term, and CC-CEDICT lacks it too.
    system->texts = {{"你好", "nǐ hǎo"}};
    auto m = model("龘龘龘");
    m->load();
    auto c = card(*m);
    c->show();
    ASSERT_TRUE(m->isLoading());
    EXPECT_FALSE(c->isCollapsed()) << "expanded while loading";
    ASSERT_TRUE(settle(*m));
    EXPECT_TRUE(m->hasNoContent());
    EXPECT_TRUE(c->isCollapsed());
    EXPECT_EQ(c->contentWidget(), nullptr);
}

// A definition a dictionary on the machine holds: one character of 300 000 code points, or one
// word of 300 000 letters. The card shows it bounded and the interface thread keeps turning.
TEST_F(DictionaryCardTest, aDefinitionOfUnboundedTextShowsBoundedWithoutHoldingTheInterface) {
    for (const test::OutsideTextSample& sample : test::outsideTextSamples()) {
        SCOPED_TRACE(sample.name);
        // Every sample is looked up under the same term and target, so a cached outcome would show
        // the previous sample's text again.
        DictionarySlotModel::clearCache();
        system->texts = {{"你好", sample.text}};
        auto m = model("你好");
        // Started before load(), so the longest gap covers the look-up, the building of the card
        // and both layouts.
        test::LoopWatch watch;
        m->load();
        ASSERT_TRUE(settle(*m));
        auto c = card(*m);
        c->show();
        // The condition never holds, so this simply keeps the event loop turning for the full
        // time.
        test::pumpUntil([] { return false; }, 500ms);
        // A new width makes the wrapped text lay out a second time, which must not stall the loop
        // either.
        c->resize(c->width() + 40, c->height());
        test::pumpUntil([] { return false; }, 300ms);
        EXPECT_LT(watch.longestGap(), test::loopAnswersWithinMs);
        // Comparing with an empty vector, rather than testing for emptiness, makes a failure print
        // the offending texts.
        EXPECT_EQ(test::unboundedTexts(*c), std::vector<std::string>{});
        if (std::string_view(sample.name) == "cluster") {
            EXPECT_TRUE(showsText(c.get(), "algo")) << "what follows the character stays";
        }
    }
}
