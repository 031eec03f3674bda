// The services page: its three kinds, the lists of translation, recognition and speech
// services with their badges and switches, and the built-in details, over private defaults.
#include "app/UI/Settings/AuxInfoDetailView.hpp"
#include "app/UI/Settings/BuiltInServiceDetailView.hpp"
#include "app/UI/Settings/ServiceComponents.hpp"
#include "app/UI/Settings/SystemVoiceDetailView.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"
#include "tests/app/UI/Settings/ServicesTestSupport.hpp"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>

using namespace quillora;
using app::ServiceColour;
using app::ServiceKind;
using app::ServiceMark;
using Symbol = app::icons::Symbol;
using test::pumpUntil;
using test::servicesWait;

namespace {

// findChildren searches the whole subtree and does not look at visibility, so a badge is found
// however deeply it is nested and even if it is hidden. The tests use this both on a single list
// row and on a whole detail pane.
std::vector<std::string> labelsOf(QWidget* row) {
    std::vector<std::string> texts;
    for (QLabel* label : row->findChildren<QLabel*>())
        if (!label->text().isEmpty()) texts.push_back(label->text().toStdString());
    return texts;
}

// Titles come back in index order, so comparing the result checks the order of the options too,
// and a position in the expected list is the index to pass to the combo box.
std::vector<std::string> comboTitles(QComboBox* box) {
    std::vector<std::string> titles;
    for (int i = 0; i < box->count(); ++i)
        titles.push_back(box->itemText(i).toStdString());
    return titles;
}

// The quantization is fixed because the model picker prints it after the name: "Qwen3 4B" becomes
// "Qwen3 4B · 4bit" in the checks below.
ModelSpec model(std::string id, std::string name) {
    ModelSpec spec;
    spec.id = std::move(id);
    spec.name = std::move(name);
    spec.quantization = "4bit";
    return spec;
}

// The cases cover a known id and two kinds of fallback. "cloud.added-later" shows that a cloud
// prefix alone earns no mark, and "dict.cambridge" that an id close to a built-in one is not taken
// for it.
TEST(ServiceMarks, builtInsWinThenTheTableThenTheGenericMark) {
    const std::vector<std::pair<std::string, ServiceMark>> cases = {
        {"local.llm", {Symbol::serviceLocalModel, ServiceColour::green}},
        {"local.fast", {Symbol::serviceFast, ServiceColour::yellow}},
        {"cloud.claude", {'A', ServiceColour::brown}},
        {"cloud.aliyun", {'A', ServiceColour::orange}},
        {"cloud.gemini", {Symbol::serviceGemini, ServiceColour::purple}},
        {"tts.system", {Symbol::serviceSystemVoice, ServiceColour::pink}},
        {"ocr.tencent", {'T', ServiceColour::blue}},
        {"cloud.added-later", {Symbol::serviceOther, ServiceColour::secondary}},
        {"dict.cambridge", {Symbol::serviceOther, ServiceColour::secondary}},
    };
    for (const auto& [id, mark] : cases)
        EXPECT_EQ(app::serviceMark(id), mark) << id;
    // Built-in ids are matched in full: without its ".builtin" ending the dictionary's id does not
    // count.
    EXPECT_FALSE(app::TranslationServiceItems::builtIn("dict.cambridge"));
    EXPECT_TRUE(app::TranslationServiceItems::builtIn("dict.cambridge.builtin"));
    for (ServiceKind kind :
         {ServiceKind::translation, ServiceKind::recognition, ServiceKind::speech})
        EXPECT_EQ(app::serviceKindFromRaw(app::toRaw(kind)), kind);
    // The raw form of a kind is not its enumerator's name, so a value must be made with toRaw() to
    // be read back.
    EXPECT_FALSE(app::serviceKindFromRaw("translation"));
}

// GoogleTest builds a new fixture object for each test, so the defaults, the secret store, the
// installed models and the counters start fresh. The notification hub and the network session are
// shared by the whole process.
class ServicesPageTest : public test::ServicesPageFixture {};

TEST_F(ServicesPageTest, opensOnTranslationWithTheBuiltInsThenEveryCloudServiceInOrder) {
    app::ServicesSettingsView* view = open();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->kind(), ServiceKind::translation);
    ASSERT_NE(split(), nullptr);
    EXPECT_EQ(split()->selected(), std::optional<std::string>("local.fast"));
    std::vector<std::string> expected = {"local.fast", "local.llm", "dict.cambridge.builtin",
                                         "dict.system"};
    // The cloud rows are taken from the catalogue when the test runs, so a service added there is
    // expected here without an edit, but it must then satisfy the badge and switch rules in the
    // loop below.
    for (const CloudEngineDescriptor& d : CloudEngineCatalog::all())
        expected.push_back(d.id);
    EXPECT_EQ(split()->rowIDs(), expected);
    // A split that was never laid out has width 0 and puts 0 into the comparison, so the check
    // does not rest on the list's width alone.
    EXPECT_EQ(split()->width() > 0 ? split()->list()->width() : 0,
              app::ServiceSplitView::listWidth);
    for (const std::string& id : expected) {
        const std::vector<std::string> texts = labelsOf(split()->row(id));
        // rfind with start position 0 is a prefix test: "cloud.deepl" gives 0 and is not built in,
        // while "local.fast" gives npos and is.
        const bool builtIn = id.rfind("cloud.", 0) != 0;
        const std::string badge = builtIn ? "内置" : id == "cloud.ollama" ? "本机" : "秘钥";
        EXPECT_NE(std::find(texts.begin(), texts.end(), badge), texts.end()) << id;
        EXPECT_EQ(split()->switchOf(id) != nullptr, !builtIn) << id;
    }
    // detail() is a qobject_cast of the pane shown, so it gives null when another type of pane is
    // open. No row was clicked yet: this is the pane of the initial selection.
    auto* fast = detail<app::BuiltInServiceDetailView>();
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->serviceID(), "local.fast");
    ASSERT_NE(fast->defaultEnginePicker(), nullptr);
    EXPECT_EQ(comboTitles(fast->defaultEnginePicker()),
              (std::vector<std::string>{"本地极速（系统翻译）", "剑桥词典（查词）"}));
    EXPECT_TRUE(test::saveCapture(*root, QStringLiteral("services-translation.png")));
}

// clickSwitch() returns once the enablement has finished its check for the id. Reading the switch
// straight after the bare click could see the state before the secret store has answered.
TEST_F(ServicesPageTest, aServiceNeedingACredentialSwitchesOnOnlyWithOneStored) {
    open();
    clickSwitch("cloud.deepl");
    EXPECT_FALSE(split()->switchState("cloud.deepl"));
    EXPECT_FALSE(engines->isEnabled("cloud.deepl"));
    // A refused press must leave the defaults untouched: not even an unchanged set of enabled
    // services may be written.
    EXPECT_FALSE(defaults.hasPersistentValue("engines.enabled"));

    // The secret is filed under the service's own id, which is where the next press finds it.
    secrets->setSecret("deepl-key", "cloud.deepl");
    clickSwitch("cloud.deepl");
    EXPECT_TRUE(split()->switchState("cloud.deepl"));
    EXPECT_TRUE(engines->isEnabled("cloud.deepl"));

    // The local server needs none; off is never refused, whatever is stored.
    clickSwitch("cloud.ollama");
    EXPECT_TRUE(engines->isEnabled("cloud.ollama"));
    clickSwitch("cloud.ollama");
    clickSwitch("cloud.deepl");
    EXPECT_FALSE(engines->isEnabled("cloud.ollama"));
    EXPECT_FALSE(engines->isEnabled("cloud.deepl"));
    EXPECT_FALSE(split()->switchState("cloud.deepl"));
}

// The pane is fetched once and the same pointer is read after each change, so the page has to
// update the open pane in place. There is no pumping either: the switches and options must have
// changed by the time setEnabled() returns.
TEST_F(ServicesPageTest, switchesAndDefaultEngineOptionsFollowChangesMadeElsewhere) {
    open();
    auto* fast = detail<app::BuiltInServiceDetailView>();
    ASSERT_NE(fast, nullptr);
    // The tray's modes or another window write the enabled set behind the page's back.
    engines->setEnabled("cloud.google", true);
    // Baidu is switched on after Google yet is listed before it below, so the options do not
    // follow the order of switching on.
    engines->setEnabled("cloud.baidu", true);
    EXPECT_TRUE(split()->switchState("cloud.google"));
    EXPECT_EQ(comboTitles(fast->defaultEnginePicker()),
              (std::vector<std::string>{"本地极速（系统翻译）", "剑桥词典（查词）", "百度翻译",
                                        "Google 翻译"}));
    // Choosing writes at once; a stored engine that is no option is shown as no choice and
    // left as it is.
    fast->defaultEnginePicker()->setCurrentIndex(3);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex(), so
    // the test emits it by hand. Index 3 is the Google entry of the list above, counted from 0.
    emit fast->defaultEnginePicker()->activated(3);
    EXPECT_EQ(settings.defaultEngineID(), "cloud.google");
    engines->setEnabled("cloud.google", false);
    EXPECT_FALSE(split()->switchState("cloud.google"));
    // -1 is QComboBox's index for no current item.
    EXPECT_EQ(fast->defaultEnginePicker()->currentIndex(), -1);
    EXPECT_EQ(settings.defaultEngineID(), "cloud.google");
}

// The card reads the models through the fixture's `installed` vector. Changing the vector notifies
// nobody, so each change below is followed by something that posts a notice, and the test then
// pumps events until the card has caught up.
TEST_F(ServicesPageTest, theLocalModelCardFollowsInstalledAndPreferredModels) {
    open();
    selectRow("local.llm");
    auto* llm = detail<app::BuiltInServiceDetailView>();
    ASSERT_NE(llm, nullptr);
    ASSERT_EQ(llm->serviceID(), "local.llm");
    EXPECT_EQ(llm->modelSubtitle()->text(), QString::fromUtf8("下载一次即永久离线可用"));
    // No model yet: the badge promises nothing.
    EXPECT_EQ(llm->availabilityBadge()->text(), QString::fromUtf8("未安装 · 可下载"));
    // isHidden() tells whether the widget itself was hidden, so the answer does not depend on
    // whether its parents are on screen.
    EXPECT_FALSE(llm->downloadButton()->isHidden());
    EXPECT_TRUE(llm->modelPicker()->isHidden());
    QTest::mouseClick(llm->downloadButton(), Qt::LeftButton);
    EXPECT_EQ(marketOpened, 1);
    EXPECT_TRUE(test::saveCapture(*root, QStringLiteral("services-local-model-empty.png")));

    // Two models arrive from the model market; the preferred one is not among them.
    installed = {model("local.llm.a", "Qwen3 4B"), model("local.llm.b", "Hunyuan-MT 7B")};
    // This write sends the notice, so the vector has to be filled before it. The stored id matches
    // neither model, and the fixture's activeModel() then falls back to the front one,
    // local.llm.a, whose title the picker shows.
    settings.setPreferredLocalModelID("local.llm.elsewhere");
    ASSERT_TRUE(pumpUntil([&] { return !llm->modelPicker()->isHidden(); }, servicesWait));
    EXPECT_EQ(llm->modelSubtitle()->text(), QString::fromUtf8("已安装 2 个，切换即时生效"));
    EXPECT_EQ(llm->modelPicker()->currentText(), QString::fromUtf8("Qwen3 4B · 4bit"));
    EXPECT_EQ(llm->availabilityBadge()->text(), QString::fromUtf8("已安装 · 可用"));
    EXPECT_TRUE(llm->downloadButton()->isHidden());

    // Choosing the other model writes the preference; its notice refreshes the card.
    emit llm->modelPicker()->activated(1);
    // Index 1 is the second model of the vector, local.llm.b.
    EXPECT_EQ(settings.preferredLocalModelID(), "local.llm.b");
    ASSERT_TRUE(pumpUntil([&] { return llm->modelPicker()->currentIndex() == 1; }, servicesWait));
    EXPECT_EQ(llm->mirrorSubtitle()->text(), QString::fromUtf8("HF-Mirror 加速，境内网络更快"));
    QTest::mouseClick(llm->mirrorSwitch(), Qt::LeftButton);
    // The setting is compared with the switch after the click rather than with a fixed value, so
    // the check does not depend on which way the mirror preference starts.
    EXPECT_EQ(settings.preferModelMirror(), llm->mirrorSwitch()->isChecked());
    EXPECT_TRUE(test::saveCapture(*root, QStringLiteral("services-local-model-card.png")));

    // With a model ready the default-engine picker offers it, and drops it when the last
    // model goes while the pane is open.
    selectRow("local.fast");
    // The pane is fetched again because selecting a row changes what detail() returns.
    auto* fast = detail<app::BuiltInServiceDetailView>();
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(fast->defaultEnginePicker()->itemText(1), QString::fromUtf8("本地大模型"));
    installed.clear();
    // Clearing the vector is silent, so the notice that the model market's side would cause is
    // posted by hand. The options fall from three to two: the fast engine and the Cambridge
    // dictionary stay.
    NotificationHub::shared().post(localModelsDidChangeNotification);
    ASSERT_TRUE(pumpUntil([&] { return fast->defaultEnginePicker()->count() == 2; }, servicesWait));
}

TEST_F(ServicesPageTest, theLocalModelBadgeSaysWhenThisMachineCannotRunOne) {
    // Set before open(), so that the page's first look at canRunLocalModel already gets this
    // answer.
    machineRunsModels = false;
    open();
    selectRow("local.llm");
    auto* llm = detail<app::BuiltInServiceDetailView>();
    ASSERT_NE(llm, nullptr);
    EXPECT_EQ(llm->availabilityBadge()->text(), QString::fromUtf8("本机无法运行"));
    EXPECT_EQ(llm->availabilityBadge()->colour(), app::ServiceColour::gray);
    EXPECT_TRUE(test::saveCapture(*root, QStringLiteral("services-local-model-cannot-run.png")));
    // The other built-ins keep theirs.
    selectRow("local.fast");
    EXPECT_EQ(detail<app::BuiltInServiceDetailView>()->availabilityBadge()->text(),
              QString::fromUtf8("内置 · 始终可用"));
}

// Dictionaries use the same view class as the local engines, but its picker accessors return null
// for them, so code that handles this view must check the pointers before use.
TEST_F(ServicesPageTest, dictionariesShowOnlyTheirDescription) {
    open();
    for (const char* id : {"dict.cambridge.builtin", "dict.system"}) {
        selectRow(id);
        auto* pane = detail<app::BuiltInServiceDetailView>();
        ASSERT_NE(pane, nullptr) << id;
        EXPECT_EQ(pane->serviceID(), id);
        EXPECT_EQ(pane->defaultEnginePicker(), nullptr);
        EXPECT_EQ(pane->modelPicker(), nullptr);
        EXPECT_EQ(pane->findChildren<app::DetailCard*>().size(), 0);
    }
}

TEST_F(ServicesPageTest, recognitionListsTheBuiltInThenTheCloudFallbacksWithSwitches) {
    open();
    chooseKind(ServiceKind::recognition);
    ASSERT_NE(split(), nullptr);
    EXPECT_EQ(split()->rowIDs(),
              (std::vector<std::string>{"ocr.system", "ocr.baidu", "ocr.tencent"}));
    EXPECT_EQ(split()->selected(), std::optional<std::string>("ocr.system"));
    EXPECT_EQ(split()->switchOf("ocr.system"), nullptr);
    ASSERT_NE(detail<app::AuxInfoDetailView>(), nullptr);
    // The text is searched for in the whole detail pane, not in the list row.
    const std::vector<std::string> texts = labelsOf(split()->detail());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "内置 · 始终启用"), texts.end());
    EXPECT_TRUE(test::saveCapture(*root, QStringLiteral("services-recognition.png")));

    // Recognition services pass the same check as the cloud translators: the first click is
    // refused for want of a secret, the second succeeds once one is stored.
    clickSwitch("ocr.baidu");
    EXPECT_FALSE(engines->isEnabled("ocr.baidu"));
    secrets->setSecret("k|s", "ocr.baidu");
    clickSwitch("ocr.baidu");
    EXPECT_TRUE(engines->isEnabled("ocr.baidu"));
    EXPECT_TRUE(split()->switchState("ocr.baidu"));

    // Back on translation, the selection made there is kept.
    chooseKind(ServiceKind::translation);
    selectRow("dict.system");
    // The detour through speech matters, and so does the choice of dict.system: it is not the row
    // the page opens on, so falling back to local.fast would show.
    chooseKind(ServiceKind::speech);
    chooseKind(ServiceKind::translation);
    EXPECT_EQ(split()->selected(), std::optional<std::string>("dict.system"));
}

TEST_F(ServicesPageTest, speechMarksTheActiveServiceAndTheSystemVoiceSetsTheRate) {
    // Stored before open(), so the page starts with a service active that is not the first row.
    // The selection must follow the stored id and not the order of the list.
    settings.setTTSServiceID("tts.youdao");
    open();
    chooseKind(ServiceKind::speech);
    EXPECT_EQ(split()->rowIDs(),
              (std::vector<std::string>{"tts.system", "tts.youdao", "tts.baidu"}));
    EXPECT_EQ(split()->selected(), std::optional<std::string>("tts.youdao"));
    EXPECT_TRUE(split()->isChecked("tts.youdao"));
    EXPECT_FALSE(split()->isChecked("tts.system"));

    selectRow("tts.system");
    auto* voice = detail<app::SystemVoiceDetailView>();
    ASSERT_NE(voice, nullptr);
    // The activate button is offered for a voice that is not the active one and goes away once it
    // is, without the pane being opened again.
    EXPECT_FALSE(voice->activateButton()->isHidden());
    QTest::mouseClick(voice->activateButton(), Qt::LeftButton);
    EXPECT_EQ(settings.ttsServiceID(), "tts.system");
    // Storing the id is not enough: the page must also call applyTTSService, which the fixture
    // counts, and exactly once for the click.
    EXPECT_EQ(ttsApplied, 1);
    EXPECT_TRUE(split()->isChecked("tts.system"));
    EXPECT_FALSE(split()->isChecked("tts.youdao"));
    EXPECT_TRUE(voice->activateButton()->isHidden());

    // The two ends of the slider pin its range: the minimum stores 0.3 and the maximum 0.65. Each
    // move must reach both the settings and the speech service at once.
    for (auto [end, stored] : {std::pair{0, 0.3}, std::pair{1, 0.65}}) {
        QSlider* slider = voice->rateSlider();
        slider->setValue(end == 0 ? slider->minimum() : slider->maximum());
        EXPECT_DOUBLE_EQ(settings.speechRate(), stored);
        // The setting is a double and the service's rate is compared as a float. 0.3 differs
        // between the two types, hence the cast.
        EXPECT_FLOAT_EQ(speech->rate(), static_cast<float>(stored));
    }
    QTest::mouseClick(voice->listenButton(), Qt::LeftButton);
    // Stops the test here if nothing was spoken, since back() on an empty vector is undefined.
    ASSERT_FALSE(speech->calls.empty());
    EXPECT_EQ(speech->calls.back().text, "翎澜，Hello world。");
    EXPECT_TRUE(test::saveCapture(*root, QStringLiteral("services-speech.png")));
}

// A stored id that matches no row must not fall back to the first service: the selection stays
// empty and no row carries the active mark.
TEST_F(ServicesPageTest, anUnknownStoredSpeechServiceSelectsAndMarksNothing) {
    settings.setTTSServiceID("tts.gone");
    open();
    chooseKind(ServiceKind::speech);
    EXPECT_EQ(split()->selected(), std::nullopt);
    for (const std::string& id : split()->rowIDs())
        EXPECT_FALSE(split()->isChecked(id)) << id;
    // With nothing selected the detail side still holds a widget, recognised by its object name,
    // so detail() is not null in this state.
    ASSERT_NE(split()->detail(), nullptr);
    EXPECT_EQ(split()->detail()->objectName(), QStringLiteral("serviceDetailPlaceholder"));
}

} // namespace
