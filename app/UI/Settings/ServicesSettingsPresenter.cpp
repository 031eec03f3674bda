/*
 * Fills the services page for the chosen kind and ties its list, switches and detail pane to the
 * settings and engines. Choosing a kind builds a new split, installs it in the view, which deletes
 * the previous one, then refreshes the switches and shows the detail pane. A switch click goes to
 * the enablement object, whose change signal writes the state back to the rows. Speech has no
 * switches: one service is marked as active, and activeSpeech_ carries that choice between the
 * list and the system voice pane.
 */
#include "app/UI/Settings/ServicesSettingsPresenter.hpp"

#include "app/App/AuxServiceVerification.hpp"
#include "app/Platform/SpeechService.hpp"
#include "app/UI/Components/AuxiliaryStyle.hpp"
#include "app/UI/Components/EmptyStateView.hpp"
#include "app/UI/Main/MainViewStyle.hpp"
#include "app/UI/Settings/AuxInfoDetailView.hpp"
#include "app/UI/Settings/AuxServiceDetailPresenter.hpp"
#include "app/UI/Settings/AuxServiceDetailView.hpp"
#include "app/UI/Settings/BuiltInServiceDetailPresenter.hpp"
#include "app/UI/Settings/BuiltInServiceDetailView.hpp"
#include "app/UI/Settings/CloudServiceDetailPresenter.hpp"
#include "app/UI/Settings/CloudServiceDetailView.hpp"
#include "app/UI/Settings/ServiceEnablement.hpp"
#include "app/UI/Settings/ServiceListView.hpp"
#include "app/UI/Settings/SettingsForm.hpp"
#include "app/UI/Settings/SystemVoiceDetailView.hpp"
#include "app/UI/Settings/VendorHelpLinks.hpp"
#include "core/Config/AppSettings.hpp"
#include "core/Engines/Auxiliary/AuxServiceCatalog.hpp"
#include "core/Engines/CloudEngineCatalog.hpp"

namespace quillora::app {

using settingsform::qs;

namespace {

constexpr const char* speechTestSentence = "翎澜，Hello world。";

QWidget* placeholder(icons::Symbol symbol) {
    auto* view = new EmptyStateView(symbol, auxstyle::grey(), 40);
    view->setObjectName(QStringLiteral("serviceDetailPlaceholder"));
    view->setContent(symbol, QString::fromUtf8("选择左侧服务查看配置"), {});
    return view;
}

// The first matching test decides the badge. A local service is labelled 本机 even when it has key
// fields; a remote one with at least one key field gets 秘钥, and one with none gets 免钥.
ServiceListEntry cloudEntry(const CloudEngineDescriptor& d) {
    ServiceListEntry entry{
        d.id, d.name, {}, ServiceColour::blue, ServiceListEntry::Trailing::toggle};
    if (d.isLocalService) {
        entry.badge = QString::fromUtf8("本机");
        entry.badgeColour = ServiceColour::gray;
    } else if (!d.keyFieldLabels.empty()) {
        entry.badge = QString::fromUtf8("秘钥");
        entry.badgeColour = ServiceColour::blue;
    } else {
        entry.badge = QString::fromUtf8("免钥");
        entry.badgeColour = ServiceColour::teal;
    }
    return entry;
}

// Looks in the cloud catalog first and in the auxiliary one only when that has no entry. An
// identifier found in neither counts as needing no credential.
bool needsCredential(const std::string& id) {
    if (auto d = CloudEngineCatalog::descriptor(id)) return !d->keyFieldLabels.empty();
    if (auto d = AuxServiceCatalog::descriptor(id)) return !d->keyFieldLabels.empty();
    return false;
}

} // namespace

// deps_ is declared before enablement_, so deps_.engines is in place when the enablement object is
// built from it. engines must not be null, as it is dereferenced here. The first page is shown
// last, once the connections exist.
ServicesSettingsPresenter::ServicesSettingsPresenter(ServicesSettingsView& view,
                                                     ServicesPageDependencies dependencies)
    : QObject(&view), view_(view), deps_(std::move(dependencies)),
      enablement_(new ServiceEnablement(*deps_.engines, this)) {
    connect(&view, &ServicesSettingsView::kindChosen, this, &ServicesSettingsPresenter::showKind);
    connect(enablement_, &ServiceEnablement::changed, this,
            &ServicesSettingsPresenter::refreshSwitches);
    // A switch-on the keyring left unanswered says so at its switch, not as a missing key.
    connect(enablement_, &ServiceEnablement::refused, this,
            [this](const std::string& id, const std::string& message) {
                if (ServiceSplitView* target = split()) target->setSwitchNotice(id, qs(message));
            });
    // A speech service that passed its test is the speech service now: the check mark moves.
    if (deps_.auxVerification)
        connect(deps_.auxVerification, &AuxServiceVerification::finished, this,
                [this](const std::string& id, bool passed, const std::string&) {
                    auto descriptor = AuxServiceCatalog::descriptor(id);
                    // Recognition services come from the same auxiliary catalog, so the category
                    // check keeps a passed recognition test from moving the speech check mark.
                    // Only the mark is updated here; nothing is stored.
                    if (passed && descriptor &&
                        descriptor->category == AuxServiceDescriptor::Category::tts)
                        markActiveSpeech(id);
                });
    showKind(ServiceKind::translation);
}

ServiceSplitView* ServicesSettingsPresenter::split() const {
    return qobject_cast<ServiceSplitView*>(view_.content());
}

// A new ServiceKind needs a case in both switches: without one in the first, split stays null and
// the connect at the end has no sender. The local variable hides the member function split() here,
// while the helpers still use the function.
void ServicesSettingsPresenter::showKind(ServiceKind kind) {
    view_.setKind(kind);
    ServiceSplitView* split = nullptr;
    switch (kind) {
    case ServiceKind::translation:
        split = makeTranslationSplit();
        break;
    case ServiceKind::recognition:
        split = makeRecognitionSplit();
        break;
    case ServiceKind::speech:
        split = makeSpeechSplit();
        break;
    }
    // From here on split() returns the new split. The switch refresh and the detail methods depend
    // on that; run earlier, they would act on the split about to be deleted, or return at once
    // when there is none.
    view_.setContent(split);
    refreshSwitches();
    // Selecting a row in the make methods reports nothing, so the first detail pane is asked for
    // here. Translation returns to the row last selected, recognition starts at its built-in row
    // each time, and speech opens on the active service.
    switch (kind) {
    case ServiceKind::translation:
        showTranslationDetail(translationSelection_);
        break;
    case ServiceKind::recognition:
        showRecognitionDetail(std::string("ocr.system"));
        break;
    case ServiceKind::speech:
        showSpeechDetail(activeSpeech_);
        break;
    }
    connect(split, &ServiceSplitView::switchRequested, this,
            [this, split](const std::string& id, bool on) {
                // The old notice goes before the request, so that a refusal raised by this very
                // request can put its own text there without being wiped.
                split->setSwitchNotice(id, {});
                // A refusal leaves the switch as it is: the set did not change.
                enablement_->request(id, on, needsCredential(id));
            });
}

ServiceSplitView* ServicesSettingsPresenter::makeTranslationSplit() {
    ServiceListSection builtIns{QString::fromUtf8("内置"), {}};
    for (const BuiltInService& service : TranslationServiceItems::builtIns())
        builtIns.rows.push_back({service.id, service.name, QString::fromUtf8("内置"),
                                 ServiceColour::green, ServiceListEntry::Trailing::none});
    ServiceListSection cloud{QString::fromUtf8("更多服务（自带 Key / 本机）"), {}};
    for (const CloudEngineDescriptor& d : CloudEngineCatalog::all())
        cloud.rows.push_back(cloudEntry(d));
    auto* split = new ServiceSplitView({builtIns, cloud});
    split->setObjectName(QStringLiteral("translationServices"));
    split->select(translationSelection_);
    connect(split, &ServiceSplitView::selectionChanged, this,
            [this](const std::optional<std::string>& id) {
                translationSelection_ = id;
                showTranslationDetail(id);
            });
    return split;
}

// Built-in services are looked up before the cloud catalog, so a built-in would win if both held
// the same identifier. No selection and an identifier found in neither place both end at the
// placeholder.
void ServicesSettingsPresenter::showTranslationDetail(const std::optional<std::string>& id) {
    ServiceSplitView* target = split();
    if (!target) return;
    if (!id) {
        target->setDetail(placeholder(icons::Symbol::settings));
        return;
    }
    if (auto service = TranslationServiceItems::builtIn(*id)) {
        auto* view = new BuiltInServiceDetailView(*service);
        new BuiltInServiceDetailPresenter(*view, {deps_.settings, enablement_, deps_.notifications,
                                                  deps_.installedModels, deps_.activeModel,
                                                  deps_.localModelReady, deps_.canRunLocalModel,
                                                  deps_.openModelMarket});
        target->setDetail(view);
        return;
    }
    if (auto descriptor = CloudEngineCatalog::descriptor(*id)) {
        auto* view = new CloudServiceDetailView(*descriptor, VendorHelpLinks::helpURL(*id));
        new CloudServiceDetailPresenter(*view, {deps_.engines, enablement_, deps_.cloudVerification,
                                                deps_.session, deps_.openURL});
        target->setDetail(view);
        return;
    }
    target->setDetail(placeholder(icons::Symbol::settings));
}

// Needs a split in the view and a non-null auxVerification; the recognition and speech callers
// have already returned if there is no split.
void ServicesSettingsPresenter::showAuxDetail(const AuxServiceDescriptor& descriptor) {
    auto* view = new AuxServiceDetailView(descriptor);
    new AuxServiceDetailPresenter(*view, *deps_.engines, *deps_.auxVerification);
    split()->setDetail(view);
}

ServiceSplitView* ServicesSettingsPresenter::makeRecognitionSplit() {
    ServiceListSection builtIn{QString::fromUtf8("内置"),
                               {{"ocr.system", "系统识别", QString::fromUtf8("内置"),
                                 ServiceColour::green, ServiceListEntry::Trailing::none}}};
    ServiceListSection cloud{QString::fromUtf8("云端高精度回退（自带 Key）"), {}};
    for (const AuxServiceDescriptor& d : AuxServiceCatalog::ocr())
        cloud.rows.push_back({d.id, d.name, QString::fromUtf8("秘钥"), ServiceColour::blue,
                              ServiceListEntry::Trailing::toggle});
    auto* split = new ServiceSplitView({builtIn, cloud});
    split->setObjectName(QStringLiteral("recognitionServices"));
    split->select(std::string("ocr.system"));
    connect(split, &ServiceSplitView::selectionChanged, this,
            &ServicesSettingsPresenter::showRecognitionDetail);
    return split;
}

void ServicesSettingsPresenter::showRecognitionDetail(const std::optional<std::string>& id) {
    ServiceSplitView* target = split();
    if (!target) return;
    if (id == "ocr.system") {
        target->setDetail(new AuxInfoDetailView(
            "ocr.system", QString::fromUtf8("系统识别（Tesseract）"),
            QString::fromUtf8("内置 · 始终启用"),
            QString::fromUtf8(
                "离线文字识别：截图翻译、静默识别（直接进剪贴板）、文件管理器图片识别、"
                "二维码解码、原图翻译（Beta）。隐私模式下全程本地、0 出站。\n\n"
                "开启左侧云端服务后：本机识别为空时自动依序回退云端（百度 → 腾讯），"
                "用于小字/复杂版面兜底。")));
        return;
    }
    if (auto descriptor = AuxServiceCatalog::descriptor(id.value_or(""))) {
        showAuxDetail(*descriptor);
        return;
    }
    target->setDetail(placeholder(icons::Symbol::serviceTextRecognition));
}

ServiceSplitView* ServicesSettingsPresenter::makeSpeechSplit() {
    // Read afresh for each new speech split, and before the selection and check mark are set,
    // since both use it and showKind opens the pane from it afterwards.
    activeSpeech_ = deps_.settings->ttsServiceID();
    ServiceListSection section{QString::fromUtf8("朗读服务（单选）"),
                               {{"tts.system", "系统语音", QString::fromUtf8("内置"),
                                 ServiceColour::green, ServiceListEntry::Trailing::check}}};
    for (const AuxServiceDescriptor& d : AuxServiceCatalog::tts())
        section.rows.push_back({d.id, d.name, QString::fromUtf8("秘钥"), ServiceColour::blue,
                                ServiceListEntry::Trailing::check});
    auto* split = new ServiceSplitView({section});
    split->setObjectName(QStringLiteral("speechServices"));
    split->select(activeSpeech_);
    split->setChecked(activeSpeech_);
    connect(split, &ServiceSplitView::selectionChanged, this,
            &ServicesSettingsPresenter::showSpeechDetail);
    return split;
}

void ServicesSettingsPresenter::showSpeechDetail(const std::optional<std::string>& id) {
    ServiceSplitView* target = split();
    if (!target) return;
    if (id == "tts.system") {
        auto* view = new SystemVoiceDetailView;
        view->setActive(activeSpeech_ == "tts.system");
        view->setRate(deps_.settings->speechRate());
        AppSettings* settings = deps_.settings;
        const std::function<SpeechService&()> speech = deps_.speech;
        connect(view, &SystemVoiceDetailView::rateChanged, view, [settings, speech](double rate) {
            // The rate is stored first and then read back, so the speech service gets the value
            // the settings hold rather than the raw argument.
            settings->setSpeechRate(rate);
            if (speech) speech().setRate(static_cast<float>(settings->speechRate()));
        });
        connect(view, &SystemVoiceDetailView::listenRequested, view, [speech] {
            if (speech) speech().speak(speechTestSentence, std::nullopt);
        });
        connect(view, &SystemVoiceDetailView::activateRequested, this,
                [this] { activateSpeech("tts.system"); });
        target->setDetail(view);
        return;
    }
    if (auto descriptor = AuxServiceCatalog::descriptor(id.value_or(""))) {
        showAuxDetail(*descriptor);
        return;
    }
    target->setDetail(placeholder(icons::Symbol::serviceSystemVoice));
}

// Storing comes first because applyTTSService installs whatever the settings hold; in the other
// order it would install the previous service. The hook may be empty, and then only the setting
// and the mark change.
void ServicesSettingsPresenter::activateSpeech(const std::string& id) {
    deps_.settings->setTTSServiceID(id);
    if (deps_.applyTTSService) deps_.applyTTSService();
    markActiveSpeech(id);
}

void ServicesSettingsPresenter::markActiveSpeech(const std::string& id) {
    activeSpeech_ = id;
    ServiceSplitView* target = split();
    if (!target) return;
    target->setChecked(id);
    // Updates the open pane in place. Its own activate signal can lead here, and a new pane
    // through setDetail would delete the sender while that signal is still being handled.
    if (auto* voice = qobject_cast<SystemVoiceDetailView*>(target->detail()))
        voice->setActive(id == "tts.system");
}

// A new split needs this as much as a changed enabled set does, as its switches are not set while
// it is built. Rows without a switch, such as the built-in and speech ones, are passed over.
void ServicesSettingsPresenter::refreshSwitches() {
    ServiceSplitView* target = split();
    if (!target) return;
    for (const std::string& id : target->rowIDs())
        if (target->switchOf(id)) target->setSwitch(id, enablement_->isEnabled(id));
}

} // namespace quillora::app
